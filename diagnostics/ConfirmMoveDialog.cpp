/*
 * Shows the warning that stands before the first move on a connection. The constructor fills in
 * the text, focuses the move button and sets a minimum width; the caller learns the answer from
 * QDialog's result.
 */
#include "ConfirmMoveDialog.h"

#include <QFontMetrics>

#include <algorithm>

#include "ui_ConfirmMoveDialog.h"

namespace diagnostics {

ConfirmMoveDialog::ConfirmMoveDialog(int lowest, int highest, const QString& what, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConfirmMoveDialog>()) {
    ui_->setupUi(this);
    // One arg call fills all markers in a single pass, so the "%" in a text like "to 40.0 %" is
    // never read as a marker. Tenths become percent: 50 reads 5.0.
    ui_->messageLabel->setText(
        tr("The valve will move %1. From now on it may travel anywhere between %2 % and %3 % "
           "(the travel limits) while this connection lasts; make sure the process allows it.")
            .arg(what, QString::number(lowest / 10.0, 'f', 1), QString::number(highest / 10.0, 'f', 1)));
    ui_->moveButton->setFocus();
    // Wide enough for a window manager to show the whole title beside its
    // buttons.
    QFont title = font();
    title.setBold(true);
    setMinimumWidth(std::max(420, QFontMetrics(title).horizontalAdvance(windowTitle()) + 200));
}

ConfirmMoveDialog::~ConfirmMoveDialog() = default;

QString ConfirmMoveDialog::Message() const { return ui_->messageLabel->text(); }

}  // namespace diagnostics
