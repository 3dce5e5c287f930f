#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>
#include <utility>

#include "platform/msg.h"

namespace plat {
namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;
MessageBoxHandler g_window;
}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_handler, std::move(handler));
}

MessageBoxHandler SetMessageBoxWindow(MessageBoxHandler window) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_window, std::move(window));
}

int SystemMessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
  MessageBoxHandler handler, window;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
    window = g_window;
  }
  const MessageBoxCall call{text, caption, flags};
  if (handler) return handler(call);
  if (!window || !QCoreApplication::instance()) return IDOK;
  // A worker's box is shown on the UI thread while the worker waits for the answer.
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return int(CallOnUiThread([&] { return LRESULT(window(call)); }));
  return window(call);
}

}  // namespace plat
