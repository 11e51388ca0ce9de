/*
 * Turns the simulator's command line into a SimOptions and its standard input into commands.
 * Declare ties each option to a field the caller owns, and both ParseCommandLine and UsageText
 * start from it, so the help and the accepted options come from one table. For typed input,
 * StdinLines cuts raw bytes into lines, ParseCommand maps one line to a Command, and
 * UnknownCommands limits how often unknown lines are reported. StdinLines and UnknownCommands keep
 * state between calls; the time is passed in, not read from a clock.
 */
#include "SimOptions.h"

#include "CommandLine.h"
#include "LineOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace sim {
namespace {

// Plain digits only: an empty string, a sign, a blank or "0x10" fails. The size is not bounded, so
// the caller still converts and range-checks.
bool Digits(const std::string& v) { return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos; }

// The command line of the simulator: every option, filling o and line, in
// the order --help lists them.
std::unique_ptr<cli::CommandLine> Declare(SimOptions& o, cli::LineOptions& line) {
    // The options hold pointers and references into o and line, so both must stay alive and in
    // place until the CommandLine is done with. Defaults quoted in the help strings are literals:
    // changing one in SimOptions means changing its text here too.
    auto owned = std::make_unique<cli::CommandLine>(kProgram, "positioner-sim (--pty | --device PATH) [options]",
                            "A simulated valve positioner answering Modbus RTU on a serial line.\n");
    cli::CommandLine& cl = *owned;
    cl.Group("Line");
    cl.Flag("--pty", &o.pty,
            "create a pseudo-terminal; the first stdout line is\n"
            "\"pty <slave path>\" for the console to open");
    cli::AddLineOptions(cl, &line, "",
                        "use a serial device (or a pty slave) instead; the\n"
                        "first stdout line is \"device PATH\" once it is open");

    cl.Group("Device");
    cli::AddAddressOption(cl, &o.address, cli::OwnStation());
    cl.Decimal("--rate", "P",
               "travel-rate limit in %/s (default 20); 0: none, and\n"
               "without a response below the valve moves at once",
               &o.ratePercentPerSecond, 0.0, 100000.0, "expects a rate 0..100000 %/s");
    cl.Value("--position", "N", "feedback at start, tenths of a percent 0..1000",
             [&o](const std::string& v) -> std::string {
                 std::uint64_t p = 0;
                 // The limit of 1000 (100.0 %) also makes the cast to 16 bits lossless: "1000" is
                 // stored, "1001" and "50.0" are refused. The returned text is the error; an empty
                 // one accepts the value.
                 if (!Digits(v) || !cli::ParseUnsigned(v, &p) || p > 1000) return "expects tenths of a percent 0..1000";
                 o.startPosition = static_cast<std::uint16_t>(p);
                 return {};
             });
    cl.Flag("--signal-loss", &o.signalLoss, "start with the 4-20 mA signal-loss alarm set");
    cl.Flag("--pressure-low", &o.pressureLow, "start with the supply-pressure-low alarm set");

    cl.Group("Response (all off by default; time 0 is the end of the setpoint frame's\n3.5-character silence)");
    const std::string millis = "expects milliseconds 0..600000";
    // Limits are in milliseconds, as typed, while the fields hold microseconds: the top value of
    // 600000 ms is 600000000 us.
    cl.Millis("--dead-time", "a setpoint starts to act MS later", &o.deadTimeUs, 0.0, 600000.0, millis);
    cl.Millis("--time-constant", "first-order lag with time constant tau = MS", &o.timeConstantUs, 0.0, 600000.0,
              millis);
    // 0 means no overshoot and 100 is outside the range: by the footer's formula ln(100/100) = 0
    // gives z = 0, an oscillation that would not die away.
    cl.Decimal("--overshoot", "PCT",
               "second order with PCT % peak overshoot (0 < PCT < 100),\n"
               "natural frequency 1/tau (tau 200 ms if not given)",
               &o.overshootPercent, 0.0, 100.0, "expects a percentage 0 <= P < 100 (0: none)", true);
    cl.Decimal("--dead-band", "PCT",
               "after a reversal the valve stays until the setpoint\n"
               "has moved more than PCT from where it turned",
               &o.deadBandPercent, 0.0, 100.0, "expects a percentage 0..100");
    cl.Value("--resolution", "PCT", "the position moves in steps of PCT (0.1 = finest)",
             [&o](const std::string& v) -> std::string {
                 double p = 0;
                 // Either exactly 0 or at least 0.1, so 0.05 is refused. Being a negated range,
                 // the test also turns down NaN, for which the comparisons are false.
                 if (!cli::ParseDecimal(v, &p) || !(p == 0.0 || (p >= 0.1 && p <= 100.0)))
                     return "expects 0 (none) or a step of 0.1..100 %";
                 o.resolutionPercent = p;
                 return {};
             });
    cl.Value("--gain", "G",
             "a span error: the valve goes to G x setpoint (within\n"
             "0..100 %), e.g. 1.02 for 2 % too far (default 1)",
             [&o](const std::string& v) -> std::string {
                 double g = 0;
                 if (!cli::ParseDecimal(v, &g) || !(g >= 0.5 && g <= 2.0)) return "expects a gain of 0.5 to 2";
                 o.gain = g;
                 return {};
             });

    cl.Group("Faults (probabilities 0..1, times in ms; numbers are plain decimals)");
    cl.Value("--seed", "N", "seed of the fault decisions (default 1)", [&o](const std::string& v) -> std::string {
        std::uint64_t s = 0;
        if (!cli::ParseUnsigned(v, &s)) return "expects an unsigned integer";
        o.seed = s;
        return {};
    });
    const std::string probability = "expects a probability 0..1";
    cl.Decimal("--drop", "P", "do not answer", &o.faults.drop, 0.0, 1.0, probability);
    cl.Decimal("--corrupt", "P", "flip one byte of the answer", &o.faults.corrupt, 0.0, 1.0, probability);
    // Help texts starting with "..." continue the sentence of the option above, so these pairs
    // must stay together and in this order.
    cl.Millis("--delay", "wait MS longer before answering ...", &o.faults.delayUs, 0.0, 600000.0, millis);
    cl.Decimal("--delay-p", "P", "... with probability P (default 1)", &o.faults.delayP, 0.0, 1.0, probability);
    cl.Decimal("--split", "P", "send the answer in 2-3 chunks ...", &o.faults.split, 0.0, 1.0, probability);
    cl.Millis("--split-gap", "... MS apart (default 1)", &o.faults.splitGapUs, 0.0, 600000.0, millis);
    cl.Decimal("--noise", "P", "send 1-3 random bytes before the answer ...", &o.faults.noise, 0.0, 1.0,
               probability);
    cl.Millis("--noise-gap", "... MS ahead of it (default 120)", &o.faults.noiseGapUs, 0.0, 600000.0, millis);
    cl.Decimal("--wrong-address", "P", "answer with another station's address", &o.faults.wrongAddress, 0.0, 1.0,
               probability);

    cl.Group("Adapter (off by default)");
    cl.Flag("--echo", &o.adapter.echo,
            "send every received frame back before the answer, as a\n"
            "2-wire RS-485 adapter's master hears its own request");
    cl.Value("--chunk", "N", "hand answers over in pieces of at most N bytes ...",
             [&o](const std::string& v) -> std::string {
                 std::uint64_t n = 0;
                 // 256 bytes is the longest Modbus RTU frame, so a larger piece would not cut
                 // anything.
                 if (!cli::ParseUnsigned(v, &n) || n > 256) return "expects a piece size 0..256 bytes (0: whole)";
                 o.adapter.chunk = static_cast<std::size_t>(n);
                 return {};
             });
    cl.Millis("--chunk-gap", "... MS apart, the first MS after the answer starts\n(a USB adapter's latency timer)",
              &o.adapter.chunkGapUs, 0.0, 600000.0, millis);

    cl.Group("Output");
    cl.Text("--stats-file", "PATH",
            "keep counters and turnaround p50/p99 in PATH (JSON);\n"
            "PATH must be a regular file or not exist",
            &o.statsFile, "expects a file path");
    cl.Flag("--verbose", &o.verbose, "log every frame on stderr");
    cl.Standard();

    // For example, tau 200 ms and PCT 10 give wn = 5/s and z of about 0.591, so the peak comes
    // about 779 ms after Td.
    cl.Footer(
        "Known figures for a step, dead time Td, --rate 0: the lag reaches 63 % of\n"
        "the step at Td + tau, 86 % at Td + 2 tau, 98 % at about Td + 3.9 tau; the\n"
        "second order peaks PCT % beyond the setpoint at Td + pi/(wn sqrt(1-z^2)),\n"
        "wn = 1/tau, z = -ln(PCT/100)/sqrt(pi^2 + ln^2(PCT/100)).\n"
        "\n"
        "Standard input: s / p toggle signal loss / pressure low, \"signal on|off\",\n"
        "\"pressure on|off\", status, q quits. SIGINT/SIGTERM end it with a summary.\n");
    return owned;
}

}  // namespace

// Nothing is parsed here; o and line only give the options something to point at, and they outlive
// the temporary CommandLine.
std::string UsageText() {
    SimOptions o;
    cli::LineOptions line;
    return Declare(o, line)->Help();
}

std::string VersionText() { return cli::VersionText(kProgram); }

// Copies field by field with units unchanged. A new response option has to be added here and in
// HasDynamics.
DynamicsSettings SimOptions::Dynamics() const {
    DynamicsSettings d;
    d.ratePercentPerSecond = ratePercentPerSecond;
    d.deadTimeUs = deadTimeUs;
    d.timeConstantUs = timeConstantUs;
    d.overshootPercent = overshootPercent;
    d.deadBandPercent = deadBandPercent;
    d.resolutionPercent = resolutionPercent;
    d.gain = gain;
    return d;
}

bool SimOptions::HasDynamics() const {
    // Goes by values, not by what was typed: "--gain 1" or "--dead-time 0" counts as no response.
    return deadTimeUs > 0 || timeConstantUs > 0 || overshootPercent > 0.0 || deadBandPercent > 0.0 ||
           resolutionPercent > 0.0 || gain != 1.0;
}

// The options are written straight into r.options through o. Since r and line are declared before
// cl, they are destroyed after it.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult r;
    SimOptions& o = r.options;
    cli::LineOptions line;
    const std::unique_ptr<cli::CommandLine> cl = Declare(o, line);
    const cli::ParseOutcome parsed = cl->Parse(args);
    // Returns a copy of r whose options may be partly filled, so callers must look at kind first.
    auto fail = [&r](const std::string& msg) {
        r.kind = ParseResult::Kind::Error;
        r.error = msg;
        return r;
    };
    // Help and Version return before the line checks, so "--help" alone is not refused for lacking
    // --pty or --device.
    switch (parsed.kind) {
    case cli::ParseOutcome::Kind::Help: r.kind = ParseResult::Kind::Help; return r;
    case cli::ParseOutcome::Kind::Version: r.kind = ParseResult::Kind::Version; return r;
    case cli::ParseOutcome::Kind::Error: return fail(parsed.error);
    case cli::ParseOutcome::Kind::Run: break;
    }
    // Has to precede the checks below, which read o.device.
    o.device = line.device;
    o.line = line.format;
    if (o.pty && !o.device.empty()) return fail("--pty and --device exclude each other");
    if (!o.pty && o.device.empty()) return fail("give --pty or --device PATH (try --help)");
    return r;
}

// Matching is exact and case-sensitive. One-word commands are compared with the whole trimmed
// line, so "status now" passes them by and ends as Unknown.
Command ParseCommand(const std::string& line) {
    const std::string t = cli::Trim(line);
    if (t.empty()) return Command::None;
    if (t == "s") return Command::ToggleSignal;
    if (t == "p") return Command::TogglePressure;
    if (t == "q" || t == "quit") return Command::Quit;
    if (t == "status") return Command::Status;
    // "signal on", "pressure   off": one or more blanks between the words.
    const std::size_t sp = t.find_first_of(" \t");
    if (sp == std::string::npos) return Command::Unknown;
    const std::string word = t.substr(0, sp);
    // The rest still starts with the blanks, hence the second trim: "signal   on" gives "on",
    // while "signal on now" gives "on now" and is Unknown.
    const std::string arg = cli::Trim(t.substr(sp));
    if (word == "signal" && arg == "on") return Command::SignalOn;
    if (word == "signal" && arg == "off") return Command::SignalOff;
    if (word == "pressure" && arg == "on") return Command::PressureOn;
    if (word == "pressure" && arg == "off") return Command::PressureOff;
    return Command::Unknown;
}

// Chunks may end anywhere in a line: "sta" and then "tus\nq" deliver "status" and leave "q" in
// pending_. The callbacks run inside this call, and the string given to onLine is valid only until
// it returns.
void StdinLines::Feed(const char* data, std::size_t n, const OnLine& onLine, const OnTooLong& onTooLong) {
    const char* const end = data + n;
    while (data < end) {
        const char* nl = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* const stop = nl ? nl : end;
        if (!dropping_) {
            pending_.append(data, stop);
            // The newline is not counted: 4096 bytes pass, 4097 are dropped. The test follows the
            // append, so pending_ can briefly exceed the limit by the size of one chunk.
            if (pending_.size() > kMaxLine) {
                pending_.clear();
                dropping_ = true;
                onTooLong();
            }
        }
        if (!nl) break;
        // The newline also ends a dropped line, so the line after it is delivered again. Empty
        // lines are passed on too.
        if (!dropping_) onLine(pending_);
        pending_.clear();
        dropping_ = false;
        data = nl + 1;
    }
}

// An overlong tail yields nothing, as onTooLong has already been called for it. The state is reset
// either way.
std::optional<std::string> StdinLines::Finish() {
    const bool keep = !dropping_ && !pending_.empty();
    std::string last;
    last.swap(pending_);
    dropping_ = false;
    if (!keep) return std::nullopt;
    return last;
}

std::optional<std::string> UnknownCommands::Add(const std::string& line, Micros now) {
    // The gap is measured from the latest unknown line, not the first. With lines at 0, 0.5 and
    // 1.4 s the first is reported and two are held; one at 2.4 s, a full second later, opens a new
    // burst.
    if (inBurst_ && now - last_ < kQuietUs) {
        ++held_;
        last_ = now;
        return std::nullopt;
    }
    inBurst_ = true;
    // Drops the previous count, so Close has to be called before Add once a burst has gone quiet.
    held_ = 0;
    last_ = counting_ = now;
    return "unknown command '" + cli::Printable(line) +
           "' (s, p, signal on|off, pressure on|off, status, q)";
}

// Ends the burst after a quiet second or at the end, and otherwise only reports every ten seconds.
// With a line each half second from 0 to 10 s, Close at 10 s reports 20 more.
std::optional<std::string> UnknownCommands::Close(Micros now, bool end) {
    if (!inBurst_) return std::nullopt;
    const bool quiet = end || now - last_ >= kQuietUs;
    if (!quiet && now - counting_ < kReportUs) return std::nullopt;
    // A periodic report leaves the burst open, so the next unknown line is counted rather than
    // printed in full.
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
