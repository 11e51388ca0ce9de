/*
 * Turns the command line into checked Options and then into a RunPlan. Declare ties the options to
 * fields and callbacks that fill Options and LineOptions while Parse reads the arguments;
 * UsageText uses the same declaration, so the help and the parser list the same options.
 * ParseOptions then makes the checks that need several options at once and copies the line
 * settings last. Setpoints, points and steps are whole tenths of a percent, so 50.0 % is 500. The
 * list and ramp parsers write to their output only on success, which keeps earlier values after a
 * refusal.
 */
#include "StepOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "LineOptions.h"
#include "RunCheck.h"

namespace steptest {

// Accepts decimals from -1000 to 1000 and leaves narrower ranges to the callers. *tenths is
// written only on success.
bool ParsePercent(const std::string& text, int* tenths) {
    const std::string t = cli::Trim(text);
    double v = 0;
    if (!cli::ParseDecimal(t, &v) || std::fabs(v) > 1000.0) return false;
    const double scaled = v * 10.0;
    const long r = std::lround(scaled);
    // More than one decimal is refused rather than rounded: 0.25 scales to 2.5, lround gives 3,
    // and the difference of 0.5 is over the tolerance. The tolerance itself is for decimals a
    // double cannot hold exactly, whose product may miss the whole number by a hair.
    if (std::fabs(scaled - static_cast<double>(r)) > 1e-6) return false;
    *tenths = static_cast<int>(r);
    return true;
}

// Works on a copy of *ramp, so that settings the text does not name, such as the band or a rate
// left out, keep the caller's values, and a refused text changes nothing.
bool ParseRamp(const std::string& text, RampConfig* ramp, std::string* error) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) parts.push_back(cli::Trim(item));
    // getline yields no empty item after a final comma, so "10,90," would pass as two parts; the
    // look at the last character refuses it.
    if ((parts.size() != 2 && parts.size() != 3) || (!text.empty() && text.back() == ',')) {
        *error = "--ramp wants LO,HI or LO,HI,RATE such as 10,90 or 10,90,0.5";
        return false;
    }
    RampConfig r = *ramp;
    if (!ParsePercent(parts[0], &r.lo) || !ParsePercent(parts[1], &r.hi)) {
        *error = "--ramp: LO and HI are percentages with at most one decimal";
        return false;
    }
    r.autoRate = parts.size() == 3 && parts[2] == "auto";
    if (r.autoRate) r.ratePctPerS = kDefaultRampRatePctPerS;  // until the steps have shown the lag
    else if (parts.size() == 3 && !cli::ParseDecimal(parts[2], &r.ratePctPerS)) {
        *error = "--ramp: RATE is a number of %/s or auto";
        return false;
    }
    if (const std::string why = CheckRamp(r); !why.empty()) {
        *error = "--ramp: " + why;
        return false;
    }
    *ramp = r;
    return true;
}

bool ParsePoints(const std::string& text, std::vector<int>* points, std::string* error) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int v = 0;
        // ParsePercent lets -1000 to 1000 % through, so the travel range is applied here: 100.5
        // becomes 1005 and is refused.
        if (!ParsePercent(item, &v) || v < 0 || v > 1000) {
            *error = "point '" + cli::Printable(cli::Trim(item)) + "' is not 0.0 to 100.0 with at most one decimal";
            return false;
        }
        out.push_back(v);
    }
    if (out.empty() || (!text.empty() && text.back() == ',')) {
        *error = "--at wants a list such as 25,50,75";
        return false;
    }
    *points = out;
    return true;
}

bool ParseSteps(const std::string& text, std::vector<int>* steps, std::string* error) {
    // "none" counts only as the whole text; the empty list it gives is checked by ParseOptions,
    // which refuses it when neither a ramp nor a dead-band test is asked for.
    if (cli::Trim(text) == "none") {
        steps->clear();
        return true;
    }
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int v = 0;
        if (!ParsePercent(item, &v)) {
            *error = "step '" + cli::Printable(cli::Trim(item)) + "' is not a percentage with at most one decimal";
            return false;
        }
        // Here the bound is on the size of one step, 100 % either way; whether it fits the travel
        // depends on the point it starts from and is left to CheckTravelEnds.
        if (v == 0 || std::abs(v) > 1000) {
            *error = "step '" + cli::Printable(cli::Trim(item)) + "' must be non-zero and at most 100 %";
            return false;
        }
        out.push_back(v);
    }
    if (out.empty() || (!text.empty() && text.back() == ',')) {
        *error = "--steps wants a list such as +1,-1,+2,-2";
        return false;
    }
    *steps = out;
    return true;
}

// Follows the setpoint through the whole sequence on paper and returns the first step that cannot
// be made, or an empty string. Each step is added to where the one before ended, and each point
// starts afresh: from 500, steps +10, -10, +20 lead to 510, 500, 520.
std::string CheckTravelEnds(const SequenceConfig& s, bool clip, int lowest, int highest) {
    std::vector<int> points = s.points;
    if (points.empty()) points.push_back(s.startSetpoint);
    const auto pct = [](int tenths) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %%", tenths / 10.0);
        return std::string(text);
    };
    // Steps are numbered through all points, so with 3 points and 8 steps the second point's first
    // step is 9 of 24.
    const std::size_t count = points.size() * s.steps.size();
    std::size_t index = 0;
    for (int point : points) {
        int target = point;
        for (int d : s.steps) {
            ++index;
            const int to = target + d;
            if (to >= lowest && to <= highest) {
                target = to;
                continue;
            }
            char step[32];
            std::snprintf(step, sizeof step, "%+.1f %%", d / 10.0);
            if (clip) {
                // A clipped step also moves the start of the next: with the ends at 0 and 1000,
                // +100 from 950 becomes 1000, and a following -100 then ends at 900, not 950.
                const int made = std::clamp(to, lowest, highest);
                // Already at the end: +10 from 1000 clips back to 1000. A step of no size is
                // refused even with clipping.
                if (made == target)
                    return "step " + std::to_string(index) + " of " + std::to_string(count) + " (" + step + " from " +
                           pct(target) + ") starts at the end of travel: nothing of it can be made, even clipped";
                target = made;
                continue;
            }
            const std::string end = pct(to > highest ? highest : lowest);
            return "step " + std::to_string(index) + " of " + std::to_string(count) + " (" + step + " from " +
                   pct(target) + ") would pass the end of travel at " + end + " (to " + pct(to) +
                   "); nothing is moved: give steps that stay within " + pct(lowest) + " to " + pct(highest) +
                   ", or --clip-at-travel-end to make such a step only to " + end;
        }
    }
    return {};
}

namespace {

// The command line of the step test: every option, filling o and line, in
// the order --help lists them.
std::unique_ptr<cli::CommandLine> Declare(Options& o, cli::LineOptions& line) {
    // Held on the heap so that the reference below stays valid after the return. The callbacks
    // keep pointers and references to o and line, so both must outlive the returned object; the
    // callers declare them before it in the same scope.
    auto owned = std::make_unique<cli::CommandLine>(kProgram, "positioner-steptest [--port N | --device PATH] [options]",
                            "Step-response test of a valve positioner over Modbus RTU: dead time, T63,\n"
                            "T86, T98, overshoot, travel gain, settling time and dead band, sampled with\n"
                            "status reads back to back at the speed of the line.\n");
    cli::CommandLine& cl = *owned;
    cl.Group("Line");
    cli::AddLineOptions(cl, &line,
                        "port 1..8 as the console names them: the first of\n"
                        "/dev/ttyUSB{N-1}, /dev/ttyACM{N-1}, /dev/ttyS{N-1} (default 1)",
                        "the serial device itself");
    cli::AddAddressOption(cl, &o.address, cli::MasterStations());
    cl.Millis("--timeout", "response timeout (default: the answer's line time + 100)", &o.timeoutUs, 1, 3.6e6,
              "expects milliseconds, at least 1");
    cl.Millis("--lost-after",
              "no good answer for this long: the line has failed\n"
              "(default 3000)",
              &o.lostAfterUs, 100, 3.6e6, "expects milliseconds, at least 100");
    cl.Value("--echo", "MODE",
             "on, off or auto (default): a 2-wire adapter that hands\n"
             "every request back; auto recognises the echo and removes it",
             [&o](const std::string& v) -> std::string {
                 // Callbacks answer with an empty string when the value is taken and otherwise
                 // with the text of the refusal.
                 if (v == "on") o.echo = EchoMode::On;
                 else if (v == "off") o.echo = EchoMode::Off;
                 else if (v == "auto") o.echo = EchoMode::Auto;
                 else return "expects on, off or auto";
                 return {};
             });
    cl.Flag("--find", &o.find,
            "instead of a test, find the positioner: every line format\n"
            "with a broadcast read, then stations 1-247 at the likely\n"
            "ones; prints what answered and the command line to use\n"
            "(no test is made and no file written: not with --out)");

    cl.Group("Test");
    cl.Value("--start", "PCT", "start position (default 50.0)", [&o](const std::string& v) -> std::string {
        int t = 0;
        if (!ParsePercent(v, &t) || t < 0 || t > 1000) return "expects 0.0 to 100.0";
        o.sequence.startSetpoint = t;
        return {};
    });
    cl.Value("--at", "LIST",
             "operating points in %, e.g. 25,50,75: the steps are\n"
             "made at each in turn (instead of --start)",
             [&o](const std::string& v) -> std::string {
                 std::string why;
                 if (!ParsePoints(v, &o.sequence.points, &why)) return "expects points such as 25,50,75 (" + why + ")";
                 return {};
             });
    cl.Value("--steps", "LIST", "setpoint steps in % (default +1,-1,+2,-2,+5,-5,+10,-10;\n"
             "none: only the ramp or the dead-band search)",
             [&o](const std::string& v) -> std::string {
                 std::string why;
                 if (!ParseSteps(v, &o.sequence.steps, &why)) return "expects steps such as +1,-1,+2,-2 (" + why + ")";
                 return {};
             });
    cl.Value("--sequence", "NAME",
             "named steps instead of --steps: small (+-0.2, 0.5,\n"
             "1, 2 %), standard (+-1, 2, 5, 10 %, the default) or\n"
             "large (+-5, 10, 20 %)",
             [&o](const std::string& v) -> std::string {
                 // An empty list is taken to mean an unknown name. The steps go to the same field
                 // as --steps, which is why ParseOptions refuses the two together.
                 const std::vector<int> steps = NamedSteps(v);
                 if (steps.empty()) return "expects small, standard or large";
                 o.sequence.steps = steps;
                 return {};
             });
    auto tenths = [](int* target, double scale) {
        // target and scale are copied because they are parameters, gone by the time the parser
        // calls this. The pointer must lead to something that lives as long as the parser, here a
        // field of o. With scale 1.0, 2.0 % is stored as 20.
        return [target, scale](const std::string& v) -> std::string {
            int t = 0;
            if (!ParsePercent(v, &t) || t < 1 || t > 100) return "expects 0.1 to 10.0";
            *target = static_cast<int>(t * scale);
            return {};
        };
    };
    cl.Value("--band", "PCT",
             "the settling-time band (default 0.2; at least one count\n"
             "of the position's resolution)",
             [&o](const std::string& v) -> std::string {
                 int t = 0;
                 if (!ParsePercent(v, &t) || t < 1 || t > 100) return "expects 0.1 to 10.0";
                 // Unlike the setpoints this is kept in percent: 0.2 is read as 2 tenths and
                 // stored as 0.2 again, so going through ParsePercent serves to refuse a second
                 // decimal.
                 o.sequence.bandPct = t / 10.0;
                 return {};
             });
    const std::string atLeast10 = "expects milliseconds, at least 10";
    cl.Millis("--settle",
              "settled: the reading flat (one count) for the longer of\n"
              "this and 3 x the step's T63 (default 1000)",
              &o.sequence.settleUs, 10, 3.6e6, atLeast10);
    cl.Millis("--max-hold", "longest hold of a step (default 60000)", &o.sequence.maxHoldUs, 10, 3.6e6, atLeast10);
    cl.Millis("--resend",
              "write the setpoint again this often while holding, for\n"
              "a positioner's communication watchdog (default 2000)",
              &o.sequence.resendUs, 10, 3.6e6, atLeast10);
    cl.Flag("--dead-band-test", &o.sequence.deadBandTest,
            "after the steps, reverse and raise the setpoint in\n"
            "0.1 % increments until the valve moves; once per run:\n"
            "with --at, at the last operating point only");
    cl.Value("--dead-band-max", "PCT", "give up beyond this change (default 2.0)",
             tenths(&o.sequence.deadBandMax, 1.0));
    cl.Millis("--dead-band-dwell", "hold of each increment (default 1000)", &o.sequence.deadBandDwellUs, 10, 3.6e6,
              atLeast10);
    cl.Value("--ramp", "LO,HI[,RATE]",
             "after the steps, the positioner signature: the setpoint\n"
             "from HI down to LO, then up to HI and back to LO at RATE\n"
             "%/s in 0.1 % increments (default 0.1: a valve whose dead\n"
             "time and time constant add up to 1 s follows it; auto:\n"
             "the rate the steps' T63 says the valve follows)",
             [&o](const std::string& v) -> std::string {
                 RampConfig r = o.ramp.value_or(RampConfig{});
                 // The band as known so far; ParseOptions copies it again when all options are
                 // read, so the result does not hang on the order of --band and --ramp.
                 r.bandPct = o.sequence.bandPct;
                 std::string why;
                 if (!ParseRamp(v, &r, &why)) return "expects LO,HI[,RATE] such as 10,90,0.5 (" + why + ")";
                 o.ramp = r;
                 return {};
             });
    cl.Flag("--clip-at-travel-end", &o.clipAtTravelEnd,
            "make a step that would pass 0 or 100 % only to the end\n"
            "of travel, marked CLIPPED (default: such a step is\n"
            "refused before the valve moves)");
    cl.Flag("--stay", &o.sequence.stay,
            "leave the valve where the test ends (default: back to\n"
            "the position it had before the test)");

    cl.Group("Output");
    cl.Text("--out", "DIR",
            "write samples.csv, summary.json and response.png to DIR;\n"
            "a file there that is a link, a device or a FIFO is refused,\n"
            "and so is a folder that holds a run already (default: a\n"
            "new folder in the runs folder)",
            &o.outDir, "expects a folder");
    cl.Flag("--force", &o.force, "clear the --out folder of the run it holds first");
    cl.Text("--limits", "FILE",
            "pass/fail limits, lines of\n"
            "  <step % | *>  <dead_time|t63|t86|t98|settling> <max ms>\n"
            "  <step % | *>  overshoot <max %>\n"
            "  dead_band <max %>",
            &o.limitsFile, "expects a file");
    cl.Text("--compare", "DIR",
            "as found / as left: each figure next to the one in DIR\n"
            "(an earlier run's --out) and the change",
            &o.compareDir, "expects a folder");
    cl.Value("--compare-tolerance", "T[,P[,G[,O]]]",
             "a change is marked worse beyond: times T % longer (and\n"
             "20 ms), positions P % more, gain G further from 1,\n"
             "overshoot O % more (default 20,0.2,0.02,2)",
             [&o](const std::string& v) -> std::string {
                 std::string why;
                 if (!ParseCompareTolerance(v, &o.compareTolerance, &why)) return "expects T[,P[,G[,O]]] (" + why + ")";
                 return {};
             });
    cl.Text("--report", "FILE.pdf",
            "the one-page report (A4) to FILE.pdf; with --out also\n"
            "as DIR/report.png",
            &o.reportFile, "expects a file name");
    cl.Text("--note", "TEXT", "the operator's note on the report", &o.note, "expects a text");
    cl.Group("History");
    cl.Text("--tag", "TAG",
            "file the run in the history under the valve TAG as it\n"
            "ends (finished, stopped or cut); without --out its files\n"
            "go to the runs folder",
            &o.tag, "expects a tag");
    cl.Value("--label", "LABEL", "with --tag: as-found, as-left or routine (default)",
             [&o](const std::string& v) -> std::string {
                 if (!ParseLabel(v, LabelSpelling::Word, &o.label))
                     return "expects " + LabelChoices(LabelSpelling::Word);
                 return {};
             });
    cl.Text("--operator", "NAME", "with --tag: who made the run", &o.operatorName, "expects a name");
    cl.Text("--db", "PATH", "the history file (else $VALVE_HISTORY_DB, else the\ndefault of positioner-history)",
            &o.db, "expects a file");
    cl.Text("--compare-run", "WHICH",
            "like --compare, against a run in the history: as-found\n"
            "(the tag's latest as-found run), last (its latest run)\n"
            "or a run id",
            &o.compareRun, "expects as-found, last or a run id");
    cl.Group("Output");
    cl.Standard();
    // Not listed: every byte on the line with its time, for replaying the
    // run through the program's core.
    cl.App().add_option("--record-line", o.recordLine)->group("");

    cl.Footer(
        "Exit status: 0 done (and every limit passed), 1 a limit failed or its figure\n"
        "was not measured (not given, or flagged: next to lost answers), or a run that\n"
        "otherwise passed was not saved in the history (--tag), 2 bad usage,\n"
        "3 the line failed (no answers, or the device went away), 130 interrupted.\n"
        "Ctrl+C ends the test early; the valve is sent back and the files written.\n"
        "\n"
        "Example:\n"
        "  positioner-steptest --port 1 --address 1 --steps +1,-1,+5,-5 --out run1\n");
    return owned;
}

}  // namespace

std::string UsageText() {
    Options o;
    cli::LineOptions line;
    return Declare(o, line)->Help();
}

std::string VersionText() { return cli::VersionText(kProgram); }

// Values land in r.options while Parse runs, so after a failure the options may be partly filled
// and only ok and error count. Single values are judged by their callbacks; what is left here is
// mostly combinations, and the first one refused is the one reported.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions r;
    Options& o = r.options;
    cli::LineOptions line;
    const std::unique_ptr<cli::CommandLine> cl = Declare(o, line);
    const cli::ParseOutcome parsed = cl->Parse(args);
    auto fail = [&r](const std::string& msg) {
        r.ok = false;
        r.error = msg;
        return r;
    };
    switch (parsed.kind) {
    // Help and version leave the switch without the checks below, so they succeed even next to
    // options that would conflict, and port, device and line keep their defaults.
    case cli::ParseOutcome::Kind::Help: o.help = true; break;
    case cli::ParseOutcome::Kind::Version: o.version = true; break;
    case cli::ParseOutcome::Kind::Error: return fail(parsed.error);
    case cli::ParseOutcome::Kind::Run:
        if (const std::string why = cli::CheckLineOptions(*cl); !why.empty()) return fail(why);
        // A step counts as settled only after a flat reading of at least --settle, so a shorter
        // longest hold could never show it: --settle 2000 with --max-hold 1000 is refused, equal
        // values pass.
        if (o.sequence.maxHoldUs < o.sequence.settleUs) return fail("--max-hold must be at least --settle");
        if (o.sequence.steps.empty() && !o.ramp && !o.sequence.deadBandTest)
            return fail("--steps none leaves nothing to do without --ramp or --dead-band-test");
        // The ramp shares the band and the hold times of the steps. They are copied here, after
        // parsing, so that an option given after --ramp counts too.
        if (o.ramp) {
            o.ramp->bandPct = o.sequence.bandPct;
            o.ramp->settleUs = o.sequence.settleUs;
            o.ramp->maxHoldUs = o.sequence.maxHoldUs;
            o.ramp->resendUs = o.sequence.resendUs;
        }
        if (o.ramp && o.ramp->autoRate && o.sequence.steps.empty())
            return fail("--ramp LO,HI,auto takes its rate from the steps' T63: give steps (not --steps none) or a RATE");
        // Both fill o.sequence.steps, so one would silently replace the other.
        if (cl->Given("--steps") && cl->Given("--sequence")) return fail("--steps and --sequence: give one of them");
        // The points stand in for the start position: CheckTravelEnds looks at startSetpoint only
        // when there are no points.
        if (cl->Given("--start") && cl->Given("--at")) return fail("--start and --at: give one of them");
        if (o.find && cl->Given("--out")) return fail("--find writes no files: leave out --out");
        if (o.force && !cl->Given("--out")) return fail("--force clears an --out folder: give --out");
        if (cl->Given("--compare") && cl->Given("--compare-run"))
            return fail("--compare and --compare-run: give one of them");
        // as-found and last are looked up among one valve's runs; a run id names its run alone and
        // needs no tag.
        if ((o.compareRun == "as-found" || o.compareRun == "last") && o.tag.empty())
            return fail("--compare-run " + o.compareRun + " needs --tag");
        if (o.tag.empty() && (cl->Given("--label") || cl->Given("--operator")))
            return fail("--label and --operator need --tag");
        if (o.find && !o.tag.empty()) return fail("--find makes no run to file: leave out --tag");
        // A search makes no steps, so its sequence is not checked. For a test this waits until
        // parsing is over because it needs the points, the steps and --clip-at-travel-end
        // together.
        if (!o.find)
            if (const std::string why = CheckTravelEnds(o.sequence, o.clipAtTravelEnd); !why.empty()) return fail(why);
        if (std::string why = o.tag.empty() ? "" : history::TagProblem(o.tag); !why.empty()) return fail("--tag: " + why);
        o.port = line.port;
        o.device = line.device;
        o.line = line.format;
        break;
    }
    r.ok = true;
    return r;
}

// A device path wins over the port number, which has a default even when nothing was given.
std::string DeviceOf(const Options& o) { return o.device.empty() ? serial::DefaultDeviceName(o.port) : o.device; }

// Carries over what the run itself needs; the output folder, report and history settings stay
// behind in Options. The device comes as an argument because o.device is empty when only a port
// was given, and DeviceOf has the name then. Without --ramp the ramp stays empty.
RunPlan PlanOf(const Options& o, const std::string& device) {
    RunPlan p;
    p.address = o.address;
    p.line = o.line;
    p.device = device;
    p.timeoutUs = o.timeoutUs;
    p.lostAfterUs = o.lostAfterUs;
    p.echo = o.echo;
    p.sequence = o.sequence;
    p.ramp = o.ramp;
    return p;
}

}  // namespace steptest
