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

}  // namespace steptest
