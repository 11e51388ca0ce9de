// The summary of a finished run: what the run measured, with what only its
// driver knows (the device, the adapter, the limits, when and where).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report.h"
#include "StepOptions.h"
#include "TestRun.h"

namespace steptest {

// The figures of a finished run; limits checked when given and the run
// completed.
RunSummary SummaryOf(const TestRun& run, const RunContext& context, const std::vector<Limit>& limits);

// summary.json's content (without a comparison).
nlohmann::json SummaryDocument(const RunSummary& summary, const RunContext& context,
                               const std::optional<RampFigures>& ramp);

}  // namespace steptest
