/*
 * Turns the text of a limits file into a list of Limit entries, one for each line that still holds
 * words once its '#' part is cut off. ReadLimitsFile loads the bytes and puts the path in front of
 * the reason ParseLimits gives, so a message runs path, line number, reason. The entries gather in
 * a local list that is handed over after the last line has passed, so a failure leaves the
 * caller's list as it was.
 */
#include "LimitsFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "SerialLine.h"
#include "PercentText.h"
#include "PlainNumbers.h"

namespace steptest {

bool ParseLimits(const std::string& text, std::vector<Limit>* limits, std::string* error) {
    static const std::map<std::string, Figure> kFigures = {
        {"dead_time", Figure::DeadTime}, {"t63", Figure::T63}, {"t86", Figure::T86},
        {"t98", Figure::T98}, {"overshoot", Figure::Overshoot}, {"settling", Figure::Settling}};
    std::vector<Limit> out;
    std::stringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const auto hash = raw.find('#');
        std::stringstream words(hash == std::string::npos ? raw : raw.substr(0, hash));
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        Limit l;
        l.line = lineNo;
        if (w[0] == "dead_band") {
            int t = 0;
            if (w.size() != 2 || !ParsePercent(w[1], &t) || t < 0) {
                *error = where + "want 'dead_band <max %>'";
                return false;
            }
            l.figure = Figure::DeadBand;
            // ParsePercent gives tenths of a percent: t = 15 becomes a maximum of 1.5.
            l.max = t / 10.0;
            out.push_back(l);
            continue;
        }
        if (w.size() != 3) {
            *error = where + "want '<step % | *> <figure> <max>'";
            return false;
        }
        // With "*" the step size keeps the value a new Limit starts with.
        if (w[0] != "*") {
            int t = 0;
            if (!ParsePercent(w[0], &t) || t == 0) {
                *error = where + "'" + w[0] + "' is not a step size in % (or *)";
                return false;
            }
            // Kept in tenths and without its sign, so -10 and 10 name the same step size. Zero was
            // refused above.
            l.stepSize = std::abs(t);
        }
        const auto f = kFigures.find(w[1]);
        if (f == kFigures.end()) {
            *error = where + "unknown figure '" + w[1] + "' (dead_time, t63, t86, t98, overshoot, settling)";
            return false;
        }
        l.figure = f->second;
        // Zero passes as a maximum; a negative one does not.
        if (!plain::ParseDecimal(w[2], &l.max) || l.max < 0) {
            *error = where + "'" + w[2] + "' is not a maximum";
            return false;
        }
        out.push_back(l);
    }
    // Text of nothing but blank lines and comments is an error, not an empty set of limits.
    if (out.empty()) {
        *error = "no limits in the file";
        return false;
    }
    *limits = out;
    return true;
}

bool NeedsDeadBandSearch(const std::vector<Limit>& limits) {
    for (const Limit& l : limits)
        if (l.figure == Figure::DeadBand) return true;
    return false;
}

bool ReadLimitsFile(const std::string& path, std::vector<Limit>* limits, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + serial::ErrorText(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    if (!ParseLimits(text.str(), limits, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace steptest
