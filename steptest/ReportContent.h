// What the one-page report shows, as plain data: built from the run's
// summary (the same JSON the program writes), its samples, the ramp and
// the comparison. No Qt here; ReportPage draws it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Compare.h"
#include "RampAnalysis.h"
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
    std::vector<StepWindow> steps;
    std::optional<RampFigures> ramp;      // the loop and the deviation
    std::vector<std::string> lineStats;
    std::string verdict;                  // "PASS", "FAIL", "NOT CHECKED" ...
    std::string verdictNote;              // one line under it
};

struct ReportInfo {
    std::string when;      // date and time of the run, local
    std::string computer;  // host name
    std::string note;      // the operator's note
};

// The page's content from the summary JSON and what the summary does not
// hold (samples, the ramp's points). Every figure of the summary appears as
// text on the page.
ReportContent BuildReport(const nlohmann::json& summary, const ReportInfo& info, const std::vector<Sample>& samples,
                          const std::vector<StepWindow>& steps, const std::optional<RampFigures>& ramp,
                          const std::optional<Comparison>& comparison);

}  // namespace steptest
