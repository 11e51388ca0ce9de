// Counters and turnaround percentiles as the stats file and the exit line
// report them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "SimStats.h"

namespace {

using sim::IntervalRing;

// One row of the percentile table: `added` goes into a ring of `capacity` in the order written,
// oldest first, and `p` is in percent, so 99 means the 99th percentile. An `expected` of -1 stands
// for a ring without samples.
struct PercentileCase {
    std::size_t capacity;
    std::vector<std::int64_t> added;
    double p;
    std::int64_t expected;
};

class RingPercentile : public ::testing::TestWithParam<PercentileCase> {};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PercentileCase; without it a failing row is shown as raw bytes.
void PrintTo(const PercentileCase& c, std::ostream* os) {
    *os << "p" << c.p << " of " << c.added.size() << " in " << c.capacity;
}

TEST_P(RingPercentile, NearestRank) {
    const PercentileCase& c = GetParam();
    IntervalRing ring(c.capacity);
    for (auto v : c.added) ring.Add(v);
    EXPECT_EQ(ring.Percentile(c.p), c.expected);
}

// Gives 1..n, or n..1 when reversed. The falling order shows whether the ring sorts before it
// picks a rank: of 100..1 the 50th value as added is 51, while the 50th smallest is 50.
std::vector<std::int64_t> OneTo(int n, bool reversed = false) {
    std::vector<std::int64_t> v;
    for (int i = 1; i <= n; ++i) v.push_back(reversed ? n + 1 - i : i);
    return v;
}

// Nearest rank is ceil(p / 100 x n), counted from 1 in the sorted values, with no interpolation.
// P99 of 1000 values is rank 990. A ring of 3 given 1, 2, 3, 100 holds 2, 3, 100, and P50 is rank
// ceil(1.5) = 2, so 3.
INSTANTIATE_TEST_SUITE_P(
    Table, RingPercentile,
    ::testing::Values(PercentileCase{10, {}, 50, -1},              // empty
                      PercentileCase{10, {42}, 50, 42}, PercentileCase{10, {42}, 99, 42},
                      PercentileCase{100, OneTo(100), 50, 50}, PercentileCase{100, OneTo(100, true), 50, 50},
                      PercentileCase{100, OneTo(100, true), 99, 99}, PercentileCase{100, OneTo(100), 100, 100},
                      PercentileCase{1000, OneTo(1000, true), 99, 990},
                      // Only the newest `capacity` values count.
                      PercentileCase{3, {1000, 2000, 1, 2, 3}, 99, 3},
                      PercentileCase{3, {1, 2, 3, 100}, 50, 3}));

// Size() stops at the capacity while TotalAdded() goes on counting values that have since been
// overwritten.
TEST(RingPercentile, CountsAllButKeepsCapacity) {
    IntervalRing ring(4);
    for (int i = 0; i < 10; ++i) ring.Add(i);
    EXPECT_EQ(ring.Size(), 4u);
    EXPECT_EQ(ring.TotalAdded(), 10u);
}

TEST(StatsReport, JsonReadsBackWithEveryCounterAsAnInteger) {
    // The thirteen counters get thirteen different values, so two keys swapped in the JSON can't
    // pass unnoticed.
    sim::SimCounters c;
    c.requests = 11;
    c.otherStation = 2;
    c.badCrc = 3;
    c.malformed = 4;
    c.answers = 10;
    c.exceptions = 1;
    c.dropped = 5;
    c.corrupted = 6;
    c.wrongAddress = 7;
    c.delayed = 8;
    c.split = 9;
    c.noiseBursts = 12;
    c.writeErrors = 13;
    IntervalRing ring;
    // With three samples P50 is rank ceil(1.5) = 2, so 200, and P99 is rank ceil(2.97) = 3, so
    // 300.
    for (int v : {100, 200, 300}) ring.Add(v);
    sim::SimState s;
    s.setpoint = 700;
    s.position = 650;
    // Flags are expected as 1 and 0: a JSON true would fail the integer check below.
    s.signalLoss = true;
    const std::string text = sim::StatsJson(c, ring, s);
    const nlohmann::json j = nlohmann::json::parse(text);
    const std::map<std::string, std::int64_t> expected = {
        {"requests", 11}, {"other_station", 2}, {"bad_crc", 3}, {"malformed", 4},
        {"answers", 10}, {"exceptions", 1}, {"dropped", 5}, {"corrupted", 6},
        {"wrong_address", 7}, {"delayed", 8}, {"split", 9}, {"noise_bursts", 12},
        {"write_errors", 13}, {"setpoint", 700}, {"position", 650}, {"signal_loss", 1},
        {"pressure_low", 0}, {"turnaround_samples", 3}, {"turnaround_p50_us", 200},
        {"turnaround_p99_us", 300}, {"running", 1}};
    ASSERT_TRUE(j.is_object());
    // Equal sizes plus the lookup of each expected key make the two key sets identical, so a key
    // added to the output has to be added to the table too.
    EXPECT_EQ(j.size(), expected.size()) << text;
    for (const auto& [key, value] : expected) {
        // Has to stop the test, since operator[] on a const json object is undefined for a missing
        // key.
        ASSERT_TRUE(j.contains(key)) << key;
        EXPECT_TRUE(j[key].is_number_integer()) << key << ": " << j[key];
        EXPECT_EQ(j[key].get<std::int64_t>(), value) << key;
    }
    // No turnaround yet: -1, still an integer.
    const nlohmann::json empty = nlohmann::json::parse(sim::StatsJson({}, IntervalRing(), {}));
    EXPECT_EQ(empty["turnaround_p50_us"], -1);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(StatsReport, SummaryLineNamesTheCounts) {
    sim::SimCounters c;
    c.requests = 1234;
    c.badCrc = 1;
    c.answers = 1230;
    c.dropped = 4;
    IntervalRing ring;
    const std::string quiet = sim::SummaryLine(c, ring);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(quiet.rfind("positioner-sim: 1234 requests (1 bad crc, 0 other station", 0), 0u) << quiet;
    EXPECT_NE(quiet.find("1230 answers (4 dropped, 0 corrupted"), std::string::npos) << quiet;
    // The ring is still empty here, and the turnaround part is left out instead of showing -1.
    EXPECT_EQ(quiet.find("turnaround"), std::string::npos);
    EXPECT_EQ(quiet.find('\n'), std::string::npos);
    ring.Add(800);
    EXPECT_NE(sim::SummaryLine(c, ring).find("turnaround p50 800 us, p99 800 us (1 samples)"), std::string::npos);
}

}  // namespace
