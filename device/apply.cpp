#include "device/apply.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "device/applysnapshot.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"

APPLYPARAM g_ApplyParam;

namespace {

constexpr char16_t kProgressTitle[] = u"MyProgressDlg..";
constexpr int kProgressLookups = 20;
constexpr int kProgressLookupMs = 100;

std::thread s_worker;
std::atomic<bool> s_workerDone{true};
// Requests counted in and not yet run to their end (the semaphore alone cannot tell a request the worker
// has just taken from no request).
std::atomic<int> s_pending{0};

// RequestApplyTo's runs, each with its own device and profile; one semaphore count each.
struct TargetedApply {
  CDevRef dev;
  std::unique_ptr<PROFILE> profile;
  CMacroSet macros;
  int nFlag;
};
std::mutex s_targetedMutex;
std::deque<TargetedApply> s_targeted;

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

std::u16string TableText(const char* pszId) {
  const std::string_view id(pszId ? pszId : "");
  if (id == "tc_msg25") return CopyLangText(tc_msg25);
  if (id == "tc_msg29") return CopyLangText(tc_msg29);
  return {};
}

plat::HWND FindTopLevelByTitle(const char16_t* pszTitle) { return pszTitle ? plat::FindWindow(pszTitle) : 0; }

ApplyWaitFn g_pfnApplyWait = DefaultApplyWait;
ApplyTextFn g_pfnApplyText = TableText;
FindWindowFn g_pfnFindProgressWnd = FindTopLevelByTitle;

}  // namespace

ApplyWaitFn SetApplyWait(ApplyWaitFn fn) { return std::exchange(g_pfnApplyWait, fn); }
ApplyTextFn SetApplyText(ApplyTextFn fn) { return std::exchange(g_pfnApplyText, fn); }
FindWindowFn SetProgressWndFinder(FindWindowFn fn) { return std::exchange(g_pfnFindProgressWnd, fn); }

void DefaultApplyWait(plat::HWND, const std::u16string&, plat::Event* pDone) {
  if (!pDone) return;
  if (!OnUiThread()) {
    pDone->Wait(kApplyWaitMaxMs);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kApplyWaitMaxMs);
  while (!pDone->Wait(5)) {
    if (std::chrono::steady_clock::now() >= end) {
      LOG("RequestApply: no answer from the apply worker");
      return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

std::u16string ApplyFailedText() {
  std::u16string s = g_pfnApplyText ? g_pfnApplyText("tc_msg29") : std::u16string();
  return s.empty() ? std::u16string(kApplyFailedFallback) : s;
}

void StartApplyThread(plat::HWND hMainWnd) {
  if (s_worker.joinable()) return;
  APPLYPARAM* p = &g_ApplyParam;
  p->pszProgressWnd = kProgressTitle;
  p->hSem = std::make_shared<plat::Semaphore>(0, kApplyMaxRequests);
  p->hExit = std::make_shared<plat::Event>(false, false);
  p->hDone = std::make_shared<plat::Event>(false, false);
  p->nFlag = 0;
  p->nMsg = int32_t(WM_APPLY_PROGRESS);
  p->pDlg = hMainWnd;
  s_workerDone = false;
  s_pending = 0;
  s_worker = std::thread(ApplyThread, p);
}

void RequestApply(int nFlag) {
  APPLYPARAM* p = &g_ApplyParam;
  std::shared_ptr<plat::Semaphore> sem = p->hSem;
  std::shared_ptr<plat::Event> done = p->hDone;
  if (!sem) return;  // no worker
  p->nFlag = nFlag & ~APPLY_WAITWND;
  bool wireless;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    wireless = g_pCurDevCell && g_pCurDevCell->pHidDev && g_pCurDevCell->pHidDev->IsWireless();
  }
  // A completion left over from an earlier run must not close this request's message.
  if (wireless && done) done->Reset();
  ++s_pending;
  if (!sem->Release(1)) {  // too many outstanding requests: this one is dropped
    --s_pending;
    return;
  }
  if (wireless && done && g_pfnApplyWait) {
    const std::u16string text = g_pfnApplyText ? g_pfnApplyText("tc_msg25") : std::u16string();
    g_pfnApplyWait(p->pDlg, text, done.get());
  }
}

void RequestApplyTo(CDevRef dev, const PROFILE& profile, int nFlag) {
  std::shared_ptr<plat::Semaphore> sem = g_ApplyParam.hSem;
  if (!sem || !dev) return;
  {
    std::lock_guard<std::mutex> lk(s_targetedMutex);
    s_targeted.push_back(
        {std::move(dev), std::make_unique<PROFILE>(profile), CMacroSet::Of(&profile), nFlag & ~APPLY_WAITWND});
  }
  if (!sem->Release(1)) {
    std::lock_guard<std::mutex> lk(s_targetedMutex);
    s_targeted.pop_back();
  }
}

bool WaitApplyIdle(int nTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  const bool ui = OnUiThread();
  while (s_pending > 0 && !s_workerDone.load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // The worker may need the UI thread (a message box) before it can finish.
    if (ui)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void StopApplyThread() {
  APPLYPARAM* p = &g_ApplyParam;
  if (p->hDone) p->hDone->Set();
  if (p->hExit) p->hExit->Set();
  if (p->hSem) p->hSem->Release(1);  // wakes the worker; it sees hExit first
  if (s_worker.joinable()) {
    // The worker may be waiting for the UI (a message box); keep serving it until it has left.
    const bool ui = OnUiThread();
    while (!s_workerDone.load()) {
      if (ui)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s_worker.join();
  }
  {
    std::lock_guard<std::mutex> lk(s_targetedMutex);
    s_targeted.clear();
  }
  p->hSem.reset();
  p->hExit.reset();
  p->hDone.reset();
}

namespace {

// What one run writes: the current profile and the macros its keys play as they were when the run
// began. The apply clears marks in work; before stays as copied, for the write-back.
struct ApplyCopy {
  std::unique_ptr<PROFILE> before, work;  // null when no profile is current
  CMacroSet macros;
};

// Runs fn on the UI thread, which owns the profiles and macros (the pages edit them there without a
// lock), and waits for it; the UI thread keeps handling events whenever it waits for the worker. Runs
// fn here when no application runs. False when the application dropped the call (it is ending).
bool OnRecordThread(const std::function<void()>& fn) {
  if (!QCoreApplication::instance()) {
    fn();
    return true;
  }
  bool ran = false;
  plat::CallOnUiThread([&] {
    fn();
    ran = true;
    return plat::LRESULT(0);
  });
  return ran;
}

void CopyCurrent(ApplyCopy* c) {
  if (g_pCurProfile) {
    c->before = std::make_unique<PROFILE>(*g_pCurProfile);
    c->work = std::make_unique<PROFILE>(*g_pCurProfile);
  }
  c->macros = CMacroSet::Of(g_pCurProfile);
}

PROFILE* ProfileById(uint32_t id) {
  if (g_pCurProfile && g_pCurProfile->dwID == id) return g_pCurProfile;
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext)
    if (auto* p = static_cast<PROFILE*>(n->pData); p && p->dwID == id) return p;
  return nullptr;
}

// What the apply changed in its copies, into the records: UI thread. The profile copied (by id, still
// current or not; nothing when it was deleted) loses the marks of what was written unless it was
// edited meanwhile; the macros get their device slots.
void WriteBack(const ApplyCopy& c) {
  if (c.before) WriteBackApplyMarks(ProfileById(c.before->dwID), *c.before, *c.work, c.macros);
  c.macros.WriteBackSlots();
}

bool NeedsWriteBack(const ApplyCopy& c) {
  if (c.macros.SlotsChanged()) return true;
  return c.before && (c.before->dwDirtyLayer != c.work->dwDirtyLayer || c.before->dwGroupMask != c.work->dwGroupMask);
}

// One request. Returns with every reference to the device dropped.
void RunApply(APPLYPARAM* p) {
  const int nFlag = p->nFlag.load();
  plat::HWND hProgress = 0;
  if (nFlag & APPLY_WAITWND) {
    for (int i = 0; i < kProgressLookups && !hProgress; ++i) {
      if (g_pfnFindProgressWnd) hProgress = g_pfnFindProgressWnd(p->pszProgressWnd);
      if (!hProgress) std::this_thread::sleep_for(std::chrono::milliseconds(kProgressLookupMs));
    }
  }

  // Taken before the device is held: the UI thread may be waiting for the device's users meanwhile.
  ApplyCopy copy;
  if (!OnRecordThread([&] { CopyCurrent(&copy); })) {
    if (p->hDone) p->hDone->Set();
    return;
  }

  CDevRef dev = CDevRef::Current();
  if (!dev) {
    LOG("Start Apply: pDev or pHidDev=NULL");
    // The device went away after the request: release a waiting message all the same.
    if (p->hDone) p->hDone->Set();
    return;
  }
  HidHandlePtr h = dev->GetHandle();
  LOG("Start Apply: hDevice=0x%x, vid=%04x, pid=%04x, nFlag=0x%x, pHidDev=%x", unsigned(uintptr_t(h.get())),
      unsigned(dev->m_nVID), unsigned(dev->m_nPID), unsigned(nFlag), unsigned(uintptr_t(dev.get())));
  CDevRef via = dev->DelegateRef();
  const bool usable = h != nullptr || (via && via->GetHandle() != nullptr) ||
                      gVar.bGoWithNoDev != 0;
  const bool wireless = dev->IsWireless() != 0;
  int ret = 1;
  if (usable) ret = dev->ApplySettingWith(copy.work.get(), hProgress, WM_APPLY_PROGRESS, nFlag, 0, copy.macros);
  via.reset();
  dev.reset();
  h.reset();
  if (usable && NeedsWriteBack(copy)) OnRecordThread([&] { WriteBack(copy); });
  if (wireless && p->hDone) p->hDone->Set();
  if (!ret) {
    plat::SystemMessageBox(ApplyFailedText(), u"Error", plat::MB_OK | plat::MB_ICONWARNING);
  }
  if (hProgress) {
    plat::PostMessage(hProgress, plat::WM_CLOSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plat::PostMessage(hProgress, plat::WM_CLOSE);
  }
  LOG("Apply Over");
}

// The oldest RequestApplyTo run, when one is queued. True when it ran.
bool RunTargetedApply() {
  TargetedApply t;
  {
    std::lock_guard<std::mutex> lk(s_targetedMutex);
    if (s_targeted.empty()) return false;
    t = std::move(s_targeted.front());
    s_targeted.pop_front();
  }
  CDevRef via = t.dev->DelegateRef();
  const bool usable = t.dev->GetHandle() != nullptr || (via && via->GetHandle() != nullptr);
  via.reset();
  if (usable) t.dev->ApplySettingWith(t.profile.get(), 0, WM_APPLY_PROGRESS, t.nFlag, 0, t.macros);
  return true;
}

}  // namespace

void ApplyThread(APPLYPARAM* p) {
  LOG("Start Thread");
  std::shared_ptr<plat::Semaphore> sem = p->hSem;
  std::shared_ptr<plat::Event> exitEv = p->hExit;
  if (!sem || !exitEv) {
    s_workerDone = true;
    return;
  }
  for (;;) {
    if (exitEv->Wait(0)) break;
    sem->Wait(plat::kWaitInfinite);
    if (exitEv->Wait(0)) break;
    if (RunTargetedApply()) continue;
    RunApply(p);
    if (s_pending > 0) --s_pending;
  }
  LOG("thread exit");
  s_workerDone = true;
}
