// Help: the manual (built into the program: /usr/share/doc may be absent)
// and About (version, licence).
#pragma once

class QMainWindow;
class QWidget;

namespace diagnostics {

void ShowManual(QWidget* parent);
void ShowAbout(QWidget* parent);

// Connects the window's Help menu (actionManual, actionAbout) to them.
void ConnectHelpMenu(QMainWindow* window);

}  // namespace diagnostics
