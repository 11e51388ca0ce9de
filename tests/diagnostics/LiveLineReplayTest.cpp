// The live line on the step test's loop against positioner-sim on a
// pseudo-terminal, recorded as the step test records its line, then the
// record played back through a new live line: the same requests at the same
// times, the same samples and the same write results. What the line did
// depends on the bytes and the times it was given, nothing else.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "LineLoop.h"
#include "LineRecord.h"
#include "LineSetup.h"
#include "LiveLine.h"
#include "SimulatorProcess.h"

namespace {

using diagnostics::LiveLine;
using diagnostics::LiveSample;
using diagnostics::Micros;
using diagnostics::WriteOutcome;
using diagnostics::WriteResult;
using steptest::LineEntry;
using Kind = steptest::LineEntry::Kind;

const serial::LineFormat kFormat{19200, serial::Parity::Even, 1};

diagnostics::LiveSettings Settings(const std::string& device) {
    diagnostics::LiveSettings s;
    s.station = 1;
    s.format = kFormat;
    s.device = device;
    s.listenUs = 100000;
    return s;
}

struct Heard : diagnostics::LiveObserver {
    std::vector<LiveSample> samples;
    std::vector<WriteResult> writes;
    std::vector<std::string> events;
    void OnForeignFrame(Micros now, const std::string& text, bool) override {
        events.push_back(std::to_string(now) + " foreign " + text);
    }
    void OnPollingStarted(Micros now) override { events.push_back(std::to_string(now) + " polling"); }
    void OnSample(Micros, const LiveSample& s) override { samples.push_back(s); }
    void OnWriteResult(const WriteResult& r) override { writes.push_back(r); }
    void OnSilence(Micros now, const std::string& why) override {
        events.push_back(std::to_string(now) + " silence " + why);
    }
    void OnLineLost(Micros now, const std::string& why) override {
        events.push_back(std::to_string(now) + " lost " + why);
    }
};

// The window's part, the same live and replayed: after 10 samples a
// setpoint of 45.0 %, after its confirmation and 10 more samples Disconnect.
class Script {
public:
    Script(LiveLine& line, const Heard& heard) : line_(line), heard_(heard) {}
    std::optional<steptest::StopRequest> Turn() {
        if (!asked_ && heard_.samples.size() >= 10) {
            asked_ = true;
            line_.WriteSetpoint(450);
        }
        if (asked_ && !stopAt_ && !heard_.writes.empty()) stopAt_ = heard_.samples.size() + 10;
        if (stopAt_ && !stopped_ && heard_.samples.size() >= *stopAt_) {
            stopped_ = true;
            return steptest::StopRequest::Terminate;
        }
        return std::nullopt;
    }

private:
    LiveLine& line_;
    const Heard& heard_;
    bool asked_ = false;
    std::optional<std::size_t> stopAt_;
    bool stopped_ = false;
};

class ScriptStops : public steptest::StopSource {
public:
    explicit ScriptStops(Script& script) : script_(script), fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~ScriptStops() override { ::close(fd_); }
    int Fd() const override { return fd_; }
    std::optional<steptest::StopRequest> Take() override { return script_.Turn(); }

private:
    Script& script_;
    int fd_;
};

// Plays the record through `line` as RunOnLine drove it; the first
// difference, or empty.
std::string Replay(const steptest::LineRecord& record, LiveLine& line, Script& script) {
    const auto& e = record.entries;
    std::size_t i = 0;
    if (e.empty() || e[0].kind != Kind::Begin) return "no beginning";
    line.Begin(e[i++].at);
    bool turnStarted = false;
    while (i < e.size()) {
        if (!turnStarted) {
            // A turn begins: the stop requests first.
            turnStarted = true;
            if (script.Turn()) {
                if (e[i].kind != Kind::Signal) return "a stop that was not recorded at " + std::to_string(e[i].at);
                line.Stop(e[i].at, steptest::StopRequest::Terminate);
                ++i;
                continue;
            }
        }
        const LineEntry& x = e[i++];
        switch (x.kind) {
        case Kind::Read: line.OnBytes(x.bytes.data(), x.bytes.size(), x.at); break;
        case Kind::Tick: {
            const std::vector<std::uint8_t> out = line.Advance(x.at);
            const bool written = i < e.size() && e[i].kind == Kind::Write;
            if (out.empty() != !written) return "a write differs after the turn at " + std::to_string(x.at);
            if (written) {
                if (out != e[i].bytes) return "other bytes written at " + std::to_string(e[i].at);
                line.OnWritten(e[i].at + line.LineTimeUs(out.size()));
                ++i;
            }
            if (line.Finished(x.at) != (i < e.size() && e[i].kind == Kind::End))
                return "the end differs after the turn at " + std::to_string(x.at);
            turnStarted = false;
            break;
        }
        case Kind::End: line.End(x.at); return {};
        default: return "an entry the live line does not expect at " + std::to_string(x.at);
        }
    }
    return "no end";
}

TEST(LiveLineReplay, TheRecordedLinePlayedBackGivesTheSameWritesSamplesAndResults) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    SimulatorProcess sim(QStringLiteral(POSITIONER_SIM_PATH));
    sim.Start({"--position", "300", "--baud", "19200", "--parity", "even"});
    const std::string device = sim.PtyPath().toStdString();

    serial::OpenedLine opened;
    ASSERT_EQ(serial::OpenLine(device, kFormat, serial::LineUse::Talk, &opened), "");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    steptest::LineRecorder recorder;
    steptest::LineRecordHeader header;
    header.device = device;
    recorder.Start(f, header);

    Heard live;
    LiveLine line(Settings(device), &live);
    Script script(line, live);
    ScriptStops stops(script);
    steptest::RunOnLine(line, opened.fd.get(), device, stops, recorder, [](Micros) {});
    ASSERT_EQ(recorder.Close(), "");
    const std::string recorded(text, size);
    std::free(text);
    opened.Release();

    // What the live run did: polled, wrote 45.0 % once (confirmed), stopped
    // with no exchange left in flight.
    ASSERT_GE(live.samples.size(), 20u);
    ASSERT_EQ(live.writes.size(), 1u);
    EXPECT_EQ(live.writes[0].setpoint, 450);
    EXPECT_EQ(live.writes[0].outcome, WriteOutcome::Confirmed);
    EXPECT_EQ(live.samples.back().setpoint, 450);
    EXPECT_FALSE(line.Unanswered());
    ASSERT_FALSE(live.events.empty());
    EXPECT_NE(live.events[0].find(" polling"), std::string::npos) << live.events[0];

    steptest::LineRecord record;
    std::string why;
    ASSERT_TRUE(steptest::ParseLineRecord(recorded, &record, &why)) << why;
    Heard replayed;
    LiveLine again(Settings(device), &replayed);
    Script sameScript(again, replayed);
    EXPECT_EQ(Replay(record, again, sameScript), "");
    ASSERT_EQ(replayed.samples.size(), live.samples.size());
    for (std::size_t k = 0; k < live.samples.size(); ++k) {
        EXPECT_EQ(replayed.samples[k].t, live.samples[k].t) << k;
        EXPECT_EQ(replayed.samples[k].position, live.samples[k].position) << k;
        EXPECT_EQ(replayed.samples[k].setpoint, live.samples[k].setpoint) << k;
    }
    ASSERT_EQ(replayed.writes.size(), 1u);
    EXPECT_EQ(replayed.writes[0].outcome, WriteOutcome::Confirmed);
    EXPECT_EQ(replayed.events, live.events);
    EXPECT_EQ(again.counters().requests, line.counters().requests);
}

}  // namespace
