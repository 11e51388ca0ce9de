// What lies between the positioner and the master besides the wire: a 2-wire
// RS-485 adapter whose receiver hears the master's own request, a USB adapter
// that hands what it received over in pieces, and a master set to another
// line format. Off by default; free of I/O, so that the loop only applies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineTiming.h"
#include "SimRandom.h"

namespace sim {

struct AdapterSettings {
    bool echo = false;        // every received frame goes back before the answer
    std::size_t chunk = 0;    // answers in pieces of at most this many bytes (0: whole)
    Micros chunkGapUs = 0;    // ... handed over this far apart, the first after it too
};

// When each byte of an answer reaches the master through a chunking adapter.
// `lineDue` holds when each byte has fully arrived on the line (ascending),
// `start` when the answer's first character began. Piece k (bytes
// k*chunk ... k*chunk+chunk-1) is handed over at once at start + (k+1)*gap,
// or when its last byte has arrived if that is later. chunk 0 leaves the
// times as they are.
std::vector<Micros> ChunkedDelivery(const std::vector<Micros>& lineDue, Micros start, std::size_t chunk,
                                    Micros gapUs);

// What of the master's format differs from ours, as far as a pseudo-terminal
// can tell: its driver keeps speed and stop bits but drops the
// parity-enable bit, so of the parity only "odd" survives. Empty when they
// agree. `masterOddParity` is the parity-odd bit the master's side shows.
std::string FormatDifference(const LineFormat& own, const LineFormat& master, bool masterOddParity);

// What a device at another format makes of a master's bytes, and what the
// master makes of the device's answer: n bytes that are never a good frame.
std::vector<std::uint8_t> Garbage(std::size_t n, SimRandom& rng);

// Frames heard at the wrong format: cut at the silence like real ones, but
// only counted.
class GarbledFrames {
public:
    explicit GarbledFrames(Micros silenceUs) : silenceUs_(silenceUs) {}
    // Bytes heard at `now`; returns the size of a frame this closes first.
    std::optional<std::size_t> Feed(std::size_t n, Micros now);
    // The size of the frame that the silence closes at `now`, if any.
    std::optional<std::size_t> Close(Micros now);
    std::optional<Micros> Deadline() const;

private:
    Micros silenceUs_;
    std::size_t bytes_ = 0;
    Micros last_ = 0;
};

}  // namespace sim
