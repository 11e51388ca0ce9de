// The Results tab's figures table, verdict line and drawings, from the
// recorded runs of tests/steptest/replay (offscreen): the cells of a plain
// run, a figure found next to a gap, figures and steps not measured, the
// verdict of each way a run ends, and the drawings equal to the step
// test's own painters pixel for pixel.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "RenderFiles.h"
#include "ResponsePainter.h"
#include "ResultsView.h"
#include "RunPlots.h"
#include "SignaturePainter.h"
#include "SummaryJson.h"

using diagnostics::RunPlots;
using diagnostics::RunView;

namespace {

// Gives an empty string when the file cannot be opened. Neither caller asks further: for Fixture
// an empty summary fails to parse and empty samples are reported as "no samples".
std::string ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// REPLAY_DIR must be a string literal set by the build, because it is joined to "/" at compile
// time.
QString FixtureDir(const char* name) { return QStringLiteral(REPLAY_DIR "/") + QLatin1String(name); }

// samples.csv back into samples: time in ms, setpoint (empty before the
// first write) and position in tenths, the two alarms.
std::vector<steptest::Sample> ReadSamples(const QString& path) {
    // The result is in file order. RampCurve depends on that, since it tells the end of a hold by
    // looking at the next sample.
    std::vector<steptest::Sample> samples;
    std::istringstream in(ReadText(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        // A line without exactly five fields is passed over, so a blank line (one field) or one
        // cut short does not become a sample with made-up values.
        if (f.size() != 5) continue;
        steptest::Sample s;
        // From ms to whole microseconds: 12.5 becomes 12500. Rounding matters because a decimal
        // such as 0.29 has no exact double, and cutting off the fraction could lose a microsecond.
        s.t = std::llround(f[0].toDouble() * 1000.0);
        // -1 stands for "no setpoint yet". A plain toInt() of the empty field would give 0, which
        // RampCurve would take for a real setpoint of 0.
        s.setpoint = f[1].isEmpty() ? -1 : f[1].toInt();
        s.position = f[2].toInt();
        s.signalLoss = f[3] == QLatin1String("1");
        s.pressureLow = f[4] == QLatin1String("1");
        samples.push_back(s);
    }
    return samples;
}

// The ramp's loop from the samples: the position at the end of each
// setpoint's hold, by the direction the setpoint came from.
std::vector<steptest::RampPoint> RampCurve(const std::vector<steptest::Sample>& samples,
                                           const steptest::SummaryRamp& ramp) {
    // The limits go from percent to the tenths that the samples use: 40.0 % becomes 400. They are
    // rounded because a product such as 40.2 * 10 need not come out as exactly 402.
    const int lo = static_cast<int>(std::lround(ramp.loPct * 10)), hi = static_cast<int>(std::lround(ramp.hiPct * 10));
    std::map<int, steptest::RampPoint> points;
    int before = -1;  // the setpoint held before the current one
    // Walks the samples once and acts at the last sample of each hold, where the position has had
    // the whole hold to follow the setpoint.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const steptest::Sample& s = samples[i];
        // The test for the end of the list has to come first, as it keeps samples[i + 1] from
        // being read past the last sample. It also closes the final hold, which has no following
        // setpoint.
        const bool last = i + 1 == samples.size() || samples[i + 1].setpoint != s.setpoint;
        if (!last) continue;
        // The first hold has nothing before it and so no direction; before is still -1 there and
        // it gives no point. With limits 400 to 410 and holds 395, 400, 401, 400, the first 400 is
        // rising, 401 is rising and the second 400 is falling.
        if (before >= 0 && s.setpoint >= lo && s.setpoint <= hi && s.setpoint != before) {
            // The way up and the way down meet in one entry for each setpoint. The entry is made
            // on the first visit, and a later visit from the same direction overwrites that side's
            // position.
            steptest::RampPoint& pt = points[s.setpoint];
            pt.setpoint = s.setpoint;
            (s.setpoint > before ? pt.rising : pt.falling) = s.position;
        }
        // Kept up for holds outside the limits too. Otherwise the first setpoint inside them would
        // have no direction, or the wrong one.
        before = s.setpoint;
    }
    // The map hands out its keys in ascending order, so the curve is sorted by setpoint and not by
    // the time of the visits.
    std::vector<steptest::RampPoint> curve;
    for (const auto& [setpoint, pt] : points) curve.push_back(pt);
    return curve;
}

// Loads one recorded run as the view wants it. Each call reads the files again and returns its own
// RunView, so a test may change its copy without touching another test. A recording that cannot be
// used ends the whole program through qFatal, not just the test that asked for it.
RunView Fixture(const char* name) {
    RunView v;
    std::string why;
    if (!steptest::ReadSummaryJson(ReadText(FixtureDir(name) + "/summary.json"), &v.summary, &why))
        qFatal("%s: %s", name, why.c_str());
    v.samples = ReadSamples(FixtureDir(name) + "/samples.csv");
    // Catches a missing samples.csv as well as one with no usable line, since ReadSamples returns
    // an empty list for both.
    if (v.samples.empty()) qFatal("%s: no samples", name);
    // Without a ramp in the summary there are no limits to cut the curve to, so rampCurve stays as
    // RunView made it.
    if (v.summary.ramp) v.rampCurve = RampCurve(v.samples, *v.summary.ramp);
    v.title = std::string("replay ") + name;
    return v;
}

// A cell without an item reads as an empty string, just like a cell with empty text. Tests that
// must tell the two apart ask t.item() themselves.
QString Cell(const QTableWidget& t, int row, int column) {
    const QTableWidgetItem* item = t.item(row, column);
    return item ? item->text() : QString();
}

// As with Cell, a missing item and an item without a tooltip both give an empty string.
QString Tip(const QTableWidget& t, int row, int column) {
    const QTableWidgetItem* item = t.item(row, column);
    return item ? item->toolTip() : QString();
}

bool HasDigit(const QString& s) { return s.contains(QRegularExpression(QStringLiteral("[0-9]"))); }

// The columns whose figure is a StepTime, and so can carry a flag and the gap next to it. TimeOf
// has to know each column listed here.
const int kTimeColumns[] = {diagnostics::kDeadColumn, diagnostics::kT63Column, diagnostics::kT86Column,
                            diagnostics::kT98Column};

// Returns a reference into the step, so the step must outlive it. Any column without a case of its
// own falls through to T98; call this with the columns of kTimeColumns only.
const steptest::StepTime& TimeOf(const steptest::SummaryStep& s, int column) {
    switch (column) {
    case diagnostics::kDeadColumn: return s.dead;
    case diagnostics::kT63Column: return s.t63;
    case diagnostics::kT86Column: return s.t86;
    default: return s.t98;
    }
}

// The figure of a step shown in a column, NaN when not measured.
double FigureOf(const steptest::SummaryStep& s, int column) {
    // The three plain figures are picked here and the rest go to TimeOf, whose fallback is T98.
    // The step and reason columns therefore must not be passed in: they would quietly give the T98
    // time.
    switch (column) {
    case diagnostics::kOvershootColumn: return s.overshootPct;
    case diagnostics::kSettlingColumn: return s.settlingMs;
    case diagnostics::kGainColumn: return s.gain;
    default: return TimeOf(s, column).ms;
    }
}

// Puts both sides of a comparison into one pixel format, so that == looks at the colours and not
// at how a PNG, a grabbed widget or a rendered image happens to be stored.
QImage Rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The tests share no state, as each builds its own
// run and widgets. A failing QVERIFY or QCOMPARE returns from the function it stands in, so the
// checks after it are not reached.
class ResultsViewTest : public QObject {
    Q_OBJECT

private slots:
    void plainRunHasOneRowPerStep() {
        const RunView v = Fixture("plain");
        QCOMPARE(v.summary.steps.size(), std::size_t(2));
        QTableWidget t;
        // Switched on beforehand so that the check below proves ShowFigures turns it off. A sorted
        // QTableWidget may move a row as soon as an item is set, and the figures would then land
        // in the wrong rows.
        t.setSortingEnabled(true);
        diagnostics::ShowFigures(&t, v.summary);
        QCOMPARE(t.rowCount(), 2);
        QCOMPARE(t.columnCount(), int(diagnostics::kFigureColumns));
        QVERIFY(!t.isSortingEnabled());
        QCOMPARE(t.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(t.horizontalHeaderItem(diagnostics::kStepColumn)->text(), QStringLiteral("Step"));
        QCOMPARE(t.horizontalHeaderItem(diagnostics::kT86Column)->text(), QStringLiteral("T86 (ms)"));
        QCOMPARE(t.horizontalHeaderItem(diagnostics::kReasonColumn)->text(), QStringLiteral("Reason"));

        // The recorded figures, as recorded.
        const QString expected[2][diagnostics::kFigureColumns] = {
            {"1", "50.0 -> 52.0", "41.9", "141.2", "244.4", "407.0", "", "", "", ""},
            {"2", "52.0 -> 50.0", "37.8", "140.9", "232.0", "407.1", "", "", "", ""},
        };
        for (int row = 0; row < 2; ++row) {
            const steptest::SummaryStep& s = v.summary.steps[static_cast<std::size_t>(row)];
            for (int c = 0; c < diagnostics::kFigureColumns; ++c) {
                QTableWidgetItem* item = t.item(row, c);
                QVERIFY2(item, qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(c)));
                QVERIFY(!(item->flags() & Qt::ItemIsEditable));
                // A span wider than one is how a step that was not measured is shown, so it must
                // not appear in a plain run.
                QCOMPARE(t.columnSpan(row, c), 1);
                QVERIFY(!item->text().endsWith('*'));
                // An empty entry in the table above means "not compared here", not "the cell is
                // empty". Overshoot, settling, gain and reason are checked against the summary
                // after this loop.
                if (!expected[row][c].isEmpty()) QCOMPARE(item->text(), expected[row][c]);
            }
            // The comparisons below expect formatted numbers, which holds only for measured
            // figures; a NaN would have to read "not measured" instead.
            QVERIFY(!std::isnan(s.overshootPct) && !std::isnan(s.gain) && !std::isnan(s.settlingMs));
            QCOMPARE(Cell(t, row, diagnostics::kOvershootColumn), QString::number(s.overshootPct, 'f', 1));
            QCOMPARE(Cell(t, row, diagnostics::kSettlingColumn), QString::number(s.settlingMs, 'f', 1));
            // The gain has three decimals where the other figures have one: 0.95 would read 0.950.
            QCOMPARE(Cell(t, row, diagnostics::kGainColumn), QString::number(s.gain, 'f', 3));
            QCOMPARE(Cell(t, row, diagnostics::kReasonColumn), QString());
            QCOMPARE(Tip(t, row, diagnostics::kT86Column), QString());
        }

        // Shown again: the table starts over.
        diagnostics::ShowFigures(&t, v.summary);
        // Four rows here would mean that the second call added to the first one's rows.
        QCOMPARE(t.rowCount(), 2);
    }

    void flaggedFigureIsMarkedWithItsGap() {
        const RunView v = Fixture("drops");
        QTableWidget t;
        diagnostics::ShowFigures(&t, v.summary);
        int flagged = 0;
        for (int row = 0; row < int(v.summary.steps.size()); ++row) {
            const steptest::SummaryStep& s = v.summary.steps[static_cast<std::size_t>(row)];
            // The colour of an ordinary cell in the same row serves as the reference, so the test
            // does not depend on which colour marks a flagged figure.
            const QBrush plain = t.item(row, diagnostics::kFromToColumn)->foreground();
            for (int c : kTimeColumns) {
                const steptest::StepTime& time = TimeOf(s, c);
                QVERIFY(time.Given());
                const QTableWidgetItem* item = t.item(row, c);
                // Holds in both directions: a flagged time must have the star, and one that is not
                // flagged must not.
                QCOMPARE(item->text().endsWith('*'), time.flagged);
                // Only the start is compared, because a flagged cell has the mark after its
                // number.
                QCOMPARE(item->text().startsWith(QString::number(time.ms, 'f', 1)), true);
                if (!time.flagged) {
                    QCOMPARE(item->toolTip(), QString());
                    continue;
                }
                ++flagged;
                QVERIFY(item->foreground() != plain);
                QCOMPARE(item->toolTip(), QStringLiteral("found next to a gap of %1 ms in the samples, more than "
                                                         "three sample periods: answers were lost, not as sure")
                                              .arg(QString::number(time.gapMs, 'f', 1)));
            }
        }
        // Without this count the loop would also pass on a recording with no flagged time at all,
        // having checked nothing of the mark, colour or tooltip.
        QCOMPARE(flagged, 2);  // T98 of the first step, T86 of the second
    }

    void figureNotMeasuredShowsNoNumber_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("lost") << "lost";
        QTest::newRow("interrupted") << "interrupted";
    }
    void figureNotMeasuredShowsNoNumber() {
        QFETCH(QString, fixture);
        // The bytes behind qPrintable live until the end of this statement. That is enough, as
        // Fixture copies the name into the title and keeps no pointer to it.
        const RunView v = Fixture(qPrintable(fixture));
        QTableWidget t;
        diagnostics::ShowFigures(&t, v.summary);
        QCOMPARE(t.rowCount(), int(v.summary.steps.size()));
        int notMeasured = 0;
        for (int row = 0; row < t.rowCount(); ++row) {
            const steptest::SummaryStep& s = v.summary.steps[static_cast<std::size_t>(row)];
            // The step as a whole counts as measured although some of its figures are missing.
            // That is why each figure has its own cell here, unlike the single message across the
            // row in stepNotMeasuredSaysSoAcross.
            QVERIFY(s.measured);
            const QString reason = QString::fromStdString(s.reason);
            QCOMPARE(Cell(t, row, diagnostics::kReasonColumn), reason);
            const int figures[] = {diagnostics::kDeadColumn,      diagnostics::kT63Column,
                                   diagnostics::kT86Column,       diagnostics::kT98Column,
                                   diagnostics::kOvershootColumn, diagnostics::kSettlingColumn,
                                   diagnostics::kGainColumn};
            for (int c : figures) {
                const QString text = Cell(t, row, c);
                // NaN in the summary decides which of the two forms the cell must have: a number,
                // or the words with the step's reason as tooltip.
                if (!std::isnan(FigureOf(s, c))) {
                    QVERIFY2(HasDigit(text), qPrintable(text));
                    continue;
                }
                // Counted so that the test cannot pass on a recording in which every figure was
                // found.
                ++notMeasured;
                QCOMPARE(text, QStringLiteral("not measured"));
                QVERIFY(!HasDigit(text));
                QCOMPARE(Tip(t, row, c), reason);
            }
        }
        // These runs ended inside a step: its T86 and T98 are not there.
        QVERIFY(notMeasured >= 2);
    }

    void stepNotMeasuredSaysSoAcross() {
        // Starts from a good run and empties its second step by hand, which leaves the first step
        // as a control in the same table.
        RunView v = Fixture("plain");
        steptest::SummaryStep& s = v.summary.steps[1];
        s.measured = false;
        s.reason = "the line was lost before the station confirmed the setpoint";
        // The times and the figures below are cleared together with the flag, so that the step is
        // consistent and has no old number left to show.
        s.dead = s.t63 = s.t86 = s.t98 = steptest::StepTime{};
        s.overshootPct = s.settlingMs = s.gain = steptest::kNotMeasured;
        QTableWidget t;
        diagnostics::ShowFigures(&t, v.summary);
        QCOMPARE(t.rowCount(), 2);
        QCOMPARE(Cell(t, 1, diagnostics::kFromToColumn), QStringLiteral("52.0 -> 50.0"));
        QCOMPARE(Cell(t, 1, diagnostics::kDeadColumn),
                 QStringLiteral("not measured: the line was lost before the station confirmed the setpoint"));
        QCOMPARE(Tip(t, 1, diagnostics::kDeadColumn), QString::fromStdString(s.reason));
        // The message covers everything from the dead column to the last one, the reason column
        // included; the step and from-to cells keep their own text.
        QCOMPARE(t.columnSpan(1, diagnostics::kDeadColumn), diagnostics::kFigureColumns - diagnostics::kDeadColumn);
        // No items may remain under the span. Cell() could not check this, as it gives an empty
        // string for a missing item too.
        for (int c = diagnostics::kDeadColumn + 1; c < diagnostics::kFigureColumns; ++c) QVERIFY(!t.item(1, c));
        // The step before is untouched.
        QCOMPARE(t.columnSpan(0, diagnostics::kDeadColumn), 1);
        QCOMPARE(Cell(t, 0, diagnostics::kT86Column), QStringLiteral("244.4"));
    }

    void deadBandAndRampFollowTheSteps() {
        {
            const RunView v = Fixture("deadband");
            QVERIFY(v.summary.deadBand && v.summary.deadBand->found);
            QTableWidget t;
            diagnostics::ShowFigures(&t, v.summary);
            // The row index equals the number of steps, because the dead band comes straight after
            // the last step.
            const int row = int(v.summary.steps.size());
            QCOMPARE(t.rowCount(), row + 1);
            QCOMPARE(Cell(t, row, diagnostics::kStepColumn), QStringLiteral("Dead band"));
            QCOMPARE(Cell(t, row, diagnostics::kFromToColumn), QStringLiteral("0.3 % (reversal at 52.0 %)"));
            QCOMPARE(t.columnSpan(row, diagnostics::kFromToColumn),
                     diagnostics::kFigureColumns - diagnostics::kFromToColumn);
        }
        {
            RunView v = Fixture("ramp");
            QVERIFY(v.summary.ramp);
            // The recorded figure is replaced by one without a value, to reach the "not measured"
            // text with its own reason in brackets.
            v.summary.ramp->linearityFitPct = {steptest::kNotMeasured, "too few points"};
            QTableWidget t;
            diagnostics::ShowFigures(&t, v.summary);
            QStringList rows;
            for (int row = 0; row < t.rowCount(); ++row) {
                // Every row has to be a ramp row, so this recording must contain neither steps nor
                // a dead band.
                QCOMPARE(Cell(t, row, diagnostics::kStepColumn), QStringLiteral("Ramp"));
                rows << Cell(t, row, diagnostics::kFromToColumn);
            }
            // The rows are searched by their text, so their order among themselves is left open.
            QVERIFY2(rows.contains(QStringLiteral("40.0 -> 41.0 -> 40.0 % at 2.00 %/s")), qPrintable(rows.join('|')));
            QVERIFY(rows.contains(QStringLiteral("hysteresis + dead band: 0.50 % at 40.2 %")));
            // The ramp's gain to the decimals its record keeps (0.0001), as everywhere.
            QVERIFY2(rows.contains(QStringLiteral("travel gain: 0.5000")), qPrintable(rows.join('|')));
            QVERIFY(rows.contains(QStringLiteral("linearity (best line): not measured (too few points)")));
            QVERIFY(rows.contains(QStringLiteral("largest lag: 0.30 % at 40.6 % (rising)")));
        }
    }

    void verdictSaysHowTheRunEnded_data() {
        // The outcome travels as an int, a type that Qt Test can already store in a column, and is
        // cast back in the test.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("failures");  // of the limits; "-" for none given
        QTest::addColumn<QString>("verdict");
        const int completed = int(steptest::Outcome::Completed), interrupted = int(steptest::Outcome::Interrupted),
                  lineFailed = int(steptest::Outcome::LineFailed);
        // Keeps "no limits given" apart from an empty list, which means limits were given and none
        // was exceeded: the first reads "No limits set", the second "Passed the limits".
        const QStringList none{"-"};
        QTest::newRow("passed") << completed << QString() << QStringList() << "Passed the limits";
        QTest::newRow("failed one") << completed << QString() << QStringList{"step 1 (+2.0 %): t86 244.4 ms > 200 ms"}
                                    << "Failed: step 1 (+2.0 %): t86 244.4 ms > 200 ms";
        // Only the first failure is spelled out and the others are counted: three failures give
        // the first and "+2 more".
        QTest::newRow("failed three")
            << completed << QString()
            << QStringList{"step 1 (+2.0 %): t86 244.4 ms > 200 ms", "step 2 (-2.0 %): t86 232.0 ms > 200 ms",
                           "dead band: not measured"}
            << "Failed: step 1 (+2.0 %): t86 244.4 ms > 200 ms (+2 more)";
        QTest::newRow("no limits") << completed << QString() << none << "No limits set";
        QTest::newRow("stopped") << interrupted << "interrupted" << none
                                 << "Stopped: interrupted; not held against the limits";
        // The empty failure list would read as passed for a completed run. A stopped run must not
        // be judged by it.
        QTest::newRow("stopped, limits given") << interrupted << "stopped by the user" << QStringList()
                                               << "Stopped: stopped by the user; not held against the limits";
        QTest::newRow("cut") << lineFailed << "no answer from station 1 for 0.5 s" << none
                             << "Cut: the line failed (no answer from station 1 for 0.5 s); not held against the "
                                "limits";
    }
    void verdictSaysHowTheRunEnded() {
        QFETCH(int, outcome);
        QFETCH(QString, failure);
        QFETCH(QStringList, failures);
        QFETCH(QString, verdict);
        // Any readable run would do as the base, as long as it has no limits of its own: the rows
        // marked "-" leave that field as recorded.
        steptest::RunSummary s = Fixture("plain").summary;
        s.outcome = static_cast<steptest::Outcome>(outcome);
        s.failure = failure.toStdString();
        if (failures != QStringList{"-"}) {
            // Setting the empty result is what makes limits "given"; the loop then adds failures,
            // if there are any.
            s.limits = steptest::LimitResult{};
            for (const QString& f : failures) s.limits->failures.push_back(f.toStdString());
        }
        QCOMPARE(diagnostics::VerdictText(s), verdict);
    }

    void recordedEndsReadAsTheyEnded() {
        QCOMPARE(diagnostics::VerdictText(Fixture("lost").summary),
                 QStringLiteral("Cut: the line failed (no answer from station 1 for 0.5 s); not held against the "
                                "limits"));
        // Only the opening is fixed here, since the full wording for a stopped run is covered by
        // the table of made-up ends above.
        QVERIFY(diagnostics::VerdictText(Fixture("interrupted").summary).startsWith("Stopped: "));
        QCOMPARE(diagnostics::VerdictText(Fixture("plain").summary), QStringLiteral("No limits set"));
    }

    void paintsTheSheetAsTheFileHasIt() {
        const RunView v = Fixture("plain");
        RunPlots plots;
        plots.SetRun(v);

        // At the sheet's own size: response.png, pixel for pixel.
        const QSize sheet = steptest::ResponseSheetSize(v.summary.steps.size());
        std::string why;
        const std::string png = steptest::RenderResponsePng(v.samples, v.summary.steps, v.title, &why);
        QVERIFY2(!png.empty(), why.c_str());
        // PNG loses nothing, so the decoded file can be held to exact equality with the widget's
        // own rendering.
        const QImage file = QImage::fromData(QByteArray::fromStdString(png), "PNG");
        QCOMPARE(file.size(), sheet);
        QVERIFY(Rgb(plots.Render(sheet)) == Rgb(file));

        // On the screen, at the widget's size: the same painter into an image of that size.
        plots.resize(820, 480);
        plots.show();
        // The widget has to be on the screen at its final size before it is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&plots));
        QImage expected(plots.size(), QImage::Format_RGB32);
        // A new QImage has undefined contents, so the background must be filled before the painter
        // draws on it.
        expected.fill(Qt::white);
        {
            // The painter lives in a block of its own so that it has finished with the image
            // before the comparison.
            QPainter p(&expected);
            steptest::PaintResponseSheet(p, QRectF(0, 0, expected.width(), expected.height()), v.samples,
                                         v.summary.steps, v.title);
        }
        const QImage shown = Rgb(plots.grab().toImage());
        // Checked before the pixels, so that a difference in size is reported as such. The sizes
        // agree only at a device pixel ratio of 1, as grab() scales its pixmap by that ratio.
        QCOMPARE(shown.size(), expected.size());
        QVERIFY(shown == expected);
        QVERIFY(plots.heightForWidth(700) == plots.sizeHint().height());
        QCOMPARE(plots.heightForWidth(1400), sheet.height());

        // Cleared: as before any run.
        plots.Clear();
        QVERIFY(!plots.HasRun());
        RunPlots fresh;
        // A widget that never had a run is the reference for the cleared state. It is rendered at
        // the other widget's size because it was not resized itself.
        QVERIFY(Rgb(plots.grab().toImage()) == Rgb(fresh.Render(plots.size())));
        // Guards the comparison above: it would also hold if both widgets still drew the same
        // thing as before.
        QVERIFY(Rgb(plots.grab().toImage()) != shown);
    }

    void rampPaintsTheSignature() {
        const RunView v = Fixture("ramp");
        QVERIFY(v.summary.ramp);
        // Makes sure there is a curve to draw; with next to no points the loop comparison at the
        // end would say little.
        QVERIFY(v.rampCurve.size() >= 5);
        RunPlots plots;
        plots.SetRun(v);
        const QSize size(900, 760);
        const RunPlots::Placement place = RunPlots::Place(QSizeF(size), v.summary.steps.size(), true);
        QVERIFY(!place.signature.isEmpty() && !place.deviation.isEmpty());
        // The sheet lies on top, with the signature and the deviation side by side below it. As
        // the two do not overlap, the lambda below can tell them apart by their rectangles.
        QVERIFY(place.sheet.bottom() <= place.signature.top());
        QVERIFY(place.signature.right() <= place.deviation.left());
        // The small allowance is for rounding in the floating-point layout.
        QVERIFY(place.deviation.right() <= size.width() + 1e-9 && place.deviation.bottom() <= size.height() + 1e-9);

        // The step test's painters, each into its place.
        const auto paint = [&](const std::vector<steptest::RampPoint>& curve) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            steptest::PaintResponseSheet(p, place.sheet, v.samples, v.summary.steps, v.title);
            // Both panels are painted in the same fixed units; the translation and the scale then
            // carry them to their places in the image.
            const QRectF units(0, 0, RunPlots::kRampPanelWidth, RunPlots::kRampPanelHeight);
            for (const QRectF& r : {place.signature, place.deviation}) {
                // Each panel starts from the untouched transform. Without save and restore the
                // deviation would be moved and scaled on top of the signature's transform.
                p.save();
                p.translate(r.topLeft());
                p.scale(place.rampScale, place.rampScale);
                if (r == place.signature) steptest::PaintSignature(p, units, v.summary.ramp, curve);
                else steptest::PaintDeviation(p, units, v.summary.ramp, curve);
                p.restore();
            }
            return image;
        };
        const QImage shown = Rgb(plots.Render(size));
        QVERIFY(shown == paint(v.rampCurve));
        // The loop is drawn, not the empty frame.
        const QRect loop = place.signature.toAlignedRect();
        // Only the signature's area is compared with a drawing of an empty curve. On the whole
        // image, a difference in the deviation panel alone would be enough to pass.
        QVERIFY(shown.copy(loop) != paint({}).copy(loop));
    }
};

int main(int argc, char** argv) {
    // Widgets and pixmaps need the application object, so it must exist before any test runs.
    QApplication app(argc, argv);
    ResultsViewTest test;
    // qExec returns 0 only when no test failed, so the exit code tells a test runner the result.
    return QTest::qExec(&test, argc, argv);
}

#include "ResultsViewTest.moc"
