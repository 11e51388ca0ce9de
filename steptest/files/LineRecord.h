// A record of the line as the step test saw it: every byte written and read
// with the time the run gave it (monotonic microseconds from the start of the
// run), every turn of the loop's clock, the stop signals taken and the end,
// beside what the run cannot see for itself (start time, computer, device,
// adapter, the command line). Played back through the run, it gives the same
// writes at the same times and the same figures: the run's proof on a line
// that is not there.
//
// The file is text, one entry a line, each time as the microseconds since
// the entry before (the first since the run's clock began):
//   positioner-steptest line record 1
//   <key> <value>          header: started, computer, device, pts, usb,
//                          latency_timer_ms, latency_timer_path,
//                          latency_timer_command, arg (one per argument)
//   b <t>                  the run's clock starts
//   s <t> <signal>         a stop signal taken
//   r <t> <hex>            bytes read
//   t <t>                  the loop's clock after reading
//   w <t> <hex>            bytes handed to the line (their first byte leaves at t)
//   x <t> <errno>          a write that failed
//   h <t> <errno>          the line went away (0: hang-up)
//   e <t>                  the run ended
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TestRun.h"

namespace steptest {

struct LineEntry {
    enum class Kind : char {
        Begin = 'b',
        Signal = 's',
        Read = 'r',
        Tick = 't',
        Write = 'w',
        WriteFailed = 'x',
        LineGone = 'h',
        End = 'e',
    };
    Kind kind = Kind::Tick;
    Micros at = 0;
    std::vector<std::uint8_t> bytes;  // Read, Write
    int code = 0;                     // Signal: the signal; WriteFailed, LineGone: errno
};

// What the run cannot learn from the line (the note is in the command line).
struct LineRecordHeader {
    RunContext context;
    std::string device;
    std::vector<std::string> args;  // the command line, without the program
};

struct LineRecord {
    LineRecordHeader header;
    std::vector<LineEntry> entries;
};

// Writes a record as the run goes. Every call is a no-op on a closed
// recorder; a failed write closes it and keeps the reason.
class LineRecorder {
public:
    LineRecorder() = default;
    ~LineRecorder();
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    // Takes over an open stream (closed by Close or the destructor).
    void Start(std::FILE* out, const LineRecordHeader& header);
    bool active() const { return out_ != nullptr; }

    void Add(const LineEntry& entry);
    void Add(LineEntry::Kind kind, Micros at, const std::uint8_t* data = nullptr, std::size_t n = 0, int code = 0);
    // Empty when everything was written, else why not.
    std::string Close();

private:
    std::FILE* out_ = nullptr;
    std::string error_;
    Micros last_ = 0;
};

// One entry as a line of the file (without the newline), its time counted
// from `previous`.
std::string FormatLineEntry(const LineEntry& entry, Micros previous);

// Reads a record. False with a reason (and the line number) on anything
// that is not one.
bool ParseLineRecord(const std::string& text, LineRecord* record, std::string* error);

}  // namespace steptest
