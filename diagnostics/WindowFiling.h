// The window's runs and the history: the history looked at before a tagged
// run moves anything, the run filed as it ends (as positioner-steptest files
// it, by the same code), and the valves the history knows, for the tag
// field's completion. Every one of them runs on the history's own thread
// (HistoryThread) and is answered on the window's: a slow or stalled store
// never freezes the window.
#pragma once

#include <QCompleter>
#include <QObject>
#include <QStandardItemModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "HistoryThread.h"
#include "LineWorker.h"

namespace diagnostics {

// The program a run filed from the window is said to come from.
constexpr const char* kFilingSource = "valve-diagnostics";

struct KnownValve {
    std::string tag;
    std::string description;
};

// The valves of the history at `address`, by tag. A missing history holds
// none (no error); one that cannot be read leaves *error.
std::vector<KnownValve> ValvesIn(const std::string& address, std::string* error);

// What filing a run came to.
struct FilingOutcome {
    // Owed: not filed, its folder marked as owed to the history (filed
    // later by positioner-history sync); Failed: not filed and not marked.
    enum class Kind { Stored, AlreadyStored, Owed, Failed } kind = Kind::Failed;
    std::string error;        // Owed, Failed: why
    std::string syncCommand;  // Owed: the command that files it later
};
// The run filed in the history at `address` as the command line files it,
// from memory (its summary, summary.json's text, its samples); when it
// cannot be, owed to the history from its folder (runsRoot: the runs
// folder, whose index lists an owed run kept elsewhere).
FilingOutcome FileEndedRun(const std::string& address, const TestEnd& end, const std::string& runsRoot);

class WindowFiling : public QObject {
    Q_OBJECT
public:
    // address: the history, as filing::HistoryPath gives it.
    explicit WindowFiling(std::string address, QObject* parent = nullptr);
    ~WindowFiling() override;

    const std::string& Address() const { return history_.Address(); }
    QString AddressText() const { return QString::fromStdString(Address()); }

    // Completes a tag from the history's valves, each shown with its
    // description; filled by AskValves.
    QCompleter* Completer() const { return completer_; }
    // The tags the completer offers, in the history's order.
    QStringList KnownTags() const;
    // The history's valves asked again (at start and after each filing).
    void AskValves();

    // Before a tagged run: done(empty, empty) when the history will take it;
    // done(why not, empty) when it refuses (a foreign, damaged or newer
    // history: the run must not start); done(empty, warning) when it cannot
    // be reached (the run goes ahead and is owed to it). In the window's
    // words. Nothing is answered once `asker` has gone.
    void Check(QObject* asker, std::function<void(const QString& problem, const QString& warning)> done);

    // The run filed as it ended; done(what to say) on the window's thread:
    // filed, already there, or why it could not be and where its files are.
    void File(const TestEnd& end, std::function<void(const QString& said)> done);
    // Filings asked and not yet answered.
    int Filing() const { return filing_; }
    // The history's thread has nothing more to do.
    bool Idle() const { return history_.Pending() == 0; }

    // What the window says while a run is being filed.
    static QString FilingText(const QString& address);
    // The status after filing, in the window's words.
    static QString Said(const FilingOutcome& outcome, const std::string& runId, const std::string& tag,
                        const QString& address, const QString& folder);

signals:
    // The completer's valves changed (or were asked again and are the same).
    void valvesKnown();
    // Every filing asked so far has been answered.
    void filed();
    // Every job asked so far has been answered.
    void idle();

private:
    void SetValves(const std::vector<KnownValve>& valves);

    HistoryThread history_;
    QStandardItemModel valves_;
    QCompleter* completer_;
    int filing_ = 0;
};

}  // namespace diagnostics
