// rtuslave_fuzz: the simulated positioner's slave driven by arbitrary bytes
// and times, with faults chosen by the input.
//
// Input: byte 0 the station (1..247), byte 1 which faults are on (bit 0
// drop, 1 corrupt, 2 split, 3 noise, 4 wrong address, 5 delay), byte 2 the
// seed; then operations:
//   0x00..0x3F  n bytes follow; they arrive together
//   0x40..0x7F  the clock moves on by (op & 0x3F) x 211 us, then OnIdle
//   0x80        the answer last returned is reported sent
//   0x81        the clock jumps on by (next byte + 1) x 2^20 us, then OnIdle
//   0x82        the clock goes back by (next byte + 1) x 211 us (not below
//               0), then OnIdle
//   0x83..0xFF  that very byte arrives on its own
// Checked: answers only to frames that could be requests; without faults
// every answer is one whole frame of this station with a good CRC, no longer
// than 256 bytes, not due before the request's silence; with faults still
// never longer than 256 bytes plus 3 of noise; a frame deadline always lies
// ahead of the last byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzCheck.h"
#include "ModbusFrames.h"
#include "RtuSlave.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    sim::SlaveConfig config;
    config.address = static_cast<std::uint8_t>(1 + data[0] % 247);
    config.line = sim::LineFormat{19200, serial::Parity::None, 1};
    config.seed = data[2];
    const std::uint8_t f = data[1];
    const bool faults = (f & 0x3F) != 0;
    if (f & 0x01) config.faults.drop = 0.3;
    if (f & 0x02) config.faults.corrupt = 0.5;
    if (f & 0x04) config.faults.split = 0.5;
    if (f & 0x08) config.faults.noise = 0.5;
    if (f & 0x10) config.faults.wrongAddress = 0.5;
    if (f & 0x20) config.faults.delayUs = 5000;
    sim::RtuSlave slave(config, sim::PositionerModel(500, 20.0));
    const sim::Micros silence = config.line.FrameSilenceUs();

    sim::Micros now = 0;
    sim::Micros lastByte = -1;
    std::optional<sim::Transmission> last;
    auto answer = [&](std::optional<sim::Transmission> t) {
        if (!t) return;
        const auto all = t->AllBytes();
        FUZZ_CHECK(!all.empty());
        FUZZ_CHECK(all.size() <= sim::RtuSlave::kMaxFrame + 3);
        FUZZ_CHECK(t->notBefore >= lastByte + silence || lastByte < 0);
        if (!faults) {
            FUZZ_CHECK(t->segments.size() == 1);
            FUZZ_CHECK(all[0] == config.address);
            FUZZ_CHECK(all.size() >= 4 && rtu::FrameCrcOk(all.data(), all.size()));
        }
        last = std::move(t);
    };

    std::size_t i = 3;
    while (i < size) {
        const std::uint8_t op = data[i++];
        if (op <= 0x3F) {
            const std::size_t n = op < size - i ? op : size - i;
            // What closes here is the frame before these bytes.
            answer(slave.OnReceive(data + i, n, now));
            if (n > 0) lastByte = now;
            i += n;
        } else if (op <= 0x7F) {
            now += (op & 0x3F) * 211;
            answer(slave.OnIdle(now));
        } else if (op == 0x81 || op == 0x82) {
            if (i >= size) break;
            const sim::Micros by = static_cast<sim::Micros>(data[i++]) + 1;
            now = op == 0x81 ? now + (by << 20) : now - std::min(now, by * 211);
            answer(slave.OnIdle(now));
        } else if (op == 0x80) {
            if (last) slave.OnAnswerSent(now);
            last.reset();
        } else {
            answer(slave.OnReceive(&op, 1, now));
            lastByte = now;
        }
        if (const auto d = slave.FrameDeadline()) FUZZ_CHECK(*d == lastByte + silence);
    }
    const sim::SimCounters& c = slave.Counters();
    FUZZ_CHECK(c.answers <= c.requests);
    return 0;
}
