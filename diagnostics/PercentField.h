// A percentage field that keeps what was typed. Unlike a spin box it never
// drops a keystroke, never rounds, clamps or restores a value on its own:
// the text stays as typed and is read as it stands (ReadEntry). Enter hands
// the number on (committed) or says why not (refused); Esc puts back the
// value last shown, when there is one.
#pragma once

#include <QLineEdit>

#include "TypedEntry.h"

namespace diagnostics {

class PercentField : public QLineEdit {
    Q_OBJECT
public:
    explicit PercentField(QWidget* parent = nullptr);

    void SetField(EntryField field) { field_ = field; emit entryChanged(); }
    EntryField field() const { return field_; }
    // The range a typed number is held against (tenths); the text is kept.
    void SetRange(int lowest, int highest);
    int lowest() const { return lowest_; }
    int highest() const { return highest_; }

    // The text as it stands, read against the range.
    Entry Read() const { return ReadEntry(field_, text().toStdString(), lowest_, highest_); }
    // Shows `tenths` ("42.5") as the field's value (not typed: isModified()
    // is false afterwards).
    void ShowTenths(int tenths);
    // The value last shown, -1 when none.
    int shown() const { return shown_; }
    // Typed since the value was last shown (the text differs from it).
    bool Edited() const;
    // Marks the field as refusing (a frame) or not.
    void SetRefusing(bool on);
    bool refusing() const { return refusing_; }

    static QString Text(int tenths);

signals:
    // Enter with a number within the range.
    void committed(int tenths);
    // Enter with anything else.
    void refused(const diagnostics::EntryRefusal& refusal);
    // The text or the range changed: what the field holds may have become
    // good or bad.
    void entryChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    EntryField field_ = EntryField::Setpoint;
    int lowest_ = 0, highest_ = 1000;
    int shown_ = -1;
    bool refusing_ = false;
};

}  // namespace diagnostics
