// Asked once per connection, before the first setpoint write: the valve may
// move, within the travel range named. Enter confirms, Esc cancels.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class ConfirmMoveDialog;
}

namespace diagnostics {

class ConfirmMoveDialog : public QDialog {
    Q_OBJECT
public:
    // lowest and highest: the travel limits, tenths of a percent; what: the
    // first move ("to 40.0 %", "a step test").
    ConfirmMoveDialog(int lowest, int highest, const QString& what, QWidget* parent = nullptr);
    ~ConfirmMoveDialog() override;

    QString Message() const;

private:
    std::unique_ptr<Ui::ConfirmMoveDialog> ui_;
};

}  // namespace diagnostics
