// Recorded runs of the step-test program against positioner-sim played back
// through the run: the same writes at the same times, the same samples, the
// same summary. Each record proves a path through the run:
//   plain        the default line, steps up and down
//   echo         an adapter that hands every request back
//   chunked      answers handed over in pieces with gaps
//   drops        unanswered requests, retried and timed out
//   lost         the station stalled mid-step: the line declared lost
//   interrupted  Ctrl+C mid-step: the valve sent back
//   ramp         the ramp and the return after it
//   deadband     a step, then the dead-band search
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LineRecord.h"
#include "LineReplay.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "StepOptions.h"
#include "SummaryJson.h"
#include "TestRun.h"

namespace {

using steptest::LineEntry;
using steptest::LineRecord;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SampleLines : steptest::RunObserver {
    std::string csv = steptest::SamplesCsvHeader();
    std::vector<steptest::Sample> samples;
    void OnSample(const steptest::Sample& s) override {
        csv += steptest::SamplesCsvLine(s);
        samples.push_back(s);
    }
};

// A sample's fields, to compare.
std::string Fields(const steptest::Sample& s) {
    return std::to_string(s.t) + "/" + std::to_string(s.setpoint) + "/" + std::to_string(s.position) + "/" +
           std::to_string(s.signalLoss) + "/" + std::to_string(s.pressureLow);
}

struct Replayed {
    steptest::ReplayResult result;
    std::string csv;
    std::vector<steptest::Sample> samples;
    steptest::RunSummary summary;
};

Replayed PlayBack(const std::string& name) {
    const std::string dir = std::string(REPLAY_DIR) + "/" + name;
    LineRecord record;
    std::string why;
    EXPECT_TRUE(steptest::ParseLineRecord(ReadText(dir + "/line.rec"), &record, &why)) << why;
    const steptest::ParsedOptions parsed = steptest::ParseOptions(record.header.args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    SampleLines samples;
    steptest::TestRun run(steptest::PlanOf(parsed.options, record.header.device), &samples);
    Replayed r;
    r.result = steptest::ReplayLine(record, run);
    r.csv = samples.csv;
    r.samples = samples.samples;
    r.summary = steptest::SummariseRun(steptest::ResultOf(run, record.header.context));
    EXPECT_TRUE(steptest::ParseLocalText(record.header.context.started, &r.summary.started));
    r.summary.computer = record.header.context.computer;
    r.summary.note = parsed.options.note;
    return r;
}

class Replay : public ::testing::TestWithParam<const char*> {};

TEST_P(Replay, TheRunWritesAndMeasuresAsRecorded) {
    const std::string dir = std::string(REPLAY_DIR) + "/" + GetParam();
    const Replayed r = PlayBack(GetParam());
    EXPECT_TRUE(r.result.same) << r.result.difference;
    EXPECT_GT(r.result.writes, 10u);
    EXPECT_EQ(r.csv, ReadText(dir + "/samples.csv"));
    // The recorded samples read back are the run's, field for field.
    std::vector<steptest::Sample> read;
    std::string error;
    ASSERT_TRUE(steptest::ReadSamplesCsv(ReadText(dir + "/samples.csv"), &read, &error)) << error;
    ASSERT_EQ(read.size(), r.samples.size());
    ASSERT_FALSE(read.empty());
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(Fields(read[i]), Fields(r.samples[i])) << "sample " << i;
    // The recorded summary, read as the program reads an earlier run's; the
    // places added since (the run's identity) are taken from it.
    steptest::RunSummary recorded;
    std::string why;
    ASSERT_TRUE(steptest::ReadSummaryJson(ReadText(dir + "/summary.json"), &recorded, &why)) << why;
    steptest::RunSummary replayed = r.summary;
    replayed.schema = recorded.schema;
    replayed.programVersion = recorded.programVersion;
    replayed.runId = recorded.runId;
    if (recorded.schema == 1) replayed.returnWanted = recorded.returnWanted;  // not kept before schema 2
    EXPECT_EQ(steptest::FirstDifference(recorded, replayed), "");
}

// The summary the program writes of each recorded run, byte for byte (its
// identity taken from the record): the layout, the keys and the rounding of
// every figure stay as they were.
TEST_P(Replay, TheSummaryIsWrittenByteForByte) {
    const std::string dir = std::string(REPLAY_DIR) + "/" + GetParam();
    steptest::RunSummary s = PlayBack(GetParam()).summary;
    s.programVersion = "2.1";
    s.runId = "0b6e6f3c-2d6e-4c59-9a1c-5d0f4b8e7a21";
    const std::string written = steptest::SummaryJson(s);
    EXPECT_EQ(written, ReadText(dir + "/summary-schema2.json"));
}

INSTANTIATE_TEST_SUITE_P(Records, Replay,
                         ::testing::Values("plain", "echo", "chunked", "drops", "lost", "interrupted", "ramp",
                                           "deadband"));

// A record altered in one write's byte, or cut short, is told apart: the
// replay is a check, not a formality.
TEST(LineReplay, AnAlteredRecordDiffers) {
    LineRecord record;
    std::string why;
    ASSERT_TRUE(steptest::ParseLineRecord(ReadText(std::string(REPLAY_DIR) + "/plain/line.rec"), &record, &why)) << why;
    const steptest::ParsedOptions parsed = steptest::ParseOptions(record.header.args);
    ASSERT_TRUE(parsed.ok);

    LineRecord altered = record;
    std::vector<std::uint8_t> status;  // the first request is a status read
    for (LineEntry& e : altered.entries) {
        if (e.kind != LineEntry::Kind::Write) continue;
        if (status.empty()) status = e.bytes;
        else if (e.bytes != status) {  // the first setpoint write
            e.bytes[5] ^= 1;
            break;
        }
    }
    steptest::TestRun a(steptest::PlanOf(parsed.options, record.header.device));
    const steptest::ReplayResult ra = steptest::ReplayLine(altered, a);
    EXPECT_FALSE(ra.same);
    EXPECT_NE(ra.difference.find("the run wrote"), std::string::npos) << ra.difference;

    LineRecord cut = record;
    cut.entries.resize(cut.entries.size() / 2);
    cut.entries.push_back(LineEntry{LineEntry::Kind::End, cut.entries.back().at, {}, 0});
    steptest::TestRun b(steptest::PlanOf(parsed.options, record.header.device));
    const steptest::ReplayResult rb = steptest::ReplayLine(cut, b);
    EXPECT_FALSE(rb.same);
}

// The record's text reads back as it was written.
TEST(LineRecord, ReadsBackWhatWasWritten) {
    steptest::LineRecordHeader h;
    h.context.started = "2026-12-15 18:30:00 +0100";
    h.context.computer = "bench";
    h.device = "/dev/ttyUSB0";
    h.context.adapter.usb = true;
    h.context.adapter.latencyTimerMs = 16;
    h.args = {"--device", "/dev/ttyUSB0", "--note", "two words"};
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    steptest::LineRecorder rec;
    rec.Start(f, h);
    const std::uint8_t bytes[] = {1, 3, 0, 0, 0, 4, 0x44, 0x09};
    rec.Add(LineEntry::Kind::Begin, 0);
    rec.Add(LineEntry::Kind::Tick, 12);
    rec.Add(LineEntry::Kind::Write, 15, bytes, sizeof bytes);
    rec.Add(LineEntry::Kind::Signal, 900, nullptr, 0, 15);
    rec.Add(LineEntry::Kind::End, 1000);
    EXPECT_EQ(rec.Close(), "");
    const std::string written(text, size);
    std::free(text);
    LineRecord back;
    std::string why;
    ASSERT_TRUE(steptest::ParseLineRecord(written, &back, &why)) << why;
    EXPECT_EQ(back.header.context.started, h.context.started);
    EXPECT_EQ(back.header.context.computer, h.context.computer);
    EXPECT_EQ(back.header.device, h.device);
    EXPECT_TRUE(back.header.context.adapter.usb);
    EXPECT_EQ(back.header.context.adapter.latencyTimerMs, 16);
    EXPECT_EQ(back.header.args, h.args);
    ASSERT_EQ(back.entries.size(), 5u);
    EXPECT_EQ(back.entries[2].at, 15);
    EXPECT_EQ(back.entries[2].bytes, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
    EXPECT_EQ(back.entries[3].code, 15);
    EXPECT_EQ(back.entries[4].at, 1000);

    for (const char* bad : {"", "something else\n", "positioner-steptest line record 1\nr 5 0g\n",
                            "positioner-steptest line record 1\nq 5\n", "positioner-steptest line record 1\nt x\n"}) {
        EXPECT_FALSE(steptest::ParseLineRecord(bad, &back, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
