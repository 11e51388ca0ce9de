// One run of the line monitor: listening on a device until told to stop, or
// replaying a capture. Both feed the same Monitor and write through the same
// Writers, so a replay prints what the live run printed.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "Monitor.h"

namespace monitor {

// Where the results go. Streams not set are not written.
struct Writers {
    std::FILE* text = nullptr;     // one line a frame, the hint, the summary
    bool colour = false;           // bad frames in red on `text`
    std::FILE* csv = nullptr;      // one row a frame
    std::FILE* capture = nullptr;  // every byte as read (live runs only)
};

// Writes a monitor's frames and hint as they come; the header lines of the
// CSV and capture at once.
class Output {
public:
    Output(const Writers& w, const serial::LineFormat& format);
    void Frame(const Decoded& d, const Statistics& stats);
    void Bytes(Micros at, const LineByte* bytes, std::size_t n);
    // The line was found quiet at `at` (kept in the capture).
    void Quiet(Micros at);
    void Summary(const Statistics& stats);
    // Hands what is buffered to the files (a reader follows them live).
    void Flush();
    // The first write error on any stream, if one happened (errno value).
    int Error() const { return error_; }

private:
    void Put(std::FILE* f, const std::string& s);

    Writers w_;
    bool hintShown_ = false;
    int error_ = 0;
};

struct ListenSettings {
    std::string device;
    serial::LineFormat format;
    bool shared = false;                // no exclusive use of the device
    std::optional<Micros> durationUs;   // stop after this long
    // Called once the device is open and set up, before anything is read
    // from it: opens the output files (so that nothing is created or
    // replaced for a line that cannot be opened). Empty, or why a file
    // cannot be written (the run then ends with 1).
    std::function<std::string(Writers*)> openFiles;
    // Called once the line is set up and listened to (what arrives from
    // then on is seen).
    std::function<void()> onListening;
};

// Listens until `stopFd` becomes readable and stopTaken() says a stop was
// asked for, the duration is over, or the line goes away. Returns 0, or 1
// with *error set (the device could not be opened or was lost; what was
// seen until then is summarised all the same).
int Listen(const ListenSettings& settings, const Writers& writers, int stopFd, const std::function<bool()>& stopTaken,
           std::string* error);

// Decodes a capture file as the live run did. `fallback` is the line format
// when the capture names none. A capture is a regular file or a FIFO (read
// as it comes) holding the capture format; a device, a folder or anything
// that is not text of that format is refused. A stop (stopFd readable and
// stopTaken()) ends it between two reads, a FIFO's wait included. Returns
// 0; 1 with *error set ("FILE line N: reason", "FILE is a device, not a
// capture ..."); kReplayStopped with *error saying how far it got. What came
// before is decoded and summarised in every case.
constexpr int kReplayStopped = 130;
int Replay(const std::string& path, const serial::LineFormat& fallback, const Writers& writers, std::string* error,
           int stopFd = -1, const std::function<bool()>& stopTaken = {});

}  // namespace monitor
