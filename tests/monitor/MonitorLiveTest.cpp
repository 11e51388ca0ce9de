// positioner-monitor as a program on the tap of the line relay, between a
// master (positioner-steptest, or this test writing requests) and
// positioner-sim: every frame that crossed the line, decoded and timed as
// the relay saw it; the simulator's faults shown as what they are; the
// capture replayed to the same lines; Ctrl+C ends a run; nothing is ever
// written to the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModbusFrames.h"
#include "PtyPair.h"
#include "TempFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
// 10 bits a character, and 3.5 of them.
long long CharUs(int baud) { return (10 * 1000000LL + baud - 1) / baud; }
long long SilenceUs(int baud) { return (35 * 1000000LL + 10 * baud - 1) / (10 * baud); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// A child program; its standard input a pipe kept open (the relay and the
// simulator end when it closes), its output to files.
struct Child {
    pid_t pid = -1;
    int in = -1;
    std::string out, err;

    Child(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath)
        : out(outPath), err(errPath) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A data folder beside the child's output, not the user's: the step
        // test keeps its runs there.
        const std::string data = outPath.substr(0, outPath.rfind('/')) + "/data";
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            dup2(p[0], 0);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(p[0]);
        close(o);
        close(e);
        in = p[1];
    }
    // The first output line starting with `prefix`, without it.
    std::string Line(const std::string& prefix) const {
        std::string found;
        WaitFor([&] {
            for (const auto& l : Lines(ReadWholeFile(out)))
                if (l.rfind(prefix, 0) == 0) { found = l.substr(prefix.size()); return true; }
            return false;
        });
        return found;
    }
    // Exit status after `sig` (0: none sent), -1 when it did not end in time.
    int Stop(int sig, int ms = 10000) {
        if (pid <= 0) return -1;
        if (sig) kill(pid, sig);
        int st = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~Child() {
        if (in >= 0) close(in);
        if (pid > 0) Stop(SIGTERM, 3000);
    }
};

// Simulator, relay with tap and monitor on the tap, all at `baud` 8N1.
struct Rig {
    int baud;
    TempDir dir{"monitor_live"};
    Child sim;
    Child relay;
    std::string masterPty;
    Child monitor;

    Rig(int baud_, const std::vector<std::string>& simOptions)
        : baud(baud_),
          sim(SimArgs(baud, simOptions), dir / "sim.out", dir / "sim.err"),
          relay({LINE_RELAY, sim.Line("pty "), std::to_string(baud), "--tap", dir / "tap.log"}, dir / "relay.out",
                dir / "relay.err"),
          masterPty(relay.Line("pty ")),
          monitor({POSITIONER_MONITOR, "--device", relay.Line("tap "), "--baud", std::to_string(baud), "--csv",
                   dir / "live.csv", "--capture", dir / "live.capture"},
                  dir / "live.txt", dir / "monitor.err") {
        if (masterPty.empty()) throw std::runtime_error("the relay did not start: " + ReadWholeFile(dir / "relay.err"));
        // Listening once its capture has a header.
        if (!WaitFor([&] { return ReadWholeFile(dir / "live.capture").find("# line") != std::string::npos; }))
            throw std::runtime_error("the monitor did not start: " + ReadWholeFile(dir / "monitor.err"));
    }
    static std::vector<std::string> SimArgs(int baud, const std::vector<std::string>& extra) {
        std::vector<std::string> a{POSITIONER_SIM, "--pty", "--baud", std::to_string(baud)};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // Ends the monitor as Ctrl+C does; its exit status.
    int StopMonitor() { return monitor.Stop(SIGINT); }
};

// One frame as the relay put it on the tap: direction, bytes, the arrival
// of its first and last byte (monotonic microseconds).
struct TapFrame {
    char dir;
    std::string hex;
    long long first, last;
    long long maxPause = 0;   // longest pause between two of its characters
    long long maxLate = 0;    // the relay's worst lateness in writing one of them
    std::size_t offset = 0;   // of its first byte in everything that crossed
};

std::size_t ByteCount(const std::string& hex) { return (hex.size() + 1) / 3; }

// The relay's log cut into frames: a change of direction or a silence of
// 3.5 characters ends one.
std::vector<TapFrame> TapFrames(const std::string& log, int baud) {
    std::vector<TapFrame> frames;
    for (const auto& l : Lines(log)) {
        std::stringstream s(l);
        long long t;
        char dir;
        s >> t >> dir;
        std::string hex;
        long long late = 0;
        s >> hex >> late;
        const long long pause = frames.empty() ? 0 : t - frames.back().last - CharUs(baud);
        if (!frames.empty() && frames.back().dir == dir && pause < SilenceUs(baud)) {
            frames.back().hex += " " + hex;
            frames.back().last = t;
            frames.back().maxPause = std::max(frames.back().maxPause, pause);
            frames.back().maxLate = std::max(frames.back().maxLate, late);
        } else {
            const std::size_t offset = frames.empty() ? 0 : frames.back().offset + ByteCount(frames.back().hex);
            frames.push_back({dir, hex, t, t, 0, late, offset});
        }
    }
    return frames;
}

struct CsvRow {
    std::vector<std::string> f;  // fields, the quoted description as one
};

std::vector<CsvRow> Csv(const std::string& text) {
    std::vector<CsvRow> rows;
    auto lines = Lines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        CsvRow r;
        std::string cur;
        bool quoted = false;
        for (char c : lines[i]) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) { r.f.push_back(cur); cur.clear(); }
            else cur += c;
        }
        r.f.push_back(cur);
        rows.push_back(r);
    }
    return rows;
}
enum { kTime, kGap, kDir, kStation, kFunction, kLength, kHex, kCrcOk, kErrors, kKind, kDecoded, kTurnaround };

// Sends read-status requests to station 1 through the relay, one every
// 500 ms (time for an answer, noise and split pieces included).
void Poll(const std::string& pty, int count) {
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto req = rtu::BuildReadStatusRequest(0x01);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(write(fd, req.data(), req.size()), 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        char buf[256];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || read(fd, buf, sizeof buf) <= 0) break;
        }
    }
    close(fd);
}

}  // namespace

bool WholeFrame(const std::string& hex) {
    std::vector<std::uint8_t> b;
    std::stringstream s(hex);
    for (std::string x; s >> x;) b.push_back(static_cast<std::uint8_t>(std::stoi(x, nullptr, 16)));
    return b.size() >= 4 && rtu::FrameCrcOk(b.data(), b.size());
}

// The step test polls the simulator through the relay: each frame on the
// tap appears once, with the relay's bytes, decoded, and each answer's
// turnaround within a character time of the relay's. (On a loaded machine
// the simulator's pacing may leave a pause of 3.5 characters inside an
// answer; the relay then saw two pieces, and so must the monitor.)
TEST(MonitorLive, StepTestExchangesDecodedAndTimedAsTheRelaySawThem) {
    // At 2400 baud a character lasts 4.2 ms: more than a loaded machine
    // keeps a process waiting.
    Rig rig(2400, {"--rate", "0", "--dead-time", "20", "--time-constant", "30", "--position", "400"});
    const long long charUs = CharUs(rig.baud);
    Child step({POSITIONER_STEPTEST, "--device", rig.masterPty, "--baud", std::to_string(rig.baud), "--steps", "+5,-5",
                "--settle", "600", "--out", rig.dir / "step"},
               rig.dir / "step.out", rig.dir / "step.err");
    ASSERT_EQ(step.Stop(0, 90000), 0) << ReadWholeFile(rig.dir / "step.err");
    // The last answer has been on the tap for a while: let the monitor see
    // the silence after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(rig.StopMonitor(), 0) << ReadWholeFile(rig.dir / "monitor.err");

    const auto tap = TapFrames(ReadWholeFile(rig.dir / "tap.log"), rig.baud);
    const auto rows = Csv(ReadWholeFile(rig.dir / "live.csv"));
    ASSERT_GT(tap.size(), 20u);

    // Every byte that crossed, in order, nothing added.
    std::string relayed, seenHex;
    for (const auto& t : tap) relayed += (relayed.empty() ? "" : " ") + t.hex;
    std::map<std::size_t, const CsvRow*> byOffset;
    std::size_t offset = 0;
    for (const auto& r : rows) {
        seenHex += (seenHex.empty() ? "" : " ") + r.f[kHex];
        byOffset[offset] = &r;
        offset += ByteCount(r.f[kHex]);
    }
    ASSERT_EQ(seenHex, relayed);

    // A frame the relay put on the line cleanly (whole, no pause over 1.5
    // characters inside, each character written on time give or take half a
    // character) is a frame of the monitor's, decoded right; its answer's
    // turnaround within a character time of the relay's. (A machine loaded
    // by other work may run the relay late now and then: the tap then
    // carries what it was given, which is no longer the line's timing.)
    auto clean = [&](std::size_t i) {
        return WholeFrame(tap[i].hex) && 2 * tap[i].maxPause <= 3 * charUs && 2 * tap[i].maxLate <= charUs;
    };
    std::size_t cleanFrames = 0;
    int status = 0, setpoints = 0, echoes = 0;
    for (std::size_t i = 0; i < tap.size(); ++i) {
        if (!clean(i)) continue;
        ++cleanFrames;
        const auto& t = tap[i];
        const auto found = byOffset.find(t.offset);
        ASSERT_NE(found, byOffset.end()) << "frame " << i << " [" << t.hex << "]";
        const auto& r = found->second->f;
        EXPECT_EQ(r[kHex], t.hex) << "frame " << i;
        EXPECT_EQ(r[kCrcOk], "1") << "frame " << i;
        EXPECT_EQ(r[kErrors], "0");
        EXPECT_EQ(r[kDir], t.dir == '>' ? "to_station" : "from_station") << "frame " << i << " " << r[kDecoded];
        EXPECT_EQ(r[kStation], "0x01");
        if (r[kKind] == "status") ++status;
        if (r[kKind] == "setpoint") ++setpoints;
        if (r[kKind] == "setpoint_echo") ++echoes;
        if (t.dir == '<' && i > 0 && tap[i - 1].dir == '>' && clean(i - 1)) {
            const long long relay = t.first - tap[i - 1].last;
            ASSERT_FALSE(r[kTurnaround].empty()) << "frame " << i;
            const long long seen = std::stoll(r[kTurnaround]);
            EXPECT_LE(std::llabs(seen - relay), charUs) << "frame " << i << ": monitor " << seen << " us, relay " << relay;
        } else if (t.dir == '>') {
            EXPECT_TRUE(r[kTurnaround].empty());
        }
    }
    EXPECT_GE(cleanFrames * 2, tap.size()) << "the relay was too often late to judge";
    EXPECT_GE(status, 5);
    EXPECT_NE(ReadWholeFile(rig.dir / "live.txt").find("setpoint echo ← 0x01"), std::string::npos);
    const std::string text = ReadWholeFile(rig.dir / "live.txt");
    if (cleanFrames == tap.size()) {
        EXPECT_EQ(echoes, setpoints);
        EXPECT_NE(text.find("requests: " + std::to_string(status + setpoints) + ", without answer 0"), std::string::npos) << text;
        EXPECT_NE(text.find("answers per station: 0x01 " + std::to_string(status + echoes)), std::string::npos) << text;
        EXPECT_EQ(text.find("hint:"), std::string::npos) << text;
    }

    // The capture replayed: the same lines.
    Child replay({POSITIONER_MONITOR, "--replay", rig.dir / "live.capture"}, rig.dir / "replay.txt",
                 rig.dir / "replay.err");
    ASSERT_EQ(replay.Stop(0), 0) << ReadWholeFile(rig.dir / "replay.err");
    EXPECT_EQ(ReadWholeFile(rig.dir / "replay.txt"), text);
}

// The simulator's faults, each shown as what it is.
TEST(MonitorLive, SimulatorFaultsShownAsWhatTheyAre) {
    struct Row {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> expect;  // in the monitor's output
        std::vector<std::string> absent;
    };
    // What must show, and what must not (a loaded machine may break a frame
    // up now and then: no exact counts).
    const Row rows[] = {
        {"corrupt", {"--corrupt", "1"}, {"CRC BAD  unknown", "hint: CRC fails on"}, {"status ←"}},
        {"wrong address", {"--wrong-address", "1"}, {"(asked 0x01): position", "from another station)"},
         {"status ← 0x01"}},
        // Noise: 1 to 3 bytes, 120 ms ahead of the answer, which still pairs.
        {"noise", {"--noise", "1"}, {"CRC BAD  unknown", "status ← 0x01: position"}, {}},
        // Pieces 40 ms apart: separate frames, none of them a good one.
        {"split apart", {"--split", "1", "--split-gap", "40"}, {"CRC BAD  unknown"}, {"status ←"}},
        // Pieces 7.5 ms apart (between 1.5 and 3.5 characters): one frame with
        // a pause inside it.
        {"split inside", {"--split", "1", "--split-gap", "7.5"}, {"[pause of ", "status ← 0x01: position"}, {}},
    };
    // At 2400 baud a frame ends after 14.6 ms of silence: the scheduling of
    // a loaded machine does not break answers up.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig(2400, r.sim);
        Poll(rig.masterPty, 6);
        ASSERT_EQ(rig.StopMonitor(), 0) << ReadWholeFile(rig.dir / "monitor.err");
        const std::string text = ReadWholeFile(rig.dir / "live.txt");
        for (const auto& e : r.expect) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
        for (const auto& a : r.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;

        Child replay({POSITIONER_MONITOR, "--replay", rig.dir / "live.capture"}, rig.dir / "replay.txt",
                     rig.dir / "replay.err");
        ASSERT_EQ(replay.Stop(0), 0);
        EXPECT_EQ(ReadWholeFile(rig.dir / "replay.txt"), text);
    }
}

// The program never writes to its line, and Ctrl+C ends it with the summary
// even while the line floods.
TEST(MonitorLive, NeverWritesAndCtrlCEndsAFlood) {
    TempDir dir("monitor_live");
    PtyPair pty;
    Child mon({POSITIONER_MONITOR, "--device", pty.slavePath, "--baud", "19200"}, dir / "out", dir / "err");
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir / "err").find("listening") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto req = rtu::BuildReadStatusRequest(7);
    pty.Write(std::vector<std::uint8_t>(req.begin(), req.end()));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir / "out").find("read status → station 0x07") != std::string::npos; }));

    std::atomic<bool> flooding{true};
    std::thread writer([&] {
        std::vector<std::uint8_t> junk(4096, 0x5A);
        while (flooding) {
            if (::write(pty.master, junk.data(), junk.size()) <= 0) {
                pollfd p{pty.master, POLLOUT, 0};
                ::poll(&p, 1, 20);
            }
        }
    });
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir / "out").find("[cut at 256 bytes]") != std::string::npos; }));
    const int status = mon.Stop(SIGINT, 5000);
    flooding = false;
    writer.join();
    EXPECT_EQ(status, 0) << ReadWholeFile(dir / "err");
    EXPECT_NE(ReadWholeFile(dir / "out").find("summary\nframes: "), std::string::npos);

    // Drain what the flood left, then: nothing from the monitor.
    char buf[4096];
    while (::read(pty.master, buf, sizeof buf) > 0) {}
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0);
}

TEST(MonitorLive, UsageAndFailures) {
    TempDir dir("monitor_live");
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    std::ofstream(dir / "bad.capture") << "# line 9600 8N1\n100 01 02\nnonsense\n";
    const Row rows[] = {
        {{"--bogus"}, 2, ""},
        {{"--duration", "x"}, 2, "--duration"},
        {{"--replay", dir / "bad.capture", "--capture", dir / "c"}, 2, "--capture"},
        {{"--device", dir / "no-such-tty"}, 1, "no-such-tty"},
        {{"--replay", dir / "bad.capture"}, 1, "line 3:"},
        {{"--replay", dir / "none"}, 1, "cannot read"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args{POSITIONER_MONITOR};
        args.insert(args.end(), r.args.begin(), r.args.end());
        Child c(args, dir / "out", dir / "err");
        EXPECT_EQ(c.Stop(0), r.status) << r.args[0];
        EXPECT_NE(ReadWholeFile(dir / "err").find(r.err), std::string::npos) << ReadWholeFile(dir / "err");
    }
}

// --csv and --capture never follow a link planted where they are to go, nor
// write into a device or a FIFO: refused before anything runs, and what the
// link points to stays as it was.
TEST(MonitorLive, PlantedOutputsAreRefused) {
    TempDir dir;
    std::ofstream(dir / "victim") << "keep";
    std::ofstream(dir / "good.capture") << "# line 19200 8N1\n1000 01 03 00 00 00 04 44 09\n";
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "to-device").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* planted : {"to-file", "dangling", "to-device", "fifo"}) {
        const std::vector<std::vector<std::string>> runs = {
            {"--replay", dir / "good.capture", "--csv", dir / planted},
            {"--device", dir / "no-such-tty", "--capture", dir / planted},
        };
        for (const auto& run : runs) {
            std::vector<std::string> args{POSITIONER_MONITOR};
            args.insert(args.end(), run.begin(), run.end());
            Child c(args, dir / "out", dir / "err");
            EXPECT_EQ(c.Stop(0), 2) << planted << " " << run[2];
            EXPECT_NE(ReadWholeFile(dir / "err").find("is not a regular file"), std::string::npos) << ReadWholeFile(dir / "err");
        }
    }
    EXPECT_EQ(ReadWholeFile(dir / "victim"), "keep");
    EXPECT_NE(::access((dir / "nowhere").c_str(), F_OK), 0);
}

namespace {

// The program on its own, with a data folder of its own.
struct Alone {
    TempDir dir{"monitor_alone"};
    Alone() { ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1); }
    // Exit status; its standard error in *err.
    int Run(const std::vector<std::string>& options, std::string* err) {
        std::vector<std::string> args{POSITIONER_MONITOR};
        args.insert(args.end(), options.begin(), options.end());
        Child c(args, dir / "out", dir / "err");
        const int status = c.Stop(0);
        *err = ReadWholeFile(dir / "err");
        return status;
    }
};

}  // namespace

// --replay reads a capture and nothing else: a device (not even opened), a
// folder, bytes that are not text, text that is not a capture, a capture of
// a format it does not know; one line saying so and 1, at once.
TEST(MonitorReplay, WhatIsNotACaptureIsRefused) {
    Alone a;
    std::ofstream(a.dir / "zeros", std::ios::binary) << std::string(100000, '\0');
    std::ofstream(a.dir / "words") << "hello\nworld\n";
    std::ofstream(a.dir / "one-line", std::ios::binary) << std::string(3 << 20, 'x');
    std::ofstream(a.dir / "newer") << "# positioner-monitor capture 2\n# line 19200 8N1\n";
    std::ofstream(a.dir / "late-nul", std::ios::binary) << "# positioner-monitor capture 1\n100 01 02\n" << '\0';
    ASSERT_EQ(::symlink("/dev/zero", (a.dir / "to-zero").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/zero", "/dev/zero is a device, not a capture"},
        {a.dir / "to-zero", a.dir / "to-zero is a device, not a capture"},
        {"/dev/null", "/dev/null is a device, not a capture"},
        {a.dir.path, a.dir.path + " is a folder, not a capture"},
        {a.dir / "zeros", a.dir / "zeros is not a capture (a NUL byte in line 1: it is not text)"},
        {a.dir / "words", a.dir / "words is not a capture (line 1: expected a time in microseconds, then bytes)"},
        {a.dir / "one-line", a.dir / "one-line is not a capture (line 1 is longer than 1048576 characters)"},
        {a.dir / "newer", "is a capture of another format (\"# positioner-monitor capture 2\"); this "
                          "positioner-monitor reads format 1"},
        {a.dir / "late-nul", a.dir / "late-nul line 3: a NUL byte (not text)"},
    };
    for (const auto& [path, says] : cases) {
        std::string err;
        EXPECT_EQ(a.Run({"--replay", path}, &err), 1) << path;
        EXPECT_NE(err.find("positioner-monitor: " + (says[0] == '/' ? says : a.dir / "newer " + says)),
                  std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// A replay ends on SIGINT or SIGTERM whatever it is waiting for or reading:
// a FIFO nobody writes to, one whose writer says nothing more, one that is
// fed records without end. The time to the exit is printed, not held to a
// bound; the exit status says the replay stopped before its end, and what
// came before is summarised.
TEST(MonitorReplay, AStopSignalEndsItWhateverItReads) {
    Alone a;
    ::signal(SIGPIPE, SIG_IGN);  // the writer outlives the reader
    struct Case {
        const char* name;
        int signal;
        int feed;  // 0 no writer, 1 a header then silence, 2 records without end
    };
    const Case cases[] = {
        {"no writer, SIGINT", SIGINT, 0},         {"no writer, SIGTERM", SIGTERM, 0},
        {"a silent writer, SIGINT", SIGINT, 1},   {"records without end, SIGINT", SIGINT, 2},
        {"records without end, SIGTERM", SIGTERM, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = a.dir / "fifo";
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Child replay({POSITIONER_MONITOR, "--replay", fifo}, a.dir / "out", a.dir / "err");
        std::atomic<bool> feeding{c.feed != 0};
        std::atomic<long> records{0};
        std::thread writer;
        if (c.feed != 0) {
            writer = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
                if (fd < 0) return;
                std::string head = "# positioner-monitor capture 1\n# line 19200 8N1\n";
                (void)!::write(fd, head.data(), head.size());
                long long t = 1000;
                while (feeding) {
                    if (c.feed == 1) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        continue;
                    }
                    std::string block;
                    for (int i = 0; i < 100; ++i, t += 20000) block += std::to_string(t) + " 01 03 00 00 00 04 44 09\n";
                    if (::write(fd, block.data(), block.size()) <= 0) break;
                    records += 100;
                }
                ::close(fd);
            });
        }
        // Under way: the writer's records are being read, or the reader waits.
        if (c.feed == 2) ASSERT_TRUE(WaitFor([&] { return records > 2000; }));
        else std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto sent = Clock::now();
        const int status = replay.Stop(c.signal);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        feeding = false;
        if (writer.joinable()) writer.join();
        std::printf("%s: exit %d, %.1f ms after the signal\n", c.name, status, ms);
        EXPECT_EQ(status, 130) << ReadWholeFile(a.dir / "err");
        EXPECT_NE(ReadWholeFile(a.dir / "err").find("replay of " + fifo + " stopped after line "), std::string::npos)
            << ReadWholeFile(a.dir / "err");
        EXPECT_NE(ReadWholeFile(a.dir / "out").find("summary\n"), std::string::npos);
        if (c.feed == 2) {
            EXPECT_NE(ReadWholeFile(a.dir / "out").find("read status"), std::string::npos);
        }
    }
}

// /dev/zero's bytes through a FIFO (cat /dev/zero > fifo): not a capture,
// said at its first byte, while the writer would go on for ever.
TEST(MonitorReplay, ZerosThroughAFifoAreNoCapture) {
    Alone a;
    ::signal(SIGPIPE, SIG_IGN);  // the writer outlives the reader
    const std::string fifo = a.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child replay({POSITIONER_MONITOR, "--replay", fifo}, a.dir / "out", a.dir / "err");
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::vector<char> zeros(65536, '\0');
        while (::write(fd, zeros.data(), zeros.size()) > 0) {}
        ::close(fd);
    });
    EXPECT_EQ(replay.Stop(0), 1);
    writer.join();
    EXPECT_EQ(ReadWholeFile(a.dir / "err"),
              "positioner-monitor: " + fifo + " is not a capture (a NUL byte in line 1: it is not text)\n");
}

// A FIFO whose writer sends a capture and closes: replayed whole, exit 0.
TEST(MonitorReplay, AFifoIsReadToItsEnd) {
    Alone a;
    const std::string fifo = a.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child replay({POSITIONER_MONITOR, "--replay", fifo}, a.dir / "out", a.dir / "err");
    {
        std::ofstream w(fifo);
        w << "# positioner-monitor capture 1\n# line 19200 8N1\n1000 01 03 00 00 00 04 44 09\n";
    }
    EXPECT_EQ(replay.Stop(0), 0) << ReadWholeFile(a.dir / "err");
    EXPECT_NE(ReadWholeFile(a.dir / "out").find("read status → station 0x01"), std::string::npos)
        << ReadWholeFile(a.dir / "out");
}

// --capture never empties or replaces a file: an existing one is refused
// (bad usage) unless --force, and the capture is opened only once the line
// is, so a line that fails leaves it as it was, --force or not; one that
// opens replaces it with --force only.
TEST(MonitorCapture, AnExistingCaptureIsKept) {
    Alone a;
    const std::string precious = a.dir / "precious.capture";
    std::string kept = "# positioner-monitor capture 1\n# line 19200 8N1\n";
    for (int i = 0; i < 38868; ++i) kept += std::to_string(1000 + i * 100) + " 01 03\n";
    std::ofstream(precious) << kept;
    const std::string absent = a.dir / "no-such-tty";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Row rows[] = {
        {{"--device", absent, "--capture", precious}, 2,
         precious + " exists: a capture is never replaced (--force replaces it)"},
        {{"--port", "8", "--capture", precious}, 2, precious + " exists"},
        {{"--device", absent, "--capture", precious, "--force"}, 1, "cannot open " + absent},
        {{"--device", absent, "--capture", a.dir / "new.capture"}, 1, "cannot open " + absent},
        {{"--device", absent, "--csv", a.dir / "new.csv"}, 1, "cannot open " + absent},
        {{"--device", absent, "--force"}, 2, "option --force replaces a --capture file; give --capture"},
        {{"--replay", precious, "--force"}, 2, "option --force replaces a --capture file; --replay writes none"},
    };
    for (const Row& r : rows) {
        std::string err;
        EXPECT_EQ(a.Run(r.args, &err), r.status) << r.args[1];
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
        EXPECT_EQ(ReadWholeFile(precious), kept);
    }
    // Nothing created for a line that did not open.
    EXPECT_NE(::access((a.dir / "new.capture").c_str(), F_OK), 0);
    EXPECT_NE(::access((a.dir / "new.csv").c_str(), F_OK), 0);

    // A line that opens: refused without --force, replaced with it.
    PtyPair pty;
    std::string err;
    EXPECT_EQ(a.Run({"--device", pty.slavePath, "--capture", precious, "--duration", "0.2"}, &err), 2) << err;
    EXPECT_EQ(ReadWholeFile(precious), kept);
    EXPECT_EQ(a.Run({"--device", pty.slavePath, "--capture", precious, "--force", "--duration", "0.2"}, &err), 0)
        << err;
    EXPECT_EQ(ReadWholeFile(precious).rfind("# positioner-monitor capture 1\n# line 19200 8N1\n", 0), 0u);
    EXPECT_LT(ReadWholeFile(precious).size(), kept.size());
    // A new capture where none was.
    EXPECT_EQ(a.Run({"--device", pty.slavePath, "--capture", a.dir / "new.capture", "--duration", "0.2"}, &err), 0)
        << err;
    EXPECT_EQ(ReadWholeFile(a.dir / "new.capture"), "# positioner-monitor capture 1\n# line 19200 8N1\n");
}

// The relay as a program: its usage names it, and with a standard input that
// ends at once (/dev/null) it says so and runs until a signal, instead of
// ending without a word; a pipe's end still ends it, saying why.
TEST(LineRelay, RunsUntilASignalWhenItsInputIsNoPipe) {
    Alone a;
    std::string err;
    Child usage({LINE_RELAY}, a.dir / "out", a.dir / "err");
    EXPECT_EQ(usage.Stop(0), 2);
    EXPECT_EQ(ReadWholeFile(a.dir / "err"), "usage: line-relay SIM_PTY BAUD [--tap [LOG]]\n");

    Child sim({POSITIONER_SIM, "--pty"}, a.dir / "sim.out", a.dir / "sim.err");
    const std::string simPty = sim.Line("pty ");
    ASSERT_FALSE(simPty.empty()) << ReadWholeFile(a.dir / "sim.err");
    const pid_t relay = fork();
    if (relay == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open((a.dir / "relay.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open((a.dir / "relay.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(e, 2);
        execl(LINE_RELAY, LINE_RELAY, simPty.c_str(), "19200", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(relay, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(a.dir / "relay.out").rfind("pty ", 0) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(a.dir / "relay.err").empty(); }));
    EXPECT_EQ(ReadWholeFile(a.dir / "relay.err"),
              "line relay: standard input is not a pipe or a terminal: running until Ctrl+C or SIGTERM\n");
    // Still relaying: a request through it is answered.
    const std::string path = ReadWholeFile(a.dir / "relay.out").substr(4, ReadWholeFile(a.dir / "relay.out").find('\n') - 4);
    int st = 0;
    EXPECT_EQ(waitpid(relay, &st, WNOHANG), 0);
    {
        serial::Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(fd) << path;
        const auto req = rtu::BuildReadStatusRequest(1);
        ASSERT_EQ(::write(fd.get(), req.data(), req.size()), static_cast<ssize_t>(req.size()));
        std::string answer;
        EXPECT_TRUE(WaitFor([&] {
            char b[64];
            const ssize_t n = ::read(fd.get(), b, sizeof b);
            if (n > 0) answer.append(b, static_cast<std::size_t>(n));
            return answer.size() >= 13;
        }));
    }
    kill(relay, SIGTERM);
    ASSERT_EQ(waitpid(relay, &st, 0), relay);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    // Its input a pipe that closes: it ends, and says why.
    Child piped({LINE_RELAY, simPty, "19200"}, a.dir / "piped.out", a.dir / "piped.err");
    ASSERT_FALSE(piped.Line("pty ").empty()) << ReadWholeFile(a.dir / "piped.err");
    ::close(piped.in);
    piped.in = -1;
    EXPECT_EQ(piped.Stop(0), 0);
    EXPECT_EQ(ReadWholeFile(a.dir / "piped.err"), "line relay: standard input closed: ending\n");
}
