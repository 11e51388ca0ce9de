// The scrolling chart of the live view: setpoint and position (0..100 %)
// against time, the last `window` seconds up to the newest sample. Samples
// are kept for the longest window (10 minutes); painting takes the lowest
// and highest position of each pixel column, so a long window at line speed
// costs no more to draw than a short one.
#pragma once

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

    QSize sizeHint() const override { return {640, 260}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Mark {
        Micros t;
        QString label;
    };
    std::deque<LiveSample> samples_;
    std::deque<Mark> marks_;
    int windowS_ = 60;
};

}  // namespace diagnostics
