// Drawing pieces shared by the slider and the lamp.
#pragma once

#include <QColor>

class QPainter;
class QRect;
class QWidget;

namespace vr {

// One-pixel ring along the inside of r: top and left in `topLeft`, bottom and
// right in `bottomRight`. Nothing for an empty rectangle.
void DrawEdgeRing(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight);

// A colour setting of a control: stores it and schedules a repaint.
void SetColor(QWidget* control, QColor& setting, const QColor& value);

}  // namespace vr
