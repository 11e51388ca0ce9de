// Counts over everything the listener decoded, the turnaround distribution
// and the one hint line that says what a line full of errors most likely
// means. Memory is fixed whatever the run's length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineFrames.h"

namespace monitor {

// Durations in microseconds, counted exactly below 1024 us and with a
// relative resolution of 1/512 above (about 0.2 %) up to 2^33 us (2.4 hours;
// longer ones count as that); about 100 kB once the first value comes.
class DurationHistogram {
public:
    DurationHistogram();
    void Add(Micros us);
    std::uint64_t Count() const { return count_; }
    // The smallest recorded value v such that a share p (0..1) of all values
    // is <= v, given as the middle of its bucket; empty when nothing was
    // recorded.
    std::optional<Micros> Percentile(double p) const;

    static std::size_t Bucket(Micros us);
    static Micros BucketMiddle(std::size_t bucket);

private:
    std::vector<std::uint64_t> buckets_;
    std::uint64_t count_ = 0;
};

class Statistics {
public:
    explicit Statistics(const serial::LineFormat& format) : format_(format) {}

    void Add(const Decoded& d);
    // Requests followed by another request, not by their answer (the
    // decoder's count).
    void SetUnanswered(std::uint64_t n) { unanswered_ = n; }

    std::uint64_t frames = 0;
    std::uint64_t good = 0;            // CRC right
    std::uint64_t badCrc = 0;
    std::uint64_t badCrcRightLength = 0;  // ... whose length is that of a frame of this protocol
    std::uint64_t framesWithErrors = 0;   // parity/framing errors in them
    std::uint64_t bytes = 0;
    std::uint64_t errorBytes = 0;
    std::uint64_t cut = 0;                // frames cut at 256 bytes (the first piece)
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;
    std::uint64_t paired = 0;             // answers that followed their request
    std::uint64_t otherStation = 0;       // paired answers from another station than asked
    std::uint64_t unanswered() const { return unanswered_; }
    std::array<std::uint64_t, 256> answersPerStation{};
    DurationHistogram turnaround;
    std::optional<Micros> firstRequest, lastRequest;

    // Requests per second between the first request and the last; empty
    // with fewer than two requests.
    std::optional<double> RequestRate() const;

    // One line saying what is most likely wrong, once there is enough to
    // judge (8 frames); empty when nothing stands out.
    std::optional<std::string> Hint() const;

    // The summary printed at exit, several lines ending in '\n'.
    std::string Summary() const;

private:
    serial::LineFormat format_;
    std::uint64_t unanswered_ = 0;
    std::optional<std::uint8_t> lastAsked_;
};

}  // namespace monitor
