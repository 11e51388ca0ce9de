// The console's start-up: splash screen, forms, message loop.
#pragma once

#include <functional>

class QApplication;
class TForm1;

// Application-wide settings that every form relies on: title, font
// substitutions, the classic button-face palette and the icon.
void PrepareApplication(QApplication& app);

// Shows the splash screen with the computer's name, holds it for the start-up
// delay, builds the forms (wire, when given, may adjust the main window before
// it is shown), removes the splash screen and runs the message loop until the
// main window closes. Errors that escape are shown; the result is always 0.
int RunConsole(QApplication& app, const std::function<void(TForm1&)>& wire = {});
