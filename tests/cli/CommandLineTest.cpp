// Numbers, stations and the parse of a command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "LineOptions.h"
#include "LineSetup.h"

namespace {

// A decimal is an optional sign, digits and at most one point, with a digit on at least one side
// of it: "5." and ".5" pass, "." and "-." don't.
TEST(Decimal, PlainDecimalsOnly) {
    const std::vector<std::pair<const char*, double>> good = {
        {"0", 0}, {"5.", 5}, {".5", 0.5}, {"+.25", 0.25}, {"-1", -1}, {"-0", 0}, {"600000", 600000}, {"0012.50", 12.5}};
    for (const auto& [text, want] : good) {
        // None of the wanted values is -99, so a parse that returned true without storing its
        // result would fail the comparison.
        double v = -99;
        EXPECT_TRUE(cli::ParseDecimal(text, &v)) << text;
        EXPECT_DOUBLE_EQ(v, want) << text;
    }
    // strtod alone would take several of these, such as "1e3", "0x10", "inf", "nan" and " 5", so
    // the parser has to be stricter than the library about the text itself.
    for (const char* text : {"", ".", "+", "-.", "1e3", "1E3", "0x1p7", "0x10", "inf", "-inf", "nan", "infinity",
                             " 5", "5 ", "1.2.3", "1,5", "5%", "--5"}) {
        double v = -99;
        EXPECT_FALSE(cli::ParseDecimal(text, &v)) << text;
        // A refused text leaves the caller's value as it was, so a default put there beforehand
        // survives.
        EXPECT_DOUBLE_EQ(v, -99) << text;
    }
    double v = 0;
    // 400 digits are well formed, but the largest double has 309, so this is refused for its size
    // and not turned into infinity.
    EXPECT_FALSE(cli::ParseDecimal(std::string(400, '9'), &v));  // beyond a double
}

TEST(Station, TheConsolesForms) {
    // The result is the low byte of the number: 256 gives 0, 257 (0x101) gives 1 and -1 gives 255.
    // A leading zero doesn't mean octal, so "010" is ten.
    const std::vector<std::pair<const char*, int>> good = {{"26", 26},   {"0x1A", 26}, {"0X1a", 26}, {"$1a", 26},
                                                           {"x1A", 26},  {"X1A", 26},  {"  26", 26}, {"010", 10},
                                                           {"0", 0},     {"256", 0},   {"257", 1},   {"-1", 255},
                                                           {"+7", 7},    {"$FFFFFFFF", 255}};
    for (const auto& [text, want] : good) {
        std::uint8_t a = 99;
        EXPECT_TRUE(cli::ParseStation(text, &a)) << text;
        EXPECT_EQ(a, want) << text;
    }
    // Hex digits need a prefix, and blanks may lead but not trail. The last two don't fit in 32
    // bits and are refused, although larger-than-a-byte numbers such as 257 are cut down.
    for (const char* text : {"", "1A", "0x", "$", "26 ", "1.0", "99999999999", "0x1FFFFFFFF"}) {
        std::uint8_t a = 99;
        EXPECT_FALSE(cli::ParseStation(text, &a)) << text;
        EXPECT_EQ(a, 99) << text;
    }
}

TEST(Station, CommandLineNumbersAreTakenWhole) {
    // The same forms as above, but without the cut to a byte: 256 stays 256, so a later range
    // check can still see it. Eight hex digits are taken as a 32-bit pattern, which makes
    // $FFFFFFFF equal to -1.
    const std::vector<std::pair<const char*, std::int32_t>> good = {
        {"26", 26},   {"0x1A", 26}, {"$1a", 26}, {"x1A", 26}, {"  26", 26},      {"0", 0},
        {"247", 247}, {"256", 256}, {"300", 300}, {"-1", -1}, {"$FFFFFFFF", -1}, {"+7", 7}};
    for (const auto& [text, want] : good) {
        std::int32_t n = 99;
        EXPECT_TRUE(cli::ParseStationNumber(text, &n)) << text;
        EXPECT_EQ(n, want) << text;
    }
    for (const char* text : {"", "1A", "0x", "26 ", "1.0", "99999999999"}) {
        std::int32_t n = 99;
        EXPECT_FALSE(cli::ParseStationNumber(text, &n)) << text;
        EXPECT_EQ(n, 99) << text;
    }
}

TEST(Station, TheOptionRefusesWhatIsNoStationOfTheProgram) {
    struct Case {
        const char* text;
        bool master;  // MasterStations, else OwnStation
        int want;     // -1: refused
    };
    // The cases that matter most are those whose low byte would be a valid station: 256 would
    // become 0, 300 would become 44, and 257 and -255 would both become 1. The range must
    // therefore be checked on the whole number, before it is narrowed to the byte.
    const Case cases[] = {
        {"0", true, 0},       {"247", true, 247},  {"$F7", true, 247}, {"248", true, -1},  {"255", true, -1},
        {"256", true, -1},    {"300", true, -1},   {"-1", true, -1},   {"$FFFFFFFF", true, -1},
        {"1", false, 1},      {"247", false, 247}, {"0", false, -1},   {"248", false, -1}, {"257", false, -1},
        {"300", false, -1},   {"-255", false, -1},
    };
    for (const Case& c : cases) {
        cli::CommandLine cl{"prog", "prog [options]", "Does things.\n"};
        std::uint8_t address = 99;
        cli::AddAddressOption(cl, &address, c.master ? cli::MasterStations() : cli::OwnStation());
        const auto r = cl.Parse({"--address", c.text});
        if (c.want < 0) {
            ASSERT_EQ(r.kind, cli::ParseOutcome::Kind::Error) << c.text;
            EXPECT_NE(r.error.find(c.master ? "option --address expects a station 0..247 (0x00..0xF7)"
                                            : "option --address expects a station 1..247 (0x01..0xF7)"),
                      std::string::npos)
                << r.error;
            // The option stores nothing on an error, so the address set before the parse is still
            // there.
            EXPECT_EQ(address, 99) << c.text;
        } else {
            ASSERT_EQ(r.kind, cli::ParseOutcome::Kind::Run) << c.text << ": " << r.error;
            EXPECT_EQ(address, c.want) << c.text;
        }
    }
}

TEST(Printable, EscapesAndCuts) {
    EXPECT_EQ(cli::Printable("plain text 1.0%"), "plain text 1.0%");
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // Control bytes, 0x7F and 0x9B come out as \x and two capital hex digits.
    EXPECT_EQ(cli::Printable(std::string("a\0b\t\x7f\x9b", 6)), "a\\x00b\\x09\\x7F\\x9B");
    // The limit counts the kept text only: the dots come on top, making 13 characters here.
    EXPECT_EQ(cli::Printable(std::string(100, 'z'), 10), std::string(10, 'z') + "...");
}

// The options are registered with the addresses of the members beside cl, and Parse() writes
// through them, so a Program has to outlive its parse and stay where it was built.
struct Program {
    cli::CommandLine cl{"prog", "prog [options]", "Does things.\n"};
    cli::LineOptions line;
    std::uint8_t address = 1;
    bool flag = false;
    double rate = 0;
    // The order of these calls is the order of the options in the help and in OptionNames(), with
    // --help and --version last because Standard() is called last.
    Program() {
        cl.Group("Line");
        cli::AddLineOptions(cl, &line, "port 1..8", "the device");
        cli::AddAddressOption(cl, &address, cli::OwnStation());
        cl.Group("Other");
        cl.Flag("--flag", &flag, "a flag");
        cl.Decimal("--rate", "P", "a rate", &rate, 0, 10, "expects a rate 0..10");
        cl.Standard();
    }
};

TEST(CommandLine, ReadsValuesInBothFormsTheLastOneCounting) {
    Program p;
    // --rate comes twice, in both forms: 1 is stored first and 2.5 replaces it.
    const auto r = p.cl.Parse({"--device", "/dev/x", "--baud=9600", "--parity", "even", "--stopbits", "2",
                               "--address", "$F7", "--flag", "--rate", "1", "--rate=2.5"});
    ASSERT_EQ(r.kind, cli::ParseOutcome::Kind::Run) << r.error;
    EXPECT_EQ(p.line.Device(), "/dev/x");
    EXPECT_EQ(p.line.format.Describe(), "9600 8E2");
    EXPECT_EQ(p.address, 0xF7);
    EXPECT_TRUE(p.flag);
    EXPECT_DOUBLE_EQ(p.rate, 2.5);
    EXPECT_TRUE(cli::CheckLineOptions(p.cl).empty());
}

TEST(CommandLine, RefusesWithOneLineNamingTheOption) {
    // Each message is looked for as a part of the error. A following argument that is itself an
    // option isn't swallowed as a value, so "--rate --flag" lacks one. The escape byte in
    // "1\x1b[2J" is shown as text, so a mistyped argument can't send control sequences to the
    // terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option '--bogus' (try --help)"},
        {{"stray"}, "unknown option 'stray'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--rat", "1"}, "unknown option '--rat'"},  // no abbreviations
        {{"--flag=1"}, "option --flag takes no value"},
        {{"--rate"}, "option --rate needs a value"},
        {{"--rate="}, "option --rate needs a value"},
        {{"--rate", "--flag"}, "option --rate needs a value"},
        {{"--rate", "11"}, "option --rate expects a rate 0..10, got '11'"},
        {{"--rate", "1e1"}, "option --rate expects a rate 0..10, got '1e1'"},
        {{"--rate", "1\x1b[2J"}, "got '1\\x1B[2J'"},
        {{"--address", "0"}, "option --address expects a station 1..247"},
        {{"--address", "248"}, "option --address expects a station 1..247"},
        {{"--port", "9"}, "option --port expects a port 1..8"},
        {{"--baud", "9600x"}, "option --baud expects 2400, 4800, 9600, 14400 or 19200, got '9600x'"},
        {{"--device", ""}, "option --device expects a device path"},
    };
    for (const auto& [args, message] : cases) {
        // A fresh Program for each case, so that no value or option seen in one parse carries over
        // to the next.
        Program p;
        const auto r = p.cl.Parse(args);
        ASSERT_EQ(r.kind, cli::ParseOutcome::Kind::Error) << args[0];
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    // Parse() accepts the two together, as each is valid alone. The conflict shows only in
    // CheckLineOptions(), which a program must call after a successful parse.
    Program both;
    ASSERT_EQ(both.cl.Parse({"--port", "2", "--device", "/dev/x"}).kind, cli::ParseOutcome::Kind::Run);
    EXPECT_EQ(cli::CheckLineOptions(both.cl), "give --port or --device, not both");
}

TEST(CommandLine, HelpAndVersionComeFirst) {
    Program p;
    // An unknown option ahead of --help is an error, but a bad value of a known option (99 for a
    // rate 0..10) gives way to a --help after it. Whatever follows --help or --version no longer
    // counts.
    EXPECT_EQ(p.cl.Parse({"--bogus", "--help"}).kind, cli::ParseOutcome::Kind::Error);
    EXPECT_EQ(p.cl.Parse({"--rate", "99", "--help"}).kind, cli::ParseOutcome::Kind::Help);
    EXPECT_EQ(p.cl.Parse({"--flag", "-h", "--bogus"}).kind, cli::ParseOutcome::Kind::Help);
    EXPECT_EQ(p.cl.Parse({"--version", "--bogus"}).kind, cli::ParseOutcome::Kind::Version);
    EXPECT_EQ(p.cl.VersionText().rfind("prog (valve-console) ", 0), 0u);
    // --help lists every option under its heading, in order.
    const std::string help = p.cl.Help();
    EXPECT_EQ(help.rfind("usage: prog [options]\nDoes things.\n", 0), 0u) << help;
    EXPECT_LT(help.find("Line:\n  --port N"), help.find("Other:\n  --flag "));
    EXPECT_NE(help.find("broadcast"), std::string::npos);
    EXPECT_EQ(p.cl.OptionNames(), (std::vector<std::string>{"--port", "--device", "--baud", "--parity", "--stopbits",
                                                           "--address", "--flag", "--rate", "--help", "--version"}));
    for (const std::string& name : p.cl.OptionNames()) EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(OpenError, PermissionDeniedSaysWhoMayOpen) {
    // /dev/null is open to everybody: no group to join.
    const std::string denied = serial::OpenErrorText("/dev/null", EACCES);
    // The error number is passed in and nothing has to fail to open, but the mode in the brackets
    // is that of the machine's real /dev/null.
    EXPECT_EQ(denied.rfind("cannot open /dev/null: Permission denied (ls -l /dev/null: crw-rw-rw- ", 0), 0u) << denied;
    EXPECT_EQ(denied.find("adduser"), std::string::npos) << denied;
    // This path doesn't exist, so there is no owning group to look up, and the advice still names
    // dialout.
    EXPECT_NE(serial::OpenErrorText("/no/such/tty", EACCES).find("dialout"), std::string::npos);
    // Errors other than a denied permission get the system's text alone, without the listing or
    // the advice.
    EXPECT_EQ(serial::OpenErrorText("/dev/ttyX", ENOENT), "cannot open /dev/ttyX: No such file or directory");
}

}  // namespace
