// A typed percentage read exactly as it stands, or refused with what is
// wrong and the range it was held against.
#include <gtest/gtest.h>

#include "TypedEntry.h"

namespace {

using diagnostics::EntryField;
using diagnostics::EntryProblem;
using diagnostics::ReadEntry;

// Holds ReadEntry to a table of typed texts, each with the range it is read against and the
// expected outcome. Values and bounds are tenths of a percent, so 42.5 must come back as 425. The
// second test gives it a number too large for a 64-bit integer, which must still count as above
// the range.
TEST(TypedEntry, ReadAsTypedOrRefusedWithTheProblemAndTheRange) {
    struct Case {
        const char* typed;
        int lowest, highest;
        bool ok;
        int tenths;  // the value, or the typed value of a range problem
        EntryProblem problem;
    };
    // Both bounds belong to the range: 54 passes against 540. A second decimal is accepted only
    // when it loses nothing, so 50.50 is 505 while 50.25 is refused rather than rounded.
    const Case cases[] = {
        {"42.5", 0, 1000, true, 425, EntryProblem::None},
        {"  42.5 % ", 0, 1000, true, 425, EntryProblem::None},
        {"100", 0, 1000, true, 1000, EntryProblem::None},
        {"0", 0, 1000, true, 0, EntryProblem::None},
        {".5", 0, 1000, true, 5, EntryProblem::None},
        {"7.", 0, 1000, true, 70, EntryProblem::None},
        {"50.50", 0, 1000, true, 505, EntryProblem::None},
        {"150", 0, 1000, false, 1500, EntryProblem::AboveRange},
        {"60", 0, 540, false, 600, EntryProblem::AboveRange},
        {"54", 0, 540, true, 540, EntryProblem::None},
        {"-3", 0, 1000, false, -30, EntryProblem::BelowRange},
        {"19.9", 200, 600, false, 199, EntryProblem::BelowRange},
        {"50,5", 0, 1000, false, 0, EntryProblem::Comma},
        {"abc", 0, 1000, false, 0, EntryProblem::Malformed},
        {"1e2", 0, 1000, false, 0, EntryProblem::Malformed},
        {"+5", 0, 1000, false, 0, EntryProblem::Malformed},
        {"5..0", 0, 1000, false, 0, EntryProblem::Malformed},
        {".", 0, 1000, false, 0, EntryProblem::Malformed},
        {"-", 0, 1000, false, 0, EntryProblem::Malformed},
        {"50 5", 0, 1000, false, 0, EntryProblem::Malformed},
        {"50.25", 0, 1000, false, 0, EntryProblem::TooPrecise},
        {"", 0, 1000, false, 0, EntryProblem::Empty},
        {"  %", 0, 1000, false, 0, EntryProblem::Empty},
    };
    for (const Case& c : cases) {
        const auto e = ReadEntry(EntryField::Lowest, c.typed, c.lowest, c.highest);
        EXPECT_EQ(e.ok, c.ok) << '"' << c.typed << '"';
        EXPECT_EQ(e.refusal.problem, c.problem) << '"' << c.typed << '"';
        // Field and range are expected back for accepted entries too, not just for refusals.
        EXPECT_EQ(e.refusal.field, EntryField::Lowest);
        EXPECT_EQ(e.refusal.lowest, c.lowest);
        EXPECT_EQ(e.refusal.highest, c.highest);
        if (c.ok) {
            EXPECT_EQ(e.tenths, c.tenths) << c.typed;
        }
        // Only a range problem has a readable number to report; for the other refusals the row's 0
        // is a filler and is not compared.
        if (c.problem == EntryProblem::AboveRange || c.problem == EntryProblem::BelowRange) {
            EXPECT_EQ(e.refusal.value, c.tenths) << c.typed;
        }
    }
}

TEST(TypedEntry, AHugeNumberIsAboveTheRangeNotWrappedAround) {
    const auto e = ReadEntry(EntryField::Setpoint, "99999999999999999999", 0, 1000);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.refusal.problem, EntryProblem::AboveRange);
    // The exact value is left open; it must only stay above the upper bound, which a wrapped
    // negative number would not.
    EXPECT_GT(e.refusal.value, 1000);
}

}  // namespace
