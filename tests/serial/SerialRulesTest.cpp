// Pure logic of the serial layer: the full stop rule and the rate table.
#include "ErrorDisplay.h"
#include "VaComm.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace {

// Table-driven checks of two functions that need no serial port. Each row pairs a UTF-8 input with
// the whole text WithFullStop must return, and its name labels the generated test. The baud rates
// are checked in one plain loop instead.
struct FullStopCase {
    const char* name;
    const char* utf8;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const FullStopCase& c, std::ostream* os) { *os << c.name; }

class WithFullStopTest : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(WithFullStopTest, AppendsOnlyAfterCharactersAboveFullStop) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::WithFullStop(QString::fromUtf8(c.utf8)).toStdString(), std::string(c.expected));
}

// The last character decides: '!' (0x21) sorts below '.' (0x2E) and stays bare, while '?' (0x3F)
// gains a stop. U+3002 sorts above yet must stay unchanged. Row names become test names, so keep
// them unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, WithFullStopTest,
    ::testing::Values(
        FullStopCase{"Empty", "", ""},
        FullStopCase{"EndsInStop", "x.", "x."},
        FullStopCase{"EndsInHyphen", "abc-", "abc-"},  // '-' sorts before '.'
        FullStopCase{"EndsInParen", "Read error (5)", "Read error (5)"},  // ')' too
        FullStopCase{"Letter", "a", "a."},
        FullStopCase{"Sentence", "Port gone", "Port gone."},
        FullStopCase{"Exclamation", "Stop!", "Stop!"},
        FullStopCase{"TrailingBlank", "trailing blank ", "trailing blank "},
        FullStopCase{"Digit", "/dev/ttyS4", "/dev/ttyS4."},  // a digit sorts after '.'
        FullStopCase{"Slash", "path/", "path/."},  // so does '/'
        FullStopCase{"Question", "What?", "What?."},
        FullStopCase{"Cjk", "\xe7\xab\xaf\xe5\x8f\xa3\xe6\x96\xad\xe5\xbc\x80",  // CJK text
                     "\xe7\xab\xaf\xe5\x8f\xa3\xe6\x96\xad\xe5\xbc\x80."},
        FullStopCase{"IdeographicStop", "\xe7\xab\xaf\xe5\x8f\xa3\xe3\x80\x82",  // ends in the ideographic full stop
                     "\xe7\xab\xaf\xe5\x8f\xa3\xe3\x80\x82."}),
    [](const ::testing::TestParamInfo<FullStopCase>& info) { return std::string(info.param.name); });

TEST(BaudrateBps, CoversEveryRate) {
    // Only listed pairs are checked; a new rate needs its own row.
    const std::pair<TVaBaudrate, int> table[] = {
        {TVaBaudrate::br2400, 2400},     {TVaBaudrate::br4800, 4800},
        {TVaBaudrate::br9600, 9600},     {TVaBaudrate::br14400, 14400},
        {TVaBaudrate::br19200, 19200},   {TVaBaudrate::br38400, 38400},
        {TVaBaudrate::br57600, 57600},   {TVaBaudrate::br115200, 115200},
    };
    for (const auto& [rate, bps] : table)
        EXPECT_EQ(BaudrateBps(rate), bps);
}

}  // namespace
