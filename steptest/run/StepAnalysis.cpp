#include "StepAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace steptest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Point {
    double t;  // microseconds since t0
    double y;  // tenths
};

// A change of the reading between samples i-1 and i: the true position
// passed the middle of the two readings between them.
struct Transition {
    double t;
    double y;
    std::size_t i;
};

class Response {
public:
    Response(std::vector<Point> p, std::vector<double> realT) : p_(std::move(p)), realT_(std::move(realT)) {
        for (std::size_t i = 1; i < p_.size(); ++i) {
            if (p_[i].y == p_[i - 1].y) continue;
            tr_.push_back({(p_[i - 1].t + p_[i].t) / 2, (p_[i - 1].y + p_[i].y) / 2, i});
        }
        std::vector<double> gaps;
        for (std::size_t i = 1; i < realT_.size(); ++i) gaps.push_back(realT_[i] - realT_[i - 1]);
        if (!gaps.empty()) {
            std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
            period_ = gaps[gaps.size() / 2];
        }
    }

    const std::vector<Point>& points() const { return p_; }
    double period() const { return period_; }

    // The widest sample interval among intervals first..last and their
    // neighbours (interval i runs from sample i-1 to sample i).
    double GapAround(std::size_t first, std::size_t last) const {
        double g = 0;
        const std::size_t lo = first > 1 ? first - 1 : 1;
        const std::size_t hi = std::min(last + 1, realT_.size() - 1);
        for (std::size_t i = lo; i <= hi && i < realT_.size(); ++i) g = std::max(g, realT_[i] - realT_[i - 1]);
        return g;
    }

    Crossing Make(double t, double gap) const {
        Crossing c;
        c.ms = t / 1000.0;
        c.gapMs = gap / 1000.0;
        c.flagged = period_ > 0 && gap > 3 * period_;
        return c;
    }

    // First time the reading reaches `level` (direction `sign`), linear
    // between the samples around it.
    Crossing RawLevel(double level, int sign) const {
        for (std::size_t i = 1; i < p_.size(); ++i) {
            if (sign * (p_[i].y - level) < 0) continue;
            const Point& a = p_[i - 1];
            const Point& b = p_[i];
            if (sign * (a.y - level) >= 0) return Make(std::max(0.0, a.t), GapAround(i, i));
            const double frac = (level - a.y) / (b.y - a.y);
            return Make(std::max(0.0, a.t + frac * (b.t - a.t)), GapAround(i, i));
        }
        return Make(kNaN, 0);
    }

    // First time the response reaches `level`: on the line through the
    // midpoints of the reading's changes where the level lies between two
    // of them, else from the readings themselves.
    Crossing Level(double level, int sign) const {
        for (std::size_t k = 0; k < tr_.size(); ++k) {
            if (sign * (tr_[k].y - level) < 0) continue;
            if (k == 0) break;
            const Transition& a = tr_[k - 1];
            const Transition& b = tr_[k];
            if (sign * (a.y - level) >= 0) break;
            const double frac = (level - a.y) / (b.y - a.y);
            const double gap = std::max(GapAround(a.i, a.i), GapAround(b.i, b.i));
            return Make(std::max(0.0, a.t + frac * (b.t - a.t)), gap);
        }
        return RawLevel(level, sign);
    }

    // The start of movement: where the reading first passes the threshold,
    // the early slope is traced back to the initial position. A fast valve
    // (a count or more per sample) takes the slope from the first two
    // samples past the threshold and stays between the last sample that
    // had not moved and the first that had; a slow one (a staircase of
    // counts) takes it from the first two changes of the reading.
    Crossing DeadTime(double y0, int sign, double threshold) const {
        for (std::size_t i = 1; i < p_.size(); ++i) {
            if (sign * (p_[i].y - y0) < threshold) continue;
            std::size_t k = 0;
            while (k < tr_.size() && tr_[k].i != i) ++k;
            if (k + 1 < tr_.size() && sign * (tr_[k + 1].y - tr_[k].y) > 0 &&
                tr_[k + 1].t - tr_[k].t > 1.5 * period_) {
                const Transition& a = tr_[k];
                const Transition& b = tr_[k + 1];
                const double slope = (b.y - a.y) / (b.t - a.t);
                const double lo = std::max(0.0, a.t - 2 * (b.t - a.t));
                const double t = std::clamp(a.t - (a.y - y0) / slope, lo, p_[i].t);
                return Make(t, std::max(GapAround(a.i, a.i), GapAround(b.i, b.i)));
            }
            if (i + 1 < p_.size() && sign * (p_[i + 1].y - p_[i].y) > 0) {
                const double slope = (p_[i + 1].y - p_[i].y) / (p_[i + 1].t - p_[i].t);
                const double back = p_[i].t - (p_[i].y - y0) / slope;
                const double t = std::clamp(back, p_[i - 1].t, p_[i].t);
                Crossing c = Make(std::max(0.0, t), GapAround(i, i + 1));
                // Traced back past the reading before, which had moved
                // already: the figure is that first moved reading, and the
                // start lies somewhere in the interval before it.
                c.atSample = back <= p_[i - 1].t && sign * (p_[i - 1].y - y0) > 0;
                return c;
            }
            return RawLevel(y0 + sign * threshold, sign);
        }
        return Make(kNaN, 0);
    }

private:
    std::vector<Point> p_;
    std::vector<double> realT_;  // the samples' own times (the first may lie before t0)
    std::vector<Transition> tr_;
    double period_ = 0;
};

// Least-squares slope of the readings from `from` on, tenths per second.
double Slope(const std::vector<Point>& p, double from) {
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i].t < from) continue;
        const double t = p[i].t / 1e6;
        n += 1;
        st += t;
        sy += p[i].y;
        stt += t * t;
        sty += t * p[i].y;
    }
    const double d = n * stt - st * st;
    return n >= 2 && d > 0 ? (n * sty - st * sy) / d : 0.0;
}

void Null(Crossing& c) {
    c.ms = kNaN;
    c.flagged = false;
}

}  // namespace

int ResolutionSeen(const std::vector<Sample>& samples) {
    int g = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) g = std::gcd(g, std::abs(samples[i].position - samples[i - 1].position));
    return std::max(1, g);
}

StepFigures AnalyzeStep(const std::vector<Sample>& samples, const StepWindow& w, const AnalysisSettings& s) {
    StepFigures f;
    f.stepPct = (w.toSetpoint - w.fromSetpoint) / 10.0;
    f.deadTimeMs = f.t63Ms = f.t86Ms = f.t98Ms = f.overshootPct = f.settlingMs = kNaN;
    Null(f.dead);
    Null(f.t63);
    Null(f.t86);
    Null(f.t98);
    f.gain = kNaN;
    f.settled = w.settled;

    const auto firstAfter = std::upper_bound(samples.begin(), samples.end(), w.t0,
                                             [](Micros t, const Sample& x) { return t < x.t; });
    const auto endIt = std::upper_bound(samples.begin(), samples.end(), w.end,
                                        [](Micros t, const Sample& x) { return t < x.t; });
    if (firstAfter == endIt) {
        f.reason = "no samples";
        return f;
    }

    std::vector<Point> p;
    std::vector<double> realT;
    p.reserve(static_cast<std::size_t>(endIt - firstAfter) + 1);
    const Sample& before = firstAfter == samples.begin() ? *firstAfter : *(firstAfter - 1);
    // The valve cannot answer a write before it is made: the position before
    // the step holds until t0, however long ago it was read.
    p.push_back({0.0, static_cast<double>(before.position)});
    realT.push_back(std::min(0.0, static_cast<double>(before.t - w.t0)));
    for (auto it = firstAfter; it != endIt; ++it) {
        p.push_back({static_cast<double>(it->t - w.t0), static_cast<double>(it->position)});
        realT.push_back(p.back().t);
        if (p.size() > 2) f.maxSampleGapMs = std::max(f.maxSampleGapMs, (p.back().t - p[p.size() - 2].t) / 1000.0);
    }
    f.samples = p.size() - 1;
    const int count = ResolutionSeen(samples);
    f.countPct = count / 10.0;
    const Response r(p, realT);
    f.samplePeriodMs = r.period() / 1000.0;

    const double y0 = p.front().y;
    // The final position: the mean over the tail of the hold (the tail is
    // flat when the step settled), never more than its second half.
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
    // A step that ended still moving has no final position: figures are
    // taken against where it was at the end.
    const double yf = n > 0 && w.settled ? sum / n : p.back().y;
    const double change = yf - y0;
    f.initialPct = y0 / 10.0;
    f.finalPct = yf / 10.0;
    f.changePct = change / 10.0;
    f.endRatePctPerS = Slope(p, w.settled ? tailFrom : hold * 0.75) / 10.0;
    f.moved = std::fabs(change) >= count;
    if (!f.moved) {
        f.gain = 0.0;
        f.changePct = std::fabs(f.changePct) < 0.05 ? 0.0 : f.changePct;
        f.reason = "no movement";
        return f;
    }
    if (w.toSetpoint != w.fromSetpoint) f.gain = change / (w.toSetpoint - w.fromSetpoint);

    const int sign = change > 0 ? 1 : -1;
    const double mag = std::fabs(change);
    f.dead = r.DeadTime(y0, sign, std::max(static_cast<double>(count), 0.02 * mag));
    f.t63 = r.Level(y0 + 0.63 * change, sign);
    f.t86 = r.Level(y0 + 0.86 * change, sign);
    f.t98 = r.Level(y0 + 0.98 * change, sign);

    double peak = 0;
    for (std::size_t i = 1; i < p.size(); ++i) peak = std::max(peak, sign * (p[i].y - y0));
    // The final position is a mean of readings a count apart: a peak less
    // than a count beyond it is that quantisation, not an overshoot.
    f.overshootPct = peak - mag < count ? 0.0 : (peak - mag) / mag * 100.0;

    // Settling: after the last sample outside the band, the moment the
    // response crossed into it. A band narrower than a count is a count.
    const double band = std::max(s.bandPct * 10.0, static_cast<double>(count));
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

    if (!w.settled) {
        // Still moving: the final position is not known, and every figure
        // relative to it is not either. T63 stays when the valve's own pace
        // says the rest of the way cannot move it: the rest is projected
        // as a first-order tail (speed x (T63 - dead time)).
        char why[120];
        std::snprintf(why, sizeof why, "still moving at the end of the hold: %.2f %%/s", std::fabs(f.endRatePctPerS));
        f.reason = why;
        f.settled = false;
        f.gain = f.overshootPct = f.settlingMs = kNaN;
        Null(f.t86);
        Null(f.t98);
        const double speed = sign * f.endRatePctPerS * 10.0;  // tenths per second, towards the end
        bool t63Sound = false;
        if (!std::isnan(f.t63.ms) && !std::isnan(f.dead.ms)) {
            const double rest = std::max(0.0, speed) * std::max(0.0, f.t63.ms - f.dead.ms) / 1000.0;
            const Crossing projected = r.Level(y0 + 0.63 * (change + sign * rest), sign);
            t63Sound = !std::isnan(projected.ms) &&
                       std::fabs(projected.ms - f.t63.ms) <= std::max(f.samplePeriodMs, 0.02 * f.t63.ms);
        }
        if (!t63Sound) Null(f.t63);
    }
    f.deadTimeMs = f.dead.ms;
    f.t63Ms = f.t63.ms;
    f.t86Ms = f.t86.ms;
    f.t98Ms = f.t98.ms;
    return f;
}

std::vector<StepGroup> GroupSteps(const std::vector<int>& points, const std::vector<StepWindow>& windows,
                                  const std::vector<StepFigures>& figures) {
    std::vector<StepGroup> groups;
    struct Sums {
        double dead = 0, t86 = 0, gain = 0;
        int nDead = 0, nT86 = 0, nGain = 0;
    };
    std::vector<Sums> sums;
    for (std::size_t i = 0; i < windows.size() && i < figures.size(); ++i) {
        const int point = i < points.size() ? points[i] : 0;
        const int dir = windows[i].toSetpoint >= windows[i].fromSetpoint ? 1 : -1;
        std::size_t g = 0;
        while (g < groups.size() && !(groups[g].point == point && groups[g].direction == dir)) ++g;
        if (g == groups.size()) {
            StepGroup n;
            n.point = point;
            n.direction = dir;
            groups.push_back(n);
            sums.emplace_back();
        }
        const StepFigures& f = figures[i];
        ++groups[g].steps;
        if (!std::isnan(f.dead.ms) && !f.dead.flagged) {
            sums[g].dead += f.dead.ms;
            ++sums[g].nDead;
        }
        if (!std::isnan(f.t86.ms) && !f.t86.flagged) {
            sums[g].t86 += f.t86.ms;
            ++sums[g].nT86;
            ++groups[g].measured;
        }
        if (!std::isnan(f.gain) && f.moved && f.settled) {
            sums[g].gain += f.gain;
            ++sums[g].nGain;
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g].deadTimeMs = sums[g].nDead ? sums[g].dead / sums[g].nDead : kNaN;
        groups[g].t86Ms = sums[g].nT86 ? sums[g].t86 / sums[g].nT86 : kNaN;
        groups[g].gain = sums[g].nGain ? sums[g].gain / sums[g].nGain : kNaN;
    }
    return groups;
}

std::vector<PointAsymmetry> Asymmetry(const std::vector<StepGroup>& groups) {
    std::vector<PointAsymmetry> out;
    for (const StepGroup& up : groups) {
        if (up.direction != 1) continue;
        PointAsymmetry a;
        a.point = up.point;
        a.deadUpMinusDownMs = a.t86UpMinusDownMs = kNaN;
        for (const StepGroup& down : groups) {
            if (down.direction != -1 || down.point != up.point) continue;
            a.deadUpMinusDownMs = up.deadTimeMs - down.deadTimeMs;
            a.t86UpMinusDownMs = up.t86Ms - down.t86Ms;
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace steptest
