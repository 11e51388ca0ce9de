// How a run ended.
#pragma once

namespace steptest {

enum class Outcome { Completed, Interrupted, LineFailed };

}  // namespace steptest
