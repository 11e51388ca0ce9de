/*
 * Paints a lamp as four nested rings around a face that blends two colours from top to bottom.
 * setActive() stores the state and repaints; paintEvent() picks the colour pair from it each time,
 * so no gradient is kept between paints. The ring insets must add up to FrameWidth, because
 * faceRect() works from that constant alone.
 */
#include "VrUserLed.h"

#include <QPainter>

#include "VrPaint.h"

namespace {

const QColor kOutline(0x00, 0x00, 0x00);
const QColor kBevelHighlight(0x00, 0xFF, 0x00);  // lime
const QColor kBevelShadow(0x00, 0x80, 0x00);     // green
const QColor kInner(0xC0, 0xC0, 0xC0);           // button face

using vr::DrawEdgeRing;

// Channel-wise a + (b - a) * num / den, rounded.
int mix(int a, int b, int num, int den)
{
    // Halves round away from zero in both directions, and den must be positive: mix(255, 0, 1, 2)
    // has d = -255 and gives 255 - 128 = 127.
    const int d = (b - a) * num;
    return a + (d >= 0 ? (d + den / 2) / den : -((-d + den / 2) / den));
}

} // namespace

TVrUserLed::TVrUserLed(QWidget* parent)
    : QWidget(parent)
{
    // Qt skips erasing the background, so paintEvent() has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TVrUserLed::sizeHint() const
{
    return QSize(120, 40);
}

QRect TVrUserLed::faceRect() const
{
    return rect().adjusted(FrameWidth, FrameWidth, -FrameWidth, -FrameWidth);
}

void TVrUserLed::setActive(bool on)
{
    if (on == m_active)
        return;
    m_active = on;
    repaint();
}

void TVrUserLed::setHigh1(const QColor& c) { vr::SetColor(this, m_high1, c); }
void TVrUserLed::setHigh2(const QColor& c) { vr::SetColor(this, m_high2, c); }
void TVrUserLed::setLow1(const QColor& c) { vr::SetColor(this, m_low1, c); }
void TVrUserLed::setLow2(const QColor& c) { vr::SetColor(this, m_low2, c); }

void TVrUserLed::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    DrawEdgeRing(p, r, kOutline, kOutline);
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kBevelHighlight, kBevelShadow);
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kInner, kInner);  // spacing
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kInner, kInner);  // flat inner edge

    // The gradient row by row, so the first row is exactly the top colour and
    // the last exactly the bottom one.
    const QRect face = faceRect();
    // At 8 pixels or less in either direction the frame leaves no face.
    if (face.width() <= 0 || face.height() <= 0)
        return;
    const QColor top = (m_active ? m_high1 : m_low1).toRgb();
    const QColor bottom = (m_active ? m_high2 : m_low2).toRgb();
    const int steps = face.height() - 1;
    for (int i = 0; i <= steps; ++i) {
        // A face one row high has steps 0, which mix() would divide by.
        const QColor c = steps == 0
            ? top
            : QColor(mix(top.red(), bottom.red(), i, steps), mix(top.green(), bottom.green(), i, steps),
                     mix(top.blue(), bottom.blue(), i, steps));
        p.fillRect(QRect(face.left(), face.top() + i, face.width(), 1), c);
    }
}
