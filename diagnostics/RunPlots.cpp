/*
 * Fills the widget with the palette's base colour and centres one fixed line of text.
 */
#include "RunPlots.h"

#include <QPainter>

namespace diagnostics {

RunPlots::RunPlots(QWidget* parent) : QWidget(parent) {}

void RunPlots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.drawText(rect(), Qt::AlignCenter, tr("No run yet."));
}

}  // namespace diagnostics
