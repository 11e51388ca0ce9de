// Counters of what the simulated positioner received and answered, and the
// ring of master turnaround times (last byte of an answer to the first byte
// of the next request), with their rendering for the stats file and the
// summary line printed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SimCounters {
    std::uint64_t requests = 0;       // good frames for this station or broadcast
    std::uint64_t otherStation = 0;   // good frames for another station, ignored
    std::uint64_t badCrc = 0;         // frames with a wrong CRC, ignored
    std::uint64_t malformed = 0;      // too short, too long or wrong length, ignored
    std::uint64_t answers = 0;        // answers fully put on the line (faulty ones included)
    std::uint64_t exceptions = 0;     // of which exception answers
    std::uint64_t dropped = 0;        // answers withheld by --drop
    std::uint64_t corrupted = 0;      // answers with one byte flipped
    std::uint64_t wrongAddress = 0;   // answers sent with another station's address
    std::uint64_t delayed = 0;        // answers held back by --delay
    std::uint64_t split = 0;          // answers sent in chunks
    std::uint64_t noiseBursts = 0;    // noise bursts sent ahead of an answer
    std::uint64_t writeErrors = 0;    // answers the line did not take

    bool operator==(const SimCounters& o) const;
};

// The last `capacity` intervals, oldest overwritten first.
class IntervalRing {
public:
    explicit IntervalRing(std::size_t capacity = 100000);

    void Add(std::int64_t micros);
    std::size_t Size() const { return filled_; }
    std::uint64_t TotalAdded() const { return total_; }

    // Nearest-rank percentile (0 < p <= 100) of what the ring holds; -1 when
    // it is empty.
    std::int64_t Percentile(double p) const;

private:
    std::vector<std::int64_t> values_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t total_ = 0;
};

struct SimState {
    std::uint16_t setpoint = 0;
    std::uint16_t position = 0;
    bool signalLoss = false;
    bool pressureLow = false;
    bool running = true;
};

// One flat JSON object, one "key": value per line.
std::string StatsJson(const SimCounters& c, const IntervalRing& turnaround, const SimState& s);

// "positioner-sim: 12 requests (0 bad crc, ...), 11 answers (1 dropped, ...), ..."
std::string SummaryLine(const SimCounters& c, const IntervalRing& turnaround);

}  // namespace sim
