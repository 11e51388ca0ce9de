// Failed figures marked in the Results tab's table: each cell whose figure
// did not pass a limit gets the limit beside it ("1192.8 > 1000") in the
// alarm colour and bold, with the limit's words as tooltip. The limits are
// the ones the run was held against.
#pragma once

#include <vector>

#include "Limits.h"
#include "RunSummary.h"

class QTableWidget;

namespace diagnostics {

// The table as ShowFigures filled it; returns the cells marked.
int MarkFailures(QTableWidget* table, const steptest::RunSummary& s, const std::vector<steptest::Limit>& limits);

}  // namespace diagnostics
