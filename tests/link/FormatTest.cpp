/*
 * Checks the text conversions on both sides of the engine: tenths of a percent and station bytes
 * into display text, and typed address text into a signed 32-bit number. The parser is first run
 * alone against a table, then through a real engine with the fake view and port, where the station
 * is read back from the first byte of the written request.
 */
#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "PollingEngine.h"

TEST(FormatPercent, AtLeastTwoIntegerDigitsAndOneDecimal) {
    const std::pair<int, const char*> cases[] = {
        {0, "00.0%"}, {1, "00.1%"}, {52, "05.2%"}, {99, "09.9%"}, {100, "10.0%"},
        {500, "50.0%"}, {999, "99.9%"}, {1000, "100.0%"}};
    for (const auto& [tenths, text] : cases) EXPECT_EQ(rtu::FormatPercent(tenths), text) << tenths;
}

TEST(FormatAddress, TwoUpperCaseHexDigits) {
    EXPECT_EQ(rtu::FormatAddress(0x00), "0x00");
    EXPECT_EQ(rtu::FormatAddress(26), "0x1A");
    EXPECT_EQ(rtu::FormatAddress(0xFF), "0xFF");
}

struct ParseCase {
    const char* text;
    bool valid;
    // Compared only when valid is true; the rows that must fail carry 0 as a filler.
    std::int32_t value;
};

class AddressText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AddressText, ConvertsLikeTheEditExpects) {
    // No row of the table expects 12345, so finding it afterwards shows that a rejected text left
    // the output untouched.
    std::int32_t value = 12345;
    EXPECT_EQ(rtu::TryParseInt32(GetParam().text, value), GetParam().valid) << '"' << GetParam().text << '"';
    if (GetParam().valid) {
        EXPECT_EQ(value, GetParam().value);
    } else {
        EXPECT_EQ(value, 12345);
    }
}

// A minus sign works on hex too, so -$10 gives -16. Hex may fill all 32 bits, making $FFFFFFFF -1,
// while decimal stops at the signed limits. Leading spaces pass; a trailing space or a leading tab
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressText,
    ::testing::Values(
        ParseCase{"0x00", true, 0}, ParseCase{"26", true, 26}, ParseCase{"$1A", true, 26},
        ParseCase{"0x1A", true, 26}, ParseCase{"0X1a", true, 26}, ParseCase{"x1A", true, 26},
        ParseCase{"X1A", true, 26}, ParseCase{"  7", true, 7}, ParseCase{"+7", true, 7},
        ParseCase{"-1", true, -1}, ParseCase{"256", true, 256}, ParseCase{"-$10", true, -16},
        ParseCase{"007", true, 7}, ParseCase{"2147483647", true, 2147483647},
        ParseCase{"-2147483648", true, INT32_MIN}, ParseCase{"$FFFFFFFF", true, -1},
        ParseCase{"$7FFFFFFF", true, INT32_MAX},
        ParseCase{"", false, 0}, ParseCase{"abc", false, 0}, ParseCase{" ", false, 0},
        ParseCase{"7 ", false, 0}, ParseCase{"1.5", false, 0}, ParseCase{"0x", false, 0},
        ParseCase{"$", false, 0}, ParseCase{"-", false, 0}, ParseCase{"--1", false, 0},
        ParseCase{"0x1G", false, 0}, ParseCase{"2147483648", false, 0},
        ParseCase{"-2147483649", false, 0}, ParseCase{"$100000000", false, 0},
        ParseCase{"1A", false, 0}, ParseCase{"\t1", false, 0}, ParseCase{"99999999999999999999", false, 0}));

TEST(AddressText, LowEightBitsAreTheStation) {
    // "256" addresses 0x00 and "-1" 0xFF, through the request the engine builds.
    FakeView view;
    FakePort port;
    rtu::PollingEngine engine(view, port);
    const std::pair<const char*, std::uint8_t> cases[] = {{"256", 0x00}, {"-1", 0xFF}, {"$1A", 0x1A}, {"511", 0xFF}};
    for (const auto& [text, address] : cases) {
        view.address = text;
        // Successive sends alternate between the status and setpoint requests, and byte 0 is the
        // station in both. 511 is 0x1FF, so its low eight bits give 0xFF.
        engine.SendRequest();
        ASSERT_FALSE(port.written.empty());
        EXPECT_EQ(port.written.back()[0], address) << text;
    }
}
