// A combo box's items carry their untranslated key (the word the step test's
// options, the run's label and the settings take) as item data: code reads
// and selects by key, never by the displayed (translated) text.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace diagnostics {

// Keys for the items in the form's order.
inline void SetKeys(QComboBox* c, const QStringList& keys) {
    for (int i = 0; i < c->count() && i < keys.size(); ++i) c->setItemData(i, keys[i]);
}

inline QString KeyOf(const QComboBox* c) { return c->currentData().toString(); }

// Selects the item with `key`; an unknown key leaves the selection as it is.
inline void SelectKey(QComboBox* c, const QString& key) {
    if (const int i = c->findData(key); i >= 0) c->setCurrentIndex(i);
}

}  // namespace diagnostics
