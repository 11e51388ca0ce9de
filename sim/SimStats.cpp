/*
 * Compares the counters, keeps the latest turnaround times in a ring and renders both as JSON or
 * as one summary line. Add overwrites the ring in place, and the two renderers read it through
 * Size and Percentile without changing it.
 */
#include "SimStats.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sim {

// A new counter must be added here as well, or a change in it alone goes unnoticed.
bool SimCounters::operator==(const SimCounters& o) const {
    return requests == o.requests && otherStation == o.otherStation && badCrc == o.badCrc &&
           malformed == o.malformed && answers == o.answers && exceptions == o.exceptions &&
           dropped == o.dropped && corrupted == o.corrupted && wrongAddress == o.wrongAddress &&
           delayed == o.delayed && split == o.split && noiseBursts == o.noiseBursts &&
           writeErrors == o.writeErrors;
}

// At least one slot, so the modulo in Add does not divide by zero.
IntervalRing::IntervalRing(std::size_t capacity) : values_(std::max<std::size_t>(capacity, 1)) {}

// Once the ring is full, next_ is the oldest slot. With capacity 3 the fourth value replaces the
// first: filled_ stays 3, total_ becomes 4.
void IntervalRing::Add(std::int64_t micros) {
    values_[next_] = micros;
    next_ = (next_ + 1) % values_.size();
    filled_ = std::min(filled_ + 1, values_.size());
    ++total_;
}

std::int64_t IntervalRing::Percentile(double p) const {
    if (filled_ == 0) return -1;
    // Works on a copy, because nth_element reorders and the ring must keep its order of age.
    std::vector<std::int64_t> v(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(filled_));
    const double clamped = std::clamp(p, 0.0, 100.0);
    // With 10 samples, p = 50 gives rank 5 and p = 99 gives ceil(9.9) = 10, the largest. Rank 0,
    // from p = 0, is raised to 1.
    std::size_t rank = static_cast<std::size_t>(std::ceil(clamped / 100.0 * static_cast<double>(v.size())));
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(rank - 1), v.end());
    return v[rank - 1];
}

// ordered_json keeps the keys in the order written here. Without samples the percentiles appear as
// -1.
std::string StatsJson(const SimCounters& c, const IntervalRing& t, const SimState& s) {
    // Flags as 0 and 1, as scripts have always read them.
    const nlohmann::ordered_json j = {
        {"requests", c.requests},
        {"other_station", c.otherStation},
        {"bad_crc", c.badCrc},
        {"malformed", c.malformed},
        {"answers", c.answers},
        {"exceptions", c.exceptions},
        {"dropped", c.dropped},
        {"corrupted", c.corrupted},
        {"wrong_address", c.wrongAddress},
        {"delayed", c.delayed},
        {"split", c.split},
        {"noise_bursts", c.noiseBursts},
        {"write_errors", c.writeErrors},
        {"setpoint", s.setpoint},
        {"position", s.position},
        {"signal_loss", s.signalLoss ? 1 : 0},
        {"pressure_low", s.pressureLow ? 1 : 0},
        {"turnaround_samples", t.Size()},
        {"turnaround_p50_us", t.Percentile(50)},
        {"turnaround_p99_us", t.Percentile(99)},
        {"running", s.running ? 1 : 0},
    };
    return j.dump(2) + "\n";
}

std::string SummaryLine(const SimCounters& c, const IntervalRing& t) {
    std::ostringstream o;
    o << "positioner-sim: " << c.requests << " requests (" << c.badCrc << " bad crc, "
      << c.otherStation << " other station, " << c.malformed << " malformed), " << c.answers
      << " answers (" << c.dropped << " dropped, " << c.corrupted << " corrupted, "
      << c.wrongAddress << " wrong address, " << c.delayed << " delayed, " << c.split
      << " split, " << c.exceptions << " exceptions, " << c.writeErrors << " write errors), "
      << c.noiseBursts << " noise bursts";
    // Left out when the ring is empty, so that -1 is not printed as a time.
    if (t.Size() > 0)
        o << "; turnaround p50 " << t.Percentile(50) << " us, p99 " << t.Percentile(99) << " us ("
          << t.Size() << " samples)";
    return o.str();
}

}  // namespace sim
