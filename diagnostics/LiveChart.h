// The scrolling chart of the live view: setpoint and position against time,
// the last `window` seconds up to the newest sample (the newest sample is
// "now" from the first one on), with a legend. The y axis is 0..100 % or
// follows the values in view (a 1 % step then fills half the height). Samples
// are kept for the longest window (10 minutes); painting takes the lowest
// and highest position of each pixel column, so a long window at line speed
// costs no more to draw than a short one.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <deque>
#include <vector>

#include "LineWorker.h"

namespace diagnostics {

class LiveChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongestWindowS = 600;
    static constexpr int kShortestWindowS = 10;

    explicit LiveChart(QWidget* parent = nullptr);

    void Append(const std::vector<LiveSample>& samples);
    void Clear();
    // A labelled mark at time t (a test's step).
    void AddMark(Micros t, const QString& label);

    void SetWindowSeconds(int seconds);
    int WindowSeconds() const { return windowS_; }
    std::size_t SampleCount() const { return samples_.size(); }
    // Samples per second over the last second of samples.
    double SamplesPerSecond() const;

    // The y axis: false 0..100 %, true the range of the values in view.
    void SetFollow(bool follow);
    bool Follow() const { return follow_; }
    // The time shown, on the samples' clock: [end - window, end], end the
    // newest sample.
    Micros ViewBegin() const { return ViewEnd() - static_cast<Micros>(windowS_) * 1000000; }
    Micros ViewEnd() const;
    // The y axis's range and its tick step, tenths of a percent.
    struct YAxis {
        int lowest = 0, highest = 1000, tick = 250;
    };
    YAxis Axis() const;

    // Asks for the repaint the samples since the last one need: none while
    // the picture would not move by a pixel, the plot alone while the axes
    // stay, everything when they change. Returns whether it asked.
    bool Tick();

    QSize sizeHint() const override { return {640, 260}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Mark {
        Micros t;
        QString label;
    };
    std::deque<LiveSample> samples_;
    std::deque<Mark> marks_;
    int windowS_ = 60;
    bool follow_ = false;

    // The still part of the picture and what it was drawn for.
    struct Background {
        QSize size;
        int lowest = 0, highest = 0, tick = 0, windowS = 0;
        bool live = true;
        double ratio = 1;
        bool operator==(const Background& o) const {
            return size == o.size && lowest == o.lowest && highest == o.highest && tick == o.tick &&
                   windowS == o.windowS && live == o.live && ratio == o.ratio;
        }
    };
    Background backgroundKey_;
    QPixmap background_;
    // What the last paint showed.
    QRect plot_;
    Micros paintedEnd_ = 0;
    std::size_t paintedMarks_ = 0;
    bool painted_ = false;
};

}  // namespace diagnostics
