#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <mutex>

#include "platform/msg.h"

namespace plat {
namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
}

int SystemMessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  MessageBoxCall call{text, caption, flags};
  if (handler) return handler(call);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return IDOK;
  // A worker's box is shown on the UI thread while the worker waits for the answer.
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return int(CallOnUiThread([&] { return LRESULT(SystemMessageBox(text, caption, flags)); }));
  QMessageBox box;
  box.setWindowTitle(QString::fromStdU16String(caption));
  box.setText(QString::fromStdU16String(text));
  switch (flags & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (flags & 0xF0) {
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

}  // namespace plat
