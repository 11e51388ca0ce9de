// The plot and the report page draw text, and fonts need a QGuiApplication;
// a command-line program has none of its own.
#pragma once

namespace steptest {

// Makes one on the offscreen platform (no display needed) unless there is
// one already. Qt's own notices (the runtime directory, fonts) mean nothing
// to a user of a command-line program; only its fatal messages pass.
void EnsureGuiApplication();

}  // namespace steptest
