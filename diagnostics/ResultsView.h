// The Results tab's contents for one finished run: the figures table (one
// row per step as the terminal's table has it, then the dead band and the
// ramp's main figures) and the verdict line. Drawn from the typed summary
// only, so that a run read back from its folder shows as it did when it
// ended.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "Compare.h"
#include "RampAnalysis.h"
#include "RunSummary.h"
#include "StepAnalysis.h"

class QColor;
class QTableWidget;

namespace diagnostics {

// A run as the Results tab shows it: its record, the samples and the ramp's
// points (neither is in the record), and the title over the plots.
struct RunView {
    steptest::RunSummary summary;
    std::vector<steptest::Sample> samples;
    std::vector<steptest::RampPoint> rampCurve;
    std::string title;
};

// The table's columns.
enum FigureColumn {
    kStepColumn,
    kFromToColumn,
    kDeadColumn,
    kT63Column,
    kT86Column,
    kT98Column,
    kOvershootColumn,
    kSettlingColumn,
    kGainColumn,
    kReasonColumn,
    kFigureColumns
};

// Fills the table (read-only, not sortable): a figure found next to a gap
// of lost answers ends in "*", in another colour, with the gap as tooltip;
// a figure not measured says "not measured" with the step's reason as
// tooltip; a step that could not be measured says so across the row.
void ShowFigures(QTableWidget* table, const steptest::RunSummary& s);

// One line: how the run ended first when it did not finish, then the
// limits' result ("Passed the limits", "Failed: ... (+2 more)", "No limits
// set").
QString VerdictText(const steptest::RunSummary& s);

// The comparison's columns: this run's figures beside an earlier run's, as
// positioner-steptest's --compare prints them (one row per figure, grouped
// by step, the dead-band search and the ramp).
enum ComparisonColumn {
    kCompareGroupColumn,
    kCompareFigureColumn,
    kCompareBeforeColumn,
    kCompareNowColumn,
    kCompareChangeColumn,
    kCompareNoteColumn,
    kComparisonColumns
};

// Fills the table with the comparison's rows: the earlier value, this
// run's, the change to the figure's decimals with its sign, and in the
// last column "worse" (those rows in the marked ink) or the row's note.
void ShowComparison(QTableWidget* table, const steptest::Comparison& c);

// "Compared with <run> (started ...): 2 figures worse than the tolerance".
QString ComparisonHeadline(const steptest::Comparison& c);

// Marks the figures table's cells whose figure is worse than the earlier
// run's (the step rows ShowFigures made); how many were marked.
int MarkWorse(QTableWidget* figures, const steptest::Comparison& c);

// The ink of a figure worse than the earlier run's.
QColor WorseInk();

}  // namespace diagnostics
