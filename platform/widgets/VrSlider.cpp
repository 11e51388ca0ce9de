/*
 * Paints and drives a horizontal slider over an integer range. Arrow, Home and End keys and thumb
 * drags all end in setPosition, which clamps, repaints and then signals; changes to the range pass
 * through applyRange in the same order. Geometry is derived from the widget's current size on each
 * call, so painting, hit testing and dragging agree on where the thumb is. The code relies on
 * m_min <= m_position <= m_max, and the setters restore this before anything is painted or
 * emitted.
 */
#include "VrSlider.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>

#include "VrPaint.h"

namespace {

const QColor kBtnFace(0xC0, 0xC0, 0xC0);
const QColor kBtnShadow(0x80, 0x80, 0x80);
const QColor kBtnHighlight(0xFF, 0xFF, 0xFF);
const QColor kDarkShadow(0x40, 0x40, 0x40);
const QColor kBlack(0x00, 0x00, 0x00);

using vr::DrawEdgeRing;

void drawRing(QPainter& p, const QRect& r, const QColor& c)
{
    DrawEdgeRing(p, r, c, c);
}

int clampTo(std::int64_t v, int lo, int hi)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
}

// Rounded a*b/c for non-negative a, b and positive c.
std::int64_t mulDivRound(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // Adding half the divisor rounds halves up: 1*3/2 gives (3 + 1) / 2 = 2. With a negative
    // product the division would truncate toward zero and round wrongly.
    return (a * b + c / 2) / c;
}

} // namespace

TVrSlider::TVrSlider(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background for an opaque widget, so paintEvent has to cover the pixels
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TVrSlider::sizeHint() const
{
    return QSize(200, 41);
}

QSize TVrSlider::minimumSizeHint() const
{
    // Leaves the thumb 10 pixels of travel and the track 5 rows.
    return QSize(2 * FrameWidth + ThumbWidth + 10, 2 * FrameWidth + 5);
}

QRect TVrSlider::trackRect() const
{
    return rect().adjusted(FrameWidth, FrameWidth, -FrameWidth, -FrameWidth);
}

int TVrSlider::travel() const
{
    // Zero when the track is no wider than the thumb; callers must not divide by it unchecked.
    return std::max(0, trackRect().width() - ThumbWidth);
}

int TVrSlider::thumbLeftFor(int value) const
{
    const QRect track = trackRect();
    if (m_max <= m_min)
        return track.left();
    // Widened before subtracting, since the span of two ints can exceed an int. With range 0..100
    // and 50 pixels of travel, value 40 lands 20 pixels from the track's left edge.
    const std::int64_t span = std::int64_t(m_max) - m_min;
    const std::int64_t offset = std::int64_t(value) - m_min;
    return track.left() + static_cast<int>(mulDivRound(offset, travel(), span));
}

int TVrSlider::valueForThumbLeft(int left) const
{
    const int t = travel();
    // Without travel or range no pixel stands for a value, so the current position is kept and the
    // division by t below is avoided.
    if (t <= 0 || m_max <= m_min)
        return m_position;
    // A pointer dragged past either end is pinned to that end. The inverse of thumbLeftFor: 20 of
    // 50 pixels over 0..100 gives 40.
    const int px = std::clamp(left - trackRect().left(), 0, t);
    const std::int64_t span = std::int64_t(m_max) - m_min;
    return clampTo(m_min + mulDivRound(px, span, t), m_min, m_max);
}

QRect TVrSlider::thumbRect() const
{
    const QRect track = trackRect();
    return QRect(thumbLeftFor(m_position), track.top(), std::min(ThumbWidth, track.width()),
                 track.height());
}

void TVrSlider::setPosition(int value)
{
    const int v = std::clamp(value, m_min, m_max);
    // An unchanged value emits nothing, so a handler that writes the same position back does not
    // loop.
    if (v == m_position)
        return;
    // Stored and painted before the signal, so handlers read the new position and see it on
    // screen.
    m_position = v;
    repaint();
    emit positionChanged(m_position);
}

void TVrSlider::applyRange(int oldPosition)
{
    // std::clamp needs m_min <= m_max, so the range setters move the opposite bound before calling
    // this.
    m_position = std::clamp(m_position, m_min, m_max);
    repaint();
    if (m_position != oldPosition)
        emit positionChanged(m_position);
}

void TVrSlider::setMinValue(int value)
{
    if (value == m_min)
        return;
    const int old = m_position;
    m_min = value;
    // The bound just set wins and drags the other along: on 0..100 with position 50, a minimum of
    // 120 makes the range 120..120 and moves the position to 120.
    if (m_max < m_min)
        m_max = m_min;
    applyRange(old);
}

void TVrSlider::setMaxValue(int value)
{
    if (value == m_max)
        return;
    const int old = m_position;
    m_max = value;
    if (m_min > m_max)
        m_min = m_max;
    applyRange(old);
}

void TVrSlider::setKeyIncrement(int value)
{
    // At least 1, so zero or a negative step can neither disable nor reverse the arrow keys.
    m_keyIncrement = std::max(1, value);
}

void TVrSlider::setSolidFill(bool on)
{
    if (on == m_solidFill)
        return;
    m_solidFill = on;
    update();
}

void TVrSlider::setPaletteLow(const QColor& c) { vr::SetColor(this, m_paletteLow, c); }
void TVrSlider::setPaletteHigh(const QColor& c) { vr::SetColor(this, m_paletteHigh, c); }
void TVrSlider::setBorderColor(const QColor& c) { vr::SetColor(this, m_borderColor, c); }
void TVrSlider::setFocusColor(const QColor& c) { vr::SetColor(this, m_focusColor, c); }
void TVrSlider::setColor(const QColor& c) { vr::SetColor(this, m_color, c); }

void TVrSlider::keyPressEvent(QKeyEvent* event)
{
    // Keypad arrows carry KeypadModifier; ignoring it lets them work like the main ones.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!isEnabled() || mods != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        // The step is computed in 64 bits because a position near the limits of int would overflow
        // before the clamp.
        setPosition(clampTo(std::int64_t(m_position) - m_keyIncrement, m_min, m_max));
        break;
    case Qt::Key_Right:
        setPosition(clampTo(std::int64_t(m_position) + m_keyIncrement, m_min, m_max));
        break;
    case Qt::Key_Home:
        setPosition(m_min);
        break;
    case Qt::Key_End:
        setPosition(m_max);
        break;
    default:
        // The base class ignores keys it does not use, which lets them travel on to the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TVrSlider::mousePressEvent(QMouseEvent* event)
{
    // Focus on click is given by QApplication according to focusPolicy().
    if (!isEnabled())
        return;
    const QPoint pos = event->position().toPoint();
    // Only a press on the thumb starts a drag; a click elsewhere on the track leaves the position
    // alone.
    if (event->button() == Qt::LeftButton && thumbRect().contains(pos)) {
        m_dragging = true;
        // Keeps the grabbed spot under the pointer: thumb at 50, press at 57, offset 7; moving to
        // 67 puts the thumb's left edge at 60, not 67.
        m_grabOffset = pos.x() - thumbRect().left();
    }
    event->accept();
}

void TVrSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere; do not keep following the pointer.
        m_dragging = false;
        return;
    }
    const int left = event->position().toPoint().x() - m_grabOffset;
    setPosition(valueForThumbLeft(left));
    event->accept();
}

void TVrSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    event->accept();
}

void TVrSlider::wheelEvent(QWheelEvent* event)
{
    // The wheel is deliberately not a way to change the setting.
    event->ignore();
}

void TVrSlider::changeEvent(QEvent* event)
{
    // Ends a drag in progress, so enabling the slider again does not resume it.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_dragging = false;
    QWidget::changeEvent(event);
}

void TVrSlider::paintTrack(QImage& image, const QRect& track, int thumbCentre) const
{
    // Ticks sit on every second column from the minimum end; they leave two
    // rows of the control's colour above and below.
    const QRgb back = m_color.rgb();
    const QRgb high = m_paletteHigh.rgb();
    const QRgb low = m_paletteLow.rgb();
    const int w = image.width();
    const int h = image.height();
    // Short tracks give up the margins so that ticks remain visible: 7 rows draw ticks in rows 2
    // to 4, 6 rows use all of them.
    const int tickTop = h > 6 ? 2 : 0;
    const int tickBottom = h > 6 ? h - 3 : h - 1;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const bool inTick = y >= tickTop && y <= tickBottom;
        for (int x = 0; x < w; ++x) {
            QRgb c = back;
            if (inTick && (x % 2) == 0) {
                // x counts from the image's edge but thumbCentre is in widget coordinates, hence
                // the added track.left().
                const QRgb tick = (track.left() + x <= thumbCentre) ? high : low;
                // x is even here, so without solid fill only even rows are coloured and the tick
                // appears dotted.
                c = (m_solidFill || ((x + y) % 2) == 0) ? tick : back;
            }
            line[x] = c;
        }
    }
}

void TVrSlider::paintEvent(QPaintEvent*)
{
    // Drawn from explicit colours only: a disabled slider looks the same.
    QPainter p(this);
    QRect r = rect();

    // Outline, raised outer edge, one pixel of black spacing, lowered inner
    // edge two pixels wide, then the border / focus line.
    drawRing(p, r, kBlack);
    // Each ring sits one pixel inside the last; six are drawn in all, and the track must start
    // inside them.
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kBtnHighlight, kBtnShadow);
    r.adjust(1, 1, -1, -1);
    drawRing(p, r, kBlack);
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kBtnShadow, kBtnHighlight);
    r.adjust(1, 1, -1, -1);
    DrawEdgeRing(p, r, kDarkShadow, kBtnFace);
    r.adjust(1, 1, -1, -1);
    drawRing(p, r, hasFocus() ? m_focusColor : m_borderColor);

    const QRect track = trackRect();
    if (track.width() <= 0 || track.height() <= 0)
        return;

    const QRect thumb = thumbRect();
    QImage image(track.size(), QImage::Format_RGB32);
    // Ticks change colour at the thumb's centre, a seam the knob drawn afterwards covers.
    paintTrack(image, track, thumb.left() + thumb.width() / 2);
    p.drawImage(track.topLeft(), image);

    // Raised grey knob with a groove down the middle.
    p.fillRect(thumb, kBtnFace);
    DrawEdgeRing(p, thumb, kBtnHighlight, kBlack);
    DrawEdgeRing(p, thumb.adjusted(1, 1, -1, -1), kBtnFace, kBtnShadow);
    // The groove stops 4 pixels short of the thumb's top and bottom, so a height of 9 leaves it
    // one pixel long and less would leave nothing.
    if (thumb.width() >= 5 && thumb.height() >= 9) {
        const int cx = thumb.left() + thumb.width() / 2;
        p.fillRect(QRect(cx - 1, thumb.top() + 4, 1, thumb.height() - 8), kBtnShadow);
        p.fillRect(QRect(cx, thumb.top() + 4, 1, thumb.height() - 8), kBtnHighlight);
    }
}
