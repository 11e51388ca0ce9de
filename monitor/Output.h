// How decoded frames are written: one readable line a frame (the same live
// and in a replay), a CSV row a frame, and the capture file that keeps every
// byte with its arrival time and error mark.
//
// Capture file format (text, one record a line):
//   # positioner-monitor capture 1
//   # line 19200 8N1
//   <time> <byte> <byte> ...
// <time> is when the bytes that follow were read, in microseconds since the
// listener started (decimal); they are given as read, each as two hex
// digits (the decoder dates them back as Monitor::FeedRead says), followed
// by "!" when the receiver reported a parity or framing error (or a break)
// for it. A time alone records that the listener found the line quiet then
// and closed the frame it was gathering (a replay does the same there).
// Other lines starting with '#' are comments; blank lines are skipped. The line format header, when present, sets the frame silence for
// a replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineFrames.h"

namespace monitor {

// "   1234.567 ms  +  12.345 ms   8 B  01 03 ...  CRC ok   read status → station 0x01"
// Bad frames are wrapped in red when `colour` is set. The hex shows at most
// 32 bytes. No trailing newline.
std::string FrameLine(const Decoded& d, bool colour);

std::string CsvHeader();  // with trailing newline
std::string CsvRow(const Decoded& d);  // with trailing newline

std::string CaptureHeader(const serial::LineFormat& format);  // with trailing newline
// One record: bytes (n >= 1) that arrived together at `at`; with n == 0 the
// line found quiet at `at`.
std::string CaptureRecord(Micros at, const LineByte* bytes, std::size_t n);  // with trailing newline

// Reads a capture one line at a time.
class CaptureParser {
public:
    // Parses one line (without its newline). Bytes of a record are appended
    // to *out; a record of a quiet line sets *quietAt (else it is -1).
    // Returns false with *error set (the reason, without the line number)
    // when the line is not of the format.
    bool ParseLine(const std::string& line, std::vector<LineByte>* out, Micros* quietAt, std::string* error);
    // The line format named in the header, if one was seen.
    const std::optional<serial::LineFormat>& Format() const { return format_; }

private:
    std::optional<serial::LineFormat> format_;
    Micros last_ = 0;
};

// "19200 8N1", "9600 8E2" (LineFormat::Describe's text) back to a format.
std::optional<serial::LineFormat> ParseLineDescription(const std::string& text);

}  // namespace monitor
