/*
 * Turns the program's arguments into StartOptions, and those into the Connection the window opens.
 * The options are declared first, then parsed, then checked against each other; the first problem
 * ends it with action Error and one line in text. Help and version end it too, so the remaining
 * fields count only when action is Run.
 */
#include "DiagnosticsOptions.h"

#include "CommandLine.h"
#include "HistoryStore.h"
#include "RunCheck.h"
#include "RunSummary.h"

namespace diagnostics {

StartOptions ParseStartOptions(const std::vector<std::string>& args) {
    StartOptions o;
    cli::CommandLine cl(kProgram, "valve-diagnostics [--port N | --device PATH] [options]",
                        "Watches and tests a valve positioner on a Modbus RTU line, in a window.\n"
                        "Any line option connects at start.\n");
    cl.Group("Line");
    cli::AddLineOptions(cl, &o.line, "console port 1..8 (default 1): the first of\n/dev/ttyUSB{N-1}, /dev/ttyACM{N-1}, /dev/ttyS{N-1}",
                        "the serial device to open instead of a port");
    cli::AddAddressOption(cl, &o.address, cli::MasterStations());
    cl.Group("History");
    cl.Text("--db", "ADDRESS", "the history (else $VALVE_HISTORY_DB, else the\ndefault of positioner-history)", &o.db,
            "expects a file");
    cl.Text("--tag", "TAG", "the valve's tag in the Tests panel: its runs are filed\nin the history as they end", &o.tag,
            "expects a tag");
    // The word typed is not what is kept: "as-found" is parsed and stored in its text spelling,
    // "as found", the key by which the Tests panel selects. An empty return accepts the value, and
    // other text is the complaint.
    cl.Value("--label", "LABEL", "with --tag: as-found, as-left or routine (default)",
             [&o](const std::string& v) -> std::string {
                 steptest::RunLabel label = steptest::RunLabel::None;
                 if (!steptest::ParseLabel(v, steptest::LabelSpelling::Word, &label))
                     return "expects " + steptest::LabelChoices(steptest::LabelSpelling::Word);
                 o.label = steptest::LabelName(label, steptest::LabelSpelling::Text);
                 return {};
             });
    cl.Text("--operator", "NAME", "with --tag: who makes the runs", &o.operatorName, "expects a name");
    cl.Group("Other");
    cl.Standard();
    const cli::ParseOutcome parsed = cl.Parse(args);
    switch (parsed.kind) {
    case cli::ParseOutcome::Kind::Help:
        o.action = StartOptions::Action::Help;
        o.text = cl.Help();
        return o;
    case cli::ParseOutcome::Kind::Version:
        o.action = StartOptions::Action::Version;
        o.text = cl.VersionText() + "\n";
        return o;
    case cli::ParseOutcome::Kind::Error:
        o.action = StartOptions::Action::Error;
        o.text = parsed.error;
        return o;
    case cli::ParseOutcome::Kind::Run:
        break;
    }
    // Reached only for Kind::Run; this looks at the line options together, after each has been
    // read alone.
    if (const std::string why = cli::CheckLineOptions(cl); !why.empty()) {
        o.action = StartOptions::Action::Error;
        o.text = why;
        return o;
    }
    const auto refuse = [&o](const std::string& why) {
        o.action = StartOptions::Action::Error;
        o.text = why;
        return o;
    };
    // Given is asked, not the values, so an option that has no effect without a tag is refused and
    // not silently dropped.
    if (o.tag.empty() && (cl.Given("--label") || cl.Given("--operator")))
        return refuse("--label and --operator need --tag");
    if (const std::string why = o.tag.empty() ? "" : history::TagProblem(o.tag); !why.empty())
        return refuse("--tag: " + why);
    if (const std::string why = o.db.empty() ? "" : history::AddressProblem(o.db); !why.empty())
        return refuse("--db: " + why);
    // Also by Given: "--port 1" connects although 1 is the default, while no line option at all
    // leaves the window waiting.
    for (const char* name : {"--port", "--device", "--baud", "--parity", "--stopbits", "--address"})
        if (cl.Given(name)) o.connectAtStart = true;
    return o;
}

Connection ConnectionFor(const StartOptions& o) {
    Connection c;
    c.device = o.line.Device();
    c.format = o.line.format;
    c.station = o.address;
    return c;
}

}  // namespace diagnostics
