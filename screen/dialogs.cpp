/*
 * Centres a dialog over its owner, tests for keys to swallow and fits text buttons to their
 * captions. Nothing is kept between calls; the buttons and dialogs passed in hold the state.
 */
#include "screen/dialogs.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "controls/pngbtn.h"
#include "foundation/fonts.h"

#include "platform/ui.h"

namespace screen {

void CenterOverOwner(QWidget* dlg) {
  QRect owner;
  if (QWidget* p = dlg->parentWidget() ? dlg->parentWidget()->window() : nullptr)
    owner = plat::ShownScreenRect(p);
  else if (QScreen* s = QGuiApplication::primaryScreen())
    owner = s->availableGeometry();
  dlg->move(owner.left() + (owner.width() - dlg->width()) / 2, owner.top() + (owner.height() - dlg->height()) / 2);
}

bool IsSwallowedKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Space ||
         key == Qt::Key_F1;
}

namespace {
constexpr int kCaptionPad = 16;
}  // namespace

// With a minW of 90, a caption 70 wide gives max(90, 70 + 32) = 102, and one 40 wide stays at 90.
int CaptionWidth(const std::u16string& caption, int minW) {
  const QFontMetrics fm(g_fntUi.Font());
  return std::max(minW, fm.horizontalAdvance(QString::fromStdU16String(caption)) + 2 * kCaptionPad);
}

void ResizeTextBtn(CPngBtn& b, int w) {
  if (b.width() == w) return;
  b.resize(w, b.height());
  // Cleared first, so nothing of the old width's outline remains.
  b.m_pathFill = QPainterPath();
  AddRoundRectPath(w - 1, b.height() - 1, b.m_pathFill);
  b.update();
}

}  // namespace screen
