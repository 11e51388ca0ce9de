/*
 * Turns local date-times with an offset into UTC text, and tests whether text is already a UTC
 * time or a plain day. Parsing checks the fields, counts seconds from 1970 through a day number,
 * takes off the offset and converts back to a date. The UTC test reuses that parser and compares
 * its output with the input. Nothing is shared between calls.
 */
#include "HistoryTime.h"

#include <cstdio>

namespace history {

namespace {

long long DaysFromCivil(int y, unsigned m, unsigned d) {
    // Years start in March here, so a leap day falls last: 1970-01-01 counts as day 306 of 1969
    // and gives 0.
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
    // Months from March: day 306 gives 10, January, whose year is then raised by one.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) return 29;
    return days[m - 1];
}

}  // namespace

// On false, the outputs are left untouched.
bool ParseStartTime(const std::string& text, std::string* utc, int* offsetMin) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    // The separator is matched but not counted, hence 6; n marks where the offset begins.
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
    // The month is checked first because DaysInMonth indexes its table with it. Second 60 is
    // accepted and rolls into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60 || y < 1970) return false;
    long long t = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                  s - offset * 60;
    // Rounds down, since an offset can reach before 1970: midnight on 1970-01-01 at +0100 is
    // -3600, giving day -1 and 23:00.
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

bool IsUtcTime(const std::string& text) {
    std::string utc;
    int offset = 0;
    // The comparison refuses second 60, which comes back changed.
    return text.size() == 20 && ParseStartTime(text, &utc, &offset) && offset == 0 && utc == text;
}

bool IsDay(const std::string& text) {
    int y = 0, m = 0, d = 0, n = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &n) != 3 || n != 10) return false;
    // Scanning skips blanks, so "2026- 3-14" gets this far and is refused here.
    if (text[4] != '-' || text[7] != '-' || text.find_first_not_of("0123456789-") != std::string::npos) return false;
    return y >= 1970 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

}  // namespace history
