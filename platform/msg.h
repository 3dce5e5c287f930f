#pragma once
// Window messages between the program's windows and from worker threads to windows: handles, message
// numbers and the calls that deliver them. No Qt header: device and logic code post through this one.
//
// A receiver derives from MsgTargetT (platform/msgtarget.h; MsgTarget, a QWidget, in platform/msgwnd.h) and
// overrides OnMessage: that switch is its message map. Each target gets a handle (HWND) from a registry when it
// is constructed; the handle is removed when it is destroyed and is never given out again, so a message posted
// to a window that is gone is dropped. PostMessage may be called from any thread; SendMessage calls the target
// directly on its own thread and, from any other thread, waits until the target's thread has handled it.
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

using HWND = std::intptr_t;  // 0 = no window
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Message numbers. The program's own ones keep their values; the system ones are the few the controls use.
enum : unsigned {
  WM_CLOSE = 0x0010,
  WM_COMMAND = 0x0111,
  WM_TIMER = 0x0113,
  WM_HSCROLL = 0x0114,
  WM_VSCROLL = 0x0115,
  WM_USER = 0x0400,

  WM_FRAME_PICK = 0x404,
  WM_MSGDLG_KEY = 0x40A,
  WM_SET_KEYFUNC = 0x438,
  WM_CLRBTN_CHECK = 0x43E,
  WM_MSGDLG_CLOSE = 0x448,
  WM_PROGRESS_DRAG = 0x450,
  WM_UPDATE_RESULT = 1112,  // 0x458
  WM_CLRBTN_COLOR = 0x461,
  WM_TRAY_NOTIFY = 0x46C,
  WM_MENU_PICK = 0x477,
  WM_KB_KEYCLICK = 0x481,
  WM_KB_SELECTED = 0x482,
  WM_KB_KEYRCLICK = 0x483,
  WM_KB_KEYHOVER = 0x484,
  WM_VIEW_WHEEL = 0x487,
  WM_TREE_DBLCLK = 0x591,
  WM_TREE_RCLICK = 0x592,
  WM_TREE_CLICK = 0x594,
  WM_TREE_DELKEY = 0x595,
  WM_CLRPANEL_COLOR = 0x5D1,
  WM_DEVICE_EVENT = 2027,  // 0x7EB
  WM_SLIDER_SETPOS = 0x800,
  WM_SLIDER_TRACK = 0x801,
  WM_MUSIC_IDLE = 0x8B3,
};

// WM_COMMAND notification code of a button click (high word of wParam).
enum : unsigned { BN_CLICKED = 0 };

// Scroll request codes (low word of wParam of WM_HSCROLL / WM_VSCROLL).
enum : unsigned {
  SB_LINEUP = 0,
  SB_LINELEFT = 0,
  SB_LINEDOWN = 1,
  SB_LINERIGHT = 1,
  SB_PAGEUP = 2,
  SB_PAGELEFT = 2,
  SB_PAGEDOWN = 3,
  SB_PAGERIGHT = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_LEFT = 6,
  SB_BOTTOM = 7,
  SB_RIGHT = 7,
  SB_ENDSCROLL = 8,
};

constexpr std::uint16_t LOWORD(std::uintptr_t v) { return std::uint16_t(v & 0xFFFF); }
constexpr std::uint16_t HIWORD(std::uintptr_t v) { return std::uint16_t((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(std::uint16_t lo, std::uint16_t hi) { return WPARAM(lo) | WPARAM(hi) << 16; }
constexpr LPARAM MAKELPARAM(std::uint16_t lo, std::uint16_t hi) {
  return LPARAM(std::uint32_t(lo) | std::uint32_t(hi) << 16);
}

// The receiving side of a target, as the registry sees it.
class MsgSink {
 public:
  virtual LRESULT OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~MsgSink() = default;
};

// Queues the message for the target; 1 when queued, 0 when the window does not exist (the message is dropped).
// Any thread.
int PostMessage(HWND hwnd, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers the message and returns the handler's result (0 when the window does not exist or is destroyed
// before it handled the message). On the target's thread the handler runs at once; from another thread the
// caller blocks until the target's thread has handled it.
LRESULT SendMessage(HWND hwnd, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

// True while the handle names a live target.
bool IsWindow(HWND hwnd);

// Runs fn on the UI thread and returns its result: directly when called there, otherwise as a blocking queued
// call (for a worker that must wait for the user). Returns 0 when there is no application or it discards the
// call before running it.
LRESULT CallOnUiThread(std::function<LRESULT()> fn);

// The top-level window with that title, 0 when there is none (or no window system is installed, see
// InstallUiServices in platform/ui.h). Any thread: the search runs on the UI thread.
HWND FindWindow(const std::u16string& title);

// The search FindWindow runs on the UI thread; platform_ui installs the one over the top-level widgets.
// Returns the previous one.
using WindowFinder = std::function<HWND(const std::u16string& title)>;
WindowFinder SetWindowFinder(WindowFinder finder);

}  // namespace plat
