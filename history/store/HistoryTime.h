// Times as the history keeps them: UTC text ("2026-12-15T17:30:00Z") with
// the local offset of the moment beside it in minutes.
#pragma once

#include <string>

namespace history {

// "2026-12-15 18:30:00 +0100" or "2026-12-15T18:30:00+01:00" (or "...Z"):
// the UTC time "2026-12-15T17:30:00Z" and the offset in minutes (+60).
bool ParseStartTime(const std::string& text, std::string* utc, int* offsetMin);

}  // namespace history
