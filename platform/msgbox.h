#pragma once
// The system message box behind one seam. Tests install a recorder and read what would be shown.
#include <functional>
#include <string>

namespace plat {

enum : unsigned { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4, MB_ICONERROR = 0x10, MB_ICONWARNING = 0x30, MB_ICONINFO = 0x40 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxCall {
  std::u16string text;
  std::u16string caption;
  unsigned flags;
};

// Shows a system message box with no owner; returns the button pressed.
int SystemMessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags = MB_OK);

// Replaces the box with a handler (nullptr restores the real one). The handler's result is returned. Returns
// the previous handler.
using MessageBoxHandler = std::function<int(const MessageBoxCall&)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The real box, run on the UI thread; platform_ui installs it (InstallUiServices in platform/ui.h). Without
// one, as in programs without windows, a box answers IDOK unseen. Returns the previous one.
MessageBoxHandler SetMessageBoxWindow(MessageBoxHandler window);

}  // namespace plat
