#pragma once
// What the screen's modal dialogs share: their place over the owner window and the keys they swallow.
#include <QWidget>

namespace screen {

// Centres the dialog over its parent's window (the primary screen without a parent).
void CenterOverOwner(QWidget* dlg);
// Enter, Esc, Space and F1, which the dialogs and strips swallow.
bool IsSwallowedKey(int key);

}  // namespace screen
