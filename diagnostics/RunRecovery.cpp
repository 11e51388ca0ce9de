#include "RunRecovery.h"

#include <QCoreApplication>
#include <QString>

namespace diagnostics {

namespace {

// The window's words, translated when a translator is installed (English,
// the sources' own, otherwise). The keeper's own descriptions of a problem
// (a file's error, why samples.csv could not be read) stay as it says them.
QString Tr(const char* text) { return QCoreApplication::translate("diagnostics::RunRecovery", text); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string RecoveryText(const steptest::CompletedRun& r) {
    if (!r.completed)
        return Tr("Run %1 was left in progress and could not be completed: %2.")
            .arg(Q(r.name), Q(r.problem ? Describe(*r.problem) : std::string()))
            .toStdString();
    QString samplesNote;
    using S = steptest::CompletedRun::Samples;
    if (r.samplesFile == S::Missing) samplesNote = Tr("; it has no samples.csv");
    else if (r.samplesFile == S::Unreadable) samplesNote = Tr("; its samples.csv could not be read: %1").arg(Q(r.samplesWhy));
    QString plotNote;
    if (r.plot) {
        plotNote = r.plot->kind == steptest::KeptProblem::Kind::NotDrawn
                       ? Tr("; response.png not drawn: %1").arg(Q(r.plot->detail))
                       : Tr("; %1").arg(Q(Describe(*r.plot)));
    }
    const QString samples = r.samples == 1 ? Tr("1 sample") : Tr("%1 samples").arg(r.samples);
    return Tr("Run %1 was left in progress: completed as cut from its %2%3%4.")
        .arg(Q(r.name), samples, samplesNote, plotNote)
        .toStdString();
}

std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root) {
    std::vector<CompletedRun> out;
    for (const steptest::CompletedRun& r : steptest::CompleteUnfinishedRuns(root))
        out.push_back({r.folder, RecoveryText(r)});
    return out;
}

}  // namespace diagnostics
