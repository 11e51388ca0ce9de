#include "StepAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace steptest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Point {
    double t;  // microseconds since t0
    double y;  // tenths
};

// First time the response reaches `level` (in the direction `sign`),
// interpolated between the samples around it; NaN when it never does.
double Crossing(const std::vector<Point>& p, double level, int sign) {
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (sign * (p[i].y - level) < 0) continue;
        const Point& a = p[i - 1];
        const Point& b = p[i];
        if (sign * (a.y - level) >= 0) return std::max(0.0, a.t);
        const double frac = (level - a.y) / (b.y - a.y);
        return std::max(0.0, a.t + frac * (b.t - a.t));
    }
    return kNaN;
}

// The start of movement: the first two samples past the threshold give the
// early slope, which is traced back to the initial position; the result
// stays between the last sample that had not moved and the first that had.
// Unlike a threshold crossing this does not lean on the one interval in
// which the movement began, so a missing sample there costs little.
double DeadTime(const std::vector<Point>& p, double y0, int sign, double threshold) {
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (sign * (p[i].y - y0) < threshold) continue;
        const double lo = p[i - 1].t, hi = p[i].t;
        if (i + 1 < p.size() && sign * (p[i + 1].y - p[i].y) > 0) {
            const double slope = (p[i + 1].y - p[i].y) / (p[i + 1].t - p[i].t);
            return std::clamp(p[i].t - (p[i].y - y0) / slope, lo, hi);
        }
        return Crossing(p, y0 + sign * threshold, sign);
    }
    return kNaN;
}

}  // namespace

StepFigures AnalyzeStep(const std::vector<Sample>& samples, const StepWindow& w, const AnalysisSettings& s) {
    StepFigures f;
    f.stepPct = (w.toSetpoint - w.fromSetpoint) / 10.0;
    f.deadTimeMs = f.t63Ms = f.t86Ms = f.t98Ms = f.overshootPct = f.settlingMs = kNaN;
    f.gain = kNaN;

    // The position before the step: the last sample at or before t0.
    const auto firstAfter = std::upper_bound(samples.begin(), samples.end(), w.t0,
                                             [](Micros t, const Sample& x) { return t < x.t; });
    const auto endIt = std::upper_bound(samples.begin(), samples.end(), w.end,
                                        [](Micros t, const Sample& x) { return t < x.t; });
    if (firstAfter == endIt) return f;

    std::vector<Point> p;
    p.reserve(static_cast<std::size_t>(endIt - firstAfter) + 1);
    const Sample& before = firstAfter == samples.begin() ? *firstAfter : *(firstAfter - 1);
    // The valve cannot answer a write before it is made: the position before
    // the step holds until t0, however long ago it was read.
    p.push_back({0.0, static_cast<double>(before.position)});
    for (auto it = firstAfter; it != endIt; ++it) {
        p.push_back({static_cast<double>(it->t - w.t0), static_cast<double>(it->position)});
        if (p.size() > 2) f.maxSampleGapMs = std::max(f.maxSampleGapMs, (p.back().t - p[p.size() - 2].t) / 1000.0);
    }
    f.samples = p.size() - 1;

    const double y0 = p.front().y;
    // The tail: the final window, but never more than the second half of
    // the hold (a step cut short by Ctrl+C).
    const double hold = static_cast<double>(w.end - w.t0);
    const double tailFrom = std::max(hold - static_cast<double>(s.finalWindowUs), hold / 2);
    double sum = 0;
    int n = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i].t >= tailFrom) {
            sum += p[i].y;
            ++n;
        }
    }
    const double yf = n > 0 ? sum / n : p.back().y;
    const double change = yf - y0;
    f.initialPct = y0 / 10.0;
    f.finalPct = yf / 10.0;
    f.changePct = change / 10.0;
    if (w.toSetpoint != w.fromSetpoint) f.gain = change / (w.toSetpoint - w.fromSetpoint);
    f.moved = std::fabs(change) >= 1.0;
    if (!f.moved) return f;

    const int sign = change > 0 ? 1 : -1;
    const double mag = std::fabs(change);
    const double moveThreshold = std::max(1.0, 0.02 * mag);
    f.deadTimeMs = DeadTime(p, y0, sign, moveThreshold) / 1000.0;
    f.t63Ms = Crossing(p, y0 + 0.63 * change, sign) / 1000.0;
    f.t86Ms = Crossing(p, y0 + 0.86 * change, sign) / 1000.0;
    f.t98Ms = Crossing(p, y0 + 0.98 * change, sign) / 1000.0;

    double peak = 0;
    for (std::size_t i = 1; i < p.size(); ++i) peak = std::max(peak, sign * (p[i].y - y0));
    f.overshootPct = std::max(0.0, (peak - mag) / mag * 100.0);

    // Settling: after the last sample outside the band, the moment the
    // response crossed into it.
    const double band = s.bandPct * 10.0;
    std::size_t lastOut = 0;
    bool anyOut = false;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (std::fabs(p[i].y - yf) > band) {
            lastOut = i;
            anyOut = true;
        }
    }
    if (!anyOut) {
        f.settlingMs = 0;
    } else if (lastOut + 1 < p.size()) {
        const Point& a = p[lastOut];
        const Point& b = p[lastOut + 1];
        const double edge = a.y > yf ? yf + band : yf - band;
        const double frac = b.y == a.y ? 1.0 : std::clamp((edge - a.y) / (b.y - a.y), 0.0, 1.0);
        f.settlingMs = (a.t + frac * (b.t - a.t)) / 1000.0;
    }
    return f;
}

}  // namespace steptest
