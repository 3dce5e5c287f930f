#pragma once
// The key tip: a small borderless window above the key under the mouse on the key page that says what the
// key does on the current layer (its default function, the kind of its current function and the function).
// One for the whole program; the key page creates, moves, shows and hides it.
#include <QWidget>
#include <array>
#include <string>

#include "foundation/profile.h"

inline constexpr int kTipWidth = 253;
inline constexpr int kTipHeight = 122;

// The three lines of the tip of key on p's current layer; all empty when there is no profile, the key is -1
// or the layer is above 3.
std::array<std::u16string, 3> TipLines(const PROFILE* p, int key);
// The kind line for a function.
std::u16string TipKindText(const KEYINFO& ki);

class CTipsDlg : public QWidget {
 public:
  CTipsDlg();
  int m_nKeyIndex = -1;
  // The look as a paint draws it.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
};

extern CTipsDlg* g_pTipsDlg;

// Replaces the tip window with a new hidden one at 0,0 (100 x 150).
void CreateTipsDlg();
void DestroyTipsDlg();
// Stores the key, moves the tip to the screen rectangle and shows it (show != 0) or hides it.
void ShowTipsDlg(int key, int show, int left, int top, int right, int bottom);
// Key -1 and hidden; the workspace's hook.
void HideKeyTip();
// Where the tip of a key goes: centred over the key's screen rectangle, its top 127 pixels above the key.
QRect TipRectForKey(const QRect& keyOnScreen);
