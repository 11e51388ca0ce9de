// The console's windows as the program builds them, shown, with error boxes
// recorded instead of shown.
#pragma once

#include "ConsoleWindows.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

// The recorder comes first, so it is in place before the windows are built
// and stays until they are gone.
struct ConsoleForms : ErrorRecorder, ConsoleWindows {
    ConsoleForms() { form->show(); }
    ~ConsoleForms() { form.reset(); }
};

// A control of a window by its object name; a test without it cannot go on.
template <class T>
T* Get(QWidget* window, const char* name) {
    T* child = window->findChild<T*>(name);
    if (!child) qFatal("no control %s", name);
    return child;
}
