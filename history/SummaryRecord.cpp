#include "SummaryRecord.h"

#include <QByteArray>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "RunSummary.h"
#include "SummaryJson.h"

namespace history {

namespace {

// Runs whose summary names no run id: ids made from the summary's bytes
// under this namespace (a UUID of version 5).
const QUuid kRunNamespace("{5b0c8a52-6f5e-4d7c-9a37-1c2e4f7a9b10}");

long long DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

}  // namespace

bool ParseStartTime(const std::string& text, std::string* utc, int* offsetMin) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return false;
    std::string rest = text.substr(static_cast<std::size_t>(n));
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    int offset = 0;
    if (rest == "Z" || rest == "+0000" || rest == "+00:00") {
        offset = 0;
    } else if (rest.size() >= 5 && (rest[0] == '+' || rest[0] == '-')) {
        std::string digits = rest.substr(1);
        if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
        if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        offset = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2));
        if (rest[0] == '-') offset = -offset;
    } else {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970) return false;
    long long t = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                  s - offset * 60;
    const long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const long long sec = t - days * 86400;
    int uy = 0;
    unsigned um = 0, ud = 0;
    CivilFromDays(days, &uy, &um, &ud);
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", uy, um, ud, sec / 3600, sec / 60 % 60,
                  sec % 60);
    *utc = out;
    *offsetMin = offset;
    return true;
}

long long CountSamples(const std::string& csv) {
    long long lines = 0;
    for (char c : csv) lines += c == '\n';
    if (!csv.empty() && csv.back() != '\n') ++lines;
    return lines > 0 ? lines - 1 : 0;
}

namespace {

std::optional<double> Given(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> Given(const steptest::RampValue& v) { return v.Measured() ? Given(v.value) : std::nullopt; }

}  // namespace

RunRecord RecordFromRunSummary(const steptest::RunSummary& s, const std::string& summaryJson,
                               const std::string& samplesCsv) {
    RunRecord out;
    out.runId = s.runId;
    if (out.runId.empty())
        out.runId = QUuid::createUuidV5(kRunNamespace, QByteArray::fromStdString(summaryJson))
                        .toString(QUuid::WithoutBraces)
                        .toStdString();
    out.tag = s.tag;
    if (s.started.known) {
        out.startedUtc = steptest::UtcText(s.started);
        out.utcOffsetMin = s.started.offsetMinutes;
    }
    out.device = s.device;
    out.station = s.address;
    out.lineFormat = s.format;
    out.computer = s.computer;
    out.operatorName = s.operatorName;
    out.note = s.note;
    // "as_found" in a summary is the history's "as-found".
    std::string label = steptest::LabelName(s.label);
    for (char& c : label)
        if (c == '_') c = '-';
    out.label = label.empty() ? "routine" : label;
    out.outcome = steptest::OutcomeName(s.outcome);
    if (s.limits) out.verdict = s.limits->Passed() ? "passed" : "failed";
    out.programVersion = s.programVersion;
    out.summarySchema = s.schema;
    out.durationS = Given(s.durationS);

    int index = 0;
    for (const steptest::SummaryStep& st : s.steps) {
        StepRow r;
        r.index = ++index;
        r.fromPct = st.fromPct;
        r.toPct = st.toPct;
        r.sizePct = std::fabs(st.stepPct);
        r.direction = st.Direction() > 0 ? "up" : "down";
        r.pointPct = st.pointPct;
        r.deadTimeMs = Given(st.dead.ms);
        r.t63Ms = Given(st.t63.ms);
        r.t86Ms = Given(st.t86.ms);
        r.t98Ms = Given(st.t98.ms);
        if (st.measured) {
            r.overshootPct = Given(st.overshootPct);
            r.travelGain = Given(st.gain);
            r.settlingMs = Given(st.settlingMs);
        }
        r.moved = st.moved;
        r.settled = st.settled;
        const std::pair<const char*, const steptest::StepTime*> times[] = {
            {"dead_time_ms", &st.dead}, {"t63_ms", &st.t63}, {"t86_ms", &st.t86}, {"t98_ms", &st.t98}};
        for (const auto& [key, t] : times)
            if (t->Given() && t->flagged) r.flagged += (r.flagged.empty() ? "" : ",") + std::string(key);
        r.reason = st.reason;
        out.steps.push_back(std::move(r));
    }
    if (s.deadBand) {
        out.deadBand.tested = true;
        out.deadBand.found = s.deadBand->found;
        if (s.deadBand->found) out.deadBand.deadBandPct = Given(s.deadBand->deadBandPct);
        out.deadBand.reversalAtPct = Given(s.deadBand->reversalAtPct);
    }
    if (s.ramp) {
        const steptest::SummaryRamp& m = *s.ramp;
        out.ramp.present = true;
        out.ramp.hysteresisDeadBandPct = Given(m.hysteresisDeadBandPct);
        out.ramp.deadBandPct = Given(m.deadBandPct);
        out.ramp.linearityPct = Given(m.linearityPct);
        out.ramp.travelGain = Given(m.travelGain);
        out.ramp.resolutionPct = Given(m.resolutionPct);
        const std::pair<const char*, const steptest::RampValue*> figures[] = {
            {"hysteresis_dead_band_pct", &m.hysteresisDeadBandPct},
            {"dead_band_pct", &m.deadBandPct},
            {"linearity_pct", &m.linearityPct},
            {"travel_gain", &m.travelGain},
            {"resolution_pct", &m.resolutionPct}};
        for (const auto& [key, v] : figures)
            if (!v->Measured() && !v->reason.empty())
                out.ramp.notMeasured += (out.ramp.notMeasured.empty() ? "" : "; ") + std::string(key) + ": " + v->reason;
    }
    out.summaryJson = summaryJson;
    out.samplesCsv = samplesCsv;
    out.sampleCount = samplesCsv.empty() ? static_cast<long long>(s.line.samples) : CountSamples(samplesCsv);
    return out;
}

bool RecordFromSummary(const std::string& summaryJson, const std::string& samplesCsv, RunRecord* r,
                       std::string* error) {
    steptest::RunSummary s;
    if (!steptest::ReadSummaryJson(summaryJson, &s, error)) return false;
    if (!s.started.known) {
        *error = "the summary has no start time";
        return false;
    }
    *r = RecordFromRunSummary(s, summaryJson, samplesCsv);
    return true;
}

}  // namespace history
