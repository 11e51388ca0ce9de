// positioner-steptest as a program, against positioner-sim with known
// dynamics over a pseudo-terminal: the measured figures against the model's,
// faults on the line, a lost line, Ctrl+C while the line floods, usage.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PtyPair.h"
#include "TempFiles.h"

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// The data folder a test's programs are given (XDG_DATA_HOME): a test's
// own, so that nothing lands in the user's runs folder.
std::string& TestDataHome() {
    static std::string path;
    return path;
}

pid_t Spawn(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd,
            const std::string& dataHome = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!dataHome.empty()) setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        dup2(stdinFd, 0);
        dup2(stdoutFd, 1);
        dup2(stderrFd, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// positioner-sim on a new pty.
struct Simulator {
    pid_t pid = -1;
    int in = -1;  // its standard input, kept open
    std::string pty;

    explicit Simulator(const std::vector<std::string>& extra) {
        int out[2], inp[2];
        if (pipe(out) != 0 || pipe(inp) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{POSITIONER_SIM, "--pty"};
        args.insert(args.end(), extra.begin(), extra.end());
        const int devnull = open("/dev/null", O_WRONLY);
        pid = Spawn(args, inp[0], out[1], devnull);
        close(devnull);
        close(out[1]);
        close(inp[0]);
        in = inp[1];
        fcntl(in, F_SETFD, FD_CLOEXEC);
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char c;
        while (Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(out[0], &c, 1) != 1) break;
            if (c == '\n') break;
            line += c;
        }
        close(out[0]);
        if (line.rfind("pty ", 0) != 0) throw std::runtime_error("the simulator did not start: " + line);
        pty = line.substr(4);
    }
    void Kill(int sig) {
        if (pid > 0) {
            kill(pid, sig);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Simulator() {
        Kill(SIGTERM);
        if (in >= 0) close(in);
    }
};

struct Result {
    int status = -1;  // exit status, or -1 when it had to be killed
    std::string out, err;
    double seconds = 0;
};

struct Steptest {
    pid_t pid = -1;
    std::string outPath, errPath;
    Clock::time_point started;

    Steptest(const TempDir& dir, const std::vector<std::string>& extra) {
        outPath = dir.path + "/stdout";
        errPath = dir.path + "/stderr";
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open("/dev/null", O_RDONLY);
        std::vector<std::string> args{POSITIONER_STEPTEST};
        args.insert(args.end(), extra.begin(), extra.end());
        started = Clock::now();
        pid = Spawn(args, n, o, e, TestDataHome().empty() ? dir.path + "/data" : TestDataHome());
        close(o);
        close(e);
        close(n);
    }
    Result Wait(int timeoutS = 90) {
        Result r;
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutS);
        int st = 0;
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                st = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = ReadWholeFile(outPath);
        r.err = ReadWholeFile(errPath);
        pid = -1;
        return r;
    }
    ~Steptest() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

Result RunSteptest(const TempDir& dir, const std::vector<std::string>& args) { return Steptest(dir, args).Wait(); }

// "key": number after position `from` in the summary; NAN when absent or null.
double Number(const std::string& json, const std::string& key, std::size_t from = 0) {
    const auto at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return NAN;
    const char* p = json.c_str() + at + key.size() + 4;
    if (std::strncmp(p, "null", 4) == 0) return NAN;
    return std::strtod(p, nullptr);
}

struct StepFigures {
    double dead, t63, t86, overshoot;
    std::vector<std::string> flagged;  // times found next to a gap in the samples
    bool Flagged(const std::string& name) const {
        return std::find(flagged.begin(), flagged.end(), name) != flagged.end();
    }
};

std::vector<StepFigures> Steps(const std::string& json) {
    std::vector<StepFigures> steps;
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.contains("steps")) return steps;
    auto figure = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; };
    for (const auto& s : j["steps"]) {
        StepFigures f{figure(s["dead_time_ms"]), figure(s["t63_ms"]), figure(s["t86_ms"]), figure(s["overshoot_pct"]), {}};
        if (s.contains("flagged"))
            for (const auto& name : s["flagged"]) f.flagged.push_back(name.get<std::string>());
        steps.push_back(f);
    }
    return steps;
}

// One status exchange's worth of time, as the run measured it.
double SamplePeriodMs(const std::string& json) { return 1000.0 / Number(json, "samples_per_s"); }

// Dead time and lag of the simulated valve used below.
constexpr double kDeadMs = 60;
constexpr double kTauMs = 80;
const std::vector<std::string> kLag{"--rate", "0", "--dead-time", "60", "--time-constant", "80", "--position", "400"};

std::vector<std::string> Args(const std::string& device, const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> a{"--device", device, "--steps", "+5,-5", "--settle", "600", "--out", out};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

void ExpectModelFigures(const std::string& json) {
    const double period = SamplePeriodMs(json);
    ASSERT_GT(period, 0);
    const auto steps = Steps(json);
    ASSERT_EQ(steps.size(), 2u) << json;
    for (const auto& s : steps) {
        EXPECT_NEAR(s.dead, kDeadMs, period + 10) << json;
        EXPECT_NEAR(s.t63, kDeadMs + kTauMs, period + 10) << json;
        EXPECT_NEAR(s.t86, kDeadMs + 2 * kTauMs, period + 10) << json;
        EXPECT_LT(s.overshoot, 1.5);
    }
}

}  // namespace

TEST(SteptestProgram, FirstOrderValveGivesTheModelsFiguresAndTheFiles) {
    Simulator sim(kLag);
    TempDir dir("steptest");
    const std::string out = dir.path + "/run";
    std::ofstream(dir.path + "/limits") << "# generous limits that a healthy valve meets\n5 t86 1000\n* overshoot 5\n";
    const Result r = RunSteptest(dir, Args(sim.pty, out, {"--limits", dir.path + "/limits"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string json = ReadWholeFile(out + "/summary.json");
    ExpectModelFigures(json);
    EXPECT_NE(json.find("\"outcome\": \"completed\""), std::string::npos);
    EXPECT_NE(json.find("\"returned\": true"), std::string::npos);
    EXPECT_NEAR(Number(json, "original_position_pct"), 40.0, 0.05);
    EXPECT_NE(json.find("\"passed\": true"), std::string::npos);
    EXPECT_EQ(Number(json, "timeouts"), 0);
    EXPECT_NE(r.out.find("limits: PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("step 1/2 50.0 -> 55.0 %"), std::string::npos) << r.out;

    // Every sample is in the CSV, with the setpoint once written.
    const std::string csv = ReadWholeFile(out + "/samples.csv");
    EXPECT_EQ(csv.rfind("time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n", 0), 0u);
    const long rows = std::count(csv.begin(), csv.end(), '\n') - 1;
    EXPECT_EQ(rows, static_cast<long>(Number(json, "samples", json.find("\"line\""))));
    EXPECT_NE(csv.find(",550,"), std::string::npos);
    const std::string png = ReadWholeFile(out + "/response.png");
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(SteptestProgram, OvershootAndDeadBandOfTheModel) {
    {
        SCOPED_TRACE("overshoot 20 %");
        Simulator sim({"--rate", "0", "--overshoot", "20", "--time-constant", "60", "--position", "500"});
        TempDir dir("steptest");
        const Result r = RunSteptest(dir, Args(sim.pty, dir.path + "/run", {"--settle", "1000", "--band", "0.1"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto steps = Steps(ReadWholeFile(dir.path + "/run/summary.json"));
        ASSERT_EQ(steps.size(), 2u);
        for (const auto& s : steps) EXPECT_NEAR(s.overshoot, 20.0, 1.5);
    }
    {
        SCOPED_TRACE("dead band 0.5 %, station 0");
        Simulator sim({"--rate", "0", "--dead-band", "0.5", "--position", "500"});
        TempDir dir("steptest");
        // A limit the valve misses: the run says which, and ends with 1.
        std::ofstream(dir.path + "/limits") << "dead_band 0.3\n";
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--address", "0", "--steps", "+2,-2", "--settle", "300",
                                           "--dead-band-test", "--dead-band-dwell", "300", "--out",
                                           dir.path + "/run", "--limits", dir.path + "/limits"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("limits: FAIL dead band"), std::string::npos) << r.out;
        const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
        EXPECT_NEAR(Number(json, "dead_band_pct"), 0.5, 0.1 + 1e-9) << json;
    }
}

// A first-order valve in real time: every step's figures against the exact
// ones (Td + tau ln(1/(1 - f))) within one sample period + 2 % + the time the
// valve needs to move half a 0.1 % count at that level (the program's clock
// and the simulator's are not one: its samples are timed as they arrive).
// A time next to a gap is not held to the model, and not a pass either: at
// least `atLeastChecked` of the run's times are checked (half of them; all
// are on an idle machine).
void ExpectFirstOrderRun(double tdMs, double tauMs, const std::vector<std::string>& steps,
                         std::size_t atLeastChecked) {
    char td[32], tau[32];
    std::snprintf(td, sizeof td, "%g", tdMs);
    std::snprintf(tau, sizeof tau, "%g", tauMs);
    Simulator sim({"--rate", "0", "--dead-time", td, "--time-constant", tau, "--position", "500"});
    TempDir dir("steptest");
    std::string list;
    for (const auto& s : steps) list += (list.empty() ? "" : ",") + s;
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", list, "--out", dir.path + "/run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
    const double period = SamplePeriodMs(json);
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json;
    std::size_t n = 0, checked = 0, figures = 0;
    auto number = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; };
    for (const auto& s : j["steps"]) {
        ++n;
        const double change = std::fabs(number(s["step_pct"])) * 10;  // counts of 0.1 %
        SCOPED_TRACE(testing::Message() << "step " << n << ", " << change / 10 << " %");
        // A time next to a gap (a loaded machine can hold the program up
        // for a few sample periods) says so and is not held to the model.
        auto flagged = [&](const char* name) {
            for (const auto& f : s["flagged"])
                if (f == name) return true;
            return false;
        };
        // Half a count at level f: the first-order slope there is change (1 - f) / tau.
        auto q = [&](double f) { return 0.5 * tauMs / (change * (1 - f)); };
        auto level = [&](double f) { return tdMs + tauMs * std::log(1 / (1 - f)); };
        figures += change >= 20 ? 4 : 3;
        if (!flagged("dead_time")) {
            ++checked;
            EXPECT_NEAR(number(s["dead_time_ms"]), tdMs, period + 0.02 * tdMs + tauMs * std::log(change / (change - 0.5)));
        }
        if (!flagged("t63")) {
            ++checked;
            EXPECT_NEAR(number(s["t63_ms"]), level(0.63), period + 0.02 * level(0.63) + q(0.63));
        }
        if (!flagged("t86")) {
            ++checked;
            EXPECT_NEAR(number(s["t86_ms"]), level(0.86), period + 0.02 * level(0.86) + q(0.86));
        }
        if (change >= 20 && !flagged("t98")) {
            ++checked;
            EXPECT_NEAR(number(s["t98_ms"]), level(0.98), period + 0.02 * level(0.98) + q(0.98));
        }
        EXPECT_NEAR(number(s["travel_gain"]), 1.0, 0.01 + 1 / change);
        EXPECT_NEAR(number(s["overshoot_pct"]), 0.0, 0.5 + 50 / change);
    }
    EXPECT_EQ(n, steps.size()) << json;
    // A flagged figure is not a pass: the run checks at least this many.
    std::printf("first order Td %g ms tau %g ms: %zu of %zu times checked (the rest next to a gap)\n", tdMs, tauMs,
                checked, figures);
    EXPECT_GE(checked, atLeastChecked) << "of " << figures << "\n" << json;
}

TEST(SteptestProgram, SlowValveGivesTheModelsFigures) {
    // tau 2 s, dead time 0.5 s, 1 % steps: a valve that creeps by less than
    // a count per second long before its end.
    ExpectFirstOrderRun(500, 2000, {"+1", "-1"}, 3);
}

TEST(SteptestProgram, FastValveOfTheReadmeGivesTheModelsFigures) {
    ExpectFirstOrderRun(50, 100, {"+1", "-1", "+2", "-2", "+5", "-5", "+10", "-10"}, 15);
}

TEST(SteptestProgram, OperatingPointsGroupTheStepsAndCompareUpAndDown) {
    Simulator sim(kLag);
    TempDir dir("steptest");
    auto args = Args(sim.pty, dir.path + "/run", {"--at", "30,70"});
    const Result r = RunSteptest(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json j = nlohmann::json::parse(ReadWholeFile(dir.path + "/run/summary.json"), nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    ASSERT_EQ(j["steps"].size(), 4u) << j.dump(1);
    const double points[] = {30, 30, 70, 70}, from[] = {30, 35, 70, 75};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(j["steps"][i]["point_pct"].get<double>(), points[i]);
        EXPECT_DOUBLE_EQ(j["steps"][i]["from_pct"].get<double>(), from[i]);
    }
    ASSERT_EQ(j["groups"].size(), 4u);
    ASSERT_EQ(j["asymmetry"].size(), 2u);
    const double period = SamplePeriodMs(ReadWholeFile(dir.path + "/run/summary.json"));
    for (const auto& a : j["asymmetry"]) {
        // The model is the same both ways: up and down agree within the sampling.
        EXPECT_NEAR(a["dead_time_up_minus_down_ms"].get<double>(), 0, period + 10) << a;
        EXPECT_NEAR(a["t86_up_minus_down_ms"].get<double>(), 0, period + 10) << a;
    }
    EXPECT_NE(r.out.find("at  70.0 % up - down: dead"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("moving to the operating point 70.0 %"), std::string::npos) << r.out;
}

// Of the 12 times on the lossy line below, at least this many are not next
// to a gap (a lost answer flags one or two of a step's times).
constexpr int kLossyLineChecked = 4;

TEST(SteptestProgram, DroppedAndCorruptedAnswersAreCountedAndBarelyMoveTheFigures) {
    // The same valve on a clean line and with 10 % of the answers dropped and
    // 10 % corrupted; four steps each, so that the sampling phase averages out.
    auto run = [](const std::vector<std::string>& faults) {
        auto simArgs = kLag;
        simArgs.insert(simArgs.end(), faults.begin(), faults.end());
        Simulator sim(simArgs);
        TempDir dir("steptest");
        auto args = Args(sim.pty, dir.path + "/run", {"--timeout", "25"});
        args[3] = "+5,-5,+5,-5";
        const Result r = RunSteptest(dir, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return ReadWholeFile(dir.path + "/run/summary.json");
    };
    const std::string clean = run({});
    const std::string faulty = run({"--drop", "0.1", "--corrupt", "0.1", "--seed", "7"});
    EXPECT_GT(Number(faulty, "timeouts"), 0) << faulty;
    EXPECT_GT(Number(faulty, "crc_failures"), 0) << faulty;

    const auto a = Steps(clean), b = Steps(faulty);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    // A figure next to a lost answer (a response timeout: several sample
    // periods without a sample) is flagged; every other one is as good as
    // on the clean line.
    const double period = SamplePeriodMs(faulty);
    int measured = 0, flaggedTimes = 0;
    for (const auto& s : b) {
        const std::pair<const char*, std::pair<double, double>> figures[] = {
            {"dead_time", {s.dead, kDeadMs}}, {"t63", {s.t63, kDeadMs + kTauMs}}, {"t86", {s.t86, kDeadMs + 2 * kTauMs}}};
        for (const auto& [name, got] : figures) {
            if (s.Flagged(name)) {
                ++flaggedTimes;
                continue;
            }
            ++measured;
            EXPECT_NEAR(got.first, got.second, period + 10) << name << "\n" << faulty;
        }
    }
    // Flagged means a gap of more than three sample periods next to it.
    const nlohmann::json j = nlohmann::json::parse(faulty, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    for (const auto& s : j["steps"])
        for (const auto& name : s["flagged"])
            EXPECT_GT(s["gap_ms"][name.get<std::string>()].get<double>(), 3 * s["sample_period_ms"].get<double>()) << s;
    std::printf("lossy line: %d of 12 times not next to a gap\n", measured);
    // Every one of the 12 is either checked or flagged, and a flagged one is
    // not a pass: enough of them are held to the model.
    EXPECT_EQ(measured + flaggedTimes, 12);
    EXPECT_GE(measured, kLossyLineChecked) << faulty;
}

TEST(SteptestProgram, LostLineEndsWithExitThreeAndKeepsTheFiles) {
    Simulator sim({"--rate", "2", "--position", "400"});  // slow: the first step is still running
    TempDir dir("steptest");
    Steptest run(dir, Args(sim.pty, dir.path + "/run", {}));
    // Wait until samples are being written, then take the far end away.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadWholeFile(dir.path + "/run/samples.csv").size() < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.Kill(SIGKILL);
    const Result r = run.Wait(30);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("the line failed"), std::string::npos) << r.err;
    const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
    EXPECT_NE(json.find("\"outcome\": \"line_failed\""), std::string::npos) << json;
    EXPECT_GT(Number(json, "samples", json.find("\"line\"")), 10);
    EXPECT_GT(ReadWholeFile(dir.path + "/run/samples.csv").size(), 2000u);
}

TEST(SteptestProgram, ASilentLineLeavesTheReturnUnconfirmedAndSaysSo) {
    Simulator sim({"--rate", "2", "--position", "400"});  // slow: still moving to the start
    TempDir dir("steptest");
    Steptest run(dir, Args(sim.pty, dir.path + "/run", {"--lost-after", "1000"}));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadWholeFile(dir.path + "/run/samples.csv").size() < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(sim.pid, SIGSTOP);  // the station falls silent; the line stays
    const Result r = run.Wait(30);
    kill(sim.pid, SIGCONT);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("return to 40.0 % not confirmed: the valve may still be at"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("returned to"), std::string::npos) << r.out;
    const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
    EXPECT_NE(json.find("\"returned\": false"), std::string::npos) << json;
    // The return was written more than once before the program gave up.
    EXPECT_GE(Number(json, "setpoint_requests"), 3) << json;
}

TEST(SteptestProgram, CtrlCInTheMiddleSendsTheValveBack) {
    Simulator sim({"--rate", "2", "--position", "400"});  // slow: still moving to the start
    TempDir dir("steptest");
    Steptest run(dir, Args(sim.pty, dir.path + "/run", {}));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadWholeFile(dir.path + "/run/samples.csv").size() < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(run.pid, SIGINT);
    const Result r = run.Wait(10);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
    EXPECT_NE(json.find("\"outcome\": \"interrupted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"returned\": true"), std::string::npos) << json;
    EXPECT_NE(r.out.find("returned to 40.0 %: confirmed by the station"), std::string::npos) << r.out;
    EXPECT_NEAR(Number(json, "original_position_pct"), 40.0, 0.05);
}

// --find on a silent line stopped by SIGINT or SIGTERM in either phase: it
// ends at once (the request on the line goes out whole, its answer is not
// awaited) and says what it had tried.
TEST(SteptestProgram, FindStopsOnASignalInEitherPhase) {
    struct Case {
        int signo;
        const char* phase;  // the line that says the phase has begun
        const char* said;
    };
    const Case cases[] = {
        {SIGINT, "trying 30 line formats", "interrupted before a positioner answered: tried"},
        {SIGTERM, "trying 30 line formats", "terminated before a positioner answered: tried"},
        {SIGINT, "trying stations 1-247 at", "at 19200 8E1"},
        {SIGTERM, "trying stations 1-247 at", "at 19200 8E1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " in \"" + c.phase + "\"");
        PtyPair pty;  // nobody answers on the far end
        TempDir dir("steptest");
        Steptest run(dir, {"--device", pty.slavePath, "--find", "--timeout", "5"});
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && ReadWholeFile(run.outPath).find(c.phase) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(ReadWholeFile(run.outPath).find(c.phase), std::string::npos);
        const auto signalled = Clock::now();
        kill(run.pid, c.signo);
        // Before this, a silent line held it for 20 s and more: the time is
        // printed (a loaded machine may be slow), what it says is checked.
        const Result r = run.Wait();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
        std::printf("--find stopped by %s %.0f ms after the signal\n", strsignal(c.signo), ms);
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("found:"), std::string::npos) << r.out;
    }
}

TEST(SteptestProgram, NoAnswerOrABusyDeviceEndsWithExitThree) {
    PtyPair pty;  // nobody answers on the far end
    TempDir dir("steptest");
    Steptest first(dir, {"--device", pty.slavePath, "--lost-after", "1500", "--out", dir.path + "/first"});
    // It holds the device once it has written its CSV header.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && ReadWholeFile(dir.path + "/first/samples.csv").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TempDir dir2;
    const Result busy = RunSteptest(dir2, {"--device", pty.slavePath});
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;

    const Result r = first.Wait(30);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no answer from station 1"), std::string::npos) << r.err;
}

TEST(SteptestProgram, CtrlCEndsItPromptlyWhileTheLineFloods) {
    PtyPair pty;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> flooded{0};  // bytes the far end took
    std::thread flood([&] {
        std::vector<std::uint8_t> junk(512);
        for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37);
        while (!stop) {
            const ssize_t n = ::write(pty.master, junk.data(), junk.size());
            if (n > 0) flooded += static_cast<std::size_t>(n);
            if (n < 0) {
                pollfd p{pty.master, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
            std::uint8_t sink[4096];
            while (::read(pty.master, sink, sizeof sink) > 0) {
            }
        }
    });
    TempDir dir("steptest");
    Steptest run(dir, {"--device", pty.slavePath, "--out", dir.path + "/run"});
    // Running once it has the device open and has written its CSV header.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && ReadWholeFile(dir.path + "/run/samples.csv").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The flood has reached it once it has read far more than a terminal
    // holds (a few KiB).
    const std::size_t before = flooded;
    while (Clock::now() < deadline + std::chrono::seconds(10) && flooded < before + 256 * 1024)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(flooded, before + 256 * 1024);
    const auto sent = Clock::now();
    kill(run.pid, SIGINT);
    const Result r = run.Wait();
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    stop = true;
    flood.join();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    std::printf("Ctrl+C while the line floods: ended %.0f ms after the signal, %zu KiB of flood read\n", took * 1000,
                flooded / 1024);
    EXPECT_LT(r.out.size(), 100000u);
    EXPECT_NE(ReadWholeFile(dir.path + "/run/summary.json").find("\"outcome\": \"interrupted\""), std::string::npos);
}

TEST(SteptestProgram, UsageAndHelp) {
    TempDir dir("steptest");
    Result r = RunSteptest(dir, {"--steps", "+1,x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("positioner-steptest: option --steps", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("step 'x'"), std::string::npos) << r.err;
    std::ofstream(dir.path + "/bad") << "1 t86\n";
    r = RunSteptest(dir, {"--limits", dir.path + "/bad"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
    r = RunSteptest(dir, {"--device", dir.path + "/no-such-device"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    r = RunSteptest(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("broadcast"), std::string::npos);
    r = RunSteptest(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("positioner-steptest (valve-console) ", 0), 0u) << r.out;
}

TEST(SteptestProgram, RampAsFoundAsLeftAndTheReport) {
    TempDir dir;
    const std::string found = dir.path + "/found", left = dir.path + "/left";
    const auto run = [&dir](const std::vector<std::string>& simArgs, const std::vector<std::string>& more) {
        Simulator sim(simArgs);
        std::vector<std::string> a{"--device", sim.pty, "--steps", "none", "--ramp", "40,44,2", "--settle", "300"};
        a.insert(a.end(), more.begin(), more.end());
        return RunSteptest(dir, a);
    };
    Result r = run({"--dead-band", "1"}, {"--out", found});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("hysteresis + dead band"), std::string::npos) << r.out;
    const std::string before = ReadWholeFile(found + "/summary.json");
    EXPECT_NEAR(Number(before, "hysteresis_dead_band_pct"), 1.0, 0.15) << before;
    EXPECT_NE(before.find("\"returned\": true"), std::string::npos) << before;

    r = run({"--dead-band", "0.2"},
            {"--out", left, "--compare", found, "--report", dir.path + "/left.pdf", "--note", "as left"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string after = ReadWholeFile(left + "/summary.json");
    EXPECT_NEAR(Number(after, "hysteresis_dead_band_pct"), 0.2, 0.15) << after;
    EXPECT_NE(after.find("\"comparison\""), std::string::npos) << after;
    // Each run knows what it is: the summary's schema first, a run id of its own.
    EXPECT_EQ(after.rfind("{\n  \"schema_version\": 2,\n  \"program\": \"positioner-steptest\",", 0), 0u) << after;
    const auto runId = [](const std::string& json) {
        const auto at = json.find("\"run_id\": \"");
        return at == std::string::npos ? std::string() : json.substr(at + 11, 36);
    };
    EXPECT_EQ(runId(before).size(), 36u) << before;
    EXPECT_NE(runId(before), runId(after));
    EXPECT_NE(after.find("\"started_utc\": \""), std::string::npos) << after;
    EXPECT_NE(r.out.find("compared with " + found), std::string::npos) << r.out;
    EXPECT_EQ(ReadWholeFile(dir.path + "/left.pdf").rfind("%PDF", 0), 0u);
    EXPECT_EQ(ReadWholeFile(left + "/report.png").substr(1, 3), "PNG");

    // The earlier folder missing or not a run's: bad usage before the valve moves.
    std::ofstream(dir.path + "/summary.json") << "hello\n";
    ::mkdir((dir.path + "/newer").c_str(), 0755);
    std::ofstream(dir.path + "/newer/summary.json") << "{\"schema_version\": 3, \"steps\": [], \"line\": {}}\n";
    for (const std::string& bad : {dir.path + "/missing", dir.path, dir.path + "/newer"}) {
        r = RunSteptest(dir, {"--device", dir.path + "/no-such-device", "--compare", bad});
        EXPECT_EQ(r.status, 2) << bad << r.err;
        EXPECT_EQ(r.err.rfind("positioner-steptest: --compare: " + bad, 0), 0u) << r.err;
    }
}

// What a command prints.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// What poppler's pdfinfo says of a PDF: its page count (0: not an A4 PDF).
int PdfPages(const std::string& path) {
    const std::string info = Shell("pdfinfo '" + path + "' 2>&1");
    const auto at = info.find("\nPages: ");
    if (info.find(" pts (A4)") == std::string::npos || at == std::string::npos) return 0;
    return std::atoi(info.c_str() + at + 8);
}

// --report: one A4 page for the 8 default steps and a ramp; for 24 steps
// (three operating points) and the ramp the first page shows them by group
// and the second lists every step with its figures. The note is on the
// first page.
TEST(SteptestProgram, TheReportIsOnePageForEightStepsAndListsTwentyFourOnASecond) {
    struct Row {
        const char* name;
        std::vector<std::string> more;
        std::size_t steps;
        int pages;
    };
    const Row rows[] = {{"eight", {}, 8, 1}, {"twenty-four", {"--at", "25,50,75"}, 24, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Simulator sim(kLag);
        TempDir dir("steptest");
        const std::string out = dir.path + "/run", pdf = dir.path + "/report.pdf";
        std::vector<std::string> args{"--device", sim.pty, "--settle", "300", "--ramp", "40,60,5", "--out", out,
                                      "--report", pdf, "--note", "after the stem packing was replaced"};
        args.insert(args.end(), row.more.begin(), row.more.end());
        const Result r = RunSteptest(dir, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const nlohmann::json j = nlohmann::json::parse(ReadWholeFile(out + "/summary.json"), nullptr, false);
        ASSERT_FALSE(j.is_discarded());
        ASSERT_EQ(j["steps"].size(), row.steps);
        ASSERT_EQ(PdfPages(pdf), row.pages);
        const std::string first = Shell("pdftotext -layout -f 1 -l 1 '" + pdf + "' -");
        const std::string all = Shell("pdftotext -layout '" + pdf + "' -");
        const std::string steps = row.pages == 1 ? first : Shell("pdftotext -layout -f 2 '" + pdf + "' -");
        EXPECT_NE(first.find("after the stem packing was replaced"), std::string::npos) << first;
        EXPECT_NE(first.find("page 1 of " + std::to_string(row.pages)), std::string::npos) << first;
        EXPECT_EQ(first.find("by operating point and direction") != std::string::npos, row.pages > 1) << first;
        EXPECT_EQ(all.find("more rows in summary.json"), std::string::npos) << all;
        for (const auto& s : j["steps"])
            for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "settling_ms", "travel_gain"})
                if (s[key].is_number()) {
                    EXPECT_NE(steps.find(s[key].dump()), std::string::npos) << s["index"] << " " << key;
                }
        EXPECT_EQ(ReadWholeFile(out + "/report.png").substr(1, 3), "PNG");
    }
}

// A simulator started at a format and station drawn at random is found in
// one pass. On a pty only speed, stop bits and odd parity can be told apart
// (its driver drops the parity-enable bit): even and none read alike.
TEST(SteptestProgram, FindLocatesASimulatorAtARandomFormatAndAddress) {
    const unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
    std::srand(seed);
    const int bauds[] = {2400, 4800, 9600, 14400, 19200};
    const char* parities[] = {"none", "odd", "even"};
    const int baud = bauds[std::rand() % 5];
    const std::string parity = parities[std::rand() % 3];
    const int stop = 1 + std::rand() % 2;
    const int address = 1 + std::rand() % 247;
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(baud) + " " + parity + " " +
                 std::to_string(stop) + " station " + std::to_string(address));
    Simulator sim({"--baud", std::to_string(baud), "--parity", parity, "--stopbits", std::to_string(stop),
                   "--address", std::to_string(address), "--position", "423"});
    TempDir dir("steptest");
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--find"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    char station[64];
    std::snprintf(station, sizeof station, "station 0x%02X (%d), position 42.3 %%", address, address);
    EXPECT_NE(r.out.find(station), std::string::npos) << r.out;
    const auto at = r.out.find("found: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int gotBaud = 0, gotStop = 0;
    char gotParity = '?';
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "found: %d 8%c%d", &gotBaud, &gotParity, &gotStop), 3) << r.out;
    EXPECT_EQ(gotBaud, baud);
    EXPECT_EQ(gotStop, stop);
    EXPECT_EQ(gotParity == 'O', parity == "odd");
    // ... and says so when it matters.
    const std::string note = "note: a pseudo-terminal cannot tell even parity from none (it keeps no parity bit): "
                             "the station may be at " + std::to_string(baud) + " 8N" + std::to_string(stop) +
                             " as well as " + std::to_string(baud) + " 8E" + std::to_string(stop);
    EXPECT_EQ(r.out.find(note) != std::string::npos, parity != "odd") << r.out;
    EXPECT_NE(r.out.find("use: positioner-steptest --device " + sim.pty + " --baud " + std::to_string(baud)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("--address " + std::to_string(address)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("broadcast sweep of"), std::string::npos) << r.out;
}

// Nobody answers (the simulator drops every answer at its own format, and at
// the others answers garbage, as a device at another format is heard): exit
// 3, what was tried, and where the garbage came from.
TEST(SteptestProgram, FindOnALineWhereNothingAnswersSaysWhatWasTried) {
    Simulator sim({"--drop", "1"});
    TempDir dir("steptest");
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--find", "--timeout", "5"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("no positioner answered: tried 30 line formats"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("then stations 1-247 at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes of garbage (something talks at another speed or parity"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("9600 8E1: "), std::string::npos) << r.err;
}

// A wrong speed: the line carries bytes but no good answer, and says so.
TEST(SteptestProgram, GarbageAtAWrongSpeedIsNamedAsSuch) {
    Simulator sim({"--baud", "9600"});
    TempDir dir("steptest");
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--baud", "19200", "--lost-after", "1000"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("bytes of garbage, 0 good answers"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrong speed or parity? try --find"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no answer from station"), std::string::npos) << r.err;
}

TEST(SteptestProgram, EchoOptionIsChecked) {
    TempDir dir("steptest");
    const Result r = RunSteptest(dir, {"--echo", "sometimes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("expects on, off or auto"), std::string::npos) << r.err;
}

// --find makes no run: --out with it is refused before anything is made.
TEST(SteptestProgram, FindRefusesOutAndMakesNoFiles) {
    TempDir dir("steptest");
    const std::string out = dir.path + "/run";
    const Result r = RunSteptest(dir, {"--device", dir.path + "/no-such-device", "--find", "--out", out});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--find writes no files"), std::string::npos) << r.err;
    struct stat st {};
    EXPECT_NE(::stat(out.c_str(), &st), 0) << out << " was made";
}

// A line that stays silent (the far end takes every byte and says nothing):
// exit 3, what was tried, and no talk of garbage.
TEST(SteptestProgram, FindOnASilentLineSaysWhatWasTried) {
    PtyPair pty;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::uint8_t sink[4096];
        while (!stop) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                while (::read(pty.master, sink, sizeof sink) > 0) {
                }
        }
    });
    TempDir dir("steptest");
    const Result r = RunSteptest(dir, {"--device", pty.slavePath, "--find", "--timeout", "5"});
    stop = true;
    drain.join();
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("no positioner answered: tried 30 line formats"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("then stations 1-247 at 19200 8E1, 9600 8E1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the line stayed silent"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("garbage"), std::string::npos) << r.err;
    // The sweep's time comes as soon as it is over, before the address scan.
    const auto sweep = r.out.find("broadcast sweep of 30 formats");
    const auto scan = r.out.find("trying stations 1-247 at");
    ASSERT_NE(sweep, std::string::npos) << r.out;
    ASSERT_NE(scan, std::string::npos) << r.out;
    EXPECT_LT(sweep, scan) << r.out;
}

// A link, a device or a FIFO planted where the run writes is refused before
// the run, with one line and status 2; what it points to is left alone.
struct Planted {
    const char* name;
    void (*make)(const std::string& target, const std::string& victim);
};

class SteptestPlantedOutput : public ::testing::TestWithParam<std::tuple<const char*, Planted>> {};

TEST_P(SteptestPlantedOutput, IsRefused) {
    const std::string file = std::get<0>(GetParam());
    TempDir dir("steptest");
    const std::string victim = dir.path + "/victim";
    std::ofstream(victim) << "keep";
    const std::string out = dir.path + "/run";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const std::string target = out + "/" + file;
    std::get<1>(GetParam()).make(target, victim);

    const Result r = RunSteptest(dir, {"--device", dir.path + "/no-such-device", "--out", out});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(target + " exists and is not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadWholeFile(victim), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteptestPlantedOutput,
    ::testing::Combine(
        ::testing::Values("samples.csv", "summary.json", "response.png"),
        ::testing::Values(
            Planted{"LinkToFile", [](const std::string& t, const std::string& v) { (void)!::symlink(v.c_str(), t.c_str()); }},
            Planted{"DanglingLink",
                    [](const std::string& t, const std::string& v) { (void)!::symlink((v + ".none").c_str(), t.c_str()); }},
            Planted{"LinkToDevice", [](const std::string& t, const std::string&) { (void)!::symlink("/dev/null", t.c_str()); }},
            Planted{"Fifo", [](const std::string& t, const std::string&) { (void)!::mkfifo(t.c_str(), 0600); }})),
    [](const ::testing::TestParamInfo<SteptestPlantedOutput::ParamType>& i) {
        std::string file = std::get<0>(i.param);
        file.erase(file.find('.'), 1);
        return file + "_" + std::get<1>(i.param).name;
    });

// A 2-wire adapter that hands every request back: recognised, removed and
// named once, with the model's figures as without echo; told to leave the
// echo in, the run hears mostly garbage and fails.
TEST(SteptestProgram, EchoingAdapterOnOffAuto) {
    struct Case {
        const char* echo;
        bool simEchoes;
        int status;
        bool named;
    };
    const Case cases[] = {
        {"auto", true, 0, true},
        {"on", true, 0, true},
        {"auto", false, 0, false},
        {"off", false, 0, false},
        {"off", true, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--echo ") + c.echo + (c.simEchoes ? ", echoing adapter" : ", no echo"));
        std::vector<std::string> simArgs = kLag;
        if (c.simEchoes) simArgs.push_back("--echo");
        Simulator sim(simArgs);
        TempDir dir("steptest");
        const Result r =
            RunSteptest(dir, Args(sim.pty, dir.path + "/run", {"--echo", c.echo, "--lost-after", "1500"}));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string json = ReadWholeFile(dir.path + "/run/summary.json");
        if (c.status == 0) {
            ExpectModelFigures(json);
            EXPECT_EQ(Number(json, "crc_failures"), 0) << json;
        } else {
            // Echo and answer run together: garbage, now and then a stray
            // answer, never a run.
            EXPECT_NE(r.err.find("the line failed"), std::string::npos) << r.err;
            EXPECT_GT(Number(json, "garbage_bytes"), 100) << json;
        }
        const auto notice = r.out.find("adapter echoes requests: echo removed\n");
        EXPECT_EQ(notice != std::string::npos, c.named) << r.out;
        if (c.named) {
            // Once as it is seen, once in the summary with the count.
            EXPECT_EQ(r.out.find("adapter echoes requests: echo removed\n", notice + 1), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("adapter echoes requests: echo removed ("), std::string::npos) << r.out;
            EXPECT_GT(Number(json, "echoes"), 0) << json;
        }
    }
}

// Answers handed over as 8-byte pieces 16 ms apart (an FTDI adapter at its
// default latency timer): fewer samples, the same figures within one sample
// period of the run without pieces.
TEST(SteptestProgram, ChunkedAnswersKeepTheFigures) {
    std::string plain, chunked;
    for (const bool chunks : {false, true}) {
        std::vector<std::string> simArgs = kLag;
        if (chunks) simArgs.insert(simArgs.end(), {"--chunk", "8", "--chunk-gap", "16"});
        Simulator sim(simArgs);
        TempDir dir("steptest");
        const Result r = RunSteptest(dir, Args(sim.pty, dir.path + "/run", {}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        (chunks ? chunked : plain) = ReadWholeFile(dir.path + "/run/summary.json");
    }
    ExpectModelFigures(plain);
    const double period = SamplePeriodMs(chunked);
    EXPECT_GT(period, SamplePeriodMs(plain)) << chunked;
    const auto a = Steps(plain);
    const auto b = Steps(chunked);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_NEAR(b[i].dead, a[i].dead, period) << chunked;
        EXPECT_NEAR(b[i].t63, a[i].t63, period) << chunked;
        EXPECT_NEAR(b[i].t86, a[i].t86, period) << chunked;
    }
}

namespace {

// positioner-history's output for `args`, and its exit status.
std::pair<int, std::string> History(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), POSITIONER_HISTORY);
    const std::string outPath = dir.path + "/history.out";
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = open("/dev/null", O_RDWR);
    const pid_t pid = Spawn(args, n, o, n, TestDataHome().empty() ? dir.path + "/data" : TestDataHome());
    close(o);
    close(n);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadWholeFile(outPath)};
}

// The entries of a folder, without "." and "..".
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// XDG_DATA_HOME pointed into a test's folder while it lives.
struct DataHome {
    std::string before;
    bool had = false;
    explicit DataHome(const std::string& path) {
        if (const char* v = std::getenv("XDG_DATA_HOME")) {
            had = true;
            before = v;
        }
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        TestDataHome() = path;
    }
    ~DataHome() {
        if (had) setenv("XDG_DATA_HOME", before.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        TestDataHome().clear();
    }
};

}  // namespace

// A tagged run is filed in the history as it ends, its files in the runs
// folder when no --out names one; the next run compares with it from there.
TEST(SteptestProgram, TaggedRunIsFiledOnceAndComparedFromTheHistory) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string db = dir.path + "/history.sqlite";
    const std::string runs = dir.path + "/data/valve-console/runs";
    const std::vector<std::string> quick{"--steps", "+2,-2", "--settle", "300", "--db", db, "--tag", "FV-101"};
    auto run = [&dir, &quick](std::vector<std::string> more) {
        Simulator sim(kLag);
        std::vector<std::string> a{"--device", sim.pty};
        a.insert(a.end(), quick.begin(), quick.end());
        a.insert(a.end(), more.begin(), more.end());
        return RunSteptest(dir, a);
    };

    Result r = run({"--label", "as-found", "--operator", "J. O'Brien; shift B"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("saved: run "), std::string::npos) << r.out;
    const std::vector<std::string> folders = Entries(runs);
    ASSERT_EQ(folders.size(), 1u) << runs;
    EXPECT_NE(folders[0].find("_FV-101_"), std::string::npos) << folders[0];
    const std::string folder = runs + "/" + folders[0];
    const std::string json = ReadWholeFile(folder + "/summary.json");
    EXPECT_NE(json.find("\"tag\": \"FV-101\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"label\": \"as_found\""), std::string::npos) << json;
    EXPECT_GT(ReadWholeFile(folder + "/samples.csv").size(), 100u);
    const auto at = json.find("\"run_id\": \"");
    ASSERT_NE(at, std::string::npos);
    const std::string runId = json.substr(at + 11, 36);
    EXPECT_EQ(folders[0].substr(folders[0].size() - 6), runId.substr(0, 6));

    auto listed = [&dir, &db] {
        const auto [status, out] = History(dir, {"--db", db, "--json", "runs", "FV-101"});
        EXPECT_EQ(status, 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    };
    nlohmann::json list = listed();
    ASSERT_TRUE(list.is_array() && list.size() == 1u) << list.dump();
    EXPECT_EQ(list[0]["run_id"], runId);
    EXPECT_EQ(list[0]["label"], "as-found");
    EXPECT_EQ(list[0]["operator"], "J. O'Brien; shift B");
    EXPECT_EQ(list[0]["outcome"], "completed");
    EXPECT_EQ(list[0]["steps"], 2);
    // The same run brought in again from its folder is known, not stored twice.
    const auto [status, out] = History(dir, {"--db", db, "import", folder});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("was stored already"), std::string::npos) << out;
    EXPECT_EQ(listed().size(), 1u);

    // As left, against the as-found run from the history, with its files in --out.
    r = run({"--label", "as-left", "--compare-run", "as-found", "--out", dir.path + "/left"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string left = ReadWholeFile(dir.path + "/left/summary.json");
    EXPECT_NE(left.find("\"comparison\""), std::string::npos) << left;
    EXPECT_NE(left.find("run " + runId), std::string::npos) << left;
    EXPECT_NE(r.out.find("compared with run " + runId), std::string::npos) << r.out;
    EXPECT_EQ(Entries(runs).size(), 1u);
    list = listed();
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["label"].get<std::string>() + list[1]["label"].get<std::string>(),
              list[0]["run_id"] == runId ? "as-foundas-left" : "as-leftas-found");
}

// What --compare-run cannot find, or is given with --compare, is bad usage
// before the line is even opened (a missing device would be exit 3).
TEST(SteptestProgram, CompareRunWithNothingToCompareIsRefusedBeforeTheValveMoves) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string none = dir.path + "/no-such-device";
    const std::string empty = dir.path + "/empty.sqlite";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases{
        {{"--tag", "FV-101", "--compare-run", "last", "--db", empty}, "--compare-run last: no history at " + empty},
        {{"--tag", "FV-101", "--compare-run", "as-found"}, "--compare-run as-found: no history at "},
        {{"--compare-run", "last"}, "--compare-run last needs --tag"},
        {{"--tag", "FV-101", "--compare-run", "last", "--compare", dir.path}, "--compare and --compare-run"},
        {{"--label", "as-left"}, "--label and --operator need --tag"},
        {{"--tag", "FV-101", "--label", "later"}, "as-found, as-left or routine"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a{"--device", none, "--steps", "+2,-2"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        const Result r = RunSteptest(dir, a);
        EXPECT_EQ(r.status, 2) << c.says << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A history that holds other valves has no last run of this one.
    Result r;
    {
        Simulator sim(kLag);
        r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300", "--tag", "FV-200", "--db",
                              empty});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    r = RunSteptest(dir, {"--device", none, "--tag", "FV-101", "--compare-run", "last", "--db", empty});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("positioner-steptest: --compare-run last: ", 0), 0u) << r.err;
    EXPECT_FALSE(Entries(dir.path + "/data/valve-console/runs").empty());
}

// A run cut by a lost line is filed as it ended; a file that is not a
// history is refused before the valve moves; a history that cannot take the
// run as it ends is said with its reason, the files kept.
TEST(SteptestProgram, CutRunIsFiledAndAFailedSaveIsSaid) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string db = dir.path + "/history.sqlite";
    {
        Simulator sim({"--rate", "2", "--position", "400"});  // slow: the first step is still running
        Steptest run(dir, {"--device", sim.pty, "--steps", "+5,-5", "--settle", "300", "--tag", "FV-7", "--db", db});
        const std::string runs = dir.path + "/data/valve-console/runs";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        auto samples = [&runs] {
            const auto e = Entries(runs);
            return e.empty() ? std::size_t(0) : ReadWholeFile(runs + "/" + e[0] + "/samples.csv").size();
        };
        while (Clock::now() < deadline && samples() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim.Kill(SIGKILL);
        const Result r = run.Wait(30);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        const auto [status, out] = History(dir, {"--db", db, "--json", "runs", "FV-7"});
        ASSERT_EQ(status, 0) << out;
        const nlohmann::json list = nlohmann::json::parse(out, nullptr, false);
        ASSERT_TRUE(list.is_array() && list.size() == 1u) << out;
        EXPECT_EQ(list[0]["outcome"], "line_failed");
        EXPECT_EQ(list[0]["label"], "routine");
    }
    {
        // A file that is not a history is found before the valve moves.
        const std::string foreign = dir.path + "/notes.txt";
        std::ofstream(foreign) << "not a history\n";
        Simulator sim(kLag);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300", "--tag", "FV-7",
                                           "--db", foreign, "--out", dir.path + "/refused"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(foreign + " is not a valve history"), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(foreign), "not a history\n");
        EXPECT_TRUE(Entries(dir.path + "/refused").empty());
    }
    {
        // A history that cannot be made when the run ends: said, the files kept.
        const std::string plain = dir.path + "/plain.txt";
        std::ofstream(plain) << "a file, not a folder\n";
        const std::string db = plain + "/history.sqlite";
        Simulator sim(kLag);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300", "--tag", "FV-7",
                                           "--db", db, "--out", dir.path + "/kept"});
        EXPECT_EQ(r.status, 4) << r.out << r.err;  // not filed: a status of its own
        EXPECT_NE(r.err.find("was not saved in the history " + db), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(plain), "a file, not a folder\n");
        EXPECT_NE(ReadWholeFile(dir.path + "/kept/summary.json").find("\"tag\": \"FV-7\""), std::string::npos);
    }
}

// ---- The run's keeper: every run kept, runs left in progress, data safety.

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Field(const std::string& json, const std::string& key) {
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.contains(key) || !j[key].is_string()) return {};
    return j[key].get<std::string>();
}

// <UTC start>_<tag, at most 40 safe characters>_<first 6 hex of the run
// id>: the one shape of a run folder's name, the window's and the command
// line's.
bool IsRunFolderName(const std::string& name, const std::string& tagPart, const std::string& runId) {
    if (name.size() < 17 + 1 + 1 + 6) return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i == 8 ? name[i] != 'T' : !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return name.compare(15, 2, "Z_") == 0 && name.compare(17, tagPart.size() + 1, tagPart + "_") == 0 &&
           name.size() == 17 + tagPart.size() + 1 + 6 && name.substr(name.size() - 6) == runId.substr(0, 6);
}

// Every file of a folder with its bytes (a snapshot to compare).
std::vector<std::pair<std::string, std::string>> FilesOf(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : Entries(dir)) files.emplace_back(name, ReadWholeFile(dir + "/" + name));
    std::sort(files.begin(), files.end());
    return files;
}

// Waits (up to 20 s) until the run's samples.csv holds at least `bytes`.
void WaitForSamples(const std::string& csv, std::size_t bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadWholeFile(csv).size() < bytes)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The only run folder under the runs folder.
std::string OnlyRun(const std::string& runs) {
    const auto e = Entries(runs);
    return e.size() == 1 ? runs + "/" + e[0] : std::string();
}

}  // namespace

// An untagged run without --out is kept in the runs folder, in a folder of
// the one shape, its user's only (0700, files 0600).
TEST(SteptestKeeper, AnUntaggedRunWithoutOutIsKeptInTheRunsFolder) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string runs = dir.path + "/data/valve-console/runs";
    Simulator sim(kLag);
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> folders = Entries(runs);
    ASSERT_EQ(folders.size(), 1u) << runs;
    const std::string folder = runs + "/" + folders[0];
    const std::string json = ReadWholeFile(folder + "/summary.json");
    EXPECT_EQ(Field(json, "outcome"), "completed") << json;
    EXPECT_TRUE(IsRunFolderName(folders[0], "untagged", Field(json, "run_id"))) << folders[0];
    EXPECT_NE(r.out.find("run kept in " + folder + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ModeOf(runs), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const char* name : {"samples.csv", "summary.json", "response.png"}) EXPECT_EQ(ModeOf(folder + "/" + name), 0600u) << name;
    EXPECT_FALSE(Exists(folder + "/in-progress"));
    // A tag of odd characters: the one replacement, at most 40 characters.
    Simulator again(kLag);
    const Result t = RunSteptest(dir, {"--device", again.pty, "--steps", "+2,-2", "--settle", "300", "--tag",
                                       "FV 7/" + std::string(50, 'x'), "--db", dir.path + "/h.sqlite"});
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    for (const std::string& name : Entries(runs)) {
        if (name == folders[0]) continue;
        const std::string j = ReadWholeFile(runs + "/" + name + "/summary.json");
        EXPECT_TRUE(IsRunFolderName(name, "FV-7-" + std::string(35, 'x'), Field(j, "run_id"))) << name;
    }
}

// A run killed with SIGKILL mid-test (its lock with it) is completed as cut
// by the next run, in the runs folder or in its --out folder; the next run
// after that finds nothing to do.
TEST(SteptestKeeper, ARunKilledMidTestIsCompletedAsCutByTheNextRun) {
    for (const bool out : {false, true}) {
        SCOPED_TRACE(out ? "--out" : "runs folder");
        TempDir dir("steptest");
        const DataHome home(dir.path + "/data");
        const std::string runs = dir.path + "/data/valve-console/runs";
        std::string folder;
        {
            Simulator sim({"--rate", "2", "--position", "400"});  // slow: the first step is still running
            std::vector<std::string> a{"--device", sim.pty, "--steps", "+5,-5", "--settle", "300"};
            if (out) a.insert(a.end(), {"--out", dir.path + "/first"});
            Steptest run(dir, a);
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < deadline && (folder = out ? dir.path + "/first" : OnlyRun(runs)).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            WaitForSamples(folder + "/samples.csv", 2000);
            kill(run.pid, SIGKILL);
            run.Wait(10);
        }
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(Field(ReadWholeFile(folder + "/summary.json"), "outcome"), "in_progress");
        EXPECT_TRUE(Exists(folder + "/in-progress"));
        EXPECT_FALSE(Exists(folder + "/response.png"));

        Simulator sim(kLag);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300", "--out",
                                           dir.path + "/second"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("was left in progress: completed as cut from its "), std::string::npos) << r.err;
        const std::string json = ReadWholeFile(folder + "/summary.json");
        EXPECT_EQ(Field(json, "outcome"), "line_failed") << json;
        EXPECT_EQ(Field(json, "failure").rfind("cut: positioner-steptest ended before the run did", 0), 0u) << json;
        EXPECT_GT(Number(json, "samples", json.find("\"line\"")), 10) << json;
        EXPECT_TRUE(Exists(folder + "/response.png"));
        EXPECT_FALSE(Exists(folder + "/in-progress"));
        EXPECT_FALSE(Exists(runs + "/.in-progress"));

        Simulator third(kLag);
        const Result t = RunSteptest(dir, {"--device", third.pty, "--steps", "+2,-2", "--settle", "300", "--out",
                                           dir.path + "/third"});
        ASSERT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_EQ(t.err.find("left in progress"), std::string::npos) << t.err;
    }
}

// Two runs at once on two simulators (two adapters): the one that starts
// while the other runs leaves it alone, and each ends as it ended.
TEST(SteptestKeeper, TwoRunsAtOnceNeitherMarksTheOtherCut) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string runs = dir.path + "/data/valve-console/runs";
    Simulator slow({"--rate", "2", "--position", "400"});
    Steptest first(dir, {"--device", slow.pty, "--steps", "+5,-5", "--settle", "300"});
    std::string folder;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && (folder = OnlyRun(runs)).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(folder.empty());
    WaitForSamples(folder + "/samples.csv", 1000);

    TempDir other("steptest");
    Simulator quick(kLag);
    Steptest second(other, {"--device", quick.pty, "--steps", "+2,-2", "--settle", "300"});
    const Result r = second.Wait();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("left in progress"), std::string::npos) << r.err;
    EXPECT_EQ(Field(ReadWholeFile(folder + "/summary.json"), "outcome"), "in_progress");
    EXPECT_EQ(Entries(runs).size(), 2u);
    // Nor can --force clear a run a program is making.
    const Result forced = RunSteptest(other, {"--device", other.path + "/none", "--out", folder, "--force"});
    EXPECT_EQ(forced.status, 2) << forced.err;
    EXPECT_NE(forced.err.find(folder + " holds a run that another program is making now"), std::string::npos)
        << forced.err;
    EXPECT_EQ(Field(ReadWholeFile(folder + "/summary.json"), "outcome"), "in_progress");

    kill(first.pid, SIGINT);
    const Result f = first.Wait(20);
    EXPECT_EQ(f.status, 130) << f.out << f.err;
    EXPECT_EQ(Field(ReadWholeFile(folder + "/summary.json"), "outcome"), "interrupted");
    EXPECT_FALSE(Exists(folder + "/in-progress"));
}

// A run's data is safe: what a run cannot start with leaves every folder
// as it was; a folder that holds a run is never overwritten (refused, or
// --force clears it first); a run that did not end whole is never the
// comparison.
TEST(SteptestKeeper, ARunsDataIsSafe) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string none = dir.path + "/no-such-device";
    // A completed run, a cut one, one in progress, an interrupted one and
    // one that measured nothing, each in its folder.
    const std::string done = dir.path + "/done";
    {
        Simulator sim(kLag);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2,-2", "--settle", "300", "--ramp",
                                           "45,55,5", "--out", done, "--report", dir.path + "/done.pdf"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(Exists(done + "/report.png"));
    }
    const std::string doneJson = ReadWholeFile(done + "/summary.json");
    auto variant = [&dir, &doneJson](const std::string& name, const std::string& from, const std::string& to) {
        const std::string folder = dir.path + "/" + name;
        ::mkdir(folder.c_str(), 0700);
        std::string json = doneJson;
        const auto at = json.find(from);
        if (at != std::string::npos) json.replace(at, from.size(), to);
        std::ofstream(folder + "/summary.json") << json;
        return folder;
    };
    const std::string cut = variant("cut", "\"outcome\": \"completed\"", "\"outcome\": \"line_failed\"");
    const std::string going = variant("going", "\"outcome\": \"completed\"", "\"outcome\": \"in_progress\"");
    const std::string stopped = variant("stopped", "\"outcome\": \"completed\"", "\"outcome\": \"interrupted\"");
    std::string empty;
    {
        nlohmann::json j = nlohmann::json::parse(doneJson);
        j["steps"] = nlohmann::json::array();
        j.erase("ramp");
        j.erase("groups");
        j.erase("asymmetry");
        empty = dir.path + "/empty";
        ::mkdir(empty.c_str(), 0700);
        std::ofstream(empty + "/summary.json") << j.dump(2);
    }
    const auto doneBefore = FilesOf(done);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard error
    };
    const std::vector<Case> cases{
        {{"--device", none, "--out", done}, 2, done + " holds a run already: give a new --out folder, or --force"},
        {{"--device", none, "--out", done, "--force"}, 3, ""},
        {{"--device", none, "--out", dir.path + "/new"}, 3, ""},
        {{"--device", none, "--out", done, "--force", "--compare", done}, 2, "is the --out folder"},
        {{"--device", none, "--compare", cut}, 2, "--compare " + cut + ": its run ended line_failed"},
        {{"--device", none, "--compare", going}, 2, "--compare " + going + ": its run is still in progress"},
        {{"--device", none, "--compare", stopped}, 2, "--compare " + stopped + ": its run ended interrupted"},
        {{"--device", none, "--compare", empty}, 2, "--compare " + empty + ": its run has no steps"},
        {{"--device", none, "--force"}, 2, "--force clears an --out folder: give --out"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = RunSteptest(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.says.empty()) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(FilesOf(done), doneBefore);
        EXPECT_FALSE(Exists(dir.path + "/new"));
        EXPECT_TRUE(Entries(dir.path + "/data/valve-console/runs").empty());
    }

    // --force clears the run it holds, whole: no report.png of the old run.
    Simulator sim(kLag);
    const Result r = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2", "--settle", "300", "--out", done,
                                       "--force", "--compare", dir.path + "/done-copy-missing"});
    EXPECT_EQ(r.status, 2) << r.err;  // a --compare folder that is missing: nothing cleared
    EXPECT_EQ(FilesOf(done), doneBefore);
    const Result f = RunSteptest(dir, {"--device", sim.pty, "--steps", "+2", "--settle", "300", "--out", done, "--force"});
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_FALSE(Exists(done + "/report.png"));
    EXPECT_EQ(Steps(ReadWholeFile(done + "/summary.json")).size(), 1u);
}

// Outputs that cannot be written (here a file size limit, as a full file
// system would): each named, and the exit status says so.
TEST(SteptestKeeper, AnOutputThatCouldNotBeWrittenIsNamedAndTheStatusSaysSo) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    Simulator sim(kLag);
    const std::string out = dir.path + "/run";
    const std::string script = "ulimit -f 8; exec " + std::string(POSITIONER_STEPTEST) + " --device " + sim.pty +
                               " --steps +2,-2 --settle 300 --out " + out;
    const int devnull = open("/dev/null", O_RDONLY);
    const std::string outPath = dir.path + "/stdout", errPath = dir.path + "/stderr";
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // SIGXFSZ ignored: a write past the limit fails with EFBIG instead.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    const pid_t pid = Spawn({"/bin/sh", "-c", script}, devnull, o, e, dir.path + "/data");
    sigaction(SIGXFSZ, &before, nullptr);
    close(devnull);
    close(o);
    close(e);
    int st = 0;
    waitpid(pid, &st, 0);
    const std::string err = ReadWholeFile(errPath);
    ASSERT_TRUE(WIFEXITED(st)) << err;
    EXPECT_EQ(WEXITSTATUS(st), 5) << err;
    EXPECT_NE(err.find("not written: cannot write " + out + "/response.png"), std::string::npos) << err;
    EXPECT_NE(err.find("not written: cannot write " + out + "/samples.csv"), std::string::npos) << err;
}

// --- the end of travel and the ramp's pace ----------------------------------------

namespace {

nlohmann::json SummaryOf(const std::string& dir) {
    return nlohmann::json::parse(ReadWholeFile(dir + "/summary.json"), nullptr, false);
}

// The as-left valve of a ramp too fast for it at 1 %/s: dead time 150 ms,
// time constant 400 ms, a dead band of 0.2 %.
const std::vector<std::string> kAsLeft{"--rate", "0", "--dead-time", "150", "--time-constant", "400",
                                       "--dead-band", "0.2", "--position", "400"};

}  // namespace

// A step past 0 or 100 % is bad usage before anything is opened or moved,
// named by its number, start and end; asked for, it is made to the end,
// analysed as made and marked in the table and the summary.
TEST(SteptestProgram, AStepPastTheEndOfTravelIsRefusedOrClippedWhenAskedFor) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    Simulator sim({"--position", "900"});
    const std::string refused = dir.path + "/refused", clipped = dir.path + "/clipped";
    struct Case {
        std::vector<std::string> steps;
        std::string named;
    };
    for (const Case& c : std::vector<Case>{
             {{"--start", "95", "--steps", "+10,-10"}, "step 1 of 2 (+10.0 % from 95.0 %) would pass the end of travel at 100.0 % (to 105.0 %)"},
             {{"--start", "5", "--steps", "-2,-5"}, "step 2 of 2 (-5.0 % from 3.0 %) would pass the end of travel at 0.0 % (to -2.0 %)"},
             {{"--at", "50,99", "--sequence", "standard"}, "step 11 of 16 (+2.0 % from 99.0 %) would pass the end of travel at 100.0 % (to 101.0 %)"}}) {
        std::vector<std::string> a{"--device", sim.pty, "--out", refused};
        a.insert(a.end(), c.steps.begin(), c.steps.end());
        const Result r = RunSteptest(dir, a);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("positioner-steptest: " + c.named, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("--clip-at-travel-end"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Entries(refused).empty());  // nothing written, nothing run
    }

    const Result r = RunSteptest(dir, {"--device", sim.pty, "--start", "95", "--steps", "+10,-10", "--settle", "300",
                                       "--clip-at-travel-end", "--out", clipped});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("CLIPPED at the end of travel: +10.0 % asked, +5.0 % made"), std::string::npos) << r.out;
    const nlohmann::json s = SummaryOf(clipped);
    ASSERT_TRUE(s.contains("steps") && s["steps"].size() == 2u) << s.dump();
    const nlohmann::json& first = s["steps"][0];
    EXPECT_EQ(first["from_pct"], 95.0);
    EXPECT_EQ(first["to_pct"], 100.0);
    EXPECT_EQ(first["step_pct"], 5.0);
    EXPECT_EQ(first["clipped"], true);
    EXPECT_EQ(first["requested_step_pct"], 10.0);
    EXPECT_NEAR(first["final_change_pct"].get<double>(), 5.0, 0.1);  // the step made, not the one asked for
    const nlohmann::json& second = s["steps"][1];
    EXPECT_EQ(second["from_pct"], 100.0);
    EXPECT_EQ(second["to_pct"], 90.0);
    EXPECT_EQ(second["clipped"], false);
    EXPECT_EQ(second["requested_step_pct"], -10.0);
}

// Ramped at 1 %/s the as-left valve runs rate x (Td + tau) = 0.55 % behind
// each way: the table and the summary say the ramp was too fast, by how
// much, and the rate the valve follows; --ramp LO,HI,auto runs at that rate
// and the valve follows it.
TEST(SteptestProgram, ARampTooFastForTheValveIsSaidAndAutoFollowsIt) {
    TempDir dir("steptest");
    const DataHome home(dir.path + "/data");
    const std::string fast = dir.path + "/fast", slow = dir.path + "/auto";
    {
        Simulator sim(kAsLeft);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--start", "40", "--steps", "+1,-1", "--settle", "300",
                                           "--ramp", "40,43,1", "--out", fast});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("TOO FAST for the valve"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(the steps' T63)"), std::string::npos) << r.out;
        const nlohmann::json ramp = SummaryOf(fast)["ramp"];
        ASSERT_TRUE(ramp.is_object());
        const double period = SamplePeriodMs(ReadWholeFile(fast + "/summary.json"));
        EXPECT_EQ(ramp["valve_lag_from"], "steps");
        EXPECT_NEAR(ramp["valve_lag_s"].get<double>(), 0.55, (period + 10) / 1000) << ramp.dump();
        EXPECT_NEAR(ramp["lag_each_way_pct"].get<double>(), 0.55, 0.02 + (period + 10) / 1000) << ramp.dump();
        EXPECT_EQ(ramp["too_fast"], true);
        EXPECT_EQ(ramp["rate_auto"], false);
        EXPECT_NEAR(ramp["follow_rate_pct_per_s"].get<double>(), 0.1 / ramp["valve_lag_s"].get<double>(), 0.002);
    }
    {
        Simulator sim(kAsLeft);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--start", "40", "--steps", "+1,-1", "--settle", "300",
                                           "--ramp", "40,41,auto", "--out", slow});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("(auto: from the steps' lag)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the valve follows the ramp"), std::string::npos) << r.out;
        const nlohmann::json ramp = SummaryOf(slow)["ramp"];
        ASSERT_TRUE(ramp.is_object());
        EXPECT_EQ(ramp["rate_auto"], true);
        EXPECT_EQ(ramp["too_fast"], false);
        EXPECT_LE(ramp["lag_each_way_pct"].get<double>(), 0.1) << ramp.dump();
        EXPECT_NEAR(ramp["rate_pct_per_s"].get<double>(), 0.1 / ramp["valve_lag_s"].get<double>(), 0.002);
        // The dead band the slow ramp reads is the model's, within an increment.
        EXPECT_NEAR(ramp["dead_band_pct"].get<double>(), 0.2, 0.1) << ramp.dump();
    }
}

// Station 0 moves every positioner on the line: before anything is written
// the program asks who answers the broadcast. One station: a warning naming
// it, then the run; more than one (the simulator answering as other
// stations), answers that collide (every answer's CRC broken) or none: the
// run refused with the three broadcast reads the only requests the line saw.
TEST(SteptestProgram, BroadcastAddressSaysWhoWillMoveAndStopsWhenSeveralAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        int status;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {"one station", {}, 0,
         {"positioner-steptest: warning: --address 0 is the broadcast address: every positioner on this line will "
          "move to this test's setpoints, not only station 17, the one that answered",
          "give --address 17", "--find"}},
        {"several stations", {"--wrong-address", "1"}, 2,
         {"--address 0 is the broadcast address, and stations ", "every one of them would move; nothing was written"}},
        {"answers that collide", {"--corrupt", "1"}, 2, {"answers to it collided", "nothing was written"}},
        {"no answer", {"--drop", "1"}, 3, {"no station answered it", "nothing was written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("steptest");
        const DataHome home(dir.path + "/data");
        std::vector<std::string> simArgs{"--address", "17", "--rate", "0", "--position", "423", "--stats-file",
                                         dir.path + "/sim.json"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        Simulator sim(simArgs);
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--address", "0", "--steps", "+2", "--settle", "300"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const char* s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        sim.Kill(SIGTERM);
        const std::string stats = ReadWholeFile(dir.path + "/sim.json");
        if (c.status != 0) {
            EXPECT_EQ(Number(stats, "requests"), 3) << stats;
            EXPECT_EQ(r.out.find("waiting for the first answer"), std::string::npos) << r.out;
        } else {
            EXPECT_GT(Number(stats, "requests"), 3) << stats;
            EXPECT_LT(r.err.find("warning: --address 0"), r.err.size());
            EXPECT_NE(r.out.find("step 1/1 50.0 -> 52.0 %"), std::string::npos) << r.out;
        }
    }
}

// What the lines say is what the run knows: no setpoint before the first
// write, where and when the valve was last read, and after a confirmed return
// whether a reading showed the valve there.
struct EndCase {
    const char* name;
    std::vector<std::string> sim;   // the simulator's options
    std::vector<std::string> args;  // besides --device and --out
    bool silent;                    // the station stopped before the run
    int status;
    std::vector<std::string> said;     // in the output
    std::vector<std::string> notSaid;  // nowhere in it
};

class SteptestEndWords : public ::testing::TestWithParam<EndCase> {};

TEST_P(SteptestEndWords, SayWhatIsTrue) {
    const EndCase& c = GetParam();
    Simulator sim(c.sim);
    TempDir dir("steptest");
    DataHome home(dir.path + "/data");
    std::vector<std::string> args{"--device", sim.pty, "--out", dir.path + "/run", "--settle", "600"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.silent) kill(sim.pid, SIGSTOP);
    const Result r = RunSteptest(dir, args);
    if (c.silent) kill(sim.pid, SIGCONT);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const std::string& s : c.notSaid) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // Before the first write the phase line shows no setpoint.
    const auto first = r.out.find("waiting for the first answer");
    if (first != std::string::npos) {
        const std::string line = r.out.substr(first, r.out.find('\n', first) - first);
        EXPECT_NE(line.find("no setpoint written yet"), std::string::npos) << line;
        EXPECT_EQ(line.find("setpoint 0.0 %"), std::string::npos) << line;
    }
    // A dead time marked "<=" in a step line is explained under the table.
    if (r.out.find("dead <=") != std::string::npos) {
        EXPECT_NE(r.out.find("<= the first reading that moved"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteptestEndWords,
    ::testing::Values(
        // The return is confirmed at once; the valve, 10 % away, was last
        // read before it could get there.
        EndCase{"returned_not_read_there",
                {"--rate", "0", "--dead-time", "60", "--time-constant", "80", "--position", "400"},
                {"--steps", "+5,-5"},
                false,
                0,
                {"waiting for the first answer  no setpoint written yet  position -",
                 "returned to 40.0 %: confirmed by the station; not read there yet: last read at 50.0 % at ",
                 "10.0 % from it (it may still travel)"},
                {"(last read at 50.0 %)", "setpoint 0.0 %"}},
        // Found where the run starts and steps back to it: read there.
        EndCase{"returned_read_there",
                {"--rate", "0", "--time-constant", "50", "--position", "500"},
                {"--steps", "+2,-2"},
                false,
                0,
                {"returned to 50.0 %: confirmed by the station; last read there, at 50.0 % at "},
                {"not read there yet"}},
        EndCase{"stay",
                {"--rate", "0", "--time-constant", "50", "--position", "400"},
                {"--steps", "+5", "--stay"},
                false,
                0,
                {"left at 55.0 % (last read at "},
                {"left at unknown", "returned to"}},
        // No station answers: nothing was written, nothing was read.
        EndCase{"silent",
                {"--position", "400"},
                {"--steps", "+5", "--lost-after", "1000"},
                true,
                3,
                {"left as found: nothing was written and no position was read"},
                {"left at unknown", "setpoint 0.0 %", "setpoint 50.0 %"}}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });
