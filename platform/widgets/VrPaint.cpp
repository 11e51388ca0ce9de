/*
 * Paints bevel rings from four solid strips and stores control colours with a deferred repaint.
 */
#include "VrPaint.h"

#include <QPainter>
#include <QWidget>

namespace vr {

void DrawEdgeRing(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // Order decides shared corners: the later fills give top-right and bottom-left to bottomRight.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

void SetColor(QWidget* control, QColor& setting, const QColor& value)
{
    setting = value;
    control->update();
}

}  // namespace vr
