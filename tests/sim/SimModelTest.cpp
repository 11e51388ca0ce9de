// The valve model: travel at the configured rate toward the setpoint.
#include <gtest/gtest.h>

#include "PositionerModel.h"

namespace {

using sim::Micros;
using sim::PositionerModel;

// Positions and setpoints count tenths of a percent, so 1000 is fully open, while the rate is in
// whole percent per second. At 20 %/s the valve covers 200 tenths in 1000000 us, which is what the
// second row of the table expects.
struct TravelCase {
    std::uint16_t start;
    std::uint16_t setpoint;
    double rate;       // %/s
    Micros elapsedUs;  // since the setpoint was given
    std::uint16_t expected;
};

class ModelTravel : public ::testing::TestWithParam<TravelCase> {};

void PrintTo(const TravelCase& c, std::ostream* os) {
    *os << c.start << "->" << c.setpoint << "@" << c.rate << "%/s+" << c.elapsedUs << "us";
}

TEST_P(ModelTravel, ReachesWhereTheRateAllows) {
    const TravelCase c = GetParam();
    PositionerModel m(c.start, c.rate);
    // The arbitrary start time shows that only the time since SetSetpoint counts, not the absolute
    // clock value.
    const Micros t0 = 123456789;
    m.SetSetpoint(c.setpoint, t0);
    EXPECT_EQ(m.PositionAt(t0 + c.elapsedUs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelTravel,
    ::testing::Values(TravelCase{0, 1000, 20, 0, 0}, TravelCase{0, 1000, 20, 1000000, 200},
                      TravelCase{0, 1000, 20, 2500000, 500}, TravelCase{0, 1000, 20, 5000000, 1000},
                      TravelCase{0, 1000, 20, 60000000, 1000},  // stops at the setpoint
                      TravelCase{800, 200, 20, 1000000, 600},   // closing
                      TravelCase{800, 200, 20, 4000000, 200},
                      TravelCase{0, 1000, 50, 1000000, 500},    // other rate
                      TravelCase{0, 333, 20, 2600, 1},          // 0.52 tenths rounds up
                      TravelCase{0, 333, 20, 2400, 0},
                      TravelCase{100, 900, 0, 0, 900},          // rate 0: instant
                      TravelCase{500, 500, 20, 1000000, 500}));

TEST(ModelSetpoint, NewSetpointMidwayStartsFromWhereTheValveIs) {
    PositionerModel m(0, 20);
    m.SetSetpoint(1000, 0);
    // One second at 20 %/s has moved the valve to 200. The way back has to start there, so half a
    // second later it stands at 100, and it stays at 0 once it has arrived.
    m.SetSetpoint(0, 1000000);  // at 200, turn back
    EXPECT_EQ(m.PositionAt(1000000), 200);
    EXPECT_EQ(m.PositionAt(1500000), 100);
    EXPECT_EQ(m.PositionAt(3000000), 0);
    // Fractions are kept across changes: 3 x 0.3 tenths is about one tenth.
    PositionerModel f(0, 20);
    // Each 1500 us step is worth 0.3 tenths. Rounding at every SetSetpoint would lose each step
    // and leave 0; the kept sum of 0.9 rounds to 1.
    for (Micros t = 0; t <= 4500; t += 1500) f.SetSetpoint(1000, t);
    EXPECT_EQ(f.PositionAt(4500), 1);
}

TEST(ModelSetpoint, ClampsStartAndSetpointAndIgnoresEarlierTimes) {
    PositionerModel m(1200, 20);
    EXPECT_EQ(m.PositionAt(0), 1000);
    // The return value is the setpoint after clamping, not the 4000 asked for.
    EXPECT_EQ(m.SetSetpoint(4000, 5000000), 1000);
    m.SetSetpoint(0, 5000000);
    // A time before the last change must not be extrapolated backwards.
    EXPECT_EQ(m.PositionAt(1000), 1000);  // before the change
}

// The two alarms are independent: setting or clearing one leaves the other as it was.
TEST(ModelAlarms, SetAndCleared) {
    PositionerModel m(0, 20);
    EXPECT_FALSE(m.SignalLoss());
    EXPECT_FALSE(m.PressureLow());
    m.SetSignalLoss(true);
    EXPECT_TRUE(m.SignalLoss());
    EXPECT_FALSE(m.PressureLow());
    m.SetPressureLow(true);
    m.SetSignalLoss(false);
    EXPECT_FALSE(m.SignalLoss());
    EXPECT_TRUE(m.PressureLow());
}

}  // namespace
