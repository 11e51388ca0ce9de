// An alarm lamp of the diagnostics window that reads at a glance: on is a
// filled red disc with "ON" beside it, off a hollow ring with "off", and
// not known (nothing read yet, or no longer live) a dashed ring with "?".
// Shape and word carry the state; the colour only repeats it.
#pragma once

#include <QWidget>

namespace diagnostics {

class AlarmLamp : public QWidget {
    Q_OBJECT
public:
    enum class State { Unknown, Off, On };

    explicit AlarmLamp(QWidget* parent = nullptr);

    void SetState(State state);
    State state() const { return state_; }
    // The lamp as the word beside it says it: "ON", "off", "?".
    QString Word() const;

    // As the console's lamp is driven.
    void setActive(bool on) { SetState(on ? State::On : State::Off); }
    bool active() const { return state_ == State::On; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    State state_ = State::Unknown;
};

}  // namespace diagnostics
