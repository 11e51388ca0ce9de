/*
 * Keeps the typed text apart from the last value shown, and reads the text afresh whenever a
 * number is needed. Text and range changes both end in entryChanged, while Enter leads to
 * committed or refused.
 */
#include "PercentField.h"

#include <QKeyEvent>

namespace diagnostics {

PercentField::PercentField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] { emit entryChanged(); });
}

QString PercentField::Text(int tenths) { return QString::number(tenths / 10.0, 'f', 1); }

void PercentField::SetRange(int lowest, int highest) {
    if (lowest == lowest_ && highest == highest_) return;
    lowest_ = lowest;
    highest_ = highest;
    emit entryChanged();
}

void PercentField::ShowTenths(int tenths) {
    shown_ = tenths;
    setText(Text(tenths));
    setModified(false);
}

bool PercentField::Edited() const {
    if (shown_ < 0) return !text().trimmed().isEmpty();
    const Entry e = ReadEntry(field_, text().toStdString(), -100000, 100000);
    // Read against a very wide range, so narrowing the field's own range does not make a shown
    // value look typed: 425 stays unedited under a highest of 400. Unreadable text counts as
    // edited.
    return !e.ok || e.tenths != shown_;
}

void PercentField::SetRefusing(bool on) {
    if (on == refusing_) return;
    refusing_ = on;
    // A frame in the alarm colour, and the same in words beside the field.
    setStyleSheet(on ? QStringLiteral("QLineEdit { border: 2px solid #c00000; }") : QString());
}

void PercentField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const Entry e = Read();
        if (e.ok) emit committed(e.tenths);
        else emit refused(e.refusal);
        event->accept();
        return;
    }
    case Qt::Key_Escape:
        // With nothing to put back, Esc goes on to QLineEdit.
        if (shown_ >= 0 && Edited()) {
            ShowTenths(shown_);
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace diagnostics
