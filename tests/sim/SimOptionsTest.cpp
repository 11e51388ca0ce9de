// positioner-sim's command line and standard-input commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SimOptions.h"

namespace {

using sim::ParseCommandLine;
using sim::ParseResult;
using sim::SimOptions;
using Args = std::vector<std::string>;

struct GoodCase {
    const char* name;
    Args args;
    std::function<void(const SimOptions&)> check;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class OptionsAccepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(OptionsAccepted, Parsed) {
    const ParseResult r = ParseCommandLine(GetParam().args);
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error;
    GetParam().check(r.options);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsAccepted,
    ::testing::Values(
        GoodCase{"Defaults", {"--pty"},
                 [](const SimOptions& o) {
                     EXPECT_TRUE(o.pty);
                     EXPECT_EQ(o.line.baud, 19200);
                     EXPECT_EQ(o.line.parity, sim::Parity::None);
                     EXPECT_EQ(o.line.stopBits, 1);
                     EXPECT_EQ(o.address, 1);
                     EXPECT_DOUBLE_EQ(o.ratePercentPerSecond, 20.0);
                     EXPECT_EQ(o.startPosition, 0);
                     EXPECT_FALSE(o.signalLoss);
                     EXPECT_FALSE(o.pressureLow);
                     EXPECT_EQ(o.faults.noiseGapUs, 120000);
                     EXPECT_DOUBLE_EQ(o.faults.delayP, 1.0);
                     EXPECT_DOUBLE_EQ(o.faults.drop, 0.0);
                     EXPECT_TRUE(o.statsFile.empty());
                 }},
        GoodCase{"Line", {"--device", "/dev/ttyUSB0", "--baud", "9600", "--parity", "even", "--stopbits", "2"},
                 [](const SimOptions& o) {
                     EXPECT_FALSE(o.pty);
                     EXPECT_EQ(o.device, "/dev/ttyUSB0");
                     EXPECT_EQ(o.line.Describe(), "9600 8E2");
                 }},
        GoodCase{"EqualsForm", {"--pty", "--baud=14400", "--parity=odd", "--address=0x1A"},
                 [](const SimOptions& o) {
                     EXPECT_EQ(o.line.Describe(), "14400 8O1");
                     EXPECT_EQ(o.address, 0x1A);
                 }},
        GoodCase{"AddressDecimalIsNotOctal", {"--pty", "--address", "010"},
                 [](const SimOptions& o) { EXPECT_EQ(o.address, 10); }},
        GoodCase{"AddressHighest", {"--pty", "--address", "0xF7"},
                 [](const SimOptions& o) { EXPECT_EQ(o.address, 247); }},
        GoodCase{"Device", {"--pty", "--rate", "12.5", "--position", "1000", "--signal-loss", "--pressure-low"},
                 [](const SimOptions& o) {
                     EXPECT_DOUBLE_EQ(o.ratePercentPerSecond, 12.5);
                     EXPECT_EQ(o.startPosition, 1000);
                     EXPECT_TRUE(o.signalLoss);
                     EXPECT_TRUE(o.pressureLow);
                 }},
        GoodCase{"Faults",
                 {"--pty", "--seed", "12345678901234", "--drop", "0.1", "--corrupt", "1", "--delay", "2.5",
                  "--delay-p", "0.25", "--split", "0", "--split-gap", "3", "--noise", ".5", "--noise-gap",
                  "40", "--wrong-address", "0.01", "--stats-file", "/tmp/s.json", "--verbose"},
                 [](const SimOptions& o) {
                     EXPECT_EQ(o.seed, 12345678901234u);
                     EXPECT_DOUBLE_EQ(o.faults.drop, 0.1);
                     EXPECT_DOUBLE_EQ(o.faults.corrupt, 1.0);
                     EXPECT_EQ(o.faults.delayUs, 2500);
                     EXPECT_DOUBLE_EQ(o.faults.delayP, 0.25);
                     EXPECT_DOUBLE_EQ(o.faults.split, 0.0);
                     EXPECT_EQ(o.faults.splitGapUs, 3000);
                     EXPECT_DOUBLE_EQ(o.faults.noise, 0.5);
                     EXPECT_EQ(o.faults.noiseGapUs, 40000);
                     EXPECT_DOUBLE_EQ(o.faults.wrongAddress, 0.01);
                     EXPECT_EQ(o.statsFile, "/tmp/s.json");
                     EXPECT_TRUE(o.verbose);
                 }}),
    [](const ::testing::TestParamInfo<GoodCase>& i) { return std::string(i.param.name); });

struct BadCase {
    Args args;
    const char* mention;  // the message names the culprit
};

class OptionsRejected : public ::testing::TestWithParam<BadCase> {};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << "[";
    for (const auto& a : c.args) *os << " " << a;
    *os << " ]";
}

TEST_P(OptionsRejected, WithAOneLineReason) {
    const ParseResult r = ParseCommandLine(GetParam().args);
    ASSERT_EQ(r.kind, ParseResult::Kind::Error);
    EXPECT_NE(r.error.find(GetParam().mention), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsRejected,
    ::testing::Values(BadCase{{}, "--pty"},
                      BadCase{{"--pty", "--device", "/dev/ttyS0"}, "exclude"},
                      BadCase{{"--pty", "--frobnicate"}, "--frobnicate"},
                      BadCase{{"--pty", "extra"}, "extra"},
                      BadCase{{"--pty", "--baud"}, "--baud"},
                      BadCase{{"--pty", "--baud", "--parity", "odd"}, "--baud"},
                      BadCase{{"--pty", "--baud", "115200"}, "--baud"},
                      BadCase{{"--pty", "--baud", "9600x"}, "9600x"},
                      BadCase{{"--pty", "--parity", "mark"}, "--parity"},
                      BadCase{{"--pty", "--stopbits", "1.5"}, "--stopbits"},
                      BadCase{{"--pty", "--address", "0"}, "--address"},
                      BadCase{{"--pty", "--address", "248"}, "--address"},
                      BadCase{{"--pty", "--address", "0xF8"}, "--address"},
                      BadCase{{"--pty", "--address", "0x"}, "--address"},
                      BadCase{{"--pty", "--address", "-1"}, "--address"},
                      BadCase{{"--pty", "--rate", "-1"}, "--rate"},
                      BadCase{{"--pty", "--rate", "fast"}, "--rate"},
                      BadCase{{"--pty", "--position", "1001"}, "--position"},
                      BadCase{{"--pty", "--seed", "99999999999999999999999"}, "--seed"},
                      BadCase{{"--pty", "--drop", "1.5"}, "--drop"},
                      BadCase{{"--pty", "--corrupt", "nan"}, "--corrupt"},
                      BadCase{{"--pty", "--delay", "-5"}, "--delay"},
                      BadCase{{"--pty", "--noise-gap", "1e9"}, "--noise-gap"},
                      BadCase{{"--pty", "--wrong-address", ""}, "--wrong-address"},
                      BadCase{{"--pty=1"}, "--pty"},
                      BadCase{{"--pty", "--stats-file="}, "--stats-file"}));

TEST(OptionsHelp, RequestedAnywhere) {
    EXPECT_EQ(ParseCommandLine({"--help"}).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseCommandLine({"--pty", "-h"}).kind, ParseResult::Kind::Help);
    EXPECT_NE(sim::UsageText().find("--wrong-address"), std::string::npos);
}

struct CommandCase {
    const char* line;
    sim::Command command;
};

class StdinCommands : public ::testing::TestWithParam<CommandCase> {};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.line)); }

TEST_P(StdinCommands, Recognised) { EXPECT_EQ(sim::ParseCommand(GetParam().line), GetParam().command); }

INSTANTIATE_TEST_SUITE_P(
    Table, StdinCommands,
    ::testing::Values(CommandCase{"s", sim::Command::ToggleSignal}, CommandCase{"p\r", sim::Command::TogglePressure},
                      CommandCase{" q ", sim::Command::Quit}, CommandCase{"quit", sim::Command::Quit},
                      CommandCase{"signal on", sim::Command::SignalOn},
                      CommandCase{"signal   off", sim::Command::SignalOff},
                      CommandCase{"pressure on", sim::Command::PressureOn},
                      CommandCase{"pressure off\r", sim::Command::PressureOff},
                      CommandCase{"status", sim::Command::Status}, CommandCase{"", sim::Command::None},
                      CommandCase{"  \t", sim::Command::None}, CommandCase{"S", sim::Command::Unknown},
                      CommandCase{"signal", sim::Command::Unknown},
                      CommandCase{"signal maybe", sim::Command::Unknown},
                      CommandCase{"pressure on now", sim::Command::Unknown},
                      CommandCase{"\x01\xff", sim::Command::Unknown}));

}  // namespace
