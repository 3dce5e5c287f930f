/*
 * Backs the message box and window lookup services with Qt Widgets. InstallUiServices registers
 * the two functions below, which others then reach through those hooks. Both first check that the
 * application object is a QApplication, so in a process without one they answer IDOK or 0 and
 * touch no widget.
 */
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "platform/msgbox.h"
#include "platform/msgtarget.h"
#include "platform/ui.h"

namespace plat {
namespace {

// The system message box; on the UI thread (the core hands a worker's box over).
int ShowMessageBox(const MessageBoxCall& call) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return IDOK;
  QMessageBox box;
  box.setWindowTitle(QString::fromStdU16String(call.caption));
  box.setText(QString::fromStdU16String(call.text));
  // The low four bits pick the buttons and the next four the icon, so the two are decoded
  // separately. A button style not listed gets a lone OK.
  switch (call.flags & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (call.flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFO: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

// A registered top-level window with the title; on the UI thread.
HWND FindTopLevel(const std::u16string& title) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  const QString t = QString::fromStdU16String(title);
  // A widget with the right title but no handle is passed over, and the search goes on to the next
  // one.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == t)
      if (HWND h = HandleOf(w)) return h;
  return 0;
}

}  // namespace

void InstallUiServices() {
  SetMessageBoxWindow(ShowMessageBox);
  SetWindowFinder(FindTopLevel);
}

}  // namespace plat
