// monitor_fuzz: arbitrary bytes with arbitrary timing and error marks into
// the line monitor's frame splitter and decoder, and the same input read as
// a marked byte stream and as a capture file.
//
// Input: byte 0 picks the line format; then pairs (control, value):
//   control bits 0-5  time since the previous byte, in steps of 97 us;
//                     0x3D: the clock goes back by (value & 0x3F) + 1 steps
//                     (not below 0), 0x3E: it jumps on by (value + 1) x 2^20 us
//   control bit 6     the line was found quiet before this byte (Idle)
//   control bit 7     the byte was received with a parity/framing error
// Checked: no frame over 256 bytes or empty, times in order, every byte fed
// comes out in exactly one frame with its mark, turnarounds not negative,
// a CRC verdict only on frames of 4 bytes or more; capture records read back
// to the bytes written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ListenLine.h"
#include "Monitor.h"
#include "Output.h"

namespace {

const serial::LineFormat kFormats[] = {
    {2400, serial::Parity::Even, 1}, {9600, serial::Parity::None, 1}, {19200, serial::Parity::Odd, 2},
    {38400, serial::Parity::None, 1}, {115200, serial::Parity::None, 1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const serial::LineFormat format = kFormats[data[0] % 5];
    std::uint64_t bytesOut = 0, marksOut = 0, frames = 0;
    monitor::Micros lastFirst = -1;
    monitor::Monitor mon(format, [&](const monitor::Decoded& d) {
        const std::size_t n = d.frame.bytes.size();
        FUZZ_CHECK(n >= 1 && n <= monitor::kMaxFrame);
        FUZZ_CHECK(d.frame.first <= d.frame.last);
        FUZZ_CHECK(d.frame.first >= lastFirst);
        FUZZ_CHECK(d.frame.errorBytes >= 0 && static_cast<std::size_t>(d.frame.errorBytes) <= n);
        FUZZ_CHECK(!d.crcOk || n >= 4);
        FUZZ_CHECK(!d.turnaround || *d.turnaround >= 0);
        FUZZ_CHECK(!d.gap || *d.gap >= 0);
        FUZZ_CHECK(d.kind == monitor::Kind::Unknown || d.crcOk);
        FUZZ_CHECK(!d.frame.cut || n == monitor::kMaxFrame);
        lastFirst = d.frame.first;
        bytesOut += n;
        marksOut += static_cast<std::uint64_t>(d.frame.errorBytes);
        ++frames;
        const std::string line = monitor::FrameLine(d, true);
        const std::string row = monitor::CsvRow(d);
        FUZZ_CHECK(!line.empty() && row.back() == '\n');
    });

    monitor::Micros t = 0;
    std::uint64_t bytesIn = 0, marksIn = 0;
    std::vector<monitor::LineByte> chunk;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t c = data[i];
        monitor::Micros step = (c & 0x3F) * 97;
        if ((c & 0x3F) == 0x3D) step = -std::min<monitor::Micros>(t, ((data[i + 1] & 0x3F) + 1) * 97);
        if ((c & 0x3F) == 0x3E) step = (static_cast<monitor::Micros>(data[i + 1]) + 1) << 20;
        if (step != 0 && !chunk.empty()) {
            // A capture record per chunk of bytes that arrived together.
            const std::string rec = monitor::CaptureRecord(chunk[0].at, chunk.data(), chunk.size());
            monitor::CaptureParser p;
            std::vector<monitor::LineByte> back;
            std::string why;
            monitor::Micros quiet = 0;
            FUZZ_CHECK(p.ParseLine(rec.substr(0, rec.size() - 1), &back, &quiet, &why));
            FUZZ_CHECK(quiet == -1);
            FUZZ_CHECK(back.size() == chunk.size());
            for (std::size_t k = 0; k < back.size(); ++k)
                FUZZ_CHECK(back[k].value == chunk[k].value && back[k].error == chunk[k].error && back[k].at == chunk[k].at);
            chunk.clear();
        }
        t += step;
        if (c & 0x40) mon.Idle(t);
        const monitor::LineByte b{t, data[i + 1], (c & 0x80) != 0};
        chunk.push_back(b);
        mon.Feed(&b, 1);
        ++bytesIn;
        if (b.error) ++marksIn;
    }
    mon.Finish();
    FUZZ_CHECK(bytesOut == bytesIn);
    FUZZ_CHECK(marksOut == marksIn);
    FUZZ_CHECK(mon.Stats().frames == frames);
    FUZZ_CHECK(mon.Stats().good + mon.Stats().badCrc <= frames);
    FUZZ_CHECK(!mon.Stats().Summary().empty());

    // The raw input as the driver's marked stream: never more bytes out
    // than in, nothing held beyond an unfinished mark.
    serial::MarkedStream marks;
    std::vector<serial::MarkedByte> got;
    marks.Feed(data, size, &got);
    FUZZ_CHECK(got.size() <= size);
    FUZZ_CHECK(marks.Held() <= 2);

    // The raw input as lines of a capture file: refused or read, never more
    // bytes than characters.
    monitor::CaptureParser parser;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::vector<monitor::LineByte> bytes;
        std::string why;
        monitor::Micros quiet = 0;
        const std::string line = text.substr(from, nl - from);
        if (!parser.ParseLine(line, &bytes, &quiet, &why)) FUZZ_CHECK(!why.empty() && bytes.empty());
        FUZZ_CHECK(bytes.size() <= line.size() / 2);
        from = nl + 1;
    }
    return 0;
}
