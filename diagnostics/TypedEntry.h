// A percentage typed by the technician, read exactly as it stands: a plain
// decimal with '.' and at most one decimal (the positioner's tenths), within
// a range. Nothing is rounded, cut or clamped: text that is not such a
// number, or a number outside the range, is refused with what is wrong and
// the range it was held against. The window words the refusal.
#pragma once

#include <string>

namespace diagnostics {

// The fields a number reaches the valve through.
enum class EntryField { Setpoint, Lowest, Highest };

enum class EntryProblem {
    None,
    Empty,        // nothing typed
    Comma,        // "50,5": the decimal is '.'
    Malformed,    // "abc", "5..0", "1e2", "+5"
    TooPrecise,   // "50.25": the positioner takes tenths of a percent
    BelowRange,   // "-3", or below the lowest travel limit
    AboveRange,   // "150", or above the highest travel limit
};

struct EntryRefusal {
    EntryField field = EntryField::Setpoint;
    EntryProblem problem = EntryProblem::None;
    int value = 0;    // tenths, what was typed (range problems only)
    int lowest = 0;   // the range held against, tenths
    int highest = 1000;
};

struct Entry {
    bool ok = false;
    int tenths = 0;        // when ok
    EntryRefusal refusal;  // when not
};

// Reads `text` (spaces around it and one trailing '%' allowed) for `field`
// against lowest..highest (tenths, both included).
Entry ReadEntry(EntryField field, const std::string& text, int lowest, int highest);

}  // namespace diagnostics
