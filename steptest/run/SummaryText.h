// The summary as text for the terminal: the step table, the groups, the
// dead band, the alarms, the return, the line and the adapter, the limits;
// the ramp's figures. Drawn from the typed summary only, so that a summary
// read back from its file prints as it did at the end of its run.
#pragma once

#include <string>

#include "RunSummary.h"

namespace steptest {

// latencyTimerCommand: what sets this computer's adapter to 1 ms, said with
// a slow latency timer (it is not part of the record).
std::string SummaryTable(const RunSummary& r, const std::string& latencyTimerCommand = {});
std::string RampTable(const SummaryRamp& f);
// The ramp table's lines on whether the valve followed the ramp and how much
// of its dead band and hysteresis is the valve's lag; empty for a summary
// from before they were measured.
std::string RampFollowingLines(const SummaryRamp& f);
// "0.50 %/s", "0.181 %/s" (three decimals where the rate has them).
std::string RampRateText(double pctPerS);

// A figure in the table's style: "1.0 %", or "n/a (why)".
std::string RampValueText(const RampValue& f, int decimals, const char* unit);

}  // namespace steptest
