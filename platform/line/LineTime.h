// The one time type of the line and of everything timed by it, and the one
// monotonic clock the command-line programs read.
#pragma once

#include <cstdint>

namespace serial {

using Micros = std::int64_t;  // monotonic time and durations, microseconds

// CLOCK_MONOTONIC in microseconds (an arbitrary origin: take differences).
Micros MonotonicUs();

}  // namespace serial
