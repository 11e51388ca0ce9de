#pragma once

class QWidget;

// Lets Enter (main or keypad) press the focused push button of a window, as
// Space already does: the button is clicked when the key goes down. Covers
// every QPushButton below `window` at the time of the call. Other keys and
// Enter with a modifier held keep their usual meaning.
void PressFocusedButtonOnEnter(QWidget* window);
