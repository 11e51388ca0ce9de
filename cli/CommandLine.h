// The command line of a program, declared in one place: each option with its
// group, help text and check (CLI11 underneath), parsed into one of four
// outcomes. Messages are one line, start with "option NAME" and quote the
// culprit made printable, so that the program prints them after its name and
// exits 2 (bad usage).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

class HelpLayout;

constexpr int kExitUsage = 2;

// Plain decimals only: an optional sign, digits, an optional fraction
// ("0.5", ".5", "5.", "-1"); no blanks, exponent, hexadecimal, inf or nan.
bool ParseDecimal(const std::string& text, double* value);

// Decimal digits, or hexadecimal digits after "0x"; fits 64 bits.
bool ParseUnsigned(const std::string& text, std::uint64_t* value);

// A station address as the console's address edit reads it: optional
// leading blanks, an optional sign, decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X", within a signed 32-bit integer; the low
// 8 bits are the address ("256" is 0, "-1" is 255).
bool ParseStation(const std::string& text, std::uint8_t* address);

// The same forms as ParseStation, the number taken whole (no low 8 bits):
// "300" is 300, "-1" is -1. False when the text is not such a number.
bool ParseStationNumber(const std::string& text, std::int32_t* number);

// Without the blanks (spaces, tabs, CR ...) at either end.
std::string Trim(const std::string& text);

// Text from outside made safe to print: bytes outside printable ASCII
// become \xNN, a backslash \\; cut to `limit` characters with "..." after.
std::string Printable(const std::string& text, std::size_t limit = 80);

// "positioner-sim (valve-console) 2.1": the program and the version of the
// package, as --version prints it.
std::string VersionText(const std::string& program);

struct ParseOutcome {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Run;
    std::string error;  // one line, for Kind::Error
};

class CommandLine {
public:
    // Checks a value: empty when it is good (and taken), else what the
    // option expects ("expects 1 or 2"), as the message shows it.
    using Check = std::function<std::string(const std::string& value)>;

    // usage: the first line of --help after "usage: "; about: what the
    // program does, the lines under it.
    CommandLine(std::string program, std::string usage, std::string about);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Options declared from now on are listed under this heading.
    void Group(const std::string& heading);

    // "--name VALUE" or "--name=VALUE"; the last one given counts.
    void Value(const std::string& name, const std::string& valueName, const std::string& help, Check check);
    // "--name" without a value.
    void Flag(const std::string& name, bool* target, const std::string& help);

    // A plain decimal within lo..hi (hi itself excluded when hiOpen).
    void Decimal(const std::string& name, const std::string& valueName, const std::string& help, double* target,
                 double lo, double hi, const std::string& expects, bool hiOpen = false);
    // Milliseconds as a plain decimal within loMs..hiMs, kept in microseconds.
    void Millis(const std::string& name, const std::string& help, std::int64_t* target, double loMs, double hiMs,
                const std::string& expects);
    // Any text but the empty one.
    void Text(const std::string& name, const std::string& valueName, const std::string& help, std::string* target,
              const std::string& expects);

    // --help and --version, listed under the current heading.
    void Standard();

    // Text after the option list.
    void Footer(const std::string& text);

    // args excludes the program name.
    ParseOutcome Parse(const std::vector<std::string>& args);

    // Whether the option was given in the last Parse.
    bool Given(const std::string& name) const;

    // The library underneath, for what the helpers above do not cover.
    CLI::App& App();

    std::string Help() const;
    // "positioner-sim 2.1"
    std::string VersionText() const;
    // Every long option name, --help and --version included, in --help order.
    std::vector<std::string> OptionNames() const;

private:
    std::string program_;
    std::string group_ = "Options";
    std::shared_ptr<HelpLayout> layout_;
    std::unique_ptr<CLI::App> app_;
};

}  // namespace cli
