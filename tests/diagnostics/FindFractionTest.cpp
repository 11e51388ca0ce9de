// How far the window's search says it has got, from the finder's result alone.
#include <gtest/gtest.h>

#include "FindWorker.h"

namespace {

using diagnostics::FindFraction;
using steptest::FindResult;
using steptest::FindSettings;

FindSettings EqualTries() {
    FindSettings s;
    s.broadcastTimeoutUs = s.addressTimeoutUs = 50000;
    return s;
}

// The result after `sweepTries` broadcasts, then (once the sweep is over)
// `stations` stations at the scan's format `scanIndex`.
FindResult After(std::size_t sweepTries, std::size_t scanIndex = 0, int stations = 0) {
    FindResult r;
    const auto sweep = steptest::SweepFormats();
    for (std::size_t i = 0; i < sweepTries && i < sweep.size(); ++i) r.tried.push_back({sweep[i]});
    if (sweepTries >= sweep.size() && (scanIndex > 0 || stations > 0)) {
        r.scanned = steptest::LikelyFormats(r.tried);
        r.scanIndex = scanIndex;
        r.scannedAddresses = stations;
    }
    return r;
}

TEST(FindFraction, EachStageTakesItsShare) {
    const std::size_t sweep = steptest::SweepFormats().size();
    FindSettings sweepOnly = EqualTries();
    sweepOnly.scanAddresses = false;
    struct Case {
        const char* what;
        FindResult result;
        FindSettings settings;
        double low, high;
    };
    FindResult found = After(3);
    found.found = true;
    const Case cases[] = {
        {"nothing tried", After(0), EqualTries(), 0.0, 0.0},
        {"found", found, EqualTries(), 1.0, 1.0},
        // The first half at the faster speeds: its requests are shorter.
        {"half the sweep, no scan", After(sweep / 2), sweepOnly, 0.4, 0.5},
        {"the whole sweep, no scan", After(sweep), sweepOnly, 1.0, 1.0},
        // 30 tries of 30 + 3 x 247 counted until the scan's formats are chosen.
        {"the whole sweep, the scan to come", After(sweep), EqualTries(), 0.035, 0.045},
        // The scan's two formats, chosen: the first one done.
        {"one of two formats scanned", After(sweep, 1, 0), EqualTries(), 0.5, 0.56},
        {"all scanned", After(sweep, 1, 247), EqualTries(), 1.0, 1.0},
        // Default timeouts: a broadcast waits longer than a station's try.
        {"the sweep's share with default timeouts", After(sweep), FindSettings{}, 0.08, 0.3},
    };
    for (const Case& c : cases) {
        const double f = FindFraction(c.result, c.settings);
        EXPECT_GE(f, c.low - 1e-9) << c.what;
        EXPECT_LE(f, c.high + 1e-9) << c.what;
    }
}

TEST(FindFraction, NeverGoesBackAlongASearch) {
    const std::size_t sweep = steptest::SweepFormats().size();
    for (const FindSettings& s : {EqualTries(), FindSettings{}}) {
        double last = 0;
        for (std::size_t i = 0; i <= sweep; ++i) {
            const double f = FindFraction(After(i), s);
            EXPECT_GE(f, last) << "broadcast " << i;
            last = f;
        }
        for (std::size_t format = 0; format < 2; ++format)
            for (int station = format == 0 ? 1 : 0; station <= 247; station += 13) {
                const double f = FindFraction(After(sweep, format, station), s);
                EXPECT_GE(f, last) << "format " << format << " station " << station;
                last = f;
            }
    }
}

}  // namespace
