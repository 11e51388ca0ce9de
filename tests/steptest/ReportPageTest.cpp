// The one-page report of a simulated run (steps, ramp, comparison with an
// earlier run) as poppler's tools see it: one A4 page; every figure of the
// summary and the verdict in its text; the plots not blank when rendered.
// The PNG is the same page.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Compare.h"
#include "RenderFiles.h"
#include "ReportPainter.h"
#include "ResponsePainter.h"
#include "RunSummary.h"
#include "SummaryJson.h"
#include "SimulatedRun.h"

namespace {

using steptest::ReportContent;

// Where a test puts its PDFs and PNGs: a fresh directory under /tmp for each object, removed with
// everything in it when the object goes out of scope. With STEPTEST_REPORT_DIR set, that directory
// is used instead and left alone afterwards. It has to exist already, since the file streams that
// write into it create no directories.
struct TempDir {
    std::string path;
    bool keep = false;
    TempDir() {
        if (const char* d = std::getenv("STEPTEST_REPORT_DIR")) {  // to look at the page
            path = d;
            keep = true;
            return;
        }
        // mkdtemp puts the real name over the X's in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/steptest-report-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // A directory the caller named is never deleted; `keep` is the only thing that holds this
        // back.
        if (!keep) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Runs a command line through the shell and returns what it wrote to standard output. Error output
// is not captured and the exit status is dropped, so a tool that is not installed shows as empty
// text, and the caller's searches in that text then fail.
std::string Shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    // Read in blocks until fread gives 0. Appending by length keeps zero bytes that would end a C
    // string.
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    return out;
}

// One simulated run in two forms: `record` is the summary to build reports from, `summary` is the
// same one written as JSON and parsed back. `steps` and `ramp` keep the samples and points the
// plots are drawn from.
struct Case {
    steptest::RunSummary record;
    nlohmann::json summary;
    simrun::StepRun steps;
    simrun::RampRun ramp;
};

// Simulates a valve with the given dead band (percent) and time constant (seconds) and builds its
// summary. Without `points` the run has four steps; with them it has eight at each point, so {500}
// gives 8 steps and {250, 500, 750} gives 24. `failing` needs `withLimits`, because the failure is
// put into the limit result made there.
Case Simulate(double deadBand, double tauS, bool withLimits, bool failing, std::vector<int> points = {}) {
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = 20;
    d.deadBandPercent = deadBand;
    // Seconds to microseconds: 0.3 s becomes 300000.
    d.timeConstantUs = static_cast<steptest::Micros>(tauS * 1e6);
    steptest::SequenceConfig sc;
    // Tenths of a percent: 10 is a step of +1.0 %. Each step is followed by its opposite, which
    // brings the setpoint back to where it started.
    sc.steps = {10, -10, 50, -50};
    if (!points.empty()) {
        // Four sizes, each up and down, so every point has four steps in each direction. The
        // grouped table's count of 4 rests on this.
        sc.steps = {10, -10, 20, -20, 50, -50, 100, -100};
        sc.points = points;
    }
    Case c;
    c.steps = simrun::Steps(d, sc);
    steptest::RampConfig rc;
    rc.lo = 300;
    rc.hi = 700;
    c.ramp = simrun::Ramp(d, rc);
    // The result is filled in by hand from the two simulations, and SummariseRun makes the summary
    // from it.
    steptest::RunResult res;
    res.device = "/dev/ttyUSB0";
    res.format = "19200 8N1";
    res.steps = c.steps.steps;
    res.figures = c.steps.figures;
    res.ramp = c.ramp.figures;
    steptest::RunSummary s = steptest::SummariseRun(res);
    // No serial line took part, so the duration, the return and the line's counts are fixed
    // figures. They agree with each other: 12990 answers and 11 timeouts make 13001 requests, and
    // 61.7 / 68.5 rounds to 0.901.
    s.durationS = 210.5;
    s.originalPositionPct = 50.0;
    s.returned = true;
    s.line.samples = c.steps.samples.size();
    s.line.samplesPerS = 61.7;
    s.line.lineLimitPerS = 68.5;
    s.line.ratioToLimit = steptest::RoundTo(61.7 / 68.5, 3);
    s.line.requests = 13001;
    s.line.answers = 12990;
    s.line.timeouts = 11;
    // An empty LimitResult means limits were given and all were met; no LimitResult at all means
    // none were given. The verdict depends on the difference.
    if (withLimits) s.limits = steptest::LimitResult{};
    if (failing) s.limits->failures = {"step 1 (+1.0 %): t86 512.3 ms > 400 ms"};
    c.record = s;
    // Through the text and back, so that the tests look for each figure with the digits the
    // summary file would show.
    c.summary = nlohmann::json::parse(steptest::SummaryJson(s));
    return c;
}

// The report's content for a case, with the places Simulate leaves open filled in: start time,
// computer, note and the comparison, if there is one. It works on a copy, so the shared case stays
// as simulated.
ReportContent Content(const Case& c, const std::optional<steptest::Comparison>& cmp) {
    steptest::RunSummary s = c.record;
    s.started = {true, 1797359400, 0};  // 2026-12-15 18:30:00 +0000
    s.computer = "bench-pc";
    s.note = "as left after new packing, J. Doe";
    s.comparison = cmp;
    return steptest::BuildReport(s, c.steps.samples, c.ramp.figures.points);
}

// Two runs simulated once and shared by the tests of this suite: `found_` is a sluggish valve with
// one failed limit, `left_` a quicker one that meets its limits. Tests copy a record before
// changing it, since a change to the shared one would reach the tests after it.
class ReportPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        found_ = new Case(Simulate(1.0, 0.3, true, true));
        left_ = new Case(Simulate(0.2, 0.1, true, false));
    }
    static void TearDownTestSuite() {
        delete found_;
        delete left_;
    }
    static Case* found_;
    static Case* left_;
};
Case* ReportPage::found_ = nullptr;
Case* ReportPage::left_ = nullptr;

// Darker than light grey (the grid), per region, in a rendering whose page is `w` x `h`.
double InkShare(const QImage& img, const QRectF& tenthsMm) {
    // Regions come in tenths of a millimetre on an A4 page of 2100 x 2970. At 60 dpi the page is
    // about 496 pixels wide, so one unit is about 0.24 of a pixel.
    const double sx = img.width() / 2100.0, sy = img.height() / 2970.0;
    // Two pixels are left off on every side, so that a frame drawn along the region's edge does
    // not count as ink.
    const QRect r(static_cast<int>(tenthsMm.left() * sx) + 2, static_cast<int>(tenthsMm.top() * sy) + 2,
                  static_cast<int>(tenthsMm.width() * sx) - 4, static_cast<int>(tenthsMm.height() * sy) - 4);
    int ink = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            ++all;
            if (qGray(img.pixel(x, y)) < 150) ++ink;
        }
    // A region too small to hold a pixel gives 0, which fails the callers' lower bounds instead of
    // dividing by zero.
    return all ? static_cast<double>(ink) / all : 0.0;
}

// Draws the report of the sluggish valve compared with the quicker one, then checks it from
// outside: pdfinfo for the page, pdftotext for the figures, pdftoppm for the plots.
TEST_F(ReportPage, OneA4PageWithEveryFigureTheVerdictAndPlotsThatAreNotBlank) {
    TempDir dir;
    // The earlier run goes first. The later one has the larger dead band and time constant, so
    // some figures must come out worse; without any there would be no marks to look for below.
    steptest::Comparison cmp = steptest::Compare(left_->record, found_->record, steptest::CompareTolerance{});
    cmp.against = "runs/as-left";
    ASSERT_GT(cmp.worse, 0);
    const ReportContent content = Content(*found_, cmp);
    std::string error;
    const std::string pdf = steptest::RenderReportPdf(content, &error);
    ASSERT_FALSE(pdf.empty()) << error;
    const std::string path = dir.path + "/report.pdf";
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before a tool opens it.
    std::ofstream(path, std::ios::binary) << pdf;

    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_NE(info.find("\nPages: "), std::string::npos) << info;
    // The label with its line break is 8 characters long; atoi skips the padding after it and
    // reads the number.
    EXPECT_EQ(std::atoi(info.c_str() + info.find("\nPages: ") + 8), 1) << info;
    EXPECT_NE(info.find(" pts (A4)\n"), std::string::npos) << info;

    // -layout keeps table rows on one line, and the final - sends the text to standard output,
    // where Shell picks it up.
    const std::string text = Shell("pdftotext -layout '" + path + "' -");
    EXPECT_NE(text.find("FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("1 limit not met"), std::string::npos) << text;
    EXPECT_NE(text.find("as left after new packing, J. Doe"), std::string::npos);
    EXPECT_NE(text.find("bench-pc"), std::string::npos);
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(text.find("19200 8N1"), std::string::npos);
    // A null figure was not measured and has no number to look for. Any other must appear with
    // exactly the digits it has in the JSON, so a report that rounds differently fails here.
    const auto has = [&text](const nlohmann::json& v, const std::string& what) {
        if (v.is_null()) return;
        EXPECT_NE(text.find(v.dump()), std::string::npos) << what << " " << v.dump();
    };
    for (const auto& s : found_->summary["steps"])
        for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "overshoot_pct", "settling_ms",
                                "travel_gain", "final_change_pct"})
            has(s[key], "step " + s["index"].dump() + " " + key);
    for (const char* key : {"hysteresis_dead_band_pct", "dead_band_pct", "linearity_pct", "linearity_fit_pct",
                            "travel_gain", "resolution_pct", "lag_pct"})
        has(found_->summary["ramp"][key], std::string("ramp ") + key);
    has(found_->summary["line"]["samples"], "samples");
    has(found_->summary["line"]["timeouts"], "timeouts");
    EXPECT_NE(text.find("worse than the tolerance, marked *"), std::string::npos) << text;
    EXPECT_NE(text.find(" *"), std::string::npos) << text;

    // Rendered by poppler: the three plots carry ink beyond their grid.
    const std::string prefix = dir.path + "/page";
    // -singlefile writes page.png with no page number added to the name, which is the name loaded
    // next.
    Shell("pdftoppm -r 60 -png -singlefile '" + path + "' '" + prefix + "'");
    QImage rendered(QString::fromStdString(prefix + ".png"));
    ASSERT_FALSE(rendered.isNull());
    EXPECT_NEAR(static_cast<double>(rendered.height()) / rendered.width(), 297.0 / 210.0, 0.01);
    // Drawn a second time only to learn where the regions lie. A scale of 0.1 on 210 x 297 pixels
    // makes the painter's unit a tenth of a millimetre, the unit InkShare expects.
    QImage scratch(210, 297, QImage::Format_RGB32);
    QPainter p(&scratch);
    p.scale(0.1, 0.1);
    const steptest::ReportLayout layout = steptest::DrawReportPage(p, content);
    p.end();
    // No table row was dropped for want of room.
    EXPECT_EQ(layout.rowsLeftOut, 0);
    for (const auto& [name, area] : {std::pair<const char*, QRectF>{"response", layout.response},
                                     {"loop", layout.loop},
                                     {"deviation", layout.deviation}})
        EXPECT_GT(InkShare(rendered, area), 0.01) << name;
    // The verdict box is large and dark.
    EXPECT_GT(InkShare(rendered, layout.verdict), 0.05);
}

// The same report with its optional parts taken away: the page has to say that ramp and limits are
// missing, and the PNG has to have the size of an A4 page.
TEST_F(ReportPage, APageWithoutRampOrLimitsSaysSoAndThePngIsTheSamePage) {
    TempDir dir;
    steptest::RunSummary s = left_->record;
    s.ramp.reset();
    s.limits.reset();
    s.computer = "bench-pc";
    // No ramp points either, to match the summary whose ramp was just removed.
    const ReportContent content = steptest::BuildReport(s, left_->steps.samples, {});
    EXPECT_EQ(content.verdict, "NO LIMITS");
    std::string error;
    const std::string pdf = steptest::RenderReportPdf(content, &error);
    ASSERT_FALSE(pdf.empty()) << error;
    std::ofstream(dir.path + "/plain.pdf", std::ios::binary) << pdf;
    const std::string text = Shell("pdftotext '" + dir.path + "/plain.pdf' -");
    EXPECT_NE(text.find("no ramp in this run"), std::string::npos) << text;
    EXPECT_NE(text.find("no limits given"), std::string::npos) << text;

    const std::string png = steptest::RenderReportPng(content, 100, &error);
    ASSERT_FALSE(png.empty()) << error;
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(image.width(), 827);  // 210 mm at 100 dpi
    // 297 mm at 100 dpi is 1169.3 pixels, rounded to 1169.
    EXPECT_EQ(image.height(), 1169);
}

// The PNG as an RGB32 image, the format of the images painted in the tests, so that the two can be
// compared directly. Bytes that do not decode give a null image, which the callers check for.
QImage Decoded(const std::string& png) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Counts pixels darker than 200, so lighter greys count here than in InkShare, which stops at 150.
// The rectangle must lie inside the image, as every pixel in it is read.
int DarkPixels(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 200) ++n;
    return n;
}

// The painters draw the files' pictures: painted on an image of the PNG's
// size they give the PNG pixel for pixel; painted into any rectangle they
// stay inside it.
TEST_F(ReportPage, ThePaintersDrawThePngsAndFitAnyRectangle) {
    const ReportContent content = Content(*found_, std::nullopt);
    std::string error;
    const QImage page = Decoded(steptest::RenderReportPng(content, 100, &error));
    ASSERT_FALSE(page.isNull()) << error;
    QImage painted(page.size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels; without the fill the comparison would read whatever was
    // in memory.
    painted.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&painted);
        // The page is measured in tenths of a millimetre, 254 to the inch, so 100 dpi is 0.394
        // pixels per unit. The target is left unrounded: 826.8 x 1169.3 on an image of 827 x 1169.
        const double perUnit = 100 / 254.0;
        steptest::PaintReport(p, QRectF(0, 0, 2100 * perUnit, 2970 * perUnit), content);
    }
    EXPECT_TRUE(painted == page);

    const QImage sheet =
        Decoded(steptest::RenderResponsePng(found_->steps.samples, found_->record.steps, "a title", &error));
    ASSERT_FALSE(sheet.isNull()) << error;
    // The sheet's size follows from the number of steps alone.
    EXPECT_EQ(sheet.size(), steptest::ResponseSheetSize(found_->record.steps.size()));
    QImage sheetPainted(sheet.size(), QImage::Format_RGB32);
    sheetPainted.fill(Qt::white);
    {
        QPainter p(&sheetPainted);
        // The target is exactly the sheet's size, so nothing is scaled and the pixels can match.
        steptest::PaintResponseSheet(p, QRectF(QPointF(0, 0), QSizeF(sheet.size())), found_->steps.samples,
                                     found_->record.steps, "a title");
    }
    EXPECT_TRUE(sheetPainted == sheet);
    // Four steps in one row of panels under the whole run, each panel with its curve.
    ASSERT_EQ(found_->record.steps.size(), 4u);
    // Panels start at x = 10 and repeat every 345 pixels, with their top at 380. The rectangle is
    // set in by 70 and 30 to look at the inside of the plot: for the last panel it runs from x =
    // 1115 to 1364.
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(DarkPixels(sheet, QRect(10 + i * 345 + 70, 380 + 30, 250, 180)), 200) << "panel " << i;

    // A widget's rectangle: the page and the sheet scaled into it, nothing outside.
    for (const bool report : {true, false}) {
        QImage widget(600, 900, QImage::Format_RGB32);
        widget.fill(Qt::white);
        const QRect target(50, 100, 400, 500);
        {
            QPainter p(&widget);
            if (report) steptest::PaintReport(p, target, content);
            else steptest::PaintResponseSheet(p, target, found_->steps.samples, found_->record.steps, "a title");
        }
        // Equal counts over the whole image and over the target mean that nothing dark lies
        // outside the target.
        EXPECT_EQ(DarkPixels(widget, widget.rect()), DarkPixels(widget, target)) << report;
        // At least 1 % of the target's 200000 pixels, so an empty drawing does not pass by having
        // nothing outside.
        EXPECT_GT(DarkPixels(widget, target), 2000) << report;
    }
}

// The verdict and its note for each kind of outcome, built from a summary without steps or
// samples.
TEST(ReportVerdict, FollowsTheLimitsAndTheOutcome) {
    using steptest::LimitResult;
    using steptest::Outcome;
    struct Row {
        Outcome outcome;
        std::optional<LimitResult> limits;
        const char* verdict;
        const char* note;
    };
    // An unfinished run is INCOMPLETE whatever its limits say: the interrupted one has an empty
    // limit result, which would be a PASS had it completed.
    const Row rows[] = {
        {Outcome::Completed, std::nullopt, "NO LIMITS", "figures recorded, no limits given"},
        {Outcome::Completed, LimitResult{}, "PASS", "every limit met"},
        {Outcome::Completed, LimitResult{{"a", "b"}}, "FAIL", "2 limits not met"},
        {Outcome::Interrupted, LimitResult{}, "INCOMPLETE", "the run interrupted"},
        {Outcome::LineFailed, std::nullopt, "INCOMPLETE", "the run line_failed"},
        {Outcome::InProgress, std::nullopt, "INCOMPLETE", "the run is still in progress"},
    };
    for (const Row& r : rows) {
        steptest::RunSummary s;
        s.outcome = r.outcome;
        s.limits = r.limits;
        const ReportContent c = steptest::BuildReport(s, {}, {});
        EXPECT_EQ(c.verdict, r.verdict) << steptest::OutcomeName(r.outcome);
        EXPECT_EQ(c.verdictNote, r.note) << steptest::OutcomeName(r.outcome);
    }
}

// Renders the content, writes it as a PDF and returns its path for the tools. It uses EXPECT
// because gtest's ASSERT macros can only be used in functions that return void.
std::string WritePdf(const TempDir& dir, const std::string& name, const ReportContent& content) {
    std::string error;
    const std::string pdf = steptest::RenderReportPdf(content, &error);
    EXPECT_FALSE(pdf.empty()) << error;
    const std::string path = dir.path + "/" + name + ".pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

// The page count pdfinfo reports, or -1 when it reports none, which matches no expected count.
// Checks the paper size on the way.
int PdfPages(const std::string& path) {
    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_NE(info.find(" pts (A4)\n"), std::string::npos) << info;
    const auto at = info.find("\nPages: ");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 8);
}

// The text of pages first..last (from 1).
std::string PdfText(const std::string& path, int first, int last) {
    return Shell("pdftotext -layout -f " + std::to_string(first) + " -l " + std::to_string(last) + " '" + path +
                 "' -");
}

// Counts matches that do not overlap, as each search starts after the last match. `what` must not
// be empty, or the search would never move on.
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Runs with more steps than ReportPage has: one operating point gives 8 steps, which fit on the
// single page; three points give 24, which need a second page and the grouped table. Simulated
// once and only read by the tests.
class ReportPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        eight_ = new Case(Simulate(1.0, 0.3, true, true, {500}));
        found24_ = new Case(Simulate(1.0, 0.3, true, true, {250, 500, 750}));
        left24_ = new Case(Simulate(0.2, 0.1, true, false, {250, 500, 750}));
    }
    static void TearDownTestSuite() {
        delete eight_;
        delete found24_;
        delete left24_;
    }
    static Case* eight_;
    static Case* found24_;
    static Case* left24_;
};
Case* ReportPages::eight_ = nullptr;
Case* ReportPages::found24_ = nullptr;
Case* ReportPages::left24_ = nullptr;

// Every step is in the report with its figures (and with a comparison its
// earlier values and changes): on the one page when they fit; otherwise the
// first page shows the steps by operating point and direction and the pages
// after it every step. The operator and the note are on the first page.
TEST_F(ReportPages, EveryStepIsListedOnTheOnePageOrThePagesAfterTheGroups) {
    struct Row {
        const char* name;
        const Case* run;
        const Case* earlier;  // compared with; nullptr: none
        int pages;
    };
    // The page counts below hold for these numbers of steps, so they are checked first.
    ASSERT_EQ(eight_->record.steps.size(), 8u);
    ASSERT_EQ(found24_->record.steps.size(), 24u);
    const Row rows[] = {
        {"eight", eight_, nullptr, 1},
        {"twenty-four", found24_, nullptr, 2},
        {"twenty-four-compared", found24_, left24_, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        std::optional<steptest::Comparison> cmp;
        if (r.earlier) {
            cmp = steptest::Compare(r.earlier->record, r.run->record, steptest::CompareTolerance{});
            cmp->against = "runs/as-left";
        }
        steptest::RunSummary s = r.run->record;
        s.operatorName = "J. Doe";
        s.note = "packing replaced, stem cleaned";
        s.comparison = cmp;
        // An as-found valve failing its T86 limit on every step that moved.
        if (r.pages > 1) {
            // A new limit result in place of the one simulated, with one failure for each step
            // that has a T86. Steps are numbered from 1, as in the texts the report matches to its
            // steps.
            s.limits = steptest::LimitResult{};
            for (std::size_t i = 0; i < s.steps.size(); ++i)
                if (s.steps[i].t86.Given())
                    s.limits->failures.push_back("step " + std::to_string(i + 1) + " (" +
                                                 steptest::PlainNumber(s.steps[i].stepPct) + " %): t86 " +
                                                 steptest::FixedText(s.steps[i].t86.ms, 1) + " ms > 100 ms");
        }
        const ReportContent content = steptest::BuildReport(s, r.run->steps.samples, r.run->ramp.figures.points);
        const std::string path = WritePdf(dir, r.name, content);
        ASSERT_EQ(PdfPages(path), r.pages);
        // The count worked out from the content has to agree with the PDF's real one.
        EXPECT_EQ(steptest::ReportPages(content), r.pages);

        const std::string first = PdfText(path, 1, 1);
        // In a longer report the steps are listed from page 2 on. The first page is kept out, so
        // that its groups cannot be taken for steps.
        const std::string steps = r.pages == 1 ? first : PdfText(path, 2, r.pages);
        EXPECT_NE(first.find("J. Doe"), std::string::npos) << first;
        EXPECT_NE(first.find("packing replaced, stem cleaned"), std::string::npos) << first;
        for (int page = 1; page <= r.pages; ++page) {
            const std::string number = "page " + std::to_string(page) + " of " + std::to_string(r.pages);
            EXPECT_NE(PdfText(path, page, page).find(number), std::string::npos) << number;
        }
        // Each step once, by its name, with its figures; with a comparison
        // an earlier value and a change under each.
        for (const auto& step : r.run->summary["steps"]) {
            // A step is named by its ends: +1 % from 50 runs from 50 to 51, and the step back from
            // 51 to 50, so the two have different names.
            const std::string name = steptest::PlainNumber(step["from_pct"].get<double>()) + " -> " +
                                     steptest::PlainNumber(step["to_pct"].get<double>());
            EXPECT_EQ(Occurrences(steps, name), 1u) << name << "\n" << steps;
            for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "overshoot_pct", "settling_ms",
                                    "travel_gain", "final_change_pct"})
                if (!step[key].is_null()) {
                    EXPECT_NE(steps.find(step[key].dump()), std::string::npos) << name << " " << key;
                }
        }
        const std::size_t n = r.run->record.steps.size();
        // One row of earlier values and one of changes for each step, and none without a
        // comparison.
        EXPECT_EQ(Occurrences(steps, " before "), r.earlier ? n : 0u);
        EXPECT_EQ(Occurrences(steps, " change "), r.earlier ? n : 0u);

        // The first page of a longer report: one row per operating point and
        // direction, with how many steps and the group's failures.
        QImage scratch(210, 297, QImage::Format_RGB32);
        QPainter p(&scratch);
        p.scale(0.1, 0.1);
        // Pages count from 0 here but from 1 in the PDF tools, so this is the first page.
        const steptest::ReportLayout layout = steptest::DrawReportPage(p, content, 0);
        p.end();
        EXPECT_EQ(layout.pages, r.pages);
        EXPECT_EQ(layout.grouped, r.pages > 1);
        EXPECT_EQ(layout.rowsLeftOut, 0);
        const bool groups = first.find("by operating point and direction") != std::string::npos;
        EXPECT_EQ(groups, r.pages > 1) << first;
        if (r.pages > 1) {
            // Three points in two directions make 6 groups, and 24 steps over 6 groups make the 4
            // in each row.
            ASSERT_EQ(content.stepGroups.rows.size(), 6u);
            for (const auto& row : content.stepGroups.rows) {
                EXPECT_EQ(row[2], "4") << row[0] << " " << row[1];
                // Each group has at least one step with a T86, and each of those was given a
                // failure, so no group's failure column may be empty.
                EXPECT_NE(row[8], "-") << row[0] << " " << row[1];
            }
            // Every failure is on some page.
            const std::string all = PdfText(path, 1, r.pages);
            // Counted over all pages together: a failure that is lost and one that is printed
            // twice both fail.
            for (const std::string& f : s.limits->failures) EXPECT_EQ(Occurrences(all, f), 1u) << f;
            EXPECT_EQ(Occurrences(first, "... continued on page"), 0u) << first;
        }
    }
}

// Mean and worst of each group over its steps' given figures; the limits'
// failures counted against the steps they name.
TEST_F(ReportPages, TheGroupsAreTheMeanAndWorstOfTheirStepsAndCountTheirFailures) {
    steptest::RunSummary s = found24_->record;
    // With eight steps to a point, step 2 is the first step down at 25 % and step 10 the first
    // step down at 50 %. Two failures on step 10 count as two, and the dead-band one names no
    // step, so it belongs to no group.
    s.limits = steptest::LimitResult{{"step 2 (-1.0 %): t86 512.3 ms > 400 ms", "step 10 (-1.0 %): t63 1.0 ms > 0 ms",
                                      "step 10 (-1.0 %): t86 1.0 ms > 0 ms", "dead band: not measured (limit 1.0 %)"}};
    const ReportContent c = steptest::BuildReport(s, {}, {});
    ASSERT_EQ(c.stepGroups.rows.size(), 6u);
    const std::vector<std::string>& columns = c.stepGroups.columns;
    ASSERT_EQ(columns.size(), 9u);
    EXPECT_EQ(columns[3], "T63 (ms)");
    EXPECT_EQ(columns[8], "Failures");
    // The steps of each group, by hand.
    struct Group {
        double point;
        int direction;
        const char* failures;
    };
    // Points in rising order, up before down, as the report's rows come.
    const Group groups[] = {{25, 1, "-"}, {25, -1, "1 failed"}, {50, 1, "-"},
                            {50, -1, "2 failed"}, {75, 1, "-"}, {75, -1, "-"}};
    for (std::size_t g = 0; g < 6; ++g) {
        const std::vector<std::string>& row = c.stepGroups.rows[g];
        EXPECT_EQ(row[0], steptest::PlainNumber(groups[g].point));
        EXPECT_EQ(row[1], groups[g].direction > 0 ? "up" : "down");
        EXPECT_EQ(row[8], groups[g].failures) << g;
        // A row is marked exactly when it has failures.
        EXPECT_EQ(c.stepGroups.marked[g], std::string(groups[g].failures) != "-");
        double sum = 0, worst = 0;
        int steps = 0, n = 0;
        for (const steptest::SummaryStep& step : s.steps) {
            // The points 25, 50 and 75 are exact as doubles, so comparing them directly is sound.
            if (step.pointPct != groups[g].point || step.Direction() != groups[g].direction) continue;
            ++steps;
            if (!step.t86.Given() || step.t86.flagged) continue;  // a reversal inside the dead band did not move
            sum += step.t86.ms;
            worst = std::max(worst, step.t86.ms);
            ++n;
        }
        EXPECT_EQ(steps, 4);
        // Of a group's four steps at most one may have no usable T86; with fewer than three left,
        // the mean and the worst would say little.
        ASSERT_GE(n, 3) << g;
        EXPECT_EQ(row[2], "4");
        // The decimals come from the field's own description, so the expected text is rounded as
        // the table is.
        const int d = steptest::StepField("t86_ms").decimals;
        // Column 4 follows T63 and holds the mean, a slash and the worst.
        EXPECT_EQ(row[4], steptest::FixedText(sum / n, d) + " / " + steptest::FixedText(worst, d)) << g;
    }
}

// A note takes the room it needs, wrapped at words and never cut: a long one
// pushes the tables to the next page, a very long one runs on to it.
TEST_F(ReportPages, ANoteIsWrappedAndNeverCut) {
    struct Row {
        int words;
        // Only a lower bound, since the exact count depends on how the text is laid out.
        int pagesAtLeast;
    };
    for (const Row& r : {Row{12, 1}, Row{180, 1}, Row{2400, 2}}) {
        SCOPED_TRACE(r.words);
        TempDir dir;
        steptest::RunSummary s = eight_->record;
        std::string note;
        for (int w = 1; w <= r.words; ++w) {
            char word[16];
            // Always five characters, up to w2400, so no word can be found inside another and each
            // can be counted on its own.
            std::snprintf(word, sizeof word, "w%04d", w);
            note += (w > 1 ? " " : "") + std::string(word);
        }
        s.note = note;
        const ReportContent content = steptest::BuildReport(s, eight_->steps.samples, eight_->ramp.figures.points);
        const std::string path = WritePdf(dir, "note", content);
        const int pages = PdfPages(path);
        EXPECT_GE(pages, r.pagesAtLeast);
        const std::string text = PdfText(path, 1, pages);
        // Every word once, in order.
        std::size_t at = 0;
        for (int w = 1; w <= r.words; ++w) {
            char word[16];
            std::snprintf(word, sizeof word, "w%04d", w);
            // Searching on from the end of the last word found proves the order; the count after
            // it proves that no word is repeated, for instance where the note runs on to the next
            // page.
            const std::size_t found = text.find(word, at);
            ASSERT_NE(found, std::string::npos) << word;
            at = found + 5;
            EXPECT_EQ(Occurrences(text, word), 1u) << word;
        }
        // And every step still there.
        for (const auto& step : eight_->summary["steps"])
            if (step["t86_ms"].is_number()) {
                EXPECT_NE(text.find(step["t86_ms"].dump()), std::string::npos);
            }
    }
}

}  // namespace

// Its own main, because drawing text with Qt needs a QGuiApplication that lives as long as the
// tests run.
int main(int argc, char** argv) {
    // Set before the application is made, which is when Qt picks its platform; offscreen lets the
    // tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
