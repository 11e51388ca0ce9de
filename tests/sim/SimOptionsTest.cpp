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

// One accepted command line. The name also becomes the test's name through the generator at the
// end of the table, so it must be unique there and made of letters, digits or underscores, or
// GoogleTest refuses it.
struct GoodCase {
    const char* name;
    Args args;
    // Holds the checks for one row. It runs after the parse has been seen to succeed, so it may
    // read the options without testing for an error first.
    std::function<void(const SimOptions&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCase. Without it a failure would dump the struct's raw bytes, because a std::function has no
// printable form.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

// Compares a whole response. Callers fill want by position: rate, dead time, time constant,
// overshoot, dead band, resolution, gain. A list of six values leaves the gain at the struct's own
// default, so reordering the fields of DynamicsSettings would change what these lists mean. Times
// are whole microseconds and compare exactly.
void ExpectResponse(const sim::DynamicsSettings& d, const sim::DynamicsSettings& want) {
    EXPECT_DOUBLE_EQ(d.ratePercentPerSecond, want.ratePercentPerSecond);
    EXPECT_EQ(d.deadTimeUs, want.deadTimeUs);
    EXPECT_EQ(d.timeConstantUs, want.timeConstantUs);
    EXPECT_DOUBLE_EQ(d.overshootPercent, want.overshootPercent);
    EXPECT_DOUBLE_EQ(d.deadBandPercent, want.deadBandPercent);
    EXPECT_DOUBLE_EQ(d.resolutionPercent, want.resolutionPercent);
    EXPECT_DOUBLE_EQ(d.gain, want.gain);
}

class OptionsAccepted : public ::testing::TestWithParam<GoodCase> {};

// The ASSERT ends the test before check is called, so a refused command line shows its error
// message instead of a row of misleading option mismatches.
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
                     // No option but --pty is given, so the values below pin the defaults;
                     // changing a default means changing this row as well.
                     EXPECT_TRUE(o.pty);
                     EXPECT_EQ(o.line.baud, 19200);
                     EXPECT_EQ(o.line.parity, sim::Parity::None);
                     EXPECT_EQ(o.line.stopBits, 1);
                     EXPECT_EQ(o.address, 1);
                     EXPECT_DOUBLE_EQ(o.ratePercentPerSecond, 20.0);
                     EXPECT_EQ(o.startPosition, 0);
                     EXPECT_FALSE(o.signalLoss);
                     EXPECT_FALSE(o.pressureLow);
                     // Held in microseconds, while the option is in milliseconds: this default is
                     // what --noise-gap 120 would give.
                     EXPECT_EQ(o.faults.noiseGapUs, 120000);
                     EXPECT_DOUBLE_EQ(o.faults.delayP, 1.0);
                     EXPECT_DOUBLE_EQ(o.faults.drop, 0.0);
                     EXPECT_TRUE(o.statsFile.empty());
                 }},
        GoodCase{"Line", {"--device", "/dev/ttyUSB0", "--baud", "9600", "--parity", "even", "--stopbits", "2"},
                 [](const SimOptions& o) {
                     EXPECT_FALSE(o.pty);
                     EXPECT_EQ(o.device, "/dev/ttyUSB0");
                     // Describe puts the baud rate before data bits, parity letter and stop bits,
                     // so one string checks three options at once: 9600, even and 2 become "9600
                     // 8E2".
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
        // The console's forms.
        GoodCase{"AddressDollarHex", {"--pty", "--address", "$1a"},
                 [](const SimOptions& o) { EXPECT_EQ(o.address, 0x1A); }},
        GoodCase{"AddressXHex", {"--pty", "--address", "x1A"},
                 [](const SimOptions& o) { EXPECT_EQ(o.address, 0x1A); }},
        GoodCase{"LastOneCounts", {"--pty", "--baud", "9600", "--baud", "2400"},
                 [](const SimOptions& o) { EXPECT_EQ(o.line.baud, 2400); }},
        GoodCase{"DecimalForms", {"--pty", "--rate", "5.", "--drop", "+.25", "--delay", "-0"},
                 [](const SimOptions& o) {
                     // A number may lack digits on one side of the point and may carry a sign.
                     // "-0" passes because the value is not below zero, whereas the rejected table
                     // has "-5" for the same option.
                     EXPECT_DOUBLE_EQ(o.ratePercentPerSecond, 5.0);
                     EXPECT_DOUBLE_EQ(o.faults.drop, 0.25);
                     EXPECT_EQ(o.faults.delayUs, 0);
                 }},
        GoodCase{"NoResponseByDefault", {"--pty"},
                 [](const SimOptions& o) {
                     // Dynamics() can be called even when HasDynamics() is false; it then carries
                     // the default rate of 20 and a zero for each delay, overshoot, band and step.
                     EXPECT_FALSE(o.HasDynamics());
                     ExpectResponse(o.Dynamics(), {20.0, 0, 0, 0.0, 0.0, 0.0});
                 }},
        GoodCase{"Response",
                 {"--pty", "--rate", "0", "--dead-time", "120.5", "--time-constant=800", "--overshoot", "15",
                  "--dead-band", "0.3", "--resolution", "0.1"},
                 [](const SimOptions& o) {
                     EXPECT_TRUE(o.HasDynamics());
                     // Milliseconds with a fraction become whole microseconds: 120.5 gives 120500
                     // and 800 gives 800000. The percentages are passed on unscaled.
                     ExpectResponse(o.Dynamics(), {0.0, 120500, 800000, 15.0, 0.3, 0.1});
                 }},
        GoodCase{"GainError", {"--pty", "--gain", "1.02"},
                 [](const SimOptions& o) {
                     // The gain alone is enough to switch the response on; the rate keeps its
                     // default of 20 beside it.
                     EXPECT_TRUE(o.HasDynamics());
                     ExpectResponse(o.Dynamics(), {20.0, 0, 0, 0.0, 0.0, 0.0, 1.02});
                 }},
        GoodCase{"Device", {"--pty", "--rate", "12.5", "--position", "1000", "--signal-loss", "--pressure-low"},
                 [](const SimOptions& o) {
                     EXPECT_DOUBLE_EQ(o.ratePercentPerSecond, 12.5);
                     // 1000 is the highest start position taken; the rejected table holds 1001.
                     EXPECT_EQ(o.startPosition, 1000);
                     EXPECT_TRUE(o.signalLoss);
                     EXPECT_TRUE(o.pressureLow);
                 }},
        GoodCase{"Faults",
                 {"--pty", "--seed", "12345678901234", "--drop", "0.1", "--corrupt", "1", "--delay", "2.5",
                  "--delay-p", "0.25", "--split", "0", "--split-gap", "3", "--noise", ".5", "--noise-gap",
                  "40", "--wrong-address", "0.01", "--stats-file", "/tmp/s.json", "--verbose"},
                 [](const SimOptions& o) {
                     // This seed needs more than 32 bits (the largest 32-bit value is 4294967295),
                     // so a narrower type on the way would show up here.
                     EXPECT_EQ(o.seed, 12345678901234u);
                     EXPECT_DOUBLE_EQ(o.faults.drop, 0.1);
                     // Probabilities include both ends: --corrupt 1 and --split 0 are valid, while
                     // 1.5 is refused for --drop.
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
                     // The adapter options are absent from this row, so the fault options must
                     // leave them off. A chunk of 0 means the answer is not cut into pieces.
                     EXPECT_FALSE(o.adapter.echo);
                     EXPECT_EQ(o.adapter.chunk, 0u);
                 }},
        GoodCase{"Adapter",
                 {"--pty", "--echo", "--chunk", "8", "--chunk-gap", "16"},
                 [](const SimOptions& o) {
                     EXPECT_TRUE(o.adapter.echo);
                     EXPECT_EQ(o.adapter.chunk, 8u);
                     EXPECT_EQ(o.adapter.chunkGapUs, 16000);
                 }}),
    [](const ::testing::TestParamInfo<GoodCase>& i) { return std::string(i.param.name); });

struct BadCase {
    Args args;
    // Searched for as a substring of the error. It is usually the option, but the stray word or
    // bad value itself where that is what the message should quote, as with "extra" or "9600x".
    const char* mention;  // the message names the culprit
};

class OptionsRejected : public ::testing::TestWithParam<BadCase> {};

// These rows have no names, so a failure is identified by the arguments printed here. An empty
// list prints as "[ ]".
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << "[";
    for (const auto& a : c.args) *os << " " << a;
    *os << " ]";
}

TEST_P(OptionsRejected, WithAOneLineReason) {
    const ParseResult r = ParseCommandLine(GetParam().args);
    ASSERT_EQ(r.kind, ParseResult::Kind::Error);
    // Being refused is not enough: the message must name the right cause, or a row could pass
    // because of some unrelated error.
    EXPECT_NE(r.error.find(GetParam().mention), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// Without a name generator the tests are numbered by their place, so a row put in the middle
// renumbers those after it. Many rows sit just past a limit: 0xF8 is 248, one above the highest
// address. An option is not taken as the value of the one before it: in "--baud --parity odd" the
// blame falls on --baud. A flag takes no value, so "yes" after --echo is a stray word and
// "--pty=1" is refused.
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
                      BadCase{{"--pty", "--address", "256"}, "--address"},  // not wrapped to 0
                      BadCase{{"--pty", "--address", "257"}, "--address"},  // not wrapped to 1
                      BadCase{{"--pty", "--address", "300"}, "--address"},  // not wrapped to 44
                      BadCase{{"--pty", "--address", "1A"}, "--address"},
                      BadCase{{"--pty", "--rate", "-1"}, "--rate"},
                      BadCase{{"--pty", "--rate", "fast"}, "--rate"},
                      BadCase{{"--pty", "--position", "1001"}, "--position"},
                      BadCase{{"--pty", "--seed", "99999999999999999999999"}, "--seed"},
                      BadCase{{"--pty", "--drop", "1.5"}, "--drop"},
                      BadCase{{"--pty", "--chunk", "257"}, "--chunk"},
                      BadCase{{"--pty", "--chunk", "-1"}, "--chunk"},
                      BadCase{{"--pty", "--chunk-gap", "-3"}, "--chunk-gap"},
                      BadCase{{"--pty", "--echo", "yes"}, "yes"},
                      BadCase{{"--pty", "--corrupt", "nan"}, "--corrupt"},
                      BadCase{{"--pty", "--delay", "-5"}, "--delay"},
                      BadCase{{"--pty", "--noise-gap", "1e9"}, "--noise-gap"},
                      BadCase{{"--pty", "--wrong-address", ""}, "--wrong-address"},
                      BadCase{{"--pty", "--drop", "0x1p-1"}, "--drop"},  // numbers are plain decimals
                      BadCase{{"--pty", "--rate", "1e2"}, "--rate"},
                      BadCase{{"--pty", "--delay", "inf"}, "--delay"},
                      BadCase{{"--pty", "--delay", "."}, "--delay"},
                      BadCase{{"--pty", "--rate", "1.2.3"}, "--rate"},
                      BadCase{{"--pty", "--rate", " 5"}, "--rate"},
                      BadCase{{"--pty", "--dead-time", "-1"}, "--dead-time"},
                      BadCase{{"--pty", "--time-constant", "1e3"}, "--time-constant"},
                      BadCase{{"--pty", "--overshoot", "100"}, "--overshoot"},
                      BadCase{{"--pty", "--overshoot", "-5"}, "--overshoot"},
                      BadCase{{"--pty", "--dead-band", "101"}, "--dead-band"},
                      BadCase{{"--pty", "--resolution", "0.05"}, "--resolution"},
                      BadCase{{"--pty", "--resolution", "0x1"}, "--resolution"},
                      BadCase{{"--pty", "--gain", "0"}, "--gain"},
                      BadCase{{"--pty", "--gain", "3"}, "--gain"},
                      BadCase{{"--pty", "--gain", "1,02"}, "--gain"},
                      BadCase{{"--pty=1"}, "--pty"},
                      BadCase{{"--pty", "--stats-file="}, "--stats-file"}));

TEST(OptionsHelp, RequestedAnywhere) {
    // Help needs no line: an empty command line is refused for want of --pty, but --help by itself
    // is not.
    EXPECT_EQ(ParseCommandLine({"--help"}).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseCommandLine({"--pty", "-h"}).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseCommandLine({"--pty", "--version"}).kind, ParseResult::Kind::Version);
    // rfind with position 0 tries a match at the start and nowhere else, so the text must begin
    // with this prefix; whatever follows it is left open.
    EXPECT_EQ(sim::VersionText().rfind("positioner-sim (valve-console) ", 0), 0u) << sim::VersionText();
    // Which stations it takes, and why.
    EXPECT_NE(sim::UsageText().find("1..247"), std::string::npos);
    // Address 0 is the Modbus broadcast address, which slaves do not answer; the parser refuses
    // it, and the help has to say so.
    EXPECT_NE(sim::UsageText().find("broadcast"), std::string::npos);
    EXPECT_NE(sim::UsageText().find("--wrong-address"), std::string::npos);
    // The response options come with their known figures.
    for (const char* text : {"--dead-time", "--time-constant", "--overshoot", "--dead-band", "--resolution",
                             "Td + tau", "Td + 2 tau", "Td + 3.9 tau", "pi/(wn sqrt(1-z^2))"})
        EXPECT_NE(sim::UsageText().find(text), std::string::npos) << text;
}

struct CommandCase {
    const char* line;
    sim::Command command;
};

class StdinCommands : public ::testing::TestWithParam<CommandCase> {};

// Converting to std::string makes GoogleTest print the text quoted, with bytes such as \r and \x01
// escaped. From a bare const char* it would print the pointer's address too.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.line)); }

TEST_P(StdinCommands, Recognised) { EXPECT_EQ(sim::ParseCommand(GetParam().line), GetParam().command); }

// Blanks and a trailing \r are ignored at both ends, and a run of blanks between words counts as
// one. Case matters, so "S" is unknown. The whole line has to match: "pressure on now" is not read
// as "pressure on". A blank line gives None, which is kept apart from Unknown.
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

TEST(OptionsRejected, EchoesTheCulpritWithoutControlCharacters) {
    // ESC ]0; up to BEL is the sequence that sets a terminal's title, so printing the argument raw
    // would act on the terminal instead of showing what was typed.
    const ParseResult r = ParseCommandLine({"--pty", "--x\x1b]0;owned\x07\xff\\"});
    ASSERT_EQ(r.kind, ParseResult::Kind::Error);
    // Each such byte appears as \x and two upper-case hex digits, and 0xFF is treated the same
    // way. The typed backslash is doubled, so it cannot be mistaken for the start of an escape.
    EXPECT_NE(r.error.find("'--x\\x1B]0;owned\\x07\\xFF\\\\'"), std::string::npos) << r.error;
    // A newline inside a value is escaped too, which keeps the message on one line.
    const ParseResult v = ParseCommandLine({"--pty", "--rate", "1\n2"});
    EXPECT_NE(v.error.find("'1\\x0A2'"), std::string::npos) << v.error;
}


// Feeds the chunks and returns what came out: lines, and "!" per too-long.
std::vector<std::string> Split(const std::vector<std::string>& chunks, bool finish = true) {
    // One object takes all the chunks, since it has to carry an unfinished line from one Feed to
    // the next.
    sim::StdinLines lines;
    std::vector<std::string> out;
    for (const std::string& c : chunks)
        lines.Feed(
            c.data(), c.size(), [&out](const std::string& l) { out.push_back(l); }, [&out] { out.push_back("!"); });
    // Finish hands over text left without a newline, if there is some. The "eof:" mark tells it
    // apart from a line that was properly ended.
    if (finish)
        if (auto last = lines.Finish()) out.push_back("eof:" + *last);
    return out;
}

TEST(StdinLines, SplitsAcrossChunks) {
    // The first chunk completes "s" and leaves "p"; the second completes "p" and an empty line and
    // leaves "sta"; the third completes "status" and leaves "q" for Finish.
    EXPECT_EQ(Split({"s\np", "\n\nsta", "tus\nq"}), (std::vector<std::string>{"s", "p", "", "status", "eof:q"}));
}

TEST(StdinLines, DropsAnOverLongLineUpToItsNewlineWithOneReport) {
    const std::size_t max = sim::StdinLines::kMaxLine;
    const std::string chunk(1000, 'x');
    std::vector<std::string> chunks{"s\n"};
    for (int i = 0; i < 100; ++i) chunks.push_back(chunk);  // 100 KB without a newline
    // "tail" still belongs to the over-long line and must vanish with it. Reading resumes after
    // the newline, so "p" comes through as a line of its own.
    chunks.push_back("tail\np\n");
    EXPECT_EQ(Split(chunks), (std::vector<std::string>{"s", "!", "p"}));
    // Exactly the longest line is kept; one more byte is not.
    EXPECT_EQ(Split({std::string(max, 'y') + "\n"}), std::vector<std::string>{std::string(max, 'y')});
    // The limit counts the bytes before the newline. One too many loses that line alone; "q" after
    // it is still delivered.
    EXPECT_EQ(Split({std::string(max + 1, 'y') + "\nq\n"}), (std::vector<std::string>{"!", "q"}));
    // An endless line at the end of input reports once and leaves nothing.
    EXPECT_EQ(Split({std::string(max, 'z'), std::string(max, 'z'), std::string(max, 'z')}),
              std::vector<std::string>{"!"});
}

TEST(UnknownCommands, OneReportPerBurstWithTheCount) {
    sim::UnknownCommands u;
    const sim::Micros quiet = sim::UnknownCommands::kQuietUs;
    auto first = u.Add("he\x1bllo", 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("unknown command 'he\\x1Bllo'"), std::string::npos) << *first;
    // These come 1 ms apart, from 1000 to 500000 us, and are counted without a message.
    for (int i = 1; i <= 500; ++i) EXPECT_FALSE(u.Add("junk", i * 1000).has_value());
    // The quiet time runs from the latest unknown command, not from the first, so each further one
    // pushes the deadline back.
    EXPECT_EQ(u.Deadline(), 500 * 1000 + quiet);
    // One microsecond early yields nothing; at the deadline itself the count is due. Closing also
    // clears the deadline.
    EXPECT_FALSE(u.Close(500 * 1000 + quiet - 1, false).has_value());
    EXPECT_EQ(u.Close(500 * 1000 + quiet, false), "500 more unknown commands ignored");
    EXPECT_FALSE(u.Deadline().has_value());
    // After the quiet spell the next one is shown again; a lone one has no count.
    EXPECT_TRUE(u.Add("again", 10 * quiet).has_value());
    // A deadline exists only while there are ignored commands to report. The first of a burst was
    // already shown in full, so it sets none, and a later Close has nothing to say even when
    // forced.
    EXPECT_FALSE(u.Deadline().has_value());
    EXPECT_FALSE(u.Close(20 * quiet, true).has_value());
    // The end of the simulator closes a burst at once.
    EXPECT_TRUE(u.Add("a", 30 * quiet).has_value());
    EXPECT_FALSE(u.Add("b", 30 * quiet + 1).has_value());
    // Passing true closes without waiting for the quiet time: just 2 us have passed since the
    // burst began. A count of one takes the singular "command".
    EXPECT_EQ(u.Close(30 * quiet + 2, true), "1 more unknown command ignored");
}

TEST(UnknownCommands, AnEndlessBurstIsCountedPeriodically) {
    sim::UnknownCommands u;
    const sim::Micros step = 1000;  // one unknown line a millisecond, never quiet
    const sim::Micros report = sim::UnknownCommands::kReportUs;
    std::vector<std::string> said;
    // The end is included, because the third count falls due exactly at 3 * kReportUs.
    for (sim::Micros t = 0; t <= 3 * report; t += step) {
        // Close goes before Add, so a count due at this moment does not yet include the line
        // arriving at the same moment. Swapping the two would shift the expected figure by one.
        if (auto m = u.Close(t, false)) said.push_back(*m);
        if (auto m = u.Add("x", t)) said.push_back(*m);
    }
    ASSERT_EQ(said.size(), 4u);  // the first line, then a count every kReportUs
    EXPECT_NE(said[0].find("unknown command 'x'"), std::string::npos);
    // The line at time 0 was shown and is not counted, and the one at kReportUs arrives after the
    // report. With a period of 5000 us, the lines at 1000, 2000, 3000 and 4000 would count: 5000 /
    // 1000 - 1 = 4.
    EXPECT_EQ(said[1], std::to_string(report / step - 1) + " more unknown commands ignored");
}

}  // namespace
