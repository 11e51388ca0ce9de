/*
 * Writes samples as rows of comma-separated text and reads them back. SamplesCsvHeader is the one
 * source of the column line: the reader compares the first line with it. ReadSamplesCsv cuts the
 * text at newlines and passes each later row to ParseRow, which splits it into cells and gives
 * these to the small strict parsers above it. The first bad row ends the reading with its line
 * number.
 */
#include "SamplesCsv.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace steptest {

namespace {

// Whole decimal digits, optionally after a '-'; false when empty, anything
// else, or out of range for a 64-bit number.
bool ParseWhole(const std::string& s, bool negativeAllowed, std::int64_t* out) {
    std::size_t i = 0;
    const bool negative = negativeAllowed && !s.empty() && s[0] == '-';
    if (negative) ++i;
    // Catches both an empty text and a lone '-'.
    if (i == s.size()) return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const int d = s[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. The largest value ends
        // in 807, so with v = 922337203685477580 a 7 still fits and an 8 is refused.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = negative ? -v : v;
    return true;
}

// "1234.567" (ms, up to three decimals) as microseconds, exactly.
bool ParseMs(const std::string& s, Micros* out) {
    const std::size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // "12." and "12.3456" both fail; a number without a point is fine.
    if (dot != std::string::npos && (fraction.empty() || fraction.size() > 3)) return false;
    std::int64_t ms = 0, us = 0;
    if (!ParseWhole(whole, true, &ms)) return false;
    // Padding on the right makes the digits microseconds: "12.5" gives "500", so the result is 12
    // * 1000 + 500 = 12500.
    fraction.resize(3, '0');
    if (!ParseWhole(fraction, false, &us)) return false;
    // One below the quotient, so that adding up to 999 microseconds after the multiplication
    // cannot overflow.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (ms > kMax || ms < -kMax) return false;
    // The sign is taken from the text because ms loses it at zero: "-0.250" has ms = 0 and must
    // still give -250.
    const bool negative = !whole.empty() && whole[0] == '-';
    *out = ms * 1000 + (negative ? -us : us);
    return true;
}

bool ParseTenths(const std::string& s, bool negativeAllowed, int* out) {
    std::int64_t v = 0;
    if (!ParseWhole(s, negativeAllowed, &v) || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min())
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseFlag(const std::string& s, bool* out) {
    if (s != "0" && s != "1") return false;
    *out = s == "1";
    return true;
}

// A cell for a message: at most 24 characters, anything unprintable '?'.
std::string Shown(const std::string& cell) {
    std::string t;
    for (unsigned char c : cell.substr(0, 24)) t += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return "\"" + t + (cell.size() > 24 ? "...\"" : "\"");
}

// One row; empty, or what is wrong with it.
std::string ParseRow(const std::string& row, Sample* s) {
    // Starting with one cell makes the count one more than the number of commas, so an empty last
    // field still counts. Quotes have no special meaning here.
    std::vector<std::string> cells(1);
    for (char c : row) {
        if (c == ',') cells.emplace_back();
        else cells.back() += c;
    }
    if (cells.size() != 5)
        return "5 fields expected (time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low), found " +
               std::to_string(cells.size());
    if (!ParseMs(cells[0], &s->t)) return "time_ms " + Shown(cells[0]) + " is not a time in ms (up to 3 decimals)";
    // An empty cell becomes -1, the counterpart of SamplesCsvLine, which leaves the cell empty for
    // a negative setpoint.
    if (cells[1].empty()) s->setpoint = -1;
    else if (!ParseTenths(cells[1], false, &s->setpoint))
        return "setpoint_tenths " + Shown(cells[1]) + " is neither empty nor a whole number of tenths";
    if (!ParseTenths(cells[2], true, &s->position))
        return "position_tenths " + Shown(cells[2]) + " is not a whole number of tenths";
    if (!ParseFlag(cells[3], &s->signalLoss)) return "signal_loss " + Shown(cells[3]) + " is not 0 or 1";
    if (!ParseFlag(cells[4], &s->pressureLow)) return "pressure_low " + Shown(cells[4]) + " is not 0 or 1";
    return {};
}

}  // namespace

std::string SamplesCsvHeader() { return "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n"; }

std::string SamplesCsvLine(const Sample& s) {
    char text[96];
    // The sign alone decides: a setpoint of 0 is written as 0, not as an empty cell.
    if (s.setpoint >= 0)
        std::snprintf(text, sizeof text, "%.3f,%d,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.setpoint,
                      s.position, s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    else
        std::snprintf(text, sizeof text, "%.3f,,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.position,
                      s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    return text;
}

bool ReadSamplesCsv(const std::string& text, std::vector<Sample>* out, std::string* error) {
    const std::string header = SamplesCsvHeader();
    std::vector<Sample> samples;
    std::size_t at = 0;
    for (std::size_t number = 1;; ++number) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // nothing left, or a last line cut short
        const std::string row = text.substr(at, end - at);
        // Moved on before the header check, so that its continue also starts at the next line.
        at = end + 1;
        if (number == 1) {
            // The newline cut off with the row is put back, since the header text carries one. The
            // match is exact, so a carriage return or another column order fails.
            if (row + "\n" != header) {
                *error = "line 1: not the header of samples.csv (" + header.substr(0, header.size() - 1) + ")";
                return false;
            }
            continue;
        }
        Sample s;
        const std::string why = ParseRow(row, &s);
        if (!why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        samples.push_back(s);
    }
    *out = std::move(samples);
    return true;
}

}  // namespace steptest
