#include "SimOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace sim {
namespace {

bool ParseUnsigned(const std::string& text, std::uint64_t& value, bool allowHex) {
    if (text.empty()) return false;
    int base = 10;
    std::size_t start = 0;
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (base == 10 ? !std::isdigit(c) : !std::isxdigit(c)) return false;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + start, nullptr, base);
    if (errno == ERANGE) return false;
    value = v;
    return true;
}

// Plain decimals only: an optional sign, digits, an optional fraction
// ("0.5", ".5", "5.", "-1"); no exponent, hexadecimal, inf or nan.
bool ParseReal(const std::string& text, double& value) {
    std::size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (digits == 0 || i != text.size()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string UsageText() {
    return
        "usage: positioner-sim (--pty | --device PATH) [options]\n"
        "A simulated valve positioner answering Modbus RTU on a serial line.\n"
        "\n"
        "Line:\n"
        "  --pty                 create a pseudo-terminal; the first stdout line is\n"
        "                        \"pty <slave path>\" for the console to open\n"
        "  --device PATH         use a serial device (or a pty slave) instead; the\n"
        "                        first stdout line is \"device PATH\" once it is open\n"
        "  --baud N              2400, 4800, 9600, 14400 or 19200 (default 19200)\n"
        "  --parity P            none, odd or even (default none)\n"
        "  --stopbits N          1 or 2 (default 1)\n"
        "Device:\n"
        "  --address N           station 1..247, decimal or 0x-hex (default 1)\n"
        "  --rate P              travel-rate limit in %/s (default 20); 0: none, and\n"
        "                        without a response below the valve moves at once\n"
        "  --position N          feedback at start, tenths of a percent 0..1000\n"
        "  --signal-loss         start with the 4-20 mA signal-loss alarm set\n"
        "  --pressure-low        start with the supply-pressure-low alarm set\n"
        "Response (all off by default; time 0 is the end of the setpoint frame's\n"
        "3.5-character silence):\n"
        "  --dead-time MS        a setpoint starts to act MS later\n"
        "  --time-constant MS    first-order lag with time constant tau = MS\n"
        "  --overshoot PCT       second order with PCT % peak overshoot (0 < PCT < 100),\n"
        "                        natural frequency 1/tau (tau 200 ms if not given)\n"
        "  --dead-band PCT       after a reversal the valve stays until the setpoint\n"
        "                        has moved more than PCT from where it turned\n"
        "  --resolution PCT      the position moves in steps of PCT (0.1 = finest)\n"
        "  Known figures for a step, dead time Td, --rate 0: the lag reaches 63 % of\n"
        "  the step at Td + tau, 86 % at Td + 2 tau, 98 % at about Td + 3.9 tau; the\n"
        "  second order peaks PCT % beyond the setpoint at Td + pi/(wn sqrt(1-z^2)),\n"
        "  wn = 1/tau, z = -ln(PCT/100)/sqrt(pi^2 + ln^2(PCT/100)).\n"
        "Faults (probabilities 0..1, times in ms; numbers are plain decimals):\n"
        "  --seed N              seed of the fault decisions (default 1)\n"
        "  --drop P              do not answer\n"
        "  --corrupt P           flip one byte of the answer\n"
        "  --delay MS            wait MS longer before answering ...\n"
        "  --delay-p P           ... with probability P (default 1)\n"
        "  --split P             send the answer in 2-3 chunks ...\n"
        "  --split-gap MS        ... MS apart (default 1)\n"
        "  --noise P             send 1-3 random bytes before the answer ...\n"
        "  --noise-gap MS        ... MS ahead of it (default 120)\n"
        "  --wrong-address P     answer with another station's address\n"
        "Output:\n"
        "  --stats-file PATH     keep counters and turnaround p50/p99 in PATH (JSON);\n"
        "                        PATH must be a regular file or not exist\n"
        "  --verbose             log every frame on stderr\n"
        "  --help                this text\n"
        "\n"
        "Standard input: s / p toggle signal loss / pressure low, \"signal on|off\",\n"
        "\"pressure on|off\", status, q quits. SIGINT/SIGTERM end it with a summary.\n";
}

DynamicsSettings SimOptions::Dynamics() const {
    DynamicsSettings d;
    d.ratePercentPerSecond = ratePercentPerSecond;
    d.deadTimeUs = deadTimeUs;
    d.timeConstantUs = timeConstantUs;
    d.overshootPercent = overshootPercent;
    d.deadBandPercent = deadBandPercent;
    d.resolutionPercent = resolutionPercent;
    return d;
}

bool SimOptions::HasDynamics() const {
    return deadTimeUs > 0 || timeConstantUs > 0 || overshootPercent > 0.0 || deadBandPercent > 0.0 ||
           resolutionPercent > 0.0;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult r;
    SimOptions& o = r.options;

    auto fail = [&r](const std::string& msg) {
        r.kind = ParseResult::Kind::Error;
        r.error = msg;
        return r;
    };

    using Setter = std::function<std::string(const std::string&)>;  // returns "" or an error
    // A plain decimal within lo..hi (excluding hi when hiOpen) into target.
    auto real = [](double& target, double lo, double hi, const char* expects, bool hiOpen = false) -> Setter {
        return [&target, lo, hi, expects, hiOpen](const std::string& v) -> std::string {
            double x = 0;
            if (!ParseReal(v, x) || x < lo || x > hi || (hiOpen && x == hi)) return expects;
            target = x;
            return {};
        };
    };
    auto probability = [&real](double& target) { return real(target, 0.0, 1.0, "expects a probability 0..1"); };
    auto percent = [&real](double& target) { return real(target, 0.0, 100.0, "expects a percentage 0..100"); };
    auto millis = [](Micros& target) -> Setter {
        return [&target](const std::string& v) -> std::string {
            double ms = 0;
            if (!ParseReal(v, ms) || ms < 0.0 || ms > 600000.0) return "expects milliseconds 0..600000";
            target = static_cast<Micros>(std::llround(ms * 1000.0));
            return {};
        };
    };

    const std::map<std::string, Setter> valued = {
        {"--device", [&o](const std::string& v) -> std::string {
             if (v.empty()) return "expects a device path";
             o.device = v;
             return {};
         }},
        {"--baud", [&o](const std::string& v) -> std::string {
             std::uint64_t b = 0;
             if (!ParseUnsigned(v, b, false) ||
                 (b != 2400 && b != 4800 && b != 9600 && b != 14400 && b != 19200))
                 return "expects 2400, 4800, 9600, 14400 or 19200";
             o.line.baud = static_cast<int>(b);
             return {};
         }},
        {"--parity", [&o](const std::string& v) -> std::string {
             if (v == "none") o.line.parity = Parity::None;
             else if (v == "odd") o.line.parity = Parity::Odd;
             else if (v == "even") o.line.parity = Parity::Even;
             else return "expects none, odd or even";
             return {};
         }},
        {"--stopbits", [&o](const std::string& v) -> std::string {
             if (v == "1") o.line.stopBits = 1;
             else if (v == "2") o.line.stopBits = 2;
             else return "expects 1 or 2";
             return {};
         }},
        {"--address", [&o](const std::string& v) -> std::string {
             std::uint64_t a = 0;
             if (!ParseUnsigned(v, a, true) || a < 1 || a > 247)
                 return "expects a station 1..247 (0x01..0xF7)";
             o.address = static_cast<std::uint8_t>(a);
             return {};
         }},
        {"--rate", real(o.ratePercentPerSecond, 0.0, 100000.0, "expects a rate 0..100000 %/s")},
        {"--dead-time", millis(o.deadTimeUs)},
        {"--time-constant", millis(o.timeConstantUs)},
        {"--overshoot", real(o.overshootPercent, 0.0, 100.0, "expects a percentage 0 <= P < 100 (0: none)", true)},
        {"--dead-band", percent(o.deadBandPercent)},
        {"--resolution", [&o](const std::string& v) -> std::string {
             double p = 0;
             if (!ParseReal(v, p) || !(p == 0.0 || (p >= 0.1 && p <= 100.0)))
                 return "expects 0 (none) or a step of 0.1..100 %";
             o.resolutionPercent = p;
             return {};
         }},
        {"--position", [&o](const std::string& v) -> std::string {
             std::uint64_t p = 0;
             if (!ParseUnsigned(v, p, false) || p > 1000) return "expects tenths of a percent 0..1000";
             o.startPosition = static_cast<std::uint16_t>(p);
             return {};
         }},
        {"--seed", [&o](const std::string& v) -> std::string {
             std::uint64_t s = 0;
             if (!ParseUnsigned(v, s, true)) return "expects an unsigned integer";
             o.seed = s;
             return {};
         }},
        {"--drop", probability(o.faults.drop)},
        {"--corrupt", probability(o.faults.corrupt)},
        {"--delay", millis(o.faults.delayUs)},
        {"--delay-p", probability(o.faults.delayP)},
        {"--split", probability(o.faults.split)},
        {"--split-gap", millis(o.faults.splitGapUs)},
        {"--noise", probability(o.faults.noise)},
        {"--noise-gap", millis(o.faults.noiseGapUs)},
        {"--wrong-address", probability(o.faults.wrongAddress)},
        {"--stats-file", [&o](const std::string& v) -> std::string {
             if (v.empty()) return "expects a file path";
             o.statsFile = v;
             return {};
         }},
    };
    const std::map<std::string, bool*> flags = {
        {"--pty", &o.pty},
        {"--signal-loss", &o.signalLoss},
        {"--pressure-low", &o.pressureLow},
        {"--verbose", &o.verbose},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (name.rfind("--", 0) == 0) {
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        if (name == "--help" || name == "-h") {
            r.kind = ParseResult::Kind::Help;
            return r;
        }
        if (auto f = flags.find(name); f != flags.end()) {
            if (inlineValue) return fail("option " + name + " takes no value");
            *f->second = true;
            continue;
        }
        auto v = valued.find(name);
        if (v == valued.end()) return fail("unknown option '" + Printable(args[i]) + "' (try --help)");
        if (!inlineValue) {
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                return fail("option " + name + " needs a value");
            value = args[++i];
        }
        const std::string err = v->second(value);
        if (!err.empty()) return fail("option " + name + " " + err + ", got '" + Printable(value) + "'");
    }

    if (o.pty && !o.device.empty()) return fail("--pty and --device exclude each other");
    if (!o.pty && o.device.empty()) return fail("give --pty or --device PATH (try --help)");
    return r;
}

Command ParseCommand(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty()) return Command::None;
    if (t == "s") return Command::ToggleSignal;
    if (t == "p") return Command::TogglePressure;
    if (t == "q" || t == "quit") return Command::Quit;
    if (t == "status") return Command::Status;
    // "signal on", "pressure   off": one or more blanks between the words.
    const std::size_t sp = t.find_first_of(" \t");
    if (sp == std::string::npos) return Command::Unknown;
    const std::string word = t.substr(0, sp);
    const std::string arg = Trim(t.substr(sp));
    if (word == "signal" && arg == "on") return Command::SignalOn;
    if (word == "signal" && arg == "off") return Command::SignalOff;
    if (word == "pressure" && arg == "on") return Command::PressureOn;
    if (word == "pressure" && arg == "off") return Command::PressureOff;
    return Command::Unknown;
}

std::string Printable(const std::string& text, std::size_t limit) {
    std::string out;
    const std::size_t n = std::min(text.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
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

void StdinLines::Feed(const char* data, std::size_t n, const OnLine& onLine, const OnTooLong& onTooLong) {
    const char* const end = data + n;
    while (data < end) {
        const char* nl = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* const stop = nl ? nl : end;
        if (!dropping_) {
            pending_.append(data, stop);
            if (pending_.size() > kMaxLine) {
                pending_.clear();
                dropping_ = true;
                onTooLong();
            }
        }
        if (!nl) break;
        if (!dropping_) onLine(pending_);
        pending_.clear();
        dropping_ = false;
        data = nl + 1;
    }
}

std::optional<std::string> StdinLines::Finish() {
    const bool keep = !dropping_ && !pending_.empty();
    std::string last;
    last.swap(pending_);
    dropping_ = false;
    if (!keep) return std::nullopt;
    return last;
}

std::optional<std::string> UnknownCommands::Add(const std::string& line, Micros now) {
    if (inBurst_ && now - last_ < kQuietUs) {
        ++held_;
        last_ = now;
        return std::nullopt;
    }
    inBurst_ = true;
    held_ = 0;
    last_ = counting_ = now;
    return "unknown command '" + Printable(line) +
           "' (s, p, signal on|off, pressure on|off, status, q)";
}

std::optional<std::string> UnknownCommands::Close(Micros now, bool end) {
    if (!inBurst_) return std::nullopt;
    const bool quiet = end || now - last_ >= kQuietUs;
    if (!quiet && now - counting_ < kReportUs) return std::nullopt;
    if (quiet) inBurst_ = false;
    const std::uint64_t held = held_;
    held_ = 0;
    counting_ = now;
    if (held == 0) return std::nullopt;
    return std::to_string(held) + (held == 1 ? " more unknown command" : " more unknown commands") +
           " ignored";
}

std::optional<Micros> UnknownCommands::Deadline() const {
    if (!inBurst_ || held_ == 0) return std::nullopt;
    return std::min(last_ + kQuietUs, counting_ + kReportUs);
}

}  // namespace sim
