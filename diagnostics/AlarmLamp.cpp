/*
 * Draws a small lamp with a word beside it for an alarm that is on, off or not known. SetState
 * stores the state and asks for a repaint; paintEvent then derives shape, colour and word from it.
 * Disc and text scale with the widget's font.
 */
#include "AlarmLamp.h"

#include <QEvent>
#include <QPainter>

namespace diagnostics {

AlarmLamp::AlarmLamp(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Goes through SetState so that the accessible description is set from the start.
    SetState(State::Unknown);
}

QString AlarmLamp::Word() const {
    switch (state_) {
    case State::On: return tr("ON");
    case State::Off: return tr("off");
    case State::Unknown: break;
    }
    return tr("?");
}

void AlarmLamp::SetState(State state) {
    state_ = state;
    setAccessibleDescription(state == State::On    ? tr("on")
                             : state == State::Off ? tr("off")
                                                   : tr("not known"));
    update();
}

// Measured in bold, the widest form the words take, so the size stays the same when the state
// changes. With a font height of 16 and a widest word of 20 the hint is 42 by 18.
QSize AlarmLamp::sizeHint() const {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int d = fm.height();
    return {d + 4 + std::max(fm.horizontalAdvance(tr("ON")), fm.horizontalAdvance(tr("off"))) + 2, d + 2};
}

void AlarmLamp::changeEvent(QEvent* event) {
    // Colours and font are read while painting, so a change in either needs a repaint.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) update();
    QWidget::changeEvent(event);
}

void AlarmLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setBold(state_ == State::On);
    p.setFont(f);
    const QFontMetrics fm(f);
    // At font height 16 the disc is 14 wide, from 1.5 to 15.5, and the word starts at 19.5.
    const int d = fm.height() - 2;
    const QRectF disc(1.5, (height() - d) / 2.0, d, d);
    const bool live = isEnabled();
    const QColor ink = palette().color(live ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const QColor red = live ? QColor(0xD0, 0x10, 0x10) : QColor(0xB0, 0x90, 0x90);
    switch (state_) {
    case State::On:
        p.setPen(QPen(red.darker(130), 1.5));
        p.setBrush(red);
        p.drawEllipse(disc);
        break;
    case State::Off:
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        // Drawn one pixel smaller on each side than the filled disc.
        p.drawEllipse(disc.adjusted(1, 1, -1, -1));
        break;
    case State::Unknown:
        p.setPen(QPen(ink, 1.2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc.adjusted(1, 1, -1, -1));
        break;
    }
    p.setPen(state_ == State::On ? red : ink);
    p.drawText(QRectF(disc.right() + 4, 0, width() - disc.right() - 4, height()), Qt::AlignLeft | Qt::AlignVCenter,
               Word());
}

}  // namespace diagnostics
