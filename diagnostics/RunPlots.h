// The results' drawings: each step's response and the signature loop,
// painted by the same code as the step test's PNG and PDF.
#pragma once

#include <QWidget>

namespace diagnostics {

class RunPlots : public QWidget {
    Q_OBJECT
public:
    explicit RunPlots(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {640, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace diagnostics
