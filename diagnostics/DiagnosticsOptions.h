// The window's command line: the line options of the command-line programs
// (--port N or --device PATH, --baud, --parity, --stopbits, --address), read
// by the same rules and refused with the same messages. Any of them given
// connects at start. The history's options (--db, --tag, --label,
// --operator) are positioner-steptest's, held to its rules; they preselect
// the Tests panel's fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LineOptions.h"
#include "LineWorker.h"

namespace diagnostics {

constexpr const char* kProgram = "valve-diagnostics";

struct StartOptions {
    enum class Action { Run, Help, Version, Error } action = Action::Run;
    std::string text;            // the help, the version or the one-line error
    bool connectAtStart = false; // a line option was given
    cli::LineOptions line;
    std::uint8_t address = 1;
    std::string db;              // --db ADDRESS; empty: $VALVE_HISTORY_DB, else the default
    std::string tag;             // --tag TAG
    std::string label;           // --label: the Tests panel's key ("as found"), empty when not given
    std::string operatorName;    // --operator NAME
};

// args without the program's name (and without Qt's own options, which
// QApplication has taken).
StartOptions ParseStartOptions(const std::vector<std::string>& args);

// The device, format and station the options name.
Connection ConnectionFor(const StartOptions& o);

}  // namespace diagnostics
