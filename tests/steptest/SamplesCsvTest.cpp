// samples.csv read back: every row SamplesCsvLine writes reads as the
// sample it was written from; a file cut short in its last line keeps the
// rows before it; any other row that is not one is named by its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SamplesCsv.h"

using namespace steptest;

namespace {

std::string Fields(const Sample& s) {
    return std::to_string(s.t) + "/" + std::to_string(s.setpoint) + "/" + std::to_string(s.position) + "/" +
           std::to_string(s.signalLoss) + "/" + std::to_string(s.pressureLow);
}

std::vector<std::string> FieldsOf(const std::vector<Sample>& samples) {
    std::vector<std::string> out;
    for (const Sample& s : samples) out.push_back(Fields(s));
    return out;
}

// Before the first write, at the start, both alarms, each alone, ten days
// into a run, a position below zero, the largest setpoint.
const std::vector<Sample> kSamples = {
    {0, -1, 0, false, false},
    {5998, -1, 423, true, false},
    {36267, 500, 423, false, true},
    {69500, 500, 430, true, true},
    {999999, 1000, 1000, false, false},
    {864000000001, 505, -7, false, false},
    {864000123456, 2147483647, 2147483647, true, false},
};

std::string Csv(const std::vector<Sample>& samples) {
    std::string text = SamplesCsvHeader();
    for (const Sample& s : samples) text += SamplesCsvLine(s);
    return text;
}

TEST(SamplesCsv, ReadsBackWhatWasWritten) {
    const std::string text = Csv(kSamples);
    std::vector<Sample> back;
    std::string error;
    ASSERT_TRUE(ReadSamplesCsv(text, &back, &error)) << error;
    EXPECT_EQ(FieldsOf(back), FieldsOf(kSamples));
    EXPECT_EQ(Csv(back), text);

    // A header alone, or nothing at all: no samples.
    for (const std::string& none : {SamplesCsvHeader(), std::string()}) {
        back = kSamples;
        ASSERT_TRUE(ReadSamplesCsv(none, &back, &error)) << error;
        EXPECT_TRUE(back.empty());
    }
}

TEST(SamplesCsv, ALastLineCutShortIsLeftOut) {
    const std::string whole = Csv(kSamples);
    const std::string last = SamplesCsvLine(kSamples.back());
    const std::size_t before = whole.size() - last.size();
    const std::vector<Sample> kept(kSamples.begin(), kSamples.end() - 1);
    // Cut anywhere in the last row, up to just before its newline.
    for (std::size_t n = 0; n < last.size(); ++n) {
        std::vector<Sample> back;
        std::string error;
        ASSERT_TRUE(ReadSamplesCsv(whole.substr(0, before + n), &back, &error)) << n << ": " << error;
        EXPECT_EQ(FieldsOf(back), FieldsOf(kept)) << n;
    }
    // Cut in the header: no samples.
    std::vector<Sample> back;
    std::string error;
    ASSERT_TRUE(ReadSamplesCsv(SamplesCsvHeader().substr(0, 10), &back, &error)) << error;
    EXPECT_TRUE(back.empty());
}

TEST(SamplesCsv, ABadLineIsNamedAndNothingIsRead) {
    struct Case {
        std::string text;
        const char* says;
    };
    const std::string h = SamplesCsvHeader();
    const std::string good = "5.998,,0,0,0\n";
    const Case cases[] = {
        {"time,setpoint,position\n" + good, "line 1: not the header of samples.csv"},
        {h.substr(0, h.size() - 1) + "\r\n" + good, "line 1: not the header"},
        {h + good + "\n" + good, "line 3: 5 fields expected"},
        {h + good + "5.998,,0,0\n", "line 3: 5 fields expected (time_ms,setpoint_tenths,position_tenths,signal_loss,"
                                    "pressure_low), found 4"},
        {h + good + "5.998,,0,0,0,\n", "found 6"},
        {h + "5.9981,,0,0,0\n", "line 2: time_ms \"5.9981\" is not a time in ms (up to 3 decimals)"},
        {h + "5.,,0,0,0\n", "line 2: time_ms \"5.\""},
        {h + ".5,,0,0,0\n", "line 2: time_ms \".5\""},
        {h + "1e3,,0,0,0\n", "line 2: time_ms \"1e3\""},
        {h + " 5.998,,0,0,0\n", "line 2: time_ms \" 5.998\""},
        {h + "99999999999999999999.000,,0,0,0\n", "line 2: time_ms"},
        {h + good + good + "5.998,-1,0,0,0\n", "line 4: setpoint_tenths \"-1\" is neither empty nor"},
        {h + "5.998,50.5,0,0,0\n", "line 2: setpoint_tenths \"50.5\""},
        {h + "5.998,,x,0,0\n", "line 2: position_tenths \"x\" is not a whole number of tenths"},
        {h + "5.998,,,0,0\n", "line 2: position_tenths \"\""},
        {h + "5.998,,2147483648,0,0\n", "line 2: position_tenths \"2147483648\""},
        {h + "5.998,,0,2,0\n", "line 2: signal_loss \"2\" is not 0 or 1"},
        {h + "5.998,,0,0,true\n", "line 2: pressure_low \"true\" is not 0 or 1"},
        {h + "5.998,,0,0,0\r\n", "line 2: pressure_low \"0?\""},
        {h + "5.998,,\x01\xff" + std::string(40, 'x') + ",0,0\n",
         "line 2: position_tenths \"??xxxxxxxxxxxxxxxxxxxxxx...\""},
    };
    for (const Case& c : cases) {
        std::vector<Sample> back = {kSamples[2]};
        std::string error;
        EXPECT_FALSE(ReadSamplesCsv(c.text, &back, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(FieldsOf(back), FieldsOf({kSamples[2]})) << c.text;
    }
}

}  // namespace
