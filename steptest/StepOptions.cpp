#include "StepOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "PollingEngine.h"

namespace steptest {

namespace {

// Plain decimals only, as the help says: an optional sign, digits, an
// optional fraction; no exponent, hexadecimal, inf or nan.
bool ParseNumber(const std::string& text, double* value) {
    std::size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (digits == 0 || i != text.size()) return false;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (errno != 0 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseMillis(const std::string& text, Micros* us, double minMs) {
    double v = 0;
    if (!ParseNumber(text, &v) || v < minMs || v > 3.6e6) return false;
    *us = static_cast<Micros>(std::llround(v * 1000.0));
    return true;
}

std::string Trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

bool ParsePercent(const std::string& text, int* tenths) {
    const std::string t = Trim(text);
    double v = 0;
    if (!ParseNumber(t, &v) || std::fabs(v) > 1000.0) return false;
    const double scaled = v * 10.0;
    const long r = std::lround(scaled);
    if (std::fabs(scaled - static_cast<double>(r)) > 1e-6) return false;
    *tenths = static_cast<int>(r);
    return true;
}

bool ParseSteps(const std::string& text, std::vector<int>* steps, std::string* error) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int v = 0;
        if (!ParsePercent(item, &v)) {
            *error = "step '" + Trim(item) + "' is not a percentage with at most one decimal";
            return false;
        }
        if (v == 0 || std::abs(v) > 1000) {
            *error = "step '" + Trim(item) + "' must be non-zero and at most 100 %";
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

std::string UsageText() {
    return
        "usage: positioner-steptest [--port N | --device PATH] [options]\n"
        "Step-response test of a valve positioner over Modbus RTU: dead time, T63,\n"
        "T86, T98, overshoot, travel gain, settling time and dead band, sampled with\n"
        "status reads back to back at the speed of the line.\n"
        "\n"
        "Line:\n"
        "  --port N              port 1..8 as the console names them: the first of\n"
        "                        /dev/ttyUSB{N-1}, /dev/ttyACM{N-1}, /dev/ttyS{N-1} (default 1)\n"
        "  --device PATH         the serial device itself\n"
        "  --baud N              2400, 4800, 9600, 14400 or 19200 (default 19200)\n"
        "  --parity P            none, odd or even (default none)\n"
        "  --stopbits N          1 or 2 (default 1)\n"
        "  --address N           station, decimal or hex ($1A, 0x1A, x1A; low 8 bits\n"
        "                        taken; default 1). 0 works too: this positioner\n"
        "                        answers a broadcast with its own address\n"
        "  --timeout MS          response timeout (default: the answer's line time + 100)\n"
        "  --lost-after MS       no good answer for this long: the line has failed\n"
        "                        (default 3000)\n"
        "Test:\n"
        "  --start PCT           start position (default 50.0)\n"
        "  --steps LIST          setpoint steps in % (default +1,-1,+2,-2,+5,-5,+10,-10)\n"
        "  --band PCT            settled: the position stays within this spread ...\n"
        "                        (default 0.2; also the settling-time band)\n"
        "  --settle MS           ... for this long (default 1000)\n"
        "  --max-hold MS         longest hold of a step (default 10000)\n"
        "  --resend MS           write the setpoint again this often while holding, for\n"
        "                        a positioner's communication watchdog (default 2000)\n"
        "  --dead-band-test      after the steps, reverse and raise the setpoint in\n"
        "                        0.1 % increments until the valve moves\n"
        "  --dead-band-max PCT   give up beyond this change (default 2.0)\n"
        "  --dead-band-dwell MS  hold of each increment (default 1000)\n"
        "  --stay                leave the valve where the test ends (default: back to\n"
        "                        the position it had before the test)\n"
        "Output:\n"
        "  --out DIR             write samples.csv, summary.json and response.png to DIR\n"
        "  --limits FILE         pass/fail limits, lines of\n"
        "                          <step % | *>  <dead_time|t63|t86|t98|settling> <max ms>\n"
        "                          <step % | *>  overshoot <max %>\n"
        "                          dead_band <max %>\n"
        "  --help                this text\n"
        "\n"
        "Exit status: 0 done (and every limit passed), 1 a limit failed, 2 bad usage,\n"
        "3 the line failed (no answers, or the device went away), 130 interrupted.\n"
        "Ctrl+C ends the test early; the valve is sent back and the files written.\n"
        "\n"
        "Example:\n"
        "  positioner-steptest --port 1 --address 1 --steps +1,-1,+5,-5 --out run1\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions r;
    Options& o = r.options;
    auto fail = [&r](const std::string& msg) {
        r.ok = false;
        r.error = msg;
        return r;
    };
    static const char* const kValued[] = {"--port", "--device", "--baud", "--parity", "--stopbits", "--address",
                                          "--timeout", "--lost-after", "--start", "--steps", "--band", "--settle",
                                          "--max-hold", "--resend", "--dead-band-max", "--dead-band-dwell",
                                          "--out", "--limits"};
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const auto eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            r.ok = true;
            return r;
        }
        if (name == "--dead-band-test" || name == "--stay") {
            if (hasValue) return fail(name + " takes no value");
            if (name == "--stay") o.sequence.stay = true; else o.sequence.deadBandTest = true;
            continue;
        }
        bool valued = false;
        for (const char* v : kValued) valued = valued || name == v;
        if (!valued) return fail("unknown option '" + args[i] + "' (try --help)");
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail(name + " needs a value");
            value = args[++i];
        }
        const std::string bad = "bad value '" + value + "' for " + name;
        if (name == "--port") {
            std::int32_t n = 0;
            if (!rtu::TryParseInt32(value, n) || n < 1 || n > 8) return fail(bad + " (1..8)");
            o.port = n;
            portGiven = true;
        } else if (name == "--device") {
            if (value.empty()) return fail(bad);
            o.device = value;
        } else if (name == "--baud") {
            std::int32_t n = 0;
            if (!rtu::TryParseInt32(value, n) || (n != 2400 && n != 4800 && n != 9600 && n != 14400 && n != 19200))
                return fail(bad + " (2400, 4800, 9600, 14400 or 19200)");
            o.line.baud = n;
        } else if (name == "--parity") {
            if (value == "none") o.line.parity = serial::Parity::None;
            else if (value == "odd") o.line.parity = serial::Parity::Odd;
            else if (value == "even") o.line.parity = serial::Parity::Even;
            else return fail(bad + " (none, odd or even)");
        } else if (name == "--stopbits") {
            if (value != "1" && value != "2") return fail(bad + " (1 or 2)");
            o.line.stopBits = value == "1" ? 1 : 2;
        } else if (name == "--address") {
            std::int32_t n = 0;
            if (!rtu::TryParseInt32(value, n)) return fail(bad + " (decimal, $1A, 0x1A or x1A)");
            o.address = static_cast<std::uint8_t>(n & 0xFF);
        } else if (name == "--timeout") {
            if (!ParseMillis(value, &o.timeoutUs, 1)) return fail(bad + " (milliseconds, at least 1)");
        } else if (name == "--lost-after") {
            if (!ParseMillis(value, &o.lostAfterUs, 100)) return fail(bad + " (milliseconds, at least 100)");
        } else if (name == "--start") {
            int t = 0;
            if (!ParsePercent(value, &t) || t < 0 || t > 1000) return fail(bad + " (0.0 to 100.0)");
            o.sequence.startSetpoint = t;
        } else if (name == "--steps") {
            std::string why;
            if (!ParseSteps(value, &o.sequence.steps, &why)) return fail(why);
        } else if (name == "--band" || name == "--dead-band-max") {
            int t = 0;
            if (!ParsePercent(value, &t) || t < 1 || t > 100) return fail(bad + " (0.1 to 10.0)");
            if (name == "--band") o.sequence.bandPct = t / 10.0; else o.sequence.deadBandMax = t;
        } else if (name == "--settle") {
            if (!ParseMillis(value, &o.sequence.settleUs, 10)) return fail(bad + " (milliseconds, at least 10)");
        } else if (name == "--max-hold") {
            if (!ParseMillis(value, &o.sequence.maxHoldUs, 10)) return fail(bad + " (milliseconds, at least 10)");
        } else if (name == "--resend") {
            if (!ParseMillis(value, &o.sequence.resendUs, 10)) return fail(bad + " (milliseconds, at least 10)");
        } else if (name == "--dead-band-dwell") {
            if (!ParseMillis(value, &o.sequence.deadBandDwellUs, 10))
                return fail(bad + " (milliseconds, at least 10)");
        } else if (name == "--out") {
            if (value.empty()) return fail(bad);
            o.outDir = value;
        } else if (name == "--limits") {
            if (value.empty()) return fail(bad);
            o.limitsFile = value;
        }
    }
    if (portGiven && !o.device.empty()) return fail("give --port or --device, not both");
    if (o.sequence.maxHoldUs < o.sequence.settleUs) return fail("--max-hold must be at least --settle");
    r.ok = true;
    return r;
}

const char* FigureName(Figure f) {
    switch (f) {
    case Figure::DeadTime: return "dead_time";
    case Figure::T63: return "t63";
    case Figure::T86: return "t86";
    case Figure::T98: return "t98";
    case Figure::Overshoot: return "overshoot";
    case Figure::Settling: return "settling";
    case Figure::DeadBand: return "dead_band";
    }
    return "?";
}

bool ParseLimits(const std::string& text, std::vector<Limit>* limits, std::string* error) {
    static const std::map<std::string, Figure> kFigures = {
        {"dead_time", Figure::DeadTime}, {"t63", Figure::T63}, {"t86", Figure::T86},
        {"t98", Figure::T98}, {"overshoot", Figure::Overshoot}, {"settling", Figure::Settling}};
    std::vector<Limit> out;
    std::stringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const auto hash = raw.find('#');
        std::stringstream words(hash == std::string::npos ? raw : raw.substr(0, hash));
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        Limit l;
        l.line = lineNo;
        if (w[0] == "dead_band") {
            int t = 0;
            if (w.size() != 2 || !ParsePercent(w[1], &t) || t < 0) {
                *error = where + "want 'dead_band <max %>'";
                return false;
            }
            l.figure = Figure::DeadBand;
            l.max = t / 10.0;
            out.push_back(l);
            continue;
        }
        if (w.size() != 3) {
            *error = where + "want '<step % | *> <figure> <max>'";
            return false;
        }
        if (w[0] != "*") {
            int t = 0;
            if (!ParsePercent(w[0], &t) || t == 0) {
                *error = where + "'" + w[0] + "' is not a step size in % (or *)";
                return false;
            }
            l.stepSize = std::abs(t);
        }
        const auto f = kFigures.find(w[1]);
        if (f == kFigures.end()) {
            *error = where + "unknown figure '" + w[1] + "' (dead_time, t63, t86, t98, overshoot, settling)";
            return false;
        }
        l.figure = f->second;
        if (!ParseNumber(w[2], &l.max) || l.max < 0) {
            *error = where + "'" + w[2] + "' is not a maximum";
            return false;
        }
        out.push_back(l);
    }
    if (out.empty()) {
        *error = "no limits in the file";
        return false;
    }
    *limits = out;
    return true;
}

std::vector<std::string> CheckLimits(const std::vector<Limit>& limits, const std::vector<StepRecord>& steps,
                                     const std::vector<StepFigures>& figures, const DeadBandResult& deadBand) {
    std::vector<std::string> failed;
    char text[160];
    for (const Limit& l : limits) {
        if (l.figure == Figure::DeadBand) {
            if (!deadBand.tested || !deadBand.found) {
                std::snprintf(text, sizeof text, "dead band: not measured (limit %.1f %%)", l.max);
                failed.push_back(text);
            } else if (deadBand.deadBand / 10.0 > l.max + 1e-9) {
                std::snprintf(text, sizeof text, "dead band: %.1f %% > %.1f %%", deadBand.deadBand / 10.0, l.max);
                failed.push_back(text);
            }
            continue;
        }
        bool matched = false;
        for (std::size_t i = 0; i < steps.size() && i < figures.size(); ++i) {
            const StepWindow& w = steps[i].window;
            const int size = std::abs(w.toSetpoint - w.fromSetpoint);
            if (l.stepSize != 0 && size != l.stepSize) continue;
            matched = true;
            const StepFigures& f = figures[i];
            double v = 0;
            switch (l.figure) {
            case Figure::DeadTime: v = f.deadTimeMs; break;
            case Figure::T63: v = f.t63Ms; break;
            case Figure::T86: v = f.t86Ms; break;
            case Figure::T98: v = f.t98Ms; break;
            case Figure::Overshoot: v = f.overshootPct; break;
            case Figure::Settling: v = f.settlingMs; break;
            case Figure::DeadBand: break;
            }
            const char* unit = l.figure == Figure::Overshoot ? "%" : "ms";
            if (std::isnan(v)) {
                std::snprintf(text, sizeof text, "step %zu (%+.1f %%): %s not measured (limit %g %s)", i + 1,
                              (w.toSetpoint - w.fromSetpoint) / 10.0, FigureName(l.figure), l.max, unit);
                failed.push_back(text);
            } else if (v > l.max) {
                std::snprintf(text, sizeof text, "step %zu (%+.1f %%): %s %.1f %s > %g %s", i + 1,
                              (w.toSetpoint - w.fromSetpoint) / 10.0, FigureName(l.figure), v, unit, l.max, unit);
                failed.push_back(text);
            }
        }
        if (!matched) {
            std::snprintf(text, sizeof text, "limits line %d: no step of %.1f %% was made", l.line, l.stepSize / 10.0);
            failed.push_back(text);
        }
    }
    return failed;
}

}  // namespace steptest
