/*
 * Turns the text of a summary and its samples into one RunRecord, with no file or database access.
 * RecordFromSummary reads the JSON through small tolerant readers, so a missing or wrongly typed
 * figure becomes empty instead of an error. Only the outline of the summary and a readable start
 * time are required. ParseStartTime does its own calendar arithmetic through day numbers, so the
 * result does not depend on the computer's time zone.
 */
#include "SummaryRecord.h"

#include <QByteArray>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace history {

namespace {

using Json = nlohmann::json;

// Runs whose summary names no run id: ids made from the summary's bytes
// under this namespace (a UUID of version 5).
const QUuid kRunNamespace("{5b0c8a52-6f5e-4d7c-9a37-1c2e4f7a9b10}");

// An absent key, a null, a string or a number that is not finite comes back empty, which the
// record takes as not measured, never as 0.
std::optional<double> Number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::string Text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a JSON true; an absent key or the text "true" counts as false.
bool Bool(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Days since 1970-01-01. Years are counted from March, so the leap day falls at the year's end and
// month lengths follow one formula; eras are 400 years of 146097 days. For 1970-01-01 the year
// becomes 1969, era 4 and day 135080 of it: 584388 + 135080 - 719468 = 0.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March year and the same 719468 shift; change both
// together. January and February come out as months 10 and 11 of the March year, hence the year
// added back at the end.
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
    // %n stores how many characters were read but is not counted in the result, so six fields mean
    // a full date and time. The set accepts a space or a T between them without storing it.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return false;
    std::string rest = text.substr(static_cast<std::size_t>(n));
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    int offset = 0;
    if (rest == "Z" || rest == "+0000" || rest == "+00:00") {
        offset = 0;
    } else if (rest.size() >= 5 && (rest[0] == '+' || rest[0] == '-')) {
        std::string digits = rest.substr(1);
        // "+01:00" is reduced to "0100", so both spellings of an offset go through the same check.
        // A time without any offset is refused, since its instant would be unknown.
        if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
        if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        offset = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2));
        if (rest[0] == '-') offset = -offset;
    } else {
        return false;
    }
    // Second 60 is let through for a leap second; the arithmetic below carries it into the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970) return false;
    long long t = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                  s - offset * 60;
    // Rounds down for negative times too, so the seconds stay within 0 to 86399. 1970-01-01 00:30
    // +0100 gives t = -1800, day -1 and second 84600, which is 1969-12-31T23:30:00Z.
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
    // A last line without its newline still counts: a header and two rows are 2 samples whether or
    // not the text ends in a newline.
    if (!csv.empty() && csv.back() != '\n') ++lines;
    return lines > 0 ? lines - 1 : 0;
}

// The record is built in a local and moved into *r at the very end, so a failure leaves the
// caller's record untouched.
bool RecordFromSummary(const std::string& summaryJson, const std::string& samplesCsv, RunRecord* r,
                       std::string* error) {
    // The false turns exceptions off: broken text comes back as a discarded value, tested on the
    // next line.
    const Json j = Json::parse(summaryJson, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "not JSON";
        return false;
    }
    if (!j.contains("outcome") || !j.contains("steps") || !j["steps"].is_array()) {
        *error = "not a summary of positioner-steptest (no outcome or steps)";
        return false;
    }
    RunRecord out;
    out.runId = Text(j, "run_id");
    // The same bytes under the same namespace give the same id. Changing the namespace, or
    // reformatting the summary before this call, would make a stored run look like a new one.
    if (out.runId.empty())
        out.runId = QUuid::createUuidV5(kRunNamespace, QByteArray::fromStdString(summaryJson))
                        .toString(QUuid::WithoutBraces)
                        .toStdString();
    out.tag = Text(j, "tag");
    // The local time with its offset keeps both the instant and the offset;
    // the UTC time alone when that is all there is.
    std::string started = Text(j, "started");
    int offset = 0;
    if (!ParseStartTime(started, &out.startedUtc, &offset)) {
        if (!Text(j, "started_utc").empty()) started = Text(j, "started_utc");
        if (!ParseStartTime(started, &out.startedUtc, &offset)) {
            *error = "the start time '" + started + "' is not a time with its offset";
            return false;
        }
    }
    out.utcOffsetMin = offset;
    out.device = Text(j, "device");
    if (const auto a = Number(j, "address")) out.station = static_cast<int>(*a);
    out.lineFormat = Text(j, "format");
    out.computer = Text(j, "computer");
    out.operatorName = Text(j, "operator");
    out.note = Text(j, "note");
    // "as_found" in a summary is the history's "as-found".
    std::string label = Text(j, "label");
    for (char& c : label)
        if (c == '_') c = '-';
    out.label = label.empty() ? "routine" : label;
    out.outcome = Text(j, "outcome");
    // Without a limits object the verdict stays empty, meaning nothing was checked; with one,
    // anything but a true "passed" is a failure.
    if (j.contains("limits") && j["limits"].is_object())
        out.verdict = Bool(j["limits"], "passed") ? "passed" : "failed";
    out.programVersion = Text(j, "program_version");
    if (const auto v = Number(j, "schema_version")) out.summarySchema = static_cast<int>(*v);
    out.durationS = Number(j, "duration_s");

    int index = 0;
    for (const Json& s : j["steps"]) {
        if (!s.is_object()) continue;
        StepRow st;
        // A step without its own whole-number index gets its place among the object entries,
        // starting at 1.
        st.index = s.contains("index") && s["index"].is_number_integer() ? s["index"].get<int>() : index + 1;
        ++index;
        st.fromPct = Number(s, "from_pct").value_or(0);
        st.toPct = Number(s, "to_pct").value_or(0);
        // A summary without step_pct has it derived: from 50 to 45 gives -5, stored as size 5 and
        // direction "down". A step of zero counts as "up".
        const double step = Number(s, "step_pct").value_or(st.toPct - st.fromPct);
        st.sizePct = std::fabs(step);
        st.direction = step < 0 ? "down" : "up";
        st.pointPct = Number(s, "point_pct").value_or(st.fromPct);
        st.deadTimeMs = Number(s, "dead_time_ms");
        st.t63Ms = Number(s, "t63_ms");
        st.t86Ms = Number(s, "t86_ms");
        st.t98Ms = Number(s, "t98_ms");
        st.overshootPct = Number(s, "overshoot_pct");
        st.travelGain = Number(s, "travel_gain");
        st.settlingMs = Number(s, "settling_ms");
        st.moved = Bool(s, "moved");
        st.settled = Bool(s, "settled");
        // Names arrive without their unit: ["t86", "t98"] is stored as "t86_ms,t98_ms", matching
        // the figures' keys.
        if (s.contains("flagged") && s["flagged"].is_array())
            for (const Json& f : s["flagged"])
                if (f.is_string()) st.flagged += (st.flagged.empty() ? "" : ",") + f.get<std::string>() + "_ms";
        st.reason = Text(s, "reason");
        out.steps.push_back(std::move(st));
    }
    if (j.contains("dead_band") && j["dead_band"].is_object()) {
        const Json& d = j["dead_band"];
        // The object's presence alone says that the search was run; a search that found nothing
        // keeps its reversal point but no dead band.
        out.deadBand.tested = true;
        out.deadBand.found = Bool(d, "found");
        if (out.deadBand.found) out.deadBand.deadBandPct = Number(d, "dead_band_pct");
        out.deadBand.reversalAtPct = Number(d, "reversal_at_pct");
    }
    if (j.contains("ramp") && j["ramp"].is_object()) {
        const Json& m = j["ramp"];
        out.ramp.present = true;
        out.ramp.hysteresisDeadBandPct = Number(m, "hysteresis_dead_band_pct");
        out.ramp.deadBandPct = Number(m, "dead_band_pct");
        out.ramp.linearityPct = Number(m, "linearity_pct");
        out.ramp.travelGain = Number(m, "travel_gain");
        out.ramp.resolutionPct = Number(m, "resolution_pct");
        // The reasons are joined into one text, such as "dead_band_pct: no reversal;
        // linearity_pct: too few points".
        if (m.contains("not_measured") && m["not_measured"].is_object())
            for (const auto& [key, why] : m["not_measured"].items())
                if (why.is_string())
                    out.ramp.notMeasured += (out.ramp.notMeasured.empty() ? "" : "; ") + key + ": " + why.get<std::string>();
    }
    out.summaryJson = summaryJson;
    out.samplesCsv = samplesCsv;
    out.sampleCount = samplesCsv.empty() ? 0 : CountSamples(samplesCsv);
    *r = std::move(out);
    return true;
}

}  // namespace history
