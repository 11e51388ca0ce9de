/*
 * Reads a typed percentage into whole tenths, character by character, so that a refusal can say
 * what is wrong with the text. Spaces and one '%' are taken off first, then the digits are
 * gathered in integers, and the range is checked last, on a number already known to be well
 * formed.
 */
#include "TypedEntry.h"

#include <cctype>

namespace diagnostics {

namespace {

std::string Trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Entry ReadEntry(EntryField field, const std::string& typed, int lowest, int highest) {
    Entry e;
    e.refusal.field = field;
    e.refusal.lowest = lowest;
    e.refusal.highest = highest;
    const auto refuse = [&e](EntryProblem p) {
        e.refusal.problem = p;
        return e;
    };
    std::string text = Trimmed(typed);
    if (!text.empty() && text.back() == '%') text = Trimmed(text.substr(0, text.size() - 1));
    if (text.empty()) return refuse(EntryProblem::Empty);
    if (text.find(',') != std::string::npos) return refuse(EntryProblem::Comma);

    // [-] digits [. digits]  or  [-] . digits
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative) ++i;
    long whole = 0;
    std::size_t wholeDigits = 0;
    while (i < text.size() && Digit(text[i])) {
        // Stops growing at six digits, so tenths stay below 10000000 and fit an int however long
        // the text is.
        if (whole < 100000) whole = whole * 10 + (text[i] - '0');
        ++wholeDigits;
        ++i;
    }
    // "50.5" gives 500 here and 505 after its first decimal; "50." stays 500 and ".5" gives 5.
    long tenths = whole * 10;
    std::size_t fraction = 0;
    bool precise = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && Digit(text[i])) {
            if (fraction == 0) tenths += text[i] - '0';
            else if (text[i] != '0') precise = false;  // "50.50" is 50.5; "50.55" is not tenths
            ++fraction;
            ++i;
        }
        if (fraction == 0 && wholeDigits == 0) return refuse(EntryProblem::Malformed);
    }
    if (i != text.size() || (wholeDigits == 0 && fraction == 0)) return refuse(EntryProblem::Malformed);
    // Precision is judged before range: "150.25" is refused as TooPrecise, not AboveRange, and the
    // refusal's value stays 0.
    if (!precise) return refuse(EntryProblem::TooPrecise);
    // The sign is applied to the finished tenths, so "-0.5" becomes -5; the whole part alone is 0
    // and could not carry it.
    if (negative) tenths = -tenths;
    e.refusal.value = static_cast<int>(tenths);
    if (tenths < lowest) return refuse(EntryProblem::BelowRange);
    if (tenths > highest) return refuse(EntryProblem::AboveRange);
    e.ok = true;
    e.tenths = static_cast<int>(tenths);
    e.refusal.problem = EntryProblem::None;
    return e;
}

}  // namespace diagnostics
