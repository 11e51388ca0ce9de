#pragma once

class QWidget;

// A form keeps each control's font and text colour as a one-line style
// sheet, e.g.  font: bold 24px "宋体"; color: #000080;  (pixel sizes, which a
// form's font property cannot hold). Drawing through the style-sheet engine
// costs on every repaint, so this turns such sheets into the plain font and
// palette they stand for and clears them: same pixels, plain painting.
// Sheets that say anything else are left as they are.
void ApplyPlainStyles(QWidget* form);
