#pragma once

// Maps the Windows font names used on the console's forms (宋体, 新宋体, 隶书,
// 楷体_GB2312, Palatino Linotype, MS Sans Serif) to installed free fonts
// through QFont substitutions. Call once after the QApplication exists and
// before any form is built. Fonts that are missing are simply skipped and
// generic fallbacks take their place; nothing is reported.
void InstallFontSubstitutes();
