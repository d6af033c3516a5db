#pragma once
// The application font: one that has Chinese glyphs, so that every caption renders.

// Picks the language file's font when it covers Simplified Chinese, else an installed font
// that does (WenQuanYi Micro Hei preferred), adjusted by the language file's size offset.
// The font names the windows ask for ("宋体", "微软雅黑", "黑体") fall back to it when this
// system does not have them. Call after the language file is loaded, with a QApplication.
void ApplyUiFont();
