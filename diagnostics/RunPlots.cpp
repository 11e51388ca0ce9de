/*
 * Draws a run's plots as one picture: the response sheet on top and, when the run has a ramp, the
 * signature and deviation panels side by side below it. Place computes where the three go for a
 * given size, Render paints them into an image, and paintEvent shows that image from a cache.
 * SetRun, Clear and a resize empty the cache, which is what makes the next paint draw again.
 */
#include "RunPlots.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ResponsePainter.h"
#include "SignaturePainter.h"

namespace diagnostics {

namespace {

// Between the two ramp panels, and between the sheet and them, in the
// sheet's pixels.
constexpr double kPanelGap = 20, kBandGap = 10;

// The width of one ramp panel in the sheet's pixels.
double PanelWidth(double sheetWidth) { return (sheetWidth - kPanelGap) / 2; }

// The painter always draws at the panel's own fixed size, and the transform fits that to the
// target. Translating comes before scaling, so the target's corner is taken in image pixels and
// not scaled. The restore gives the next panel a clean transform.
void PaintPanel(QPainter& p, const QRectF& target, double scale,
                QRectF (*paint)(QPainter&, const QRectF&, const std::optional<steptest::SummaryRamp>&,
                                const std::vector<steptest::RampPoint>&),
                const RunView& view) {
    p.save();
    p.translate(target.topLeft());
    p.scale(scale, scale);
    paint(p, QRectF(0, 0, RunPlots::kRampPanelWidth, RunPlots::kRampPanelHeight), view.summary.ramp,
          view.rampCurve);
    p.restore();
}

}  // namespace

RunPlots::Placement RunPlots::Place(const QSizeF& size, std::size_t steps, bool ramp) {
    Placement place;
    const QSizeF sheet = steptest::ResponseSheetSize(steps);
    if (!ramp) {
        // The sheet fits itself into the whole and centres itself.
        place.sheet = QRectF(QPointF(0, 0), size);
        return place;
    }
    const double panelScale = PanelWidth(sheet.width()) / kRampPanelWidth;
    const double canvasH = sheet.height() + kBandGap + kRampPanelHeight * panelScale;
    // The smaller ratio wins, so the whole canvas fits and the spare room is split evenly. Say the
    // sheet is 1000 x 600 and the scaled panels are 390 high: the canvas is 1000 x 1000, and in
    // 500 x 800 s is 0.5, left 0 and top 150. The panels then start at y = 150 + 0.5 * 610 = 455,
    // the second one at x = 0.5 * (490 + 20) = 255.
    const double s = std::min(size.width() / sheet.width(), size.height() / canvasH);
    const double left = (size.width() - s * sheet.width()) / 2;
    const double top = (size.height() - s * canvasH) / 2;
    place.sheet = QRectF(left, top, s * sheet.width(), s * sheet.height());
    place.rampScale = s * panelScale;
    const double panelW = kRampPanelWidth * place.rampScale, panelH = kRampPanelHeight * place.rampScale;
    const double y = top + s * (sheet.height() + kBandGap);
    place.signature = QRectF(left, y, panelW, panelH);
    place.deviation = QRectF(left + s * (PanelWidth(sheet.width()) + kPanelGap), y, panelW, panelH);
    return place;
}

// Promises Qt that every pixel is painted, so the background is not erased first. Render keeps
// this by filling the whole image.
RunPlots::RunPlots(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void RunPlots::SetRun(const RunView& view) {
    view_ = view;
    hasRun_ = true;
    // A new run at the same size would pass paintEvent's size test, so the old picture has to be
    // dropped here.
    cache_ = QImage();
    // The size hint depends on the number of steps and on whether there is a ramp.
    updateGeometry();
    update();
}

void RunPlots::Clear() {
    view_ = RunView();
    hasRun_ = false;
    cache_ = QImage();
    updateGeometry();
    update();
}

// Has to add up the height just as Place does, or the height asked for a width would no longer fit
// the picture.
QSizeF RunPlots::Canvas() const {
    const QSizeF sheet = steptest::ResponseSheetSize(view_.summary.steps.size());
    if (!view_.summary.ramp) return sheet;
    const double panelScale = PanelWidth(sheet.width()) / kRampPanelWidth;
    return {sheet.width(), sheet.height() + kBandGap + kRampPanelHeight * panelScale};
}

QSize RunPlots::NaturalSize() const {
    const QSizeF canvas = Canvas();
    return {static_cast<int>(std::lround(canvas.width())), static_cast<int>(std::lround(canvas.height()))};
}

QImage RunPlots::Render(const QSize& size) const {
    if (size.isEmpty()) return QImage();
    QImage image(size, QImage::Format_RGB32);
    // The empty state follows the palette, while a run is drawn on white under any theme.
    if (!hasRun_) {
        image.fill(palette().color(QPalette::Base));
        QPainter p(&image);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, tr("No run yet."));
        return image;
    }
    image.fill(Qt::white);
    QPainter p(&image);
    const bool ramp = view_.summary.ramp.has_value();
    const Placement place = Place(QSizeF(size), view_.summary.steps.size(), ramp);
    steptest::PaintResponseSheet(p, place.sheet, view_.samples, view_.summary.steps, view_.title);
    if (ramp) {
        PaintPanel(p, place.signature, place.rampScale, &steptest::PaintSignature, view_);
        PaintPanel(p, place.deviation, place.rampScale, &steptest::PaintDeviation, view_);
    }
    return image;
}

QSize RunPlots::sizeHint() const {
    if (!hasRun_) return {640, 300};
    return {700, heightForWidth(700)};
}

int RunPlots::heightForWidth(int width) const {
    if (!hasRun_) return QWidget::heightForWidth(width);
    const QSizeF canvas = Canvas();
    // Keeps the canvas's proportions: 1000 x 800 at width 700 gives 560.
    return static_cast<int>(std::lround(width * canvas.height() / canvas.width()));
}

void RunPlots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double ratio = devicePixelRatioF();
    // The image is made in device pixels so that it stays sharp: 400 x 300 at a ratio of 1.5 is
    // rendered as 600 x 450, and the ratio set on the image brings it back to 400 x 300 when
    // drawn.
    const QSize pixels(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
    if (!hasRun_) {
        // Not cached, so a changed palette shows at the next paint.
        QImage image = Render(pixels);
        image.setDevicePixelRatio(ratio);
        p.drawImage(QPointF(0, 0), image);
        return;
    }
    // Painting every sample again on each expose is slow for a long run:
    // the picture is kept until the run or the size changes.
    if (cache_.size() != pixels) {
        // An emptied cache has size 0 x 0 and so differs from any visible size. A move to a screen
        // with another pixel ratio changes `pixels` and leads here too.
        cache_ = Render(pixels);
        cache_.setDevicePixelRatio(ratio);
    }
    p.drawImage(QPointF(0, 0), cache_);
}

void RunPlots::resizeEvent(QResizeEvent* event) {
    cache_ = QImage();
    QWidget::resizeEvent(event);
}

}  // namespace diagnostics
