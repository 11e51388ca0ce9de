// positioner-steptest as a program, against positioner-sim with known
// dynamics over a pseudo-terminal: the measured figures against the model's,
// faults on the line, a lost line, Ctrl+C while the line floods, usage.
#include <gtest/gtest.h>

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
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PtyPair.h"

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch directory, removed with its files.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/steptest-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

pid_t Spawn(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd) {
    const pid_t pid = fork();
    if (pid == 0) {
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
        pid = Spawn(args, n, o, e);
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
        r.out = ReadAll(outPath);
        r.err = ReadAll(errPath);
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
};

std::vector<StepFigures> Steps(const std::string& json) {
    std::vector<StepFigures> steps;
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.contains("steps")) return steps;
    auto figure = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; };
    for (const auto& s : j["steps"])
        steps.push_back({figure(s["dead_time_ms"]), figure(s["t63_ms"]), figure(s["t86_ms"]), figure(s["overshoot_pct"])});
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
    TempDir dir;
    const std::string out = dir.path + "/run";
    std::ofstream(dir.path + "/limits") << "# generous limits that a healthy valve meets\n5 t86 1000\n* overshoot 5\n";
    const Result r = RunSteptest(dir, Args(sim.pty, out, {"--limits", dir.path + "/limits"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string json = ReadAll(out + "/summary.json");
    ExpectModelFigures(json);
    EXPECT_NE(json.find("\"outcome\": \"completed\""), std::string::npos);
    EXPECT_NE(json.find("\"returned\": true"), std::string::npos);
    EXPECT_NEAR(Number(json, "original_position_pct"), 40.0, 0.05);
    EXPECT_NE(json.find("\"passed\": true"), std::string::npos);
    EXPECT_EQ(Number(json, "timeouts"), 0);
    EXPECT_NE(r.out.find("limits: PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("step 1/2 50.0 -> 55.0 %"), std::string::npos) << r.out;

    // Every sample is in the CSV, with the setpoint once written.
    const std::string csv = ReadAll(out + "/samples.csv");
    EXPECT_EQ(csv.rfind("time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n", 0), 0u);
    const long rows = std::count(csv.begin(), csv.end(), '\n') - 1;
    EXPECT_EQ(rows, static_cast<long>(Number(json, "samples", json.find("\"line\""))));
    EXPECT_NE(csv.find(",550,"), std::string::npos);
    const std::string png = ReadAll(out + "/response.png");
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(SteptestProgram, OvershootAndDeadBandOfTheModel) {
    {
        SCOPED_TRACE("overshoot 20 %");
        Simulator sim({"--rate", "0", "--overshoot", "20", "--time-constant", "60", "--position", "500"});
        TempDir dir;
        const Result r = RunSteptest(dir, Args(sim.pty, dir.path + "/run", {"--settle", "1000", "--band", "0.1"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto steps = Steps(ReadAll(dir.path + "/run/summary.json"));
        ASSERT_EQ(steps.size(), 2u);
        for (const auto& s : steps) EXPECT_NEAR(s.overshoot, 20.0, 1.5);
    }
    {
        SCOPED_TRACE("dead band 0.5 %, station 0");
        Simulator sim({"--rate", "0", "--dead-band", "0.5", "--position", "500"});
        TempDir dir;
        // A limit the valve misses: the run says which, and ends with 1.
        std::ofstream(dir.path + "/limits") << "dead_band 0.3\n";
        const Result r = RunSteptest(dir, {"--device", sim.pty, "--address", "0", "--steps", "+2,-2", "--settle", "300",
                                           "--dead-band-test", "--dead-band-dwell", "300", "--out",
                                           dir.path + "/run", "--limits", dir.path + "/limits"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("limits: FAIL dead band"), std::string::npos) << r.out;
        const std::string json = ReadAll(dir.path + "/run/summary.json");
        EXPECT_NEAR(Number(json, "dead_band_pct"), 0.5, 0.1 + 1e-9) << json;
    }
}

TEST(SteptestProgram, DroppedAndCorruptedAnswersAreCountedAndBarelyMoveTheFigures) {
    // The same valve on a clean line and with 10 % of the answers dropped and
    // 10 % corrupted; four steps each, so that the sampling phase averages out.
    auto run = [](const std::vector<std::string>& faults) {
        auto simArgs = kLag;
        simArgs.insert(simArgs.end(), faults.begin(), faults.end());
        Simulator sim(simArgs);
        TempDir dir;
        auto args = Args(sim.pty, dir.path + "/run", {"--timeout", "25"});
        args[3] = "+5,-5,+5,-5";
        const Result r = RunSteptest(dir, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return ReadAll(dir.path + "/run/summary.json");
    };
    const std::string clean = run({});
    const std::string faulty = run({"--drop", "0.1", "--corrupt", "0.1", "--seed", "7"});
    EXPECT_GT(Number(faulty, "timeouts"), 0) << faulty;
    EXPECT_GT(Number(faulty, "crc_failures"), 0) << faulty;

    const auto a = Steps(clean), b = Steps(faulty);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    auto mean = [](const std::vector<StepFigures>& v, double StepFigures::*f) {
        double sum = 0;
        for (const auto& s : v) sum += s.*f;
        return sum / static_cast<double>(v.size());
    };
    const double period = SamplePeriodMs(faulty);
    for (auto f : {&StepFigures::dead, &StepFigures::t63, &StepFigures::t86})
        EXPECT_NEAR(mean(b, f), mean(a, f), period) << clean << faulty;
    for (const auto& s : b) {
        EXPECT_NEAR(s.dead, kDeadMs, period + 10) << faulty;
        EXPECT_NEAR(s.t63, kDeadMs + kTauMs, period + 10) << faulty;
        EXPECT_NEAR(s.t86, kDeadMs + 2 * kTauMs, period + 10) << faulty;
    }
}

TEST(SteptestProgram, LostLineEndsWithExitThreeAndKeepsTheFiles) {
    Simulator sim({"--rate", "2", "--position", "400"});  // slow: the first step is still running
    TempDir dir;
    Steptest run(dir, Args(sim.pty, dir.path + "/run", {}));
    // Wait until samples are being written, then take the far end away.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadAll(dir.path + "/run/samples.csv").size() < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.Kill(SIGKILL);
    const Result r = run.Wait(30);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("the line failed"), std::string::npos) << r.err;
    const std::string json = ReadAll(dir.path + "/run/summary.json");
    EXPECT_NE(json.find("\"outcome\": \"line_failed\""), std::string::npos) << json;
    EXPECT_GT(Number(json, "samples", json.find("\"line\"")), 10);
    EXPECT_GT(ReadAll(dir.path + "/run/samples.csv").size(), 2000u);
}

TEST(SteptestProgram, CtrlCInTheMiddleSendsTheValveBack) {
    Simulator sim({"--rate", "2", "--position", "400"});  // slow: still moving to the start
    TempDir dir;
    Steptest run(dir, Args(sim.pty, dir.path + "/run", {}));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadAll(dir.path + "/run/samples.csv").size() < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(run.pid, SIGINT);
    const Result r = run.Wait(10);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const std::string json = ReadAll(dir.path + "/run/summary.json");
    EXPECT_NE(json.find("\"outcome\": \"interrupted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"returned\": true"), std::string::npos) << json;
    EXPECT_NEAR(Number(json, "original_position_pct"), 40.0, 0.05);
}

TEST(SteptestProgram, NoAnswerOrABusyDeviceEndsWithExitThree) {
    PtyPair pty;  // nobody answers on the far end
    TempDir dir;
    Steptest first(dir, {"--device", pty.slavePath, "--lost-after", "1500", "--out", dir.path + "/first"});
    // It holds the device once it has written its CSV header.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && ReadAll(dir.path + "/first/samples.csv").empty())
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
    std::thread flood([&] {
        std::vector<std::uint8_t> junk(512);
        for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37);
        while (!stop) {
            if (::write(pty.master, junk.data(), junk.size()) < 0) {
                pollfd p{pty.master, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
            std::uint8_t sink[4096];
            while (::read(pty.master, sink, sizeof sink) > 0) {
            }
        }
    });
    TempDir dir;
    Steptest run(dir, {"--device", pty.slavePath, "--out", dir.path + "/run"});
    // Running once it has the device open and has written its CSV header.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && ReadAll(dir.path + "/run/samples.csv").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the flood reach it
    const auto sent = Clock::now();
    kill(run.pid, SIGINT);
    const Result r = run.Wait(10);
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    stop = true;
    flood.join();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_LT(took, 2.0);  // a fraction of a second; generous for a loaded machine
    EXPECT_LT(r.out.size(), 100000u);
    EXPECT_NE(ReadAll(dir.path + "/run/summary.json").find("\"outcome\": \"interrupted\""), std::string::npos);
}

TEST(SteptestProgram, UsageAndHelp) {
    TempDir dir;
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
    const std::string before = ReadAll(found + "/summary.json");
    EXPECT_NEAR(Number(before, "hysteresis_dead_band_pct"), 1.0, 0.15) << before;
    EXPECT_NE(before.find("\"returned\": true"), std::string::npos) << before;

    r = run({"--dead-band", "0.2"},
            {"--out", left, "--compare", found, "--report", dir.path + "/left.pdf", "--note", "as left"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string after = ReadAll(left + "/summary.json");
    EXPECT_NEAR(Number(after, "hysteresis_dead_band_pct"), 0.2, 0.15) << after;
    EXPECT_NE(after.find("\"comparison\""), std::string::npos) << after;
    EXPECT_NE(r.out.find("compared with " + found), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(dir.path + "/left.pdf").rfind("%PDF", 0), 0u);
    EXPECT_EQ(ReadAll(left + "/report.png").substr(1, 3), "PNG");

    // The earlier folder missing or not a run's: bad usage before the valve moves.
    std::ofstream(dir.path + "/summary.json") << "hello\n";
    for (const std::string& bad : {dir.path + "/missing", dir.path}) {
        r = RunSteptest(dir, {"--device", dir.path + "/no-such-device", "--compare", bad});
        EXPECT_EQ(r.status, 2) << bad << r.err;
        EXPECT_EQ(r.err.rfind("positioner-steptest: --compare: " + bad, 0), 0u) << r.err;
    }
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
    TempDir dir;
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
    EXPECT_EQ(ReadAll(victim), "keep");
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
