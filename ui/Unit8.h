// Ttitle: the splash screen shown while the console starts: our picture of
// the positioner, the version and the name of the computer it runs on.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui { class Ttitle; }
class QLabel;

class Ttitle : public QWidget {
    Q_OBJECT
public:
    // Throws std::runtime_error when the stored picture cannot be decoded.
    explicit Ttitle(QWidget* parent = nullptr);
    ~Ttitle() override;

    QLabel* Label5() const;  // the computer's name goes here

protected:
    // Centres the window on the screen that shows it.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Ttitle> ui;
};
