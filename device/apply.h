#pragma once
// The apply worker: one thread, started with the main window, that writes the current profile into
// the current device whenever a page requests it. Requests are counted; the flag word is shared, so
// the latest flags win. Each run writes copies of the profile and of the macros its keys play, taken on
// the UI thread when the run begins; the dirty marks it clears go back to the profile on the UI thread
// before the run ends (see device/applysnapshot.h), so pages edit the records freely meanwhile.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/applyflags.h"
#include "device/hiddev.h"
#include "platform/msg.h"
#include "platform/sync.h"

inline constexpr unsigned WM_APPLY_PROGRESS = 1067;
inline constexpr int kApplyMaxRequests = 100;

struct APPLYPARAM {
  const char16_t* pszProgressWnd = nullptr;  // title of the progress window
  std::shared_ptr<plat::Semaphore> hSem;     // outstanding requests
  std::shared_ptr<plat::Event> hExit;        // ends the worker
  std::atomic<int32_t> nFlag{0};             // flags of the latest request
  int32_t nMsg = 0;                          // progress message number
  plat::HWND pDlg = 0;                       // main window
  std::shared_ptr<plat::Event> hDone;        // an apply to a keyboard behind a receiver finished
};
extern APPLYPARAM g_ApplyParam;

// Fills g_ApplyParam and starts the worker (nothing when it already runs).
void StartApplyThread(plat::HWND hMainWnd);
// Stores the flags (without APPLY_WAITWND) and counts one request. For a keyboard behind a receiver,
// shows the waiting message over the main window until the worker is done.
void RequestApply(int nFlag);
// Writes the parts nFlag names of a copy of the profile into that device (not the current one) through
// the worker, without the waiting message and without the failure box. The copy, and the copies of the
// macros its keys play, are taken here (UI thread) and are the worker's own, so the lists may change
// meanwhile; nothing goes back to them. The device is held until the run. Dropped when no worker runs.
void RequestApplyTo(CDevRef dev, const PROFILE& profile, int nFlag);
// Ends the worker and waits until it has left (UI events keep being handled meanwhile), then frees
// the events and the semaphore.
void StopApplyThread();
// Waits until every counted request has run to its end (UI events keep being handled meanwhile), at most
// nTimeoutMs; false on time-out. True at once when no worker runs. RequestApplyTo's runs do not count.
bool WaitApplyIdle(int nTimeoutMs);
// The worker's loop.
void ApplyThread(APPLYPARAM* p);

// Seams the shell sets once its windows exist; each setter returns the previous function.
// Shows text over hOwner until pDone is set (it is an auto-reset event: the wait takes it). The
// default waits on pDone with the UI event loop running, for at most kApplyWaitMaxMs.
using ApplyWaitFn = void (*)(plat::HWND hOwner, const std::u16string& text, plat::Event* pDone);
ApplyWaitFn SetApplyWait(ApplyWaitFn fn);
inline constexpr int kApplyWaitMaxMs = 60000;
void DefaultApplyWait(plat::HWND hOwner, const std::u16string& text, plat::Event* pDone);
// Text of a UI text id ("tc_msg25", "tc_msg29"); the default reads the UI text table.
using ApplyTextFn = std::u16string (*)(const char* pszId);
ApplyTextFn SetApplyText(ApplyTextFn fn);
// The window with that title, 0 when none. The default searches the top-level windows.
using FindWindowFn = plat::HWND (*)(const char16_t* pszTitle);
FindWindowFn SetProgressWndFinder(FindWindowFn fn);

// The failure text of an apply: tc_msg29, or the built-in one when that is empty.
std::u16string ApplyFailedText();
