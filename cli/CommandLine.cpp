/*
 * Collects a program's option declarations in a CLI11 app and turns its arguments into one
 * outcome. Group sets the heading that later declarations take. Value stores a check that both
 * tests and keeps a value, and Decimal, Millis and Text are built on it. Parse first scans the
 * arguments itself, so that help, version and badly formed options are answered in its own words,
 * and then lets CLI11 run the checks. HelpLayout writes the help text from the same declarations.
 * Targets are held by address and must outlive the Parse call.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "PlainNumbers.h"
#include "Version.h"

namespace cli {

// --help as this project lays it out: the usage line, what the program
// does, the groups of options one after the other, then the footer.
class HelpLayout : public CLI::Formatter {
public:
    HelpLayout(std::string usage, std::string about) : usage_(std::move(usage)), about_(std::move(about)) {
        column_width(24);
    }

    // CLI11 wants group names on one line; a heading may take two.
    void Heading(const std::string& group, const std::string& shown) { headings_[group] = shown; }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::ostringstream out;
        out << "usage: " << usage_ << "\n" << about_ << "\n";
        for (const std::string& group : app->get_groups()) {
            const auto opts = app->get_options(
                [&group](const CLI::Option* o) { return o->get_group() == group && o->nonpositional(); });
            // CLI11 hides options whose group name is empty; a group with nothing to list would
            // leave a bare heading.
            if (group.empty() || opts.empty()) continue;
            const auto shown = headings_.find(group);
            out << (shown == headings_.end() ? group : shown->second) << ":\n";
            for (const CLI::Option* o : opts) out << make_option(o, false);
        }
        if (!app->get_footer().empty()) out << "\n" << app->get_footer();
        return out.str();
    }

    // A flag expects no value, so nothing follows its name; other options show the value name
    // given to Value, as in "--baud N".
    std::string make_option_opts(const CLI::Option* o) const override {
        return o->get_expected_max() == 0 ? std::string() : " " + o->get_type_name();
    }

private:
    std::string usage_;
    std::string about_;
    // From the group name on one line, as CLI11 holds it, to the heading with its line breaks.
    // Group enters only names where the two differ.
    std::map<std::string, std::string> headings_;
};

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool ParseDecimal(const std::string& text, double* value) { return plain::ParseDecimal(text, value); }

// The digits are checked before strtoull sees them, since it would itself take leading blanks or a
// sign and stop quietly at the first bad character. "0x1F" is read from index 2 in base 16 and
// gives 31; a bare "0x" stays decimal and fails on the x. *value is written only on success.
bool ParseUnsigned(const std::string& text, std::uint64_t* value) {
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start == text.size()) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (base == 10 ? !std::isdigit(c) : !std::isxdigit(c)) return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. 18446744073709551616, one more than 64 bits hold, is refused here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + start, nullptr, base);
    if (errno == ERANGE) return false;
    *value = v;
    return true;
}

// Wraps where ParseStationNumber keeps the number whole: 300 is 0x12C, and its low byte 0x2C gives
// 44.
bool ParseStation(const std::string& text, std::uint8_t* address) {
    std::int32_t v = 0;
    if (!plain::TryParseInt32(text, v)) return false;
    *address = static_cast<std::uint8_t>(v & 0xFF);
    return true;
}

bool ParseStationNumber(const std::string& text, std::int32_t* number) {
    std::int32_t v = 0;
    if (!plain::TryParseInt32(text, v)) return false;
    *number = v;
    return true;
}

std::string Trim(const std::string& s) { return plain::Trim(s); }

// The limit counts bytes read, not characters written: a byte can become four characters, so 80
// bytes may give 320 before the dots.
std::string Printable(const std::string& text, std::size_t limit) {
    std::string out;
    const std::size_t n = std::min(text.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, because a byte from 0x80 up would be negative where char is signed and would
        // print as more than two hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

// program_ is declared before app_, so it is ready when app_ is built from it. The app gets its
// copy of about before the text is moved into the layout.
CommandLine::CommandLine(std::string program, std::string usage, std::string about)
    : program_(std::move(program)), app_(std::make_unique<CLI::App>(about, program_)) {
    layout_ = std::make_shared<HelpLayout>(std::move(usage), std::move(about));
    app_->formatter(layout_);
    // --help and --version are taken before anything else (Parse); they are
    // declared where the program lists them (Standard).
    app_->set_help_flag();
    app_->allow_extras();
    // Options take over these defaults when they are added, so this has to come before the first
    // declaration.
    app_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Defined here, where CLI::App is a complete type: unique_ptr cannot delete the type the header
// merely declares.
CommandLine::~CommandLine() = default;

CLI::App& CommandLine::App() { return *app_; }

void CommandLine::Group(const std::string& heading) {
    group_ = heading;
    std::replace(group_.begin(), group_.end(), '\n', ' ');
    if (group_ != heading) layout_->Heading(group_, heading);
}

// The callback runs inside app_->parse. A non-empty answer from check becomes an exception, which
// Parse catches and turns into its error text.
void CommandLine::Value(const std::string& name, const std::string& valueName, const std::string& help,
                        Check check) {
    app_->add_option_function<std::string>(
            name,
            [name, check](const std::string& v) {
                const std::string expects = check(v);
                if (!expects.empty())
                    throw CLI::ValidationError("option " + name + " " + expects + ", got '" + Printable(v) + "'");
            },
            help)
        ->type_name(valueName)
        ->group(group_);
}

void CommandLine::Flag(const std::string& name, bool* target, const std::string& help) {
    app_->add_flag(name, *target, help)->group(group_);
}

// With lo 0, hi 1 and hiOpen, "0" and "0.99" are kept and "1" is refused. A refused value leaves
// the target as it was.
void CommandLine::Decimal(const std::string& name, const std::string& valueName, const std::string& help,
                          double* target, double lo, double hi, const std::string& expects, bool hiOpen) {
    Value(name, valueName, help, [=](const std::string& v) -> std::string {
        double x = 0;
        if (!ParseDecimal(v, &x) || x < lo || x > hi || (hiOpen && x == hi)) return expects;
        *target = x;
        return {};
    });
}

// The limits apply to the milliseconds as typed, before scaling. Rounding makes 1.2346 ms 1235
// microseconds, where a plain cast would give 1234.
void CommandLine::Millis(const std::string& name, const std::string& help, std::int64_t* target, double loMs,
                         double hiMs, const std::string& expects) {
    Value(name, "MS", help, [=](const std::string& v) -> std::string {
        double ms = 0;
        if (!ParseDecimal(v, &ms) || ms < loMs || ms > hiMs) return expects;
        *target = static_cast<std::int64_t>(std::llround(ms * 1000.0));
        return {};
    });
}

void CommandLine::Text(const std::string& name, const std::string& valueName, const std::string& help,
                       std::string* target, const std::string& expects) {
    Value(name, valueName, help, [=](const std::string& v) -> std::string {
        if (v.empty()) return expects;
        *target = v;
        return {};
    });
}

// The flags are bound to a local variable, so CLI11 must not store into them later; Parse answers
// both names in its scan, before app_->parse.
void CommandLine::Standard() {
    bool unused = false;
    app_->add_flag("-h,--help", unused, "this text")->group(group_);
    app_->add_flag("--version", unused, "the program's name and version")->group(group_);
}

void CommandLine::Footer(const std::string& text) { app_->footer(text); }

// The first finding decides: "--help --bogus" gives Help, "--bogus --help" an error. The scan
// writes no target, but app_->parse may fail after some checks have stored their values, so
// targets count only when the kind is Run.
ParseOutcome CommandLine::Parse(const std::vector<std::string>& args) {
    ParseOutcome r;
    auto fail = [&r](const std::string& message) {
        r.kind = ParseOutcome::Kind::Error;
        r.error = message;
        return r;
    };
    // In the order given: --help or --version, a name nobody declared, a
    // flag given a value, a value missing. CLI11 then reads the values.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.kind = ParseOutcome::Kind::Help;
            return r;
        }
        if (a == "--version") {
            r.kind = ParseOutcome::Kind::Version;
            return r;
        }
        // For "--baud=9600" the name is "--baud"; without "=", eq is npos and substr returns the
        // whole argument.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const CLI::Option* o = StartsWith(a, "--") ? app_->get_option_no_throw(name) : nullptr;
        if (!o) return fail("unknown option '" + Printable(a) + "' (try --help)");
        if (o->get_expected_max() == 0) {
            if (eq != std::string::npos) return fail("option " + name + " takes no value");
            continue;
        }
        if (eq != std::string::npos) {
            if (eq + 1 == a.size()) return fail("option " + name + " needs a value");
            continue;
        }
        // An argument starting with "--" is taken for the next option, while "-1" passes as a
        // value.
        if (i + 1 >= args.size() || StartsWith(args[i + 1], "--")) return fail("option " + name + " needs a value");
        // Steps over the value, so that one like "-h" is not read as a request for help.
        ++i;
    }
    // CLI11 takes arguments from the back of the vector.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app_->parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        return fail(message);
    }
    if (!app_->remaining().empty()) return fail("unknown option '" + Printable(app_->remaining().front()) + "' (try --help)");
    return r;
}

// The name must have been declared: CLI11 throws OptionNotFound for an unknown one.
bool CommandLine::Given(const std::string& name) const { return app_->count(name) > 0; }

std::string CommandLine::Help() const { return app_->help(); }

std::string VersionText(const std::string& program) { return program + " (valve-console) " + kVersion; }

// Qualified, because the member's own name hides the free function.
std::string CommandLine::VersionText() const { return cli::VersionText(program_); }

std::vector<std::string> CommandLine::OptionNames() const {
    std::vector<std::string> names;
    for (const CLI::Option* o : app_->get_options()) {
        if (!o->nonpositional()) continue;
        // CLI11 keeps long names without their dashes; the short "-h" is not among them.
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    }
    return names;
}

}  // namespace cli
