// The window's command line and its list of serial devices, without a line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "DiagnosticsOptions.h"
#include "SerialPorts.h"
#include "TempFiles.h"

namespace {

using diagnostics::ParseStartOptions;
using diagnostics::StartOptions;

// The history's options preselect the Tests panel by positioner-steptest's
// rules: a label by its command-line word, kept as the panel's key; none of
// them connects.
TEST(DiagnosticsOptions, HistoryOptionsPreselectTheRunByTheStepTestsRules) {
    // A row with an `error` expects a refusal, and its last four fields are not compared. A row
    // without one expects Run, and all four must match, the empty ones too.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: taken
        std::string db, tag, label, operatorName;
    };
    // The label changes on its way through: the word "as-found" is taken and comes out as "as
    // found". The spaced form and "As-Found" are refused as input, so the key cannot be typed in
    // place of the word.
    const Case cases[] = {
        {{}, "", "", "", "", ""},
        {{"--tag", "FV-101"}, "", "", "FV-101", "", ""},
        {{"--tag", "FV-101", "--label", "as-found", "--operator", "Li Wei"}, "", "", "FV-101", "as found", "Li Wei"},
        {{"--tag", "阀-7", "--label", "as-left"}, "", "", "阀-7", "as left", ""},
        {{"--tag", "FV-1", "--label", "routine", "--db", "/tmp/h.sqlite"}, "", "/tmp/h.sqlite", "FV-1", "routine", ""},
        {{"--label", "as-found"}, "--label and --operator need --tag", "", "", "", ""},
        {{"--operator", "Li"}, "--label and --operator need --tag", "", "", "", ""},
        {{"--tag", "FV-1", "--label", "as found"}, "--label expects as-found, as-left or routine", "", "", "", ""},
        {{"--tag", "FV-1", "--label", "As-Found"}, "--label expects as-found, as-left or routine", "", "", "", ""},
        {{"--tag", "a\x01b"}, "--tag: ", "", "", "", ""},
        {{"--tag", std::string(201, 'x')}, "--tag: ", "", "", "", ""},
        {{"--tag", ""}, "--tag expects a tag", "", "", "", ""},
        {{"--operator", ""}, "--operator expects a name", "", "", "", ""},
        {{"--db", "mysql://host/h"}, "--db: mysql://host/h", "", "", "", ""},
        {{"--db", "postgresql://host/h"}, "", "postgresql://host/h", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Adds the row's arguments to each failure message; the checks below are shared by all
        // rows and would not tell which one failed.
        SCOPED_TRACE(joined);
        const StartOptions o = ParseStartOptions(c.args);
        if (!c.error.empty()) {
            ASSERT_EQ(o.action, StartOptions::Action::Error);
            // Only a part of the message is compared, so a row such as "--tag: " fixes which
            // option is blamed and leaves the reason's wording free.
            EXPECT_NE(o.text.find(c.error), std::string::npos) << o.text;
            EXPECT_EQ(o.text.find('\n'), std::string::npos) << "one line";
            continue;
        }
        ASSERT_EQ(o.action, StartOptions::Action::Run) << o.text;
        // Naming a tag or a database must not open the line; only the line options do that, as the
        // next test shows.
        EXPECT_FALSE(o.connectAtStart);
        EXPECT_EQ(o.db, c.db);
        EXPECT_EQ(o.tag, c.tag);
        EXPECT_EQ(o.label, c.label);
        EXPECT_EQ(o.operatorName, c.operatorName);
    }
}

TEST(DiagnosticsOptions, LineOptionsConnectAtStartWithTheCommandLineRules) {
    // What a command line should give once turned into a connection. In rows that expect Error the
    // fields from `connect` to `stopBits` and `station` are fillers and are not compared.
    struct Case {
        std::vector<std::string> args;
        StartOptions::Action action;
        bool connect;
        std::string device;
        int baud;
        serial::Parity parity;
        int stopBits;
        int station;
        std::string error;
    };
    // One line option is enough to connect at start, and the others keep their defaults: "--baud
    // 4800" alone gives port 1, no parity, 1 stop bit and station 1. With no options the same
    // defaults are filled in but nothing connects. The address "$1A" is hexadecimal: 1 * 16 + 10 =
    // 26.
    const Case cases[] = {
        {{}, StartOptions::Action::Run, false, serial::DefaultDeviceName(1), 19200, serial::Parity::None, 1, 1, ""},
        {{"--device", "/dev/ttyX", "--baud", "9600", "--parity", "odd", "--stopbits", "2", "--address", "$1A"},
         StartOptions::Action::Run, true, "/dev/ttyX", 9600, serial::Parity::Odd, 2, 26, ""},
        {{"--port", "3"}, StartOptions::Action::Run, true, serial::DefaultDeviceName(3), 19200, serial::Parity::None, 1, 1, ""},
        {{"--baud", "4800"}, StartOptions::Action::Run, true, serial::DefaultDeviceName(1), 4800, serial::Parity::None, 1, 1, ""},
        {{"--port", "9"}, StartOptions::Action::Error, false, "", 0, serial::Parity::None, 0, 0, "expects a port 1..8"},
        {{"--port", "2", "--device", "/dev/ttyX"}, StartOptions::Action::Error, false, "", 0, serial::Parity::None, 0, 0,
         "give --port or --device, not both"},
        {{"--baud", "1200"}, StartOptions::Action::Error, false, "", 0, serial::Parity::None, 0, 0,
         "expects 2400, 4800, 9600, 14400 or 19200"},
        {{"--address", "0xZZ"}, StartOptions::Action::Error, false, "", 0, serial::Parity::None, 0, 0,
         "expects a station"},
        {{"--bogus"}, StartOptions::Action::Error, false, "", 0, serial::Parity::None, 0, 0, "--bogus"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const StartOptions o = ParseStartOptions(c.args);
        // Fatal, because the connection checked below means nothing if the parser chose another
        // action. It also ends the test, so later rows do not run.
        ASSERT_EQ(o.action, c.action) << o.text;
        if (c.action == StartOptions::Action::Error) {
            EXPECT_NE(o.text.find(c.error), std::string::npos) << o.text;
            EXPECT_EQ(o.text.find('\n'), std::string::npos) << "one line";
            continue;
        }
        EXPECT_EQ(o.connectAtStart, c.connect);
        // The checks go through ConnectionFor, which the window's own start also uses, so they
        // cover the defaults and the port's device name as well as the parsing.
        const diagnostics::Connection conn = diagnostics::ConnectionFor(o);
        EXPECT_EQ(conn.device, c.device);
        EXPECT_EQ(conn.format.baud, c.baud);
        EXPECT_EQ(conn.format.parity, c.parity);
        EXPECT_EQ(conn.format.stopBits, c.stopBits);
        EXPECT_EQ(conn.station, c.station);
    }
}

TEST(DiagnosticsOptions, HelpNamesEveryLineOption) {
    const StartOptions o = ParseStartOptions({"--help"});
    ASSERT_EQ(o.action, StartOptions::Action::Help);
    // This list is kept by hand: a new option is not covered until its name is added here.
    for (const char* name : {"--port", "--device", "--baud", "--parity", "--stopbits", "--address", "--version"})
        EXPECT_NE(o.text.find(name), std::string::npos) << name;
}

// A /dev and /sys of the test's own: two USB adapters (one with a by-id
// name), an ACM device, a UART with a port behind it and one without.
TEST(SerialPorts, PortsOneToEightThenTheDevicesPresentByTheirAdapterNames) {
    TempDir root;
    // Both roots are handed to ListPorts, so the result does not depend on the serial devices of
    // the computer running the test.
    const std::string dev = root.path + "/dev", sys = root.path + "/sys";
    // Parents come before their children, since mkdir makes one level at a time.
    for (const std::string d : {"/dev", "/dev/serial", "/dev/serial/by-id", "/sys", "/sys/class", "/sys/class/tty",
                                "/sys/class/tty/ttyS0", "/sys/class/tty/ttyS1"})
        ::mkdir((root.path + d).c_str(), 0755);
    // Ordinary empty files take the place of device nodes. "null" is there to be left out: it is
    // not in the expected list below.
    for (const std::string f : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyS1", "null"})
        std::ofstream(dev + "/" + f) << "";
    // ttyS0 and ttyS1 both have a node and differ in this `type` value: the port with 4 is
    // expected as present, the one with 0 as absent.
    std::ofstream(sys + "/class/tty/ttyS0/type") << "4\n";
    std::ofstream(sys + "/class/tty/ttyS1/type") << "0\n";
    // A relative link resolves from the folder that holds it, so two levels up from serial/by-id
    // is the test's dev folder, and the link reaches its ttyUSB1.
    ASSERT_EQ(::symlink("../../ttyUSB1", (dev + "/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0").c_str()), 0);

    const auto ports = diagnostics::ListPorts(dev, sys);
    // Fatal, since the loop below indexes the first eight entries and `back()` needs one.
    ASSERT_GE(ports.size(), 8u);
    for (int n = 1; n <= 8; ++n) {
        std::string expected = serial::DefaultDeviceName(n);
        // Drops the four characters of "/dev" and keeps the slash, so "/dev/ttyS0" becomes
        // "/ttyS0" under the test's own dev folder.
        expected = dev + expected.substr(4);
        EXPECT_EQ(ports[n - 1].device, expected);
        // Of the tree's UARTs only ttyS0 has a port behind it; ttyS2..7 have
        // no node: those are marked absent.
        const std::string name = expected.substr(expected.rfind('/') + 1);
        // Written as names and not as port numbers, so it holds whichever devices
        // DefaultDeviceName gives to the eight ports.
        const bool present = name == "ttyS0" || name == "ttyUSB0" || name == "ttyUSB1" || name == "ttyACM0";
        EXPECT_EQ(ports[n - 1].present, present) << expected;
        EXPECT_EQ(ports[n - 1].label,
                  "Port " + std::to_string(n) + " (" + expected + (present ? ")" : ", absent)"));
    }
    // The first eight entries are listed even when absent; past them a device has to be present to
    // appear.
    for (std::size_t i = 8; i < ports.size(); ++i) EXPECT_TRUE(ports[i].present) << ports[i].device;
    std::vector<std::string> rest;
    for (std::size_t i = 8; i < ports.size(); ++i) rest.push_back(ports[i].device);
    // The whole list is compared, so order and omissions count: ttyS1 and "null" must not appear.
    // A device may be listed again after the numbered ports, as ttyS0 is. ttyUSB1 comes under its
    // by-id path, which is the name to open, while ttyUSB0 has no such link and keeps its node
    // name.
    const std::vector<std::string> expected{dev + "/ttyACM0", dev + "/ttyS0", dev + "/ttyUSB0",
                                            dev + "/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"};
    EXPECT_EQ(rest, expected);
    // The by-id path does not show which node it leads to, so the label has to give the resolved
    // one in brackets.
    EXPECT_NE(ports.back().label.find("(" + dev + "/ttyUSB1)"), std::string::npos) << ports.back().label;
}

}  // namespace
