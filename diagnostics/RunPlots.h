// The results' drawings: each step's response and the signature loop,
// painted by the same code as the step test's PNG and PDF. The response
// sheet is laid out at its own size (ResponseSheetSize); with a ramp, the
// loop and the deviation follow under it side by side, each laid out at
// the report's size (kRampPanelUnits) and scaled down. The whole is scaled
// evenly into the widget and centred.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "ResultsView.h"

namespace diagnostics {

class RunPlots : public QWidget {
    Q_OBJECT
public:
    // The loop's and the deviation's own size, in the report's units.
    static constexpr double kRampPanelWidth = 910, kRampPanelHeight = 560;

    // Where the drawings go in a picture of `size`: the response sheet, and
    // with a ramp the two panels, whose units are scaled by rampScale.
    struct Placement {
        QRectF sheet;
        QRectF signature, deviation;  // empty without a ramp
        double rampScale = 0;
    };
    static Placement Place(const QSizeF& size, std::size_t steps, bool ramp);

    explicit RunPlots(QWidget* parent = nullptr);

    void SetRun(const RunView& view);
    void Clear();
    bool HasRun() const { return hasRun_; }
    const RunView& View() const { return view_; }

    // The drawings at their own size (the response sheet's pixels), where
    // text reads as in response.png.
    QSize NaturalSize() const;

    // The drawings as the widget paints them, at `size` pixels.
    QImage Render(const QSize& size) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return hasRun_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The whole drawing's own size (the sheet's width).
    QSizeF Canvas() const;

    RunView view_;
    bool hasRun_ = false;
    QImage cache_;  // the last Render, kept until the run or the size changes
};

}  // namespace diagnostics
