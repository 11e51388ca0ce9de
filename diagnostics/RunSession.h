// The window's test is kept by the step test's keeper (steptest/keeper):
// the same run folder and files as positioner-steptest's, by the same code.
#pragma once

#include "RunKeeper.h"

namespace diagnostics {

using steptest::Micros;
using steptest::RunSession;
using steptest::SessionPlan;

}  // namespace diagnostics
