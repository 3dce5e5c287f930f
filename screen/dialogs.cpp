#include "screen/dialogs.h"

#include <QGuiApplication>
#include <QScreen>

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

}  // namespace screen
