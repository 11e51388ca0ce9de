// A valve's figure over time: each valid run a dot (coloured by its label),
// joined in time order, each maintenance event a dashed line with its name.
// Drawn on a given QPainter; TrendPng renders one to PNG bytes.
#pragma once

#include <QByteArray>
#include <QRectF>
#include <string>
#include <vector>

#include "HistoryTypes.h"

class QPainter;

namespace history {

// The chart's own words: English, as positioner-history draws them, unless
// a window gives them in its language.
struct TrendWords {
    std::string noRuns = "no runs";
    std::string asFound = "as-found";
    std::string asLeft = "as-left";
    std::string routine = "routine";
    std::string maintenance = "maintenance";
};

struct TrendChart {
    std::string title;   // "FV-101  dead_band_pct"
    std::string figure;  // "dead_band_pct", the value axis's name
    std::string unit;    // "%", "ms", ""
    std::vector<TrendPoint> points;
    TrendWords words;
};

void PaintTrend(QPainter& p, const QRectF& area, const TrendChart& chart);

// Needs a QGuiApplication (fonts). Empty when the image cannot be made.
QByteArray TrendPng(const TrendChart& chart, int width, int height);

// The points' x positions `xs` (in the points' order) with each point of
// the same day as the one before it at least `gap` to its right: a day's
// as-found run, its event and its as-left run side by side in that order.
std::vector<double> SpreadSameDay(const std::vector<TrendPoint>& points, std::vector<double> xs, double gap);

// The value axis from the lowest and highest values: from zero for values
// that are never negative, with room above the highest (and below a
// negative lowest) so that no point sits on the frame.
void ValueRange(double* y0, double* y1);

// Days since 1970-01-01 of "2026-03-14..." (a fraction for the time of day); NaN when not a date.
double DayNumber(const std::string& isoTime);

}  // namespace history
