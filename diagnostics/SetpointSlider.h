// The setpoint slider: a write only where the technician lets go of the
// handle, or a small keyboard step (arrows 0.1 %, Page Up/Down 1 %). The
// wheel, a click in the groove and Home/End do nothing: none of them can
// send the valve anywhere on its own.
#pragma once

#include <QSlider>

namespace diagnostics {

class SetpointSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kKeyStep = 1;    // tenths
    static constexpr int kPageStep = 10;  // tenths

    explicit SetpointSlider(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool OnHandle(const QPoint& at) const;
};

}  // namespace diagnostics
