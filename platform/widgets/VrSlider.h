#pragma once

#include <QColor>
#include <QWidget>

class QImage;

// Horizontal slider with an integer range, drawn as a row of one-pixel ticks
// inside a bevelled frame. The ticks from the minimum end up to the centre of
// the thumb show the high palette colour, the rest the low one.
//
// The operator moves it only by dragging the thumb with the left button, or
// with Left/Right (one keyIncrement) and Home/End (minimum/maximum) while it
// has the focus and no modifier is held. A click on the track away from the
// thumb only takes the focus; the mouse wheel does nothing.
//
// Every change of the position, by the operator or by code, repaints the
// control at once and then emits positionChanged().
class TVrSlider : public QWidget
{
    Q_OBJECT
    // Range first, so that a form setting all three applies the position last.
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged USER true)
    Q_PROPERTY(int keyIncrement READ keyIncrement WRITE setKeyIncrement)
    Q_PROPERTY(bool solidFill READ solidFill WRITE setSolidFill)
    Q_PROPERTY(QColor paletteLow READ paletteLow WRITE setPaletteLow)
    Q_PROPERTY(QColor paletteHigh READ paletteHigh WRITE setPaletteHigh)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(QColor focusColor READ focusColor WRITE setFocusColor)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit TVrSlider(QWidget* parent = nullptr);

    int minValue() const { return m_min; }
    int maxValue() const { return m_max; }
    int position() const { return m_position; }
    int keyIncrement() const { return m_keyIncrement; }
    bool solidFill() const { return m_solidFill; }
    QColor paletteLow() const { return m_paletteLow; }
    QColor paletteHigh() const { return m_paletteHigh; }
    QColor borderColor() const { return m_borderColor; }
    QColor focusColor() const { return m_focusColor; }
    QColor color() const { return m_color; }

    // Geometry in widget coordinates, for hit tests and for tests.
    // trackRect(): the area inside frame and border where ticks and thumb lie.
    // thumbRect(): the knob at the current position.
    QRect trackRect() const;
    QRect thumbRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Width of the frame (outline, bevels, border) on each side, in pixels.
    static constexpr int FrameWidth = 6;
    static constexpr int ThumbWidth = 11;

public slots:
    // Raising the minimum above the maximum (or lowering the maximum below
    // the minimum) moves the other end along. The position is clamped into
    // the new range; if that moves it, positionChanged() is emitted.
    void setMinValue(int value);
    void setMaxValue(int value);
    // Clamped into [minValue, maxValue]; the same value again does nothing.
    void setPosition(int value);
    // Values below 1 are taken as 1.
    void setKeyIncrement(int value);
    void setSolidFill(bool on);
    void setPaletteLow(const QColor& c);
    void setPaletteHigh(const QColor& c);
    void setBorderColor(const QColor& c);
    void setFocusColor(const QColor& c);
    void setColor(const QColor& c);

signals:
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyRange(int oldPosition);
    int travel() const;  // pixels the thumb's left edge can move
    int thumbLeftFor(int value) const;
    int valueForThumbLeft(int left) const;
    void paintTrack(QImage& image, const QRect& track, int thumbCentre) const;

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    int m_keyIncrement = 1;
    bool m_solidFill = false;
    QColor m_paletteLow{0x00, 0x80, 0x00};
    QColor m_paletteHigh{0x00, 0xFF, 0x00};
    QColor m_borderColor{0x00, 0x00, 0xFF};
    QColor m_focusColor{0xFF, 0x00, 0x00};
    QColor m_color{0x00, 0x00, 0x00};

    bool m_dragging = false;
    int m_grabOffset = 0;  // mouse x minus thumb left at the press
};
