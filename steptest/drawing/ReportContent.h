// What the one-page report shows, as plain data: built from the run's typed
// summary (the same record summary.json holds), its samples and the ramp's
// curve. The verdict is the limits' (VerdictOf); nothing here decides it
// again. No Qt here; the report painter draws it.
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
};

struct ReportContent {
    std::string title = "Valve positioner test report";
    std::vector<std::pair<std::string, std::string>> facts;  // label, text: device, line, date ...
    std::vector<ReportTable> tables;      // in page order, above the plots
    std::vector<Sample> samples;          // the response plot
    std::vector<Micros> stepStarts;       // where each step began (the end of its setpoint write)
    std::optional<SummaryRamp> ramp;      // the ramp's range, for the loop and the deviation
    std::vector<RampPoint> rampCurve;     // the loop's points, ordered by setpoint
    std::vector<std::string> lineStats;
    std::string verdict;                  // "PASS", "FAIL", "NOT CHECKED" ...
    std::string verdictNote;              // one line under it
};

// The page's content from the summary and what the summary does not hold
// (the samples, the ramp's points). Every figure of the summary appears as
// text on the page.
ReportContent BuildReport(const RunSummary& summary, const std::vector<Sample>& samples,
                          const std::vector<RampPoint>& rampCurve);

}  // namespace steptest
