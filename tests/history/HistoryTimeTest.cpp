// The history's times: a local time with its offset becomes UTC.
#include <gtest/gtest.h>

#include <string>

#include "HistoryTime.h"

namespace history {
namespace {

TEST(StartTime, LocalTimesWithTheirOffsetBecomeUtc) {
    struct Case {
        const char* text;
        const char* utc;
        int offset;
    } cases[] = {
        {"2026-12-15 18:30:00 +0100", "2026-12-15T17:30:00Z", 60},
        {"2026-01-01 00:10:00 +0530", "2025-12-31T18:40:00Z", 330},
        {"2026-02-28 23:00:00 -0200", "2026-03-01T01:00:00Z", -120},
        {"2028-02-28 23:00:00 -0200", "2028-02-29T01:00:00Z", -120},
        {"2026-06-01T08:00:00Z", "2026-06-01T08:00:00Z", 0},
        {"2026-06-01T08:00:00+08:00", "2026-06-01T00:00:00Z", 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string utc;
        int offset = 99;
        ASSERT_TRUE(ParseStartTime(c.text, &utc, &offset));
        EXPECT_EQ(utc, c.utc);
        EXPECT_EQ(offset, c.offset);
    }
    for (const char* bad : {"", "2026-12-15", "2026-12-15 18:30:00", "2026-13-15 18:30:00 +0100",
                            "2026-12-15 18:30:00 +01", "yesterday"}) {
        std::string utc;
        int offset = 0;
        EXPECT_FALSE(ParseStartTime(bad, &utc, &offset)) << bad;
    }
}

}  // namespace
}  // namespace history
