// A monitor run over a pseudo-terminal and replays of capture files: what is
// written on the line comes out decoded, nothing goes back onto it, a replay
// of the capture prints the same lines, floods stay bounded and a stop gets
// through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModbusFrames.h"
#include "PtyPair.h"
#include "Listener.h"
#include "TempFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

template <std::size_t N>
std::vector<std::uint8_t> V(const std::array<std::uint8_t, N>& a) { return {a.begin(), a.end()}; }

// Runs Listen on a thread; Stop() asks it to end as Ctrl+C would.
struct LiveRun {
    int stopPipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> done{false};
    int status = -1;
    std::string error;
    std::FILE* text = nullptr;
    std::FILE* csv = nullptr;
    std::FILE* capture = nullptr;

    LiveRun(const std::string& device, const serial::LineFormat& format, const TempDir& dir) {
        if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        text = std::fopen((dir / "live.txt").c_str(), "w");
        csv = std::fopen((dir / "live.csv").c_str(), "w");
        capture = std::fopen((dir / "live.capture").c_str(), "w");
        monitor::ListenSettings s;
        s.device = device;
        s.format = format;
        thread = std::thread([this, s] {
            const monitor::Writers w{text, false, csv, capture};
            status = monitor::Listen(s, w, stopPipe[0], [this] {
                char c;
                return ::read(stopPipe[0], &c, 1) == 1;
            }, &error);
            done = true;
        });
    }
    // True when the run ended within the deadline.
    bool Stop(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        const char c = 's';
        (void)!::write(stopPipe[1], &c, 1);
        const auto end = Clock::now() + deadline;
        while (!done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done;
    }
    ~LiveRun() {
        if (!done) Stop();
        if (thread.joinable()) thread.join();
        for (std::FILE* f : {text, csv, capture}) if (f) std::fclose(f);
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
    }
};

// Waits until the file holds `needle`.
bool WaitFor(const std::string& path, const std::string& needle, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (ReadWholeFile(path).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Replay(const std::string& capture, const TempDir& dir, int* status, std::string* error) {
    const std::string out = dir / "replay.txt";
    std::FILE* f = std::fopen(out.c_str(), "w");
    *status = monitor::Replay(capture, serial::LineFormat{}, monitor::Writers{f, false, nullptr, nullptr}, error);
    std::fclose(f);
    return ReadWholeFile(out);
}

const serial::LineFormat k9600{9600, serial::Parity::None, 1};

}  // namespace

TEST(MonitorListener, LiveRunDecodesNeverWritesAndReplaysTheSame) {
    TempDir dir("monitor");
    PtyPair pty;
    LiveRun run(pty.slavePath, k9600, dir);
    ASSERT_TRUE(WaitFor(dir / "live.capture", "# line 9600 8N1"));
    // Let the run get past its start-up flush of the input before writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto read1 = V(rtu::BuildReadStatusRequest(0x01));
    const auto status = V(rtu::BuildStatusResponse(0x01, 500, false, true));
    for (int i = 0; i < 3; ++i) {
        pty.Write(read1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Write(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitFor(dir / "live.txt", "turnaround", 5000));
    ASSERT_TRUE(WaitFor(dir / "live.csv", "\n", 5000));
    // The last answer is closed by the line's silence, not by the stop.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        const std::string t = ReadWholeFile(dir / "live.txt");
        std::size_t n = 0;
        for (std::size_t p = t.find("status ←"); p != std::string::npos; p = t.find("status ←", p + 1)) ++n;
        if (n == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(run.Stop());
    EXPECT_EQ(run.status, 0) << run.error;
    std::fflush(run.text);
    std::fflush(run.csv);
    std::fflush(run.capture);

    const std::string live = ReadWholeFile(dir / "live.txt");
    std::size_t reads = 0, answers = 0;
    for (std::size_t p = live.find("read status → station 0x01"); p != std::string::npos; p = live.find("read status →", p + 1)) ++reads;
    for (std::size_t p = live.find("status ← 0x01: position 50.0 %, signal loss off, pressure low on  turnaround"); p != std::string::npos;
         p = live.find("status ← 0x01", p + 1))
        ++answers;
    EXPECT_EQ(reads, 3u) << live;
    EXPECT_EQ(answers, 3u) << live;
    EXPECT_NE(live.find("frames: 6, good 6, bad CRC 0"), std::string::npos) << live;
    EXPECT_NE(live.find("requests: 3, without answer 0"), std::string::npos) << live;

    const std::string csv = ReadWholeFile(dir / "live.csv");
    EXPECT_EQ(csv.rfind("time_us,gap_us,direction,station,function,length,hex,crc_ok,errors,kind,decoded,turnaround_us\n", 0), 0u);
    EXPECT_NE(csv.find(",from_station,0x01,0x03,13,01 03 08 00 00 F4 01 00 00 01 00 "), std::string::npos) << csv;

    // Nothing went onto the line.
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0);

    int rc = -1;
    std::string err;
    EXPECT_EQ(Replay(dir / "live.capture", dir, &rc, &err), live);
    EXPECT_EQ(rc, 0) << err;
}

// A pty carries no parity: line errors come through captures with marked
// bytes, as the driver marks them. Most bytes marked: frames marked, the hint
// names the likely cause.
TEST(MonitorListener, ReplayOfMarkedBytesCountsErrorsAndHints) {
    TempDir dir("monitor");
    std::string cap = "# positioner-monitor capture 1\n# line 19200 8N1\n";
    for (int i = 0; i < 30; ++i) {
        // Garbage as a line at the wrong speed gives it: every byte marked.
        cap += std::to_string(100000 + i * 20000) + " 00! 80! F8! 00!\n";
    }
    std::ofstream(dir / "errors.capture") << cap;
    int rc = -1;
    std::string err;
    const std::string out = Replay(dir / "errors.capture", dir, &rc, &err);
    EXPECT_EQ(rc, 0) << err;
    EXPECT_NE(out.find("  4 B  00 80 F8 00  CRC BAD  unknown  [4 parity/framing errors]"), std::string::npos) << out;
    EXPECT_NE(out.find("frames: 30, good 0, bad CRC 30, with parity/framing errors 30 (120 of 120 bytes)"), std::string::npos) << out;
    const std::string hint = "hint: parity/framing errors on 100 % of bytes: the line is probably not at 19200 8N1; try --find in positioner-steptest\n";
    // Once live (after 20 frames), once in the summary.
    const std::size_t first = out.find(hint);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(hint, first + 1), std::string::npos) << out;

    // One good status answer with one byte marked: decoded, and marked.
    const auto status = rtu::BuildStatusResponse(0x01, 123, true, false);
    std::string one = "# line 19200 8N1\n5000";
    for (std::size_t i = 0; i < status.size(); ++i) {
        char b[8];
        std::snprintf(b, sizeof b, i == 4 ? " %02X!" : " %02X", status[i]);
        one += b;
    }
    std::ofstream(dir / "one.capture") << one << "\n";
    const std::string o1 = Replay(dir / "one.capture", dir, &rc, &err);
    EXPECT_NE(o1.find("CRC ok   status ← 0x01: position 12.3 %, signal loss on, pressure low off  [1 parity/framing error]"),
              std::string::npos) << o1;
}

TEST(MonitorListener, ReplayOfABadCaptureNamesTheLineAndKeepsWhatCameBefore) {
    TempDir dir("monitor");
    const auto read1 = rtu::BuildReadStatusRequest(0x02);
    std::string cap = "# line 9600 8E1\n1000";
    for (auto b : read1) {
        char s[4];
        std::snprintf(s, sizeof s, " %02X", b);
        cap += s;
    }
    cap += "\n90000 01 0Z\n";
    std::ofstream(dir / "bad.capture") << cap;
    int rc = -1;
    std::string err;
    const std::string out = Replay(dir / "bad.capture", dir, &rc, &err);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, dir / "bad.capture" + " line 3: byte \"0Z\" is not two hex digits");
    EXPECT_NE(out.find("read status → station 0x02"), std::string::npos) << out;
    EXPECT_NE(out.find("frames: 1,"), std::string::npos) << out;

    EXPECT_EQ(monitor::Replay(dir / "missing", serial::LineFormat{}, monitor::Writers{}, &err), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
}

// A line that never falls silent: frames are cut at 256 bytes, and a stop
// still gets through while the bytes keep coming.
TEST(MonitorListener, FloodIsCutAndAStopGetsThrough) {
    TempDir dir("monitor");
    PtyPair pty;
    const serial::LineFormat fast{115200, serial::Parity::None, 1};
    LiveRun run(pty.slavePath, fast, dir);
    ASSERT_TRUE(WaitFor(dir / "live.capture", "# line"));
    std::atomic<bool> flooding{true};
    std::thread writer([&] {
        std::vector<std::uint8_t> junk(4096);
        for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7);
        while (flooding) {
            const ssize_t n = ::write(pty.master, junk.data(), junk.size());
            if (n <= 0) {
                pollfd p{pty.master, POLLOUT, 0};
                ::poll(&p, 1, 20);
            }
        }
    });
    const bool sawCut = WaitFor(dir / "live.txt", "[cut at 256 bytes]", 10000);
    const bool stopped = run.Stop();
    flooding = false;
    writer.join();
    EXPECT_TRUE(sawCut);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(run.status, 0) << run.error;
}
