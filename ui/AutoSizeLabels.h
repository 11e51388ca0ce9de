// Labels marked with the dynamic property autoSize in a form's .ui file keep
// their top-left corner and take the size of their text.
#pragma once

#include <QLabel>
#include <QWidget>

inline void FitAutoSizeLabel(QLabel* label) {
    if (label->property("autoSize").toBool()) label->resize(label->sizeHint());
}

inline void FitAutoSizeLabels(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) FitAutoSizeLabel(label);
}
