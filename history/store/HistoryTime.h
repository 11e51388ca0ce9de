// Times as the history keeps them: UTC text ("2026-12-15T17:30:00Z") with
// the local offset of the moment beside it in minutes.
#pragma once

#include <string>

namespace history {

// "2026-12-15 18:30:00 +0100" or "2026-12-15T18:30:00+01:00" (or "...Z"):
// the UTC time "2026-12-15T17:30:00Z" and the offset in minutes (+60).
// A day that does not exist (2026-02-31) is refused.
bool ParseStartTime(const std::string& text, std::string* utc, int* offsetMin);

// "2026-12-15T17:30:00Z" exactly, a time that exists.
bool IsUtcTime(const std::string& text);
// "2026-03-14", a day that exists.
bool IsDay(const std::string& text);

}  // namespace history
