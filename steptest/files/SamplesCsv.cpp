/*
 * Formats samples.csv: the header and the rows list the same five columns in the same order and
 * must be changed together.
 */
#include "SamplesCsv.h"

#include <cstdio>

namespace steptest {

std::string SamplesCsvHeader() { return "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n"; }

std::string SamplesCsvLine(const Sample& s) {
    char text[96];
    // A negative setpoint leaves its field empty but keeps the comma, so the columns stay aligned.
    // A time of 12345 us is written as 12.345.
    if (s.setpoint >= 0)
        std::snprintf(text, sizeof text, "%.3f,%d,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.setpoint,
                      s.position, s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    else
        std::snprintf(text, sizeof text, "%.3f,,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.position,
                      s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    return text;
}

}  // namespace steptest
