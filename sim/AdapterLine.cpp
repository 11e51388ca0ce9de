/*
 * Times come in as arguments, so nothing here reads a clock and the caller decides when a silence
 * is tested. ChunkedDelivery, FormatDifference and Garbage keep no state of their own.
 * GarbledFrames holds a byte count and the time of the last bytes, and a count of zero means no
 * frame is open.
 */
#include "AdapterLine.h"

#include <algorithm>

#include "ModbusFrames.h"

namespace sim {

std::vector<Micros> ChunkedDelivery(const std::vector<Micros>& lineDue, Micros start, std::size_t chunk,
                                    Micros gapUs) {
    if (chunk == 0) return lineDue;
    std::vector<Micros> out(lineDue.size());
    Micros previous = start;
    for (std::size_t first = 0, k = 0; first < lineDue.size(); first += chunk, ++k) {
        const std::size_t last = std::min(first + chunk, lineDue.size()) - 1;
        // The latest of three times wins, so delivery never precedes arrival and never runs
        // backwards. With start 0, chunk 2, gap 1000 and arrivals 300, 600, 900, the pieces are
        // due at max(1000, 600) and max(2000, 900, 1000), giving 1000, 1000, 2000.
        const Micros handed = std::max({start + static_cast<Micros>(k + 1) * gapUs, lineDue[last], previous});
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                  handed);
        previous = handed;
    }
    return out;
}

std::string FormatDifference(const LineFormat& own, const LineFormat& master, bool masterOddParity) {
    std::string what;
    auto add = [&what](const std::string& s) { what += (what.empty() ? "" : ", ") + s; };
    if (master.baud != own.baud) add(std::to_string(master.baud) + " baud");
    if (master.stopBits != own.stopBits) add(std::to_string(master.stopBits) + " stop bits");
    if (masterOddParity != (own.parity == Parity::Odd)) add(masterOddParity ? "odd parity" : "not odd parity");
    return what;
}

std::vector<std::uint8_t> Garbage(std::size_t n, SimRandom& rng) {
    std::vector<std::uint8_t> g(n);
    for (auto& b : g) b = static_cast<std::uint8_t>(rng.Below(256));
    // Never a frame by chance.
    if (n >= 4 && rtu::FrameCrcOk(g.data(), n)) g[n - 1] ^= 0x01;
    return g;
}

std::optional<std::size_t> GarbledFrames::Feed(std::size_t n, Micros now) {
    // The old frame is closed before the new bytes count; updating last_ first would hide the
    // silence and merge both frames.
    std::optional<std::size_t> closed = Close(now);
    bytes_ += n;
    last_ = now;
    return closed;
}

std::optional<std::size_t> GarbledFrames::Close(Micros now) {
    if (bytes_ == 0 || now - last_ < silenceUs_) return std::nullopt;
    const std::size_t n = bytes_;
    bytes_ = 0;
    return n;
}

std::optional<Micros> GarbledFrames::Deadline() const {
    if (bytes_ == 0) return std::nullopt;
    return last_ + silenceUs_;
}

}  // namespace sim
