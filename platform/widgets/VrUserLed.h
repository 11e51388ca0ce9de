#pragma once

#include <QColor>
#include <QWidget>

// A lamp that is lit or unlit. The face is a vertical gradient, from high1 at
// the top to high2 at the bottom when lit and from low1 to low2 when unlit,
// inside a raised green/lime bevel with a grey inner ring. Nothing is drawn as
// text: captions are separate labels laid over the lamp.
class TVrUserLed : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive)
    Q_PROPERTY(QColor high1 READ high1 WRITE setHigh1)
    Q_PROPERTY(QColor high2 READ high2 WRITE setHigh2)
    Q_PROPERTY(QColor low1 READ low1 WRITE setLow1)
    Q_PROPERTY(QColor low2 READ low2 WRITE setLow2)

public:
    explicit TVrUserLed(QWidget* parent = nullptr);

    bool active() const { return m_active; }
    QColor high1() const { return m_high1; }
    QColor high2() const { return m_high2; }
    QColor low1() const { return m_low1; }
    QColor low2() const { return m_low2; }

    // The gradient face inside the bevel, in widget coordinates.
    QRect faceRect() const;

    QSize sizeHint() const override;

    // Outline, raised edge, spacing and flat inner edge, one pixel each.
    static constexpr int FrameWidth = 4;

public slots:
    // Repaints at once when the state changes.
    void setActive(bool on);
    void setHigh1(const QColor& c);
    void setHigh2(const QColor& c);
    void setLow1(const QColor& c);
    void setLow2(const QColor& c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active = false;
    QColor m_high1{0xFF, 0x00, 0x00};
    QColor m_high2{0x00, 0x00, 0x00};
    QColor m_low1{0x80, 0x00, 0x00};
    QColor m_low2{0x00, 0x00, 0x00};
};
