// positioner-monitor: listens on the line through an adapter of its own and
// shows every frame decoded and timed; never writes a byte to the line.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "LineOptions.h"
#include "OutputFile.h"
#include "Output.h"
#include "Listener.h"
#include "StopSignals.h"

namespace {

constexpr const char* kProgram = "positioner-monitor";

// The defaults double as "not given" for the file names. durationS has no such use: main asks the
// command line whether --duration was given.
struct Options {
    cli::LineOptions line;
    bool shared = false;
    std::string csv;
    std::string capture;
    std::string replay;
    bool force = false;
    double durationS = 0.0;
};

// Returns the exit status for bad usage, so that main can report and leave in one statement.
int Usage(const std::string& why) {
    std::cerr << kProgram << ": " << why << std::endl;
    return cli::kExitUsage;
}

}  // namespace

// Checks run from cheap to lasting: the options, then the output files without opening them, then
// the stop signals, and only then the run itself. Bad usage thus ends before any file or line is
// touched.
int main(int argc, char* argv[]) {
    Options o;
    cli::CommandLine cl(kProgram, "positioner-monitor [--port N | --device PATH] [options]",
                        "Listens on a Modbus RTU line through an adapter of its own and shows each frame\n"
                        "decoded for the positioner and timed; never writes to the line.");
    cl.Group("Line");
    cli::AddLineOptions(cl, &o.line, "listen on port N (the console's numbering)", "listen on this serial device");
    cl.Flag("--shared", &o.shared, "do not take the device for exclusive use");
    cl.Group("Output");
    cl.Text("--csv", "FILE", "also write one row a frame to FILE", &o.csv, "expects a file name");
    cl.Text("--capture", "FILE", "also keep every byte with its arrival time in FILE (a new\n"
            "file: an existing one is kept, unless --force)", &o.capture, "expects a file name");
    cl.Flag("--force", &o.force, "let --capture replace an existing capture");
    cl.Text("--replay", "FILE", "decode a capture instead of listening", &o.replay, "expects a file name");
    cl.Decimal("--duration", "S", "stop after S seconds", &o.durationS, 0.001, 31536000.0,
               "expects seconds, 0.001 to 31536000");
    cl.Group("Other");
    cl.Standard();
    cl.Footer("Exit status: 0 done, 1 the line or a file failed, 2 bad usage, 130 a replay\n"
              "stopped before its end.\n");

    std::vector<std::string> args(argv + 1, argv + argc);
    const cli::ParseOutcome parsed = cl.Parse(args);
    switch (parsed.kind) {
        case cli::ParseOutcome::Kind::Help: std::cout << cl.Help(); return 0;
        case cli::ParseOutcome::Kind::Version: std::cout << cl.VersionText() << "\n"; return 0;
        case cli::ParseOutcome::Kind::Error: return Usage(parsed.error);
        case cli::ParseOutcome::Kind::Run: break;
    }
    if (const std::string why = cli::CheckLineOptions(cl); !why.empty()) return Usage(why);
    if (!o.replay.empty()) {
        if (cl.Given("--force")) return Usage("option --force replaces a --capture file; --replay writes none");
        // --csv is not in this list: a replay may write a CSV file. Refusing --capture here also
        // means that openFiles opens no capture in a replay.
        for (const char* live : {"--capture", "--port", "--device", "--shared", "--duration"}) {
            if (cl.Given(live)) return Usage(std::string("option ") + live + " listens live; --replay reads a capture");
        }
    }
    if (o.force && o.capture.empty()) return Usage("option --force replaces a --capture file; give --capture");
    // The output files are looked at before the line is opened (a refusal
    // is bad usage) and opened only once it is: a line that cannot be
    // opened leaves every file as it was.
    if (!o.capture.empty()) {
        if (std::string why = cli::CheckKeptFile(o.capture, o.force); !why.empty()) {
            // Compares with the exact wording CheckKeptFile returns; if that text changes, the
            // advice about --force is no longer added.
            if (why == o.capture + " exists") why += ": a capture is never replaced (--force replaces it)";
            return Usage(why);
        }
    }
    if (!o.csv.empty()) {
        // Passes true where the capture passes o.force: an existing CSV file is no reason to
        // refuse, with or without --force.
        if (std::string why = cli::CheckKeptFile(o.csv, true); !why.empty()) return Usage(why);
    }

    // Stop signals blocked before anything else: Ctrl+C is read from a
    // descriptor, checked every turn of the loop.
    cli::StopSignals stop;
    if (const int err = stop.Open()) {
        std::cerr << kProgram << ": cannot take the stop signals: " << serial::ErrorText(err) << std::endl;
        return 1;
    }

    monitor::Writers w;
    w.text = stdout;
    // Colour only on a terminal, so a pipe or a file gets no escape sequences.
    w.colour = ::isatty(STDOUT_FILENO) == 1;
    // Line buffering shows each frame as it is written, even through a pipe. It has to be set
    // before anything is written to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::FILE* csv = nullptr;
    std::FILE* capture = nullptr;
    // The streams are kept in main's own variables as well as in the Writers. If the CSV opens and
    // the capture then fails, the CSV is still closed at the end of main.
    auto openFiles = [&o, &csv, &capture](monitor::Writers* writers) -> std::string {
        std::string why;
        if (!o.csv.empty() && !(csv = cli::OpenStreamedFile(o.csv, &why))) return why;
        if (!o.capture.empty() && !(capture = cli::OpenKeptFile(o.capture, o.force, &why))) {
            // The earlier check found no such file, so it was created between that check and this
            // open.
            if (why == o.capture + " exists") why += " (it appeared since the start): a capture is never replaced";
            return why;
        }
        writers->csv = csv;
        writers->capture = capture;
        return {};
    };

    std::string error;
    int status = 0;
    if (!o.replay.empty()) {
        // A replay has no line to wait for, so the files are opened at once and a failure counts
        // as bad usage (2). In a live run Listen calls openFiles, and a failure there ends with 1.
        if (const std::string why = openFiles(&w); !why.empty()) return Usage(why);
        // The format from the options is only the fallback; one named in the capture's header
        // wins.
        status = monitor::Replay(o.replay, o.line.format, w, &error, stop.Fd(), [&stop] { return stop.Take() != 0; });
    } else {
        monitor::ListenSettings s;
        s.device = o.line.Device();
        s.format = o.line.format;
        s.shared = o.shared;
        // Rounded, not truncated, because the product can fall just below a whole number: 2.5 s
        // gives 2500000 us, and the smallest duration, 0.001 s, gives 1000. Without the option
        // durationUs stays empty and the run has no time limit.
        if (cl.Given("--duration")) s.durationUs = static_cast<monitor::Micros>(std::llround(o.durationS * 1e6));
        s.openFiles = openFiles;
        // Written to stderr, so that stdout carries only frames, hint and summary. The captured
        // references stay valid because s and o outlive the call to Listen.
        s.onListening = [&s, &o] {
            std::cerr << kProgram << ": listening on " << s.device << " at " << s.format.Describe()
                      << (o.shared ? " (shared)" : "") << "; Ctrl+C ends" << std::endl;
        };
        status = monitor::Listen(s, w, stop.Fd(), [&stop] { return stop.Take() != 0; }, &error);
    }
    // fclose writes what is still buffered, so a full disk may show only here. It turns a good run
    // into status 1 but does not replace an earlier error or the status of a stopped replay.
    for (std::FILE* f : {csv, capture}) {
        if (f && std::fclose(f) != 0 && status == 0) {
            error = std::string("cannot write ") + (f == csv ? o.csv : o.capture) + ": " + serial::ErrorText(errno);
            status = 1;
        }
    }
    // A stopped replay (130) also comes through here, and its message says after which line it
    // ended.
    if (status != 0) std::cerr << kProgram << ": " << error << std::endl;
    return status;
}
