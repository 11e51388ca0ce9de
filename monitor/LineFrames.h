// What a listener on the line sees, free of I/O: bytes with their arrival
// times and error marks are cut into frames at 3.5 character times of
// silence (1750 us above 19200 baud), and each frame is decoded as this
// positioner's traffic and paired with the request it answers.
//
// Times are microseconds since the listener started, taken when each byte
// was read (the end of its character, give or take the driver's delivery).
// Every structure here is bounded: a frame never holds more than 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SerialLine.h"

namespace monitor {

using serial::Micros;

constexpr std::size_t kMaxFrame = 256;  // the longest RTU frame

// One byte as received. `error`: the receiver reported a parity error, a
// framing error or a break for it (the driver does not tell these apart).
struct LineByte {
    Micros at = 0;
    std::uint8_t value = 0;
    bool error = false;
    // Read together with the byte before it: the pause between the two is
    // not known (the time was dated back from the read).
    bool sameRead = false;
};

// A run of bytes with no silence of 3.5 characters inside.
struct RawFrame {
    Micros first = 0;                 // arrival of the first byte
    Micros last = 0;                  // arrival of the last byte
    std::vector<std::uint8_t> bytes;  // at most kMaxFrame
    int errorBytes = 0;               // bytes received with a parity/framing error
    bool cut = false;                 // more bytes followed without a silence: cut at 256
    bool continued = false;           // the rest of a run that was cut
    Micros longestPause = 0;          // longest silence between two of its characters
    bool pauseInside = false;         // ... longer than 1.5 characters (against the RTU rules)
};

// Cuts the byte stream into frames. The silence that ends a frame is the
// line format's FrameSilenceUs; a pause counts from the arrival of one
// character to the start of the next (arrival minus one character time).
// A pause of more than 1.5 characters also ends a frame when the bytes so
// far make a whole frame (its CRC right): a master that starts its next
// request right at 3.5 characters, seen with the jitter of the times the
// bytes are read, is not run together with the answer before it. A byte
// whose pause is not known (read together with the one before) ends a
// whole frame of the lengths this positioner's frames have (5, 8, 13).
class FrameSplitter {
public:
    explicit FrameSplitter(const serial::LineFormat& format);

    // The next byte in arrival order (times never go back; a time earlier
    // than the previous byte's is taken as equal to it). A frame closed by
    // the silence before it, or cut at 256 bytes, is appended to *out.
    void Push(const LineByte& b, std::vector<RawFrame>* out);
    // The line has been quiet until `now`: the open frame is closed if its
    // silence is long enough.
    void Idle(Micros now, std::vector<RawFrame>* out);
    // End of input: the open frame, if any, is closed.
    void Finish(std::vector<RawFrame>* out);
    // When Idle will close the open frame; empty when none is open.
    std::optional<Micros> Deadline() const;

    Micros SilenceUs() const { return silenceUs_; }
    Micros CharUs() const { return charUs_; }

private:
    void Close(std::vector<RawFrame>* out);

    Micros silenceUs_;
    Micros charUs_;
    RawFrame open_;
    bool isOpen_ = false;
    bool cutPending_ = false;  // the open frame continues a cut one
};

enum class Kind {
    ReadStatus,    // master → station: read the status registers
    Status,        // station → master: position and alarms
    Setpoint,      // master → station: write the setpoint
    SetpointEcho,  // station → master: the write echoed
    Exception,     // station → master: the request refused
    Unknown,
};

bool IsRequest(Kind k);
bool IsAnswer(Kind k);
const char* KindName(Kind k);  // "read_status", "status", ...

// A frame with its meaning for this positioner.
struct Decoded {
    RawFrame frame;
    std::optional<Micros> gap;   // silence before it (from the previous frame's last byte)
    bool crcOk = false;
    Kind kind = Kind::Unknown;
    std::optional<std::uint8_t> station;   // address byte (frames of 1 byte or more)
    std::optional<std::uint8_t> function;  // function byte (frames of 2 bytes or more)

    // Fields, when the kind carries them.
    std::optional<int> position;      // status: tenths of a percent
    std::optional<bool> signalLoss;
    std::optional<bool> pressureLow;
    std::optional<int> setpoint;      // setpoint and echo: tenths of a percent
    std::optional<std::uint8_t> exceptionFunction;
    std::optional<std::uint8_t> exceptionCode;

    // Answers paired with the request before them.
    bool paired = false;
    std::optional<Micros> turnaround;          // request's last byte to this frame's first
    std::optional<std::uint8_t> askedStation;  // set when another station answered

    // A frame that needs the reader's eye: bad CRC, line errors, cut, an
    // answer from another station than asked.
    bool Bad() const;
    // "read status → station 0x01", "status ← 0x01: position 50.0 %, ..."
    std::string Describe() const;
};

// Decodes frames in arrival order and pairs answers with requests.
class Decoder {
public:
    Decoded Decode(RawFrame frame);

    // The request still waiting for its answer, if any.
    bool Waiting() const { return pending_.has_value(); }
    // Requests that were followed by another request, not by an answer.
    std::uint64_t Unanswered() const { return unanswered_; }

private:
    struct Pending {
        Kind kind;
        std::uint8_t station;
        Micros last;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Pending> pending_;
    std::optional<Micros> previousLast_;
    std::uint64_t unanswered_ = 0;
};

// Bytes as upper-case hex pairs separated by blanks; at most `limit` bytes
// shown, then " ... (+N)".
std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t limit = kMaxFrame);

}  // namespace monitor
