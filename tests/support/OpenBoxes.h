// The message boxes standing open now, for tests that watch real error boxes.
#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>

inline QList<QMessageBox*> OpenBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.append(box);
    return boxes;
}
