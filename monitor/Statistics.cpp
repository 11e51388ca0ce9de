/*
 * Keeps running counts over decoded frames and turns them into percentiles, a request rate, a
 * diagnosis and the closing summary. Statistics::Add takes each frame once, in order of arrival;
 * the other figures are worked out from the counters when asked for, so they can be read in the
 * middle of a run. Turnaround times go into a histogram of fixed size, so memory doesn't grow with
 * the length of the run. The count of unanswered requests is not derived here but set from
 * outside.
 */
#include "Statistics.h"

#include <cmath>
#include <cstdio>

namespace monitor {
namespace {

constexpr std::size_t kExact = 1024;   // values below are their own bucket
constexpr int kMantissaBits = 9;       // 512 buckets per power of two above
// Up to 2^33 us (about 2.4 hours); longer durations count in the last bucket.
constexpr std::size_t kBuckets = kExact + 23 * (1u << kMantissaBits);

std::string Ms(Micros us) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(us) / 1000.0);
    return buf;
}

// Rounds to the nearest whole percent, so 2 of 3 gives 67; an empty whole gives 0 instead of a
// division by zero.
int PercentOf(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0 : static_cast<int>(std::lround(100.0 * static_cast<double>(part) / static_cast<double>(whole)));
}

}  // namespace

DurationHistogram::DurationHistogram() = default;

// Above 1023 the highest set bit picks a group of 512 buckets and the nine bits after it pick the
// bucket. For 5000 the top bit is 12, shift is 3 and the mantissa is 625 - 512 = 113, so the
// bucket is 1024 + 2 * 512 + 113 = 2161, shared by 5000 to 5007. Negative durations count as 0.
std::size_t DurationHistogram::Bucket(Micros us) {
    if (us < 0) us = 0;
    const auto v = static_cast<std::uint64_t>(us);
    if (v < kExact) return static_cast<std::size_t>(v);
    int top = 63;
    while (((v >> top) & 1) == 0) --top;                  // top >= 10
    const int shift = top - kMantissaBits;                 // >= 1
    // Catches durations of 2^33 us and more before the index is computed, and puts them in the
    // last bucket.
    if (static_cast<std::size_t>(shift - 1) * (1u << kMantissaBits) >= kBuckets - kExact) return kBuckets - 1;
    const std::uint64_t mantissa = (v >> shift) & ((1u << kMantissaBits) - 1);
    const std::size_t b = kExact + static_cast<std::size_t>(shift - 1) * (1u << kMantissaBits) + mantissa;
    return b < kBuckets ? b : kBuckets - 1;
}

// The inverse of Bucket, giving the middle of the range: bucket 2161 has shift 3 and mantissa 113
// + 512 = 625, so it starts at 5000 and 5004 is returned. A bucket is at most 1/512 of its value
// wide, so the middle is off by about 0.1 % at most, except in the last bucket, which also holds
// longer durations.
Micros DurationHistogram::BucketMiddle(std::size_t b) {
    if (b < kExact) return static_cast<Micros>(b);
    const std::size_t k = b - kExact;
    const int shift = static_cast<int>(k >> kMantissaBits) + 1;
    const std::uint64_t mantissa = (k & ((1u << kMantissaBits) - 1)) | (1u << kMantissaBits);
    const std::uint64_t low = mantissa << shift;
    return static_cast<Micros>(low + ((1ull << shift) >> 1));
}

void DurationHistogram::Add(Micros us) {
    if (buckets_.empty()) buckets_.assign(kBuckets, 0);  // a run without answers needs none
    ++buckets_[Bucket(us)];
    ++count_;
}

std::optional<Micros> DurationHistogram::Percentile(double p) const {
    if (count_ == 0) return std::nullopt;
    // The rank is the position of the wanted value in sorted order, rounded up: p 0.50 of 3 values
    // gives 1.5, hence the 2nd. A p of 0 is raised to the 1st.
    auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
    if (rank < 1) rank = 1;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
        seen += buckets_[b];
        if (seen >= rank) return BucketMiddle(b);
    }
    return BucketMiddle(buckets_.size() - 1);
}

void Statistics::Add(const Decoded& d) {
    ++frames;
    bytes += d.frame.bytes.size();
    errorBytes += static_cast<std::uint64_t>(d.frame.errorBytes);
    if (d.frame.errorBytes > 0) ++framesWithErrors;
    if (d.frame.cut) ++cut;
    if (d.crcOk) {
        ++good;
    } else if (!d.frame.cut && !d.frame.continued) {
        // Pieces of a run cut at 256 bytes are left out, since their last two bytes need not be a
        // CRC. Good and bad CRC counts therefore need not add up to the number of frames.
        ++badCrc;
        const std::size_t n = d.frame.bytes.size();
        if (n == 5 || n == 8 || n == 13) ++badCrcRightLength;
    }
    if (IsRequest(d.kind)) {
        ++requests;
        if (!firstRequest) firstRequest = d.frame.first;
        lastRequest = d.frame.first;
        lastAsked_ = d.station;
    }
    if (IsAnswer(d.kind)) {
        ++answers;
        // Relies on an answer having its address byte; the decoder must not give an answer kind to
        // a frame without a station.
        ++answersPerStation[*d.station];
        if (d.paired) ++paired;
        if (d.askedStation) ++otherStation;
        if (d.turnaround) turnaround.Add(*d.turnaround);
    }
}

std::optional<double> Statistics::RequestRate() const {
    if (requests < 2 || !firstRequest || *lastRequest <= *firstRequest) return std::nullopt;
    // n requests span n - 1 intervals: 11 requests with 2 s from first to last give 10 / 2 = 5.0
    // per second.
    return static_cast<double>(requests - 1) * 1e6 / static_cast<double>(*lastRequest - *firstRequest);
}

// The tests run from the line itself up to the stations, and the first that applies wins: while
// bytes or CRCs are mostly bad, a missing answer says little about a station. Fewer than 8 frames
// give no hint.
std::optional<std::string> Statistics::Hint() const {
    if (frames < 8) return std::nullopt;
    const std::string line = format_.Describe();
    char buf[256];
    if (errorBytes * 2 >= bytes && errorBytes > 0) {
        std::snprintf(buf, sizeof buf,
                      "parity/framing errors on %d %% of bytes: the line is probably not at %s; "
                      "try --find in positioner-steptest",
                      PercentOf(errorBytes, bytes), line.c_str());
        return std::string(buf);
    }
    // Reached when at least half of the frames fail: 10 of 20 is enough. Lengths then separate the
    // causes: if at least half of the bad frames are 5, 8 or 13 bytes long, the framing holds and
    // bytes are being damaged; otherwise the line format itself is in doubt.
    if (badCrc * 2 >= frames) {
        if (badCrcRightLength * 2 >= badCrc) {
            std::snprintf(buf, sizeof buf,
                          "CRC fails on %d %% of frames though their lengths look right: bytes are "
                          "damaged on the way (noise, wiring, termination) or parity differs between "
                          "master and station",
                          PercentOf(badCrc, frames));
        } else {
            std::snprintf(buf, sizeof buf,
                          "CRC fails on %d %% of frames, of lengths this positioner never uses: the line "
                          "is probably not at %s; try --find in positioner-steptest",
                          PercentOf(badCrc, frames), line.c_str());
        }
        return std::string(buf);
    }
    // Needs at least 8 requests, and a single paired answer rules it out. The station named is the
    // one asked last, even if the master polls several.
    if (requests >= 8 && paired == 0) {
        std::snprintf(buf, sizeof buf,
                      "none of %llu requests was answered: station 0x%02X is silent (its address, "
                      "speed, parity or the wiring)",
                      static_cast<unsigned long long>(requests), lastAsked_ ? *lastAsked_ : 0);
        return std::string(buf);
    }
    if (paired >= 8 && otherStation * 2 >= paired) {
        std::snprintf(buf, sizeof buf,
                      "%d %% of answers come from another station than the one asked: two stations "
                      "share an address, or the master asks the wrong one",
                      PercentOf(otherStation, paired));
        return std::string(buf);
    }
    return std::nullopt;
}

std::string Statistics::Summary() const {
    auto u = [](std::uint64_t v) { return std::to_string(v); };
    std::string s;
    s += "frames: " + u(frames) + ", good " + u(good) + ", bad CRC " + u(badCrc) +
         ", with parity/framing errors " + u(framesWithErrors) + " (" + u(errorBytes) + " of " + u(bytes) +
         " bytes)";
    if (cut > 0) s += ", cut at 256 bytes " + u(cut);
    s += "\n";
    s += "requests: " + u(requests) + ", without answer " + u(unanswered_) + ", answers " + u(answers) +
         " (" + u(answers - paired) + " without request, " + u(otherStation) + " from another station)\n";
    s += "answers per station:";
    bool any = false;
    char buf[64];
    for (std::size_t a = 0; a < answersPerStation.size(); ++a) {
        if (answersPerStation[a] == 0) continue;
        std::snprintf(buf, sizeof buf, " 0x%02zX %llu", a, static_cast<unsigned long long>(answersPerStation[a]));
        s += buf;
        any = true;
    }
    s += any ? "\n" : " none\n";
    const auto p50 = turnaround.Percentile(0.50);
    const auto p99 = turnaround.Percentile(0.99);
    // Both percentiles are empty together, when no turnaround was recorded.
    if (p50 && p99) {
        s += "turnaround: p50 " + Ms(*p50) + ", p99 " + Ms(*p99) + " (" + u(turnaround.Count()) + " answers)\n";
    } else {
        s += "turnaround: n/a (no answer followed its request)\n";
    }
    if (const auto rate = RequestRate()) {
        std::snprintf(buf, sizeof buf, "request rate: %.1f /s\n", *rate);
        s += buf;
    } else {
        s += "request rate: n/a (fewer than 2 requests)\n";
    }
    // Computed afresh from the final counts, so it may appear here even if none was shown during
    // the run, or differ from the one that was.
    if (const auto hint = Hint()) s += "hint: " + *hint + "\n";
    return s;
}

}  // namespace monitor
