// The trend chart's layout: points of one day side by side in the trend's
// order, and no point on the frame.
#include <gtest/gtest.h>

#include "TrendPlot.h"

namespace history {
namespace {

TEST(TrendPlot, PointsOfOneDayAreKeptApartInTheirOrder) {
    std::vector<TrendPoint> points(5);
    const char* at[] = {"2026-03-13T08:00:00Z", "2026-03-14T09:00:00Z", "2026-03-14", "2026-03-14T09:00:30Z",
                        "2026-03-20T08:00:00Z"};
    for (int i = 0; i < 5; ++i) points[i].atUtc = at[i];
    // The event given as a day would be drawn at 00:00, before its day's
    // as-found run; the as-left run on the as-found run's pixel.
    const std::vector<double> xs = SpreadSameDay(points, {100, 120, 119, 120.2, 200}, 10);
    EXPECT_EQ(xs, (std::vector<double>{100, 120, 130, 140, 200}));
}

TEST(TrendPlot, NoPointSitsOnTheFrame) {
    struct Case {
        double low, high;
    } cases[] = {{890, 891.3}, {0.5, 1.75}, {-2, 3}, {0, 0.0001}};
    for (const Case& c : cases) {
        double y0 = c.low, y1 = c.high;
        ValueRange(&y0, &y1);
        EXPECT_LE(y0, c.low);
        EXPECT_GE(y1 - c.high, 0.05 * (y1 - y0)) << c.low << " to " << c.high;
        if (c.low < 0) {
            EXPECT_GE(c.low - y0, 0.05 * (y1 - y0));
        }
    }
}

}  // namespace
}  // namespace history
