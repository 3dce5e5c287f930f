#pragma once
// What the screen's modal dialogs share: their place over the owner window, the keys they swallow, and text
// buttons sized to show their captions whole.
#include <QWidget>
#include <string>

class CPngBtn;

namespace screen {

// Centres the dialog over its parent's window (the primary screen without a parent).
void CenterOverOwner(QWidget* dlg);
// Enter, Esc, Space and F1, which the dialogs and strips swallow.
bool IsSwallowedKey(int key);
// Width of a text button that shows caption whole in the UI font (a margin each side): at least minW.
int CaptionWidth(const std::u16string& caption, int minW);
// Resizes a rounded-fill text button to width w, its fill outline with it.
void ResizeTextBtn(CPngBtn& b, int w);

}  // namespace screen
