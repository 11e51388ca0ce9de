#include "RampAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace steptest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RampFigure Value(double v) { return {v, {}}; }
// NaN never equals itself, so Measured() turns false and the reason is there to be shown instead.
RampFigure Missing(const std::string& why) { return {kNaN, why}; }

// One direction of the ramp. The pointers borrow from the caller's sample vector, which must stay
// alive and unchanged while the leg is in use.
struct Leg {
    std::vector<const Sample*> samples;  // inside the leg, with a setpoint
    std::map<int, int> ends;             // setpoint -> position at the end of its hold
    int direction = 0;
    // The first sample that moved one count the leg's way from the turn, and
    // its setpoint; -1 if none.
    int movedAt = -1;
    int movedSetpoint = 0;
};

Leg Collect(const std::vector<Sample>& all, Micros from, Micros to, int direction) {
    Leg leg;
    leg.direction = direction;
    for (const Sample& s : all) {
        // A negative setpoint marks a sample taken while the valve's setpoint was not known, so it
        // cannot be assigned to a hold.
        if (s.t < from || s.t > to || s.setpoint < 0) continue;
        leg.samples.push_back(&s);
        // Samples come in time order, so each later one overwrites the last and the position at
        // the end of the hold remains.
        leg.ends[s.setpoint] = s.position;
    }
    return leg;
}

// Finds where the valve first moved one count the leg's way from `reference`
// after the setpoint left `turn`.
void FindMove(Leg& leg, int turn, int reference) {
    for (std::size_t i = 0; i < leg.samples.size(); ++i) {
        const Sample& s = *leg.samples[i];
        if (s.setpoint == turn) continue;
        // The direction's sign lets one test serve both ways: falling from 995 to 994 gives (994 -
        // 995) x -1 = 1, which counts as a move.
        if ((s.position - reference) * leg.direction >= 1) {
            leg.movedAt = static_cast<int>(i);
            leg.movedSetpoint = s.setpoint;
            return;
        }
    }
}

}  // namespace

double StepsLagS(const std::vector<Sample>& samples, const std::vector<StepRecord>& steps,
                 const AnalysisSettings& settings) {
    std::vector<std::pair<int, double>> found;  // |step| in tenths, T63 in s
    for (const StepRecord& r : steps) {
        if (!r.notMeasured.empty()) continue;
        const StepFigures f = AnalyzeStep(samples, r.window, settings);
        if (!f.measured || !f.moved || !(f.t63.ms == f.t63.ms) || f.t63.flagged) continue;
        found.push_back({std::abs(r.window.toSetpoint - r.window.fromSetpoint), f.t63.ms / 1000.0});
    }
    if (found.empty()) return kNaN;
    int smallest = found.front().first;
    for (const auto& [size, t63] : found) smallest = std::min(smallest, size);
    std::vector<double> t63s;
    for (const auto& [size, t63] : found)
        if (size == smallest) t63s.push_back(t63);
    std::sort(t63s.begin(), t63s.end());
    const std::size_t n = t63s.size();
    return n % 2 ? t63s[n / 2] : (t63s[n / 2 - 1] + t63s[n / 2]) / 2.0;
}

RampFigures AnalyzeRamp(const std::vector<Sample>& samples, const RampWindow& w, double stepsLagS) {
    RampFigures f;
    f.loPct = w.lo / 10.0;
    f.hiPct = w.hi / 10.0;
    f.ratePctPerS = w.ratePctPerS;
    f.complete = w.complete;
    f.autoRate = w.autoRate;
    const bool fell = w.fallStart > w.riseStart;
    const Micros riseEnd = fell ? w.fallStart - 1 : w.end;
    Leg up = Collect(samples, w.riseStart, riseEnd, +1);
    Leg down = fell ? Collect(samples, w.fallStart, w.end, -1) : Leg{};
    down.direction = -1;
    f.samples = up.samples.size() + down.samples.size();

    for (const auto& [sp, pos] : up.ends) f.points.push_back({sp, pos, -1});
    for (const auto& [sp, pos] : down.ends) {
        auto it = std::find_if(f.points.begin(), f.points.end(), [sp = sp](const RampPoint& p) { return p.setpoint == sp; });
        if (it == f.points.end()) f.points.push_back({sp, -1, pos});
        else it->falling = pos;
    }
    std::sort(f.points.begin(), f.points.end(), [](const RampPoint& a, const RampPoint& b) { return a.setpoint < b.setpoint; });

    const std::string noRamp = up.samples.empty() ? "no readings during the ramp" : "the ramp did not come back";

    // Dead band after each reversal: at LO (the valve came from above) and at HI.
    const int inc = std::max(1, w.increment);
    auto reversal = [&](Leg& leg, int turn, const Leg& before, int direction) {
        RampReversal r;
        r.setpoint = turn;
        r.direction = direction;
        const auto ref = before.ends.find(turn);
        if (leg.samples.empty() || ref == before.ends.end()) {
            r.deadBandPct = Missing(leg.samples.empty() ? noRamp : "no reading at the turn");
        } else {
            FindMove(leg, turn, ref->second);
            if (leg.movedAt < 0)
                r.deadBandPct = Missing(direction > 0 ? "the valve did not move on the way up"
                                                      : "the valve did not move on the way down");
            else
                r.deadBandPct = Value(std::max(0, std::abs(leg.movedSetpoint - turn) - inc) / 10.0);
        }
        f.reversals.push_back(r);
    };
    reversal(up, w.lo, up, +1);
    reversal(down, w.hi, up, -1);
    f.deadBandPct = Missing(f.reversals[0].deadBandPct.reason);
    for (const RampReversal& r : f.reversals)
        if (r.deadBandPct.Measured() && !(r.deadBandPct.value <= f.deadBandPct.value)) f.deadBandPct = r.deadBandPct;

    // The two curves where both have a point; for linearity and gain only
    // where both legs follow the ramp (past the dead band after each turn).
    std::vector<RampPoint> both, following;
    for (const RampPoint& p : f.points) {
        if (p.rising < 0 || p.falling < 0) continue;
        both.push_back(p);
        if (up.movedAt >= 0 && down.movedAt >= 0 && p.setpoint >= up.movedSetpoint && p.setpoint <= down.movedSetpoint)
            following.push_back(p);
    }
    if (both.size() < 2) {
        const std::string why = up.samples.empty() ? noRamp : "fewer than two setpoints read both ways";
        f.hysteresisDeadBandPct = f.hysteresisAtPct = Missing(why);
    } else {
        int gap = -1, gapAt = 0;
        for (const RampPoint& p : both) {
            const int g = std::abs(p.rising - p.falling);
            if (g > gap) gap = g, gapAt = p.setpoint;
        }
        f.hysteresisDeadBandPct = Value(gap / 10.0);
        f.hysteresisAtPct = Value(gapAt / 10.0);
    }
    if (following.size() < 2) {
        const std::string why = up.samples.empty()   ? noRamp
                                : both.size() < 2    ? "fewer than two setpoints read both ways"
                                                     : "the valve did not follow the ramp both ways";
        f.linearityPct = f.linearityAtPct = f.linearityFitPct = f.linearityFitAtPct = Missing(why);
        f.travelGain = f.offsetPct = Missing(why);
    } else {
        double dev = -1, devAt = 0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const RampPoint& p : following) {
            const double mean = (p.rising + p.falling) / 2.0;
            if (std::fabs(mean - p.setpoint) > dev) dev = std::fabs(mean - p.setpoint), devAt = p.setpoint;
            sx += p.setpoint;
            sy += mean;
            sxx += static_cast<double>(p.setpoint) * p.setpoint;
            sxy += p.setpoint * mean;
        }
        f.linearityPct = Value(dev / 10.0);
        f.linearityAtPct = Value(devAt / 10.0);
        const double n = static_cast<double>(following.size());
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double offset = (sy - slope * sx) / n;
        double fit = -1, fitAt = 0;
        for (const RampPoint& p : following) {
            const double d = std::fabs((p.rising + p.falling) / 2.0 - (offset + slope * p.setpoint));
            if (d > fit) fit = d, fitAt = p.setpoint;
        }
        f.travelGain = Value(slope);
        f.offsetPct = Value(offset / 10.0);
        f.linearityFitPct = Value(fit / 10.0);
        f.linearityFitAtPct = Value(fitAt / 10.0);
    }

    // Resolution and lag once the valve follows the ramp.
    int smallest = std::numeric_limits<int>::max();
    double lag = -std::numeric_limits<double>::infinity();
    int lagAt = 0, lagDir = 0;
    for (const Leg* leg : {&up, &down}) {
        if (leg->movedAt < 0) continue;
        for (std::size_t i = static_cast<std::size_t>(leg->movedAt) + 1; i < leg->samples.size(); ++i) {
            const int d = (leg->samples[i]->position - leg->samples[i - 1]->position) * leg->direction;
            if (d > 0) smallest = std::min(smallest, d);
        }
        for (const auto& [sp, pos] : leg->ends) {
            if ((sp - leg->movedSetpoint) * leg->direction < 0) continue;
            const double l = (sp - pos) * leg->direction;
            if (l > lag) lag = l, lagAt = sp, lagDir = leg->direction;
        }
    }
    const bool followed = up.movedAt >= 0 || down.movedAt >= 0;
    const std::string still = up.samples.empty() ? noRamp : "the valve did not follow the ramp";
    f.resolutionPct = smallest == std::numeric_limits<int>::max() ? Missing(still) : Value(smallest / 10.0);
    if (followed && std::isfinite(lag)) {
        f.lagPct = Value(lag / 10.0);
        f.lagAtPct = Value(lagAt / 10.0);
        f.lagDirection = lagDir;
        f.lagS = Value(w.ratePctPerS > 0 ? lag / 10.0 / w.ratePctPerS : kNaN);
    } else {
        f.lagPct = f.lagAtPct = f.lagS = Missing(still);
    }

    // How far behind the ramp the valve ran each way, from the steps' lag or
    // else the ramp's own: the mean distance behind the setpoint at the ends
    // of the holds over the half of each leg furthest from its turn (where
    // the lag has built up), the legs averaged so that a gain error cancels.
    // A first-order valve chasing increments d held h each is d q / (1 - q)
    // behind at the end of each hold, q = exp(-h / tau): its lag is
    // h / ln(1 + d / behind), and rate x lag = d / ln(1 + d / behind).
    double rampBehind = 0;
    int legs = 0;
    for (const Leg* leg : {&up, &down}) {
        if (leg->movedAt < 0) continue;
        std::vector<double> behind;
        for (const auto& [sp, pos] : leg->ends)
            if ((sp - leg->movedSetpoint) * leg->direction >= 0) behind.push_back((sp - pos) * leg->direction / 10.0);
        if (leg->direction > 0) std::reverse(behind.begin(), behind.end());  // furthest from the turn first
        if (behind.size() < 4) continue;
        double sum = 0;
        const std::size_t half = behind.size() / 2;
        for (std::size_t i = 0; i < half; ++i) sum += behind[i];
        rampBehind += sum / static_cast<double>(half);
        ++legs;
    }
    const double d = inc / 10.0;
    const double rate = w.ratePctPerS;
    if (stepsLagS == stepsLagS && stepsLagS >= 0 && rate > 0) {
        f.valveLagS = Value(stepsLagS);
        f.valveLagFrom = "steps";
        f.lagEachWayPct = Value(rate * stepsLagS);
    } else if (legs == 2 && rate > 0 && !(rampBehind / legs >= 0.05)) {
        // Whole counts at the ends of the holds: behind by less than half a
        // count there, under one increment in all.
        f.valveLagS = f.lagEachWayPct = f.followRatePctPerS =
            Missing("less than one 0.1 % increment behind the ramp, too little to read: the valve follows it");
        return f;
    } else if (legs == 2 && rate > 0) {
        const double behind = rampBehind / legs;
        const double each = d / std::log1p(d / behind);
        f.valveLagS = Value(each / rate);
        f.valveLagFrom = "ramp";
        f.lagEachWayPct = Value(each);
    } else {
        const std::string why = up.samples.empty() ? noRamp
                                : legs < 2        ? "the valve did not follow both legs of the ramp"
                                                  : "no rate";
        f.valveLagS = f.lagEachWayPct = f.followRatePctPerS =
            Missing("no step showed the valve's lag and " + why +
                    ": how much of the dead band and hysteresis is lag is not known");
        return f;
    }
    // One increment, to the summary's precision of the lag each way.
    f.tooFast = std::round(f.lagEachWayPct.value * 100.0) > inc * 10;
    const double follow = FollowingRate(f.valveLagS.value, inc);
    f.followRatePctPerS = follow == follow ? Value(follow) : Missing("the valve showed no lag");
    return f;
}

}  // namespace steptest
