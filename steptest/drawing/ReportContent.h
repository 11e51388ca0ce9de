// What the report shows, as plain data: built from the run's typed summary
// (the same record summary.json holds), its samples and the ramp's curve.
// The verdict is the limits' (VerdictOf); nothing here decides it again.
// The page's own words are English in the sources and translated where the
// content is built (QCoreApplication::translate, context "steptest::Report"):
// a program without a translator gets them as written; numbers and what the
// run stored (its reasons, failures, device, note) are shown as they are.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RampAnalysis.h"
#include "RunFields.h"
#include "RunSummary.h"
#include "StepAnalysis.h"

namespace steptest {

struct ReportTable {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> marked;  // per row: shown in bold with a mark (a failed limit, a worse figure)
    bool half = false;         // half the page's width: two such tables side by side
    std::size_t rowsPerItem = 1;  // rows that belong together (a step, its earlier value and change): never split
};

struct ReportContent {
    std::string title = "Valve positioner test report";
    std::vector<std::pair<std::string, std::string>> facts;  // label, text: device, line, date ...
    // Label, text across the page, wrapped to as many lines as it needs
    // (the note, the comparison); never cut.
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<ReportTable> tables;      // in page order, above the plots
    // When every step does not fit the first page: tables[stepTable] goes
    // whole to the pages after it, and stepGroups (one row per operating
    // point and direction) takes its place on the first.
    int stepTable = -1;
    ReportTable stepGroups;
    std::vector<Sample> samples;          // the response plot
    std::vector<Micros> stepStarts;       // where each step began (the end of its setpoint write)
    std::optional<SummaryRamp> ramp;      // the ramp's range, for the loop and the deviation
    std::vector<RampPoint> rampCurve;     // the loop's points, ordered by setpoint
    std::vector<std::string> lineStats;
    std::string verdict;                  // "PASS", "FAIL", "NOT CHECKED" ...
    std::string verdictNote;              // one line under it
    // The page's words the painter puts on it, translated with the rest.
    std::string lineTitle = "Line";
    std::string footer = "positioner-steptest: solid lines rising / position, dashed falling / setpoint";
    std::string pageOf = "page %1 of %2";
    std::string continued = "%1 (continued)";
    std::string continuesOn = "... continued on page %1";
    std::string pageHead;  // the run, at the head of the pages after the first
};

// The report's content from the summary and what the summary does not hold
// (the samples, the ramp's points). Every figure of the summary appears as
// text in the report.
ReportContent BuildReport(const RunSummary& summary, const std::vector<Sample>& samples,
                          const std::vector<RampPoint>& rampCurve);

}  // namespace steptest
