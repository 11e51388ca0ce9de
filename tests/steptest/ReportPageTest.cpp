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

struct TempDir {
    std::string path;
    bool keep = false;
    TempDir() {
        if (const char* d = std::getenv("STEPTEST_REPORT_DIR")) {  // to look at the page
            path = d;
            keep = true;
            return;
        }
        char tmpl[] = "/tmp/steptest-report-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        if (!keep) std::system(("rm -rf '" + path + "'").c_str());
    }
};

std::string Shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    return out;
}

struct Case {
    steptest::RunSummary record;
    nlohmann::json summary;
    simrun::StepRun steps;
    simrun::RampRun ramp;
};

Case Simulate(double deadBand, double tauS, bool withLimits, bool failing) {
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = 20;
    d.deadBandPercent = deadBand;
    d.timeConstantUs = static_cast<steptest::Micros>(tauS * 1e6);
    steptest::SequenceConfig sc;
    sc.steps = {10, -10, 50, -50};
    Case c;
    c.steps = simrun::Steps(d, sc);
    steptest::RampConfig rc;
    rc.lo = 300;
    rc.hi = 700;
    c.ramp = simrun::Ramp(d, rc);
    steptest::RunResult res;
    res.device = "/dev/ttyUSB0";
    res.format = "19200 8N1";
    res.steps = c.steps.steps;
    res.figures = c.steps.figures;
    res.ramp = c.ramp.figures;
    steptest::RunSummary s = steptest::SummariseRun(res);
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
    if (withLimits) s.limits = steptest::LimitResult{};
    if (failing) s.limits->failures = {"step 1 (+1.0 %): t86 512.3 ms > 400 ms"};
    c.record = s;
    c.summary = nlohmann::json::parse(steptest::SummaryJson(s));
    return c;
}

ReportContent Content(const Case& c, const std::optional<steptest::Comparison>& cmp) {
    steptest::RunSummary s = c.record;
    s.started = {true, 1797359400, 0};  // 2026-12-15 18:30:00 +0000
    s.computer = "bench-pc";
    s.note = "as left after new packing, J. Doe";
    s.comparison = cmp;
    return steptest::BuildReport(s, c.steps.samples, c.ramp.figures.points);
}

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
    const double sx = img.width() / 2100.0, sy = img.height() / 2970.0;
    const QRect r(static_cast<int>(tenthsMm.left() * sx) + 2, static_cast<int>(tenthsMm.top() * sy) + 2,
                  static_cast<int>(tenthsMm.width() * sx) - 4, static_cast<int>(tenthsMm.height() * sy) - 4);
    int ink = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            ++all;
            if (qGray(img.pixel(x, y)) < 150) ++ink;
        }
    return all ? static_cast<double>(ink) / all : 0.0;
}

TEST_F(ReportPage, OneA4PageWithEveryFigureTheVerdictAndPlotsThatAreNotBlank) {
    TempDir dir;
    steptest::Comparison cmp = steptest::Compare(left_->record, found_->record, steptest::CompareTolerance{});
    cmp.against = "runs/as-left";
    ASSERT_GT(cmp.worse, 0);
    const ReportContent content = Content(*found_, cmp);
    std::string error;
    const std::string pdf = steptest::RenderReportPdf(content, &error);
    ASSERT_FALSE(pdf.empty()) << error;
    const std::string path = dir.path + "/report.pdf";
    std::ofstream(path, std::ios::binary) << pdf;

    const std::string info = Shell("pdfinfo '" + path + "'");
    EXPECT_NE(info.find("\nPages: "), std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + info.find("\nPages: ") + 8), 1) << info;
    EXPECT_NE(info.find(" pts (A4)\n"), std::string::npos) << info;

    const std::string text = Shell("pdftotext -layout '" + path + "' -");
    EXPECT_NE(text.find("FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("1 limit not met"), std::string::npos) << text;
    EXPECT_NE(text.find("as left after new packing, J. Doe"), std::string::npos);
    EXPECT_NE(text.find("bench-pc"), std::string::npos);
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(text.find("19200 8N1"), std::string::npos);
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
    Shell("pdftoppm -r 60 -png -singlefile '" + path + "' '" + prefix + "'");
    QImage rendered(QString::fromStdString(prefix + ".png"));
    ASSERT_FALSE(rendered.isNull());
    EXPECT_NEAR(static_cast<double>(rendered.height()) / rendered.width(), 297.0 / 210.0, 0.01);
    QImage scratch(210, 297, QImage::Format_RGB32);
    QPainter p(&scratch);
    p.scale(0.1, 0.1);
    const steptest::ReportLayout layout = steptest::DrawReportPage(p, content);
    p.end();
    EXPECT_EQ(layout.rowsLeftOut, 0);
    for (const auto& [name, area] : {std::pair<const char*, QRectF>{"response", layout.response},
                                     {"loop", layout.loop},
                                     {"deviation", layout.deviation}})
        EXPECT_GT(InkShare(rendered, area), 0.01) << name;
    // The verdict box is large and dark.
    EXPECT_GT(InkShare(rendered, layout.verdict), 0.05);
}

TEST_F(ReportPage, APageWithoutRampOrLimitsSaysSoAndThePngIsTheSamePage) {
    TempDir dir;
    steptest::RunSummary s = left_->record;
    s.ramp.reset();
    s.limits.reset();
    s.computer = "bench-pc";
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
    EXPECT_EQ(image.height(), 1169);
}

QImage Decoded(const std::string& png) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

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
    painted.fill(Qt::white);
    {
        QPainter p(&painted);
        const double perUnit = 100 / 254.0;
        steptest::PaintReport(p, QRectF(0, 0, 2100 * perUnit, 2970 * perUnit), content);
    }
    EXPECT_TRUE(painted == page);

    const QImage sheet =
        Decoded(steptest::RenderResponsePng(found_->steps.samples, found_->record.steps, "a title", &error));
    ASSERT_FALSE(sheet.isNull()) << error;
    EXPECT_EQ(sheet.size(), steptest::ResponseSheetSize(found_->record.steps.size()));
    QImage sheetPainted(sheet.size(), QImage::Format_RGB32);
    sheetPainted.fill(Qt::white);
    {
        QPainter p(&sheetPainted);
        steptest::PaintResponseSheet(p, QRectF(QPointF(0, 0), QSizeF(sheet.size())), found_->steps.samples,
                                     found_->record.steps, "a title");
    }
    EXPECT_TRUE(sheetPainted == sheet);
    // Four steps in one row of panels under the whole run, each panel with its curve.
    ASSERT_EQ(found_->record.steps.size(), 4u);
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
        EXPECT_EQ(DarkPixels(widget, widget.rect()), DarkPixels(widget, target)) << report;
        EXPECT_GT(DarkPixels(widget, target), 2000) << report;
    }
}

TEST(ReportVerdict, FollowsTheLimitsAndTheOutcome) {
    using steptest::LimitResult;
    using steptest::Outcome;
    struct Row {
        Outcome outcome;
        std::optional<LimitResult> limits;
        const char* verdict;
        const char* note;
    };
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
