// The limits file of --limits. Lines:
//   <step size in % | *>  <dead_time | t63 | t86 | t98 | overshoot | settling>  <max>
//   dead_band <max in %>
// '#' starts a comment.
#pragma once

#include <string>
#include <vector>

#include "Limits.h"

namespace steptest {

// The text of the file; false with "line N: ..." when a line is not a limit.
bool ParseLimits(const std::string& text, std::vector<Limit>* limits, std::string* error);

// Reads and parses PATH; the error names the file.
bool ReadLimitsFile(const std::string& path, std::vector<Limit>* limits, std::string* error);

// True when a limit is on the dead band, which only the dead-band search
// measures: a run without the search cannot pass it (each front-end says
// so in its words before anything moves).
bool NeedsDeadBandSearch(const std::vector<Limit>& limits);

}  // namespace steptest
