#include "SetpointSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace diagnostics {

SetpointSlider::SetpointSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setSingleStep(kKeyStep);
    setPageStep(kPageStep);
    setTracking(false);  // a drag is one write, where it ends
}

void SetpointSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool SetpointSlider::OnHandle(const QPoint& at) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    return handle.contains(at);
}

void SetpointSlider::mousePressEvent(QMouseEvent* event) {
    // Only the handle is taken; the groove jumps nowhere.
    if (!OnHandle(event->position().toPoint())) {
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void SetpointSlider::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
        event->accept();  // no one-key jump to a travel limit
        return;
    default: break;
    }
    QSlider::keyPressEvent(event);
}

}  // namespace diagnostics
