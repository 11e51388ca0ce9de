/*
 * Links the window to the history of runs: it offers known valve tags, checks before a test
 * whether the history can take its run, and files the run afterwards. Each request gives history_
 * a job and a reply. The jobs work on copies of the address and the run's data and leave the
 * object alone; the replies update the valve model and the count of filings under way, and call
 * the caller back. A filing is followed by a new request for the valves, so the suggestions keep
 * up with the history.
 */
#include "WindowFiling.h"

#include <sys/stat.h>

#include "HistoryStore.h"
#include "OwedRuns.h"
#include "ServerAddress.h"
#include "RunStore.h"
#include "SaveToHistory.h"

namespace diagnostics {

namespace {

// Holds the bare tag beside the displayed text, which may also carry the description.
constexpr int kTagRole = Qt::UserRole + 1;

}  // namespace

std::vector<KnownValve> ValvesIn(const std::string& address, std::string* error) {
    std::vector<KnownValve> out;
    if (std::string why = history::AddressProblem(address); !why.empty()) {
        *error = std::move(why);
        return out;
    }
    struct stat st {};
    // A missing local path gives an empty list without an error. lstat does not follow links, so a
    // link whose target is gone still counts as present and goes on to the state check.
    if (!history::IsServerAddress(address) && ::lstat(address.c_str(), &st) != 0)
        return out;  // no history yet: nothing to complete
    if (const filing::HistoryState state = filing::HistoryProblem(address); !state.Usable()) {
        *error = state.why;
        return out;
    }
    history::HistoryStore store;
    if (!store.Open(address, error, "", history::HistoryStore::Migrations(), history::HistoryStore::Access::Read))
        return out;
    for (history::Valve& v : store.Valves(error)) out.push_back({std::move(v.tag), std::move(v.description)});
    return out;
}

// Reduces the filing to what the window tells: the reason is copied for each result, the sync
// command only for an owed run, and a marker problem is added in brackets only when the run was
// not filed.
FilingOutcome FileEndedRun(const std::string& address, const TestEnd& end, const std::string& runsRoot) {
    FilingOutcome o;
    const filing::Filing f = filing::FileOrOwe(address, end.summary, end.summaryText, end.allSamples, kFilingSource,
                                               end.folder, runsRoot);
    switch (f.result) {
    case filing::Filing::Result::Stored: o.kind = FilingOutcome::Kind::Stored; break;
    case filing::Filing::Result::AlreadyStored: o.kind = FilingOutcome::Kind::AlreadyStored; break;
    case filing::Filing::Result::Owed:
        o.kind = FilingOutcome::Kind::Owed;
        o.syncCommand = filing::SyncCommand(address, f);
        break;
    case filing::Filing::Result::NotFiled: o.kind = FilingOutcome::Kind::Failed; break;
    }
    o.error = f.why;
    if (o.kind == FilingOutcome::Kind::Failed && !f.markerProblem.empty())
        o.error += " (" + f.markerProblem + ")";
    return o;
}

WindowFiling::WindowFiling(std::string address, QObject* parent)
    : QObject(parent), history_(std::move(address)), completer_(new QCompleter(this)) {
    completer_->setModel(&valves_);
    // Matched and typed by the tag; the list shows it with its description.
    completer_->setCompletionRole(kTagRole);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    connect(&history_, &HistoryThread::idle, this, &WindowFiling::idle);
}

// The model is a member and the completer a child object. Members are destroyed before QObject
// deletes its children, so without this the completer would outlive the model it points to.
WindowFiling::~WindowFiling() { completer_->setModel(nullptr); }

QStringList WindowFiling::KnownTags() const {
    QStringList tags;
    // Read from kTagRole because the displayed text may be "FV-1 (Feed)" where the tag is "FV-1".
    for (int i = 0; i < valves_.rowCount(); ++i) tags << valves_.item(i)->data(kTagRole).toString();
    return tags;
}

void WindowFiling::SetValves(const std::vector<KnownValve>& valves) {
    valves_.clear();
    for (const KnownValve& v : valves) {
        const QString tag = QString::fromStdString(v.tag);
        const QString description = QString::fromStdString(v.description);
        auto* item = new QStandardItem(description.isEmpty() ? tag : tr("%1 (%2)").arg(tag, description));
        item->setData(tag, kTagRole);
        item->setToolTip(description);
        item->setEditable(false);
        // appendRow hands the item over to the model, which deletes it at the next clear.
        valves_.appendRow(item);
    }
    emit valvesKnown();
}

// When the history cannot be opened, the empty answer also clears the suggestions shown before.
void WindowFiling::AskValves() {
    struct Answer {
        std::vector<KnownValve> valves;
        std::string error;
    };
    const std::string address = Address();
    history_.Ask<Answer>(
        this,
        [address]() {
            Answer a;
            a.valves = ValvesIn(address, &a.error);
            return a;
        },
        // A history that cannot be read offers nothing; a run's check says why.
        [this](Answer a) { SetValves(a.valves); });
}

// done gets at most one text: a problem when the history refuses, a warning when it cannot be
// reached, which lets the test go ahead, and two empty strings otherwise.
void WindowFiling::Check(QObject* asker, std::function<void(const QString& problem, const QString& warning)> done) {
    const std::string address = Address();
    history_.Ask<filing::HistoryState>(
        asker, [address]() { return filing::HistoryProblem(address); },
        [done = std::move(done), address = AddressText()](filing::HistoryState state) {
            const QString why = QString::fromStdString(state.why);
            if (state.Refused())
                done(tr("The test cannot start: its run could not be filed in the history (%1).").arg(why), {});
            else if (state.Unreachable())
                done({}, tr("The history (%1) cannot be reached: %2. The test goes ahead; its run is kept in its "
                            "folder and owed to the history, to be filed later with positioner-history sync.")
                             .arg(address, why));
            else
                done({}, {});
        });
}

void WindowFiling::File(const TestEnd& end, std::function<void(const QString& said)> done) {
    ++filing_;
    const std::string address = Address();
    const QString folder = QString::fromStdString(end.folder);
    history_.Ask<FilingOutcome>(
        this, [address, end, runsRoot = RunsRoot()]() { return FileEndedRun(address, end, runsRoot); },
        [this, done = std::move(done), runId = end.summary.runId, tag = end.summary.tag, folder](FilingOutcome o) {
            // Counted down before done runs and tested after it. With two runs being filed, the
            // first reply leaves 1 and emits nothing; the second reaches 0 and emits filed. A
            // filing started inside done raises the count again and holds the signal back.
            --filing_;
            done(Said(o, runId, tag, AddressText(), folder));
            AskValves();
            if (filing_ == 0) emit filed();
        });
}

QString WindowFiling::FilingText(const QString& address) {
    return tr("Filing the run in the history (%1)...").arg(address);
}

// The run is named by the first eight characters of its id. The texts go in through one arg call,
// so a "%1" inside an error or a folder name is not taken for a placeholder.
QString WindowFiling::Said(const FilingOutcome& o, const std::string& runId, const std::string& tag,
                           const QString& address, const QString& folder) {
    const QString run = QString::fromStdString(runId.substr(0, 8));
    const QString valve = QString::fromStdString(tag);
    switch (o.kind) {
    case FilingOutcome::Kind::Stored:
        return tr("Run %1 of %2 filed in the history (%3).").arg(run, valve, address);
    case FilingOutcome::Kind::AlreadyStored:
        return tr("Run %1 of %2 is already in the history (%3).").arg(run, valve, address);
    case FilingOutcome::Kind::Owed:
        return tr("Run %1 of %2 could not be filed in the history (%3): %4. Its files are kept in %5, owed to that "
                  "history: file it later with %6.")
            .arg(run, valve, address, QString::fromStdString(o.error), folder,
                 QString::fromStdString(o.syncCommand));
    case FilingOutcome::Kind::Failed: break;
    }
    return tr("Run %1 of %2 could not be filed in the history (%3): %4. Its files are kept in %5.")
        .arg(run, valve, address, QString::fromStdString(o.error), folder.isEmpty() ? tr("no folder") : folder);
}

}  // namespace diagnostics
