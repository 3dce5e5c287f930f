/*
 * Talks to a keyboard through long feature reports on its own handle, or through the link of a
 * receiver. Each setting call asks Link for the route; the direct route ends in AccessData, which
 * cuts the data into packages under the transfer lock. Meanwhile the service threads read 8-byte
 * input reports, queue acknowledgements in m_Ring for WaitData and post other events to m_pOwner.
 * The threads copy the handles when InitialDriver starts them, so FindHIDDevice comes first, and
 * they are joined before the handles are dropped.
 */
#include "device/devt8kb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "device/dev3632.h"
#include "device/devinfo.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "platform/msgbox.h"

namespace {

T8Timing g_T8Timing;

int Scaled(int ms) {
  // The division rounds down: 25 ms at 50 percent gives 12, and 1 ms gives 0, which means no wait
  // at all. The product is formed in long long so that a long pause cannot overflow int.
  if (ms <= 0) return 0;
  const long long v = static_cast<long long>(ms) * g_T8Timing.nPausePercent / 100;
  return v > 0 ? static_cast<int>(v) : 0;
}

void DefaultDevMsgBox(plat::HWND, const std::u16string& text) { plat::SystemMessageBox(text, u"Info", plat::MB_OK); }

DevMsgBoxFn g_pfnDevMsgBox = DefaultDevMsgBox;

}  // namespace

const T8Timing& CurrentT8Timing() { return g_T8Timing; }
T8Timing SetT8Timing(T8Timing t) { return std::exchange(g_T8Timing, t); }
DevMsgBoxFn SetDevMsgBox(DevMsgBoxFn fn) { return std::exchange(g_pfnDevMsgBox, fn); }

void ShowAsleepBox(plat::HWND hOwner, const std::u16string& text) {
  ShowDeviceBox([hOwner, text] {
    // The pointer is read when the callback runs, so a function set before then takes effect; a
    // null one shows nothing.
    if (g_pfnDevMsgBox) g_pfnDevMsgBox(hOwner, text);
  });
}

void T8Delay(int ms) {
  const int d = Scaled(ms);
  if (d > 0) plat::DelayMs(d);
}

void T8Sleep(int ms) {
  const int d = Scaled(ms);
  if (d > 0) plat::DelayMs(d);
}

// WriteReportTries takes both errors as a refusal of the report itself and does not repeat the
// write.
bool IsInvalidFunctionError(int err) { return err == EPIPE || err == EINVAL; }

// Repeats a failed write until kWriteTries is reached, pausing only when another try follows. A
// device that is gone or a refused report ends the loop at once, since a repeat cannot help. *pErr
// is written on failures only, so after a late success it still holds the error of the try before;
// callers go by the result.
int WriteReportTries(plat::HidHandle& h, const uint8_t* pReport, int nLen, int nRetryMs, int* pErr) {
  for (int attempt = 1;; ++attempt) {
    const int rc = h.SetFeature(pReport, size_t(nLen));
    if (rc > 0) return kTryOk;
    const int err = plat::HidLastError();
    if (pErr) *pErr = err;
    if (rc == plat::kHidGone) return kTryGone;
    if (IsInvalidFunctionError(err)) return kTryWrongId;
    if (attempt >= kWriteTries) return kTryFailed;
    T8Delay(nRetryMs);
  }
}

// ---- The keyboard's own feature reports ----
namespace {

struct FeatureCmd {
  uint8_t cmd;
  int nPauseMs;         // before each package; -1: the caller's
  int nValue;           // -1: the caller's
  const char* failLog;  // logged when the transfer fails, or none
};

// A row's own value and pause win over the arguments of Write, and -1 lets the argument through.
// Layer 2 of a matrix therefore reaches the report as value 2, while a macro write sends 0 and
// pauses 200 ms (before scaling) ahead of each package, whatever the caller passes.
constexpr FeatureCmd kFeatureWrites[] = {
    {T8CMD_SETMATRIX, 25, -1, nullptr},
    {T8CMD_SETLED, 25, 0, "SetLED failed"},
    {T8CMD_MACRO, 200, 0, nullptr},
    {T8CMD_GROUPCOLOR, 25, -1, nullptr},
    {T8CMD_RGBTAB, 25, 0, "SetLedRgbTab failed"},
    {T8CMD_WEB, 25, 0, "SendWeb failed"},
    {T8CMD_SCREENPARAM, 25, 0, "SetScreenParam failed"},
    {T8CMD_RESET, 25, 0, "ResetDevice failed"},
    {T8CMD_REALDATA, -1, 0, nullptr},  // the report counts its packages: no frame index
    {T8CMD_GIFPARAM, 25, 0, nullptr},
};

constexpr FeatureCmd kFeatureReads[] = {
    {T8CMD_GETLED, 25, 0, "GetLED failed"},
    {T8CMD_GETPOWER, 25, 0, "GetPower failed"},
    {T8CMD_GETPSD, 25, 1, "GetPassword failed"},
    {T8CMD_GETREALDATA, 25, 0, "GetRealData failed"},
};

// A command without a row still goes out, with 25 ms before each package, the caller's value and
// no failure log. For a read, which has no value argument, the -1 then becomes 0.
template <size_t N>
FeatureCmd Lookup(const FeatureCmd (&table)[N], uint8_t cmd) {
  for (const FeatureCmd& c : table)
    if (c.cmd == cmd) return c;
  return {cmd, 25, -1, nullptr};
}

// The direct route. It refers to the keyboard instead of copying its handle, so each transfer uses
// the handle and report id in force at that moment; the keyboard has to outlive it.
class CT8FeatureLink : public CT8Link {
 public:
  explicit CT8FeatureLink(CDevT8KB& kb) : m_kb(kb) {}

  int Write(uint8_t nCmd, int nValue, const uint8_t* pData, int nLen, int nPauseMs) override {
    const FeatureCmd c = Lookup(kFeatureWrites, nCmd);
    // The cast is needed because reads and writes share one buffer parameter; with operation 1
    // AccessData only copies out of it.
    return Transfer(c, 1, const_cast<uint8_t*>(pData), nLen, c.nValue < 0 ? nValue : c.nValue,
                    c.nPauseMs < 0 ? nPauseMs : c.nPauseMs);
  }
  int Read(uint8_t nCmd, uint8_t* pOut, int nLen) override {
    const FeatureCmd c = Lookup(kFeatureReads, nCmd);
    return Transfer(c, 2, pOut, nLen, c.nValue < 0 ? 0 : c.nValue, c.nPauseMs);
  }
  bool IsOpen() override { return m_kb.m_hDev != nullptr; }
  int IsConnected() override {
    // With a stored path, presence is tested by opening the interface anew and dropping that
    // handle at once. The handle in use is asked only when there is no path.
    if (m_kb.HasPath()) {
      int err = 0;
      return plat::GetHidBackend().Open(m_kb.PathUtf8(), -1, true, &err) ? 1 : 0;
    }
    return m_kb.m_hDev && m_kb.m_hDev->IsAlive() ? 1 : 0;
  }
  int GetOnline() override { return 1; }

 private:
  int Transfer(const FeatureCmd& c, int nOper, uint8_t* pBuf, int nLen, int nValue, int nPauseMs) {
    const int r = m_kb.AccessData(pBuf, m_kb.m_hDev, m_kb.m_RID, nOper, c.cmd, nLen, nPauseMs, uint8_t(nValue));
    if (!r && c.failLog) LOG("%s", c.failLog);
    return r;
  }

  CDevT8KB& m_kb;
};

}  // namespace

// ---- Object ----

CDevT8KB::CDevT8KB() : m_pOwnLink(std::make_shared<CT8FeatureLink>(*this)), m_pLink(m_pOwnLink) {
  m_nFW = 1;
  m_Ring.Init(kT8RingSize);
}

CDevT8KB::~CDevT8KB() {
  // The threads use this object and its ring, and destroying a std::thread that is still joinable
  // terminates the program.
  UnInitialDriver();
  m_hDev.reset();
  m_hScreen.reset();
  ClearPath();
  // SwapReceiver returns after WaitDelegateUnused, so an owned receiver is deleted only once that
  // wait is over.
  CHidDev* w = SwapReceiver(nullptr);
  if (m_bOwnDelegate) delete w;
}

// Chooses the route of one call. Delegate and link are read under one lock, and the receiver's
// link is used only if it belongs to the delegate just referenced; otherwise the direct link
// serves and the reference is given back. The Route holds the receiver as long as it lives, which
// in Link()->Write(...) is until the end of the full expression.
CDevT8KB::Route CDevT8KB::Link() {
  std::lock_guard<std::mutex> lk(m_LinkMutex);
  Route r;
  r.hold = DelegateRef();
  CHidDev* via = m_pLink->Receiver();
  if (via && via == r.hold.get()) {
    r.link = m_pLink;
  } else {
    r.link = m_pOwnLink;
    r.hold.reset();
  }
  return r;
}

// Installs pNew, or detaches the receiver when it is null, and hands the old one back to the
// caller, who decides about deleting it. A keyboard with its own handle keeps the direct link even
// though the delegate changes. The wait for the old receiver happens outside m_LinkMutex, because
// Link needs that mutex and other calls must be able to go on.
CHidDev* CDevT8KB::SwapReceiver(CHidDev* pNew) {
  std::shared_ptr<CT8Link> link = pNew && !m_hDev ? pNew->KeyboardLink() : nullptr;
  if (!link) link = m_pOwnLink;
  CHidDev* old;
  {
    // The link changes with the delegate: Link never pairs the new one with the old link.
    std::lock_guard<std::mutex> lk(m_LinkMutex);
    m_pLink = std::move(link);
    old = ExchangeDelegate(pNew);
  }
  WaitDelegateUnused(old);
  return old;
}

HidHandlePtr CDevT8KB::GetHandle() { return m_hDev; }

void CDevT8KB::CloseDevice() {
  // The service threads read the handles: they end before the handles go.
  UnInitialDriver();
  // AccessData works on a reference to m_hDev, so the handle must not be reset in the middle of a
  // transfer.
  CTransferLock lk(this);
  m_hDev.reset();
  m_hScreen.reset();
  ClearPath();
}

int CDevT8KB::GetMacroSize(const MACRO* pMacro) { return pMacro ? t8enc::GetMacroSize(*pMacro) : 0; }

int CDevT8KB::StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut) {
  return pMacro ? t8enc::StMacro_To_HdMacro(*pMacro, pOut) : 0;
}

uint32_t CDevT8KB::keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO* pKey) {
  return pKey ? t8enc::keyinfo_to_hardware_code(pProfile, *pKey) : t8enc::kNoCode;
}

int CDevT8KB::IsConnected() { return Link()->IsConnected(); }

// A keyboard behind a receiver answers to the receiver's ids as well as to its own.
int CDevT8KB::IsMatch(int nVid, int nPid) {
  if (m_nVID == nVid && m_nPID == nPid) return 1;
  CDevRef r = DelegateRef();
  return r && r->m_nVID == nVid && r->m_nPID == nPid ? 1 : 0;
}

int CDevT8KB::IsWireless() {
  Route r = Link();
  return r->Receiver() && r->IsOpen() ? 1 : 0;
}

int CDevT8KB::GetOnline() { return Link()->GetOnline(); }

// ---- Transport ----

int CDevT8KB::AccessData(uint8_t* pBuffer, const HidHandlePtr& hDev, uint8_t nReportId, int nOper, uint8_t nCmd,
                         int nLen, int nPauseMs, uint8_t nValue) {
  if (nLen <= 0 || !pBuffer || !hDev) {
    LOG("CDevT8KB::AccessData Param err");
    return 0;
  }
  if (nOper != 1 && nOper != 2) {
    LOG("CDevT8KB::AccessData nOper err");
    return 0;
  }
  // Held for all packages, so that those of two callers cannot mix.
  CTransferLock lk(this);
  // Rounds up: kT8PackageData + 1 bytes make two packages, the second carrying one byte. The count
  // travels in the single byte 4, so a transfer must stay within 255 packages.
  const int packages = (nLen + kT8PackageData - 1) / kT8PackageData;
  uint8_t report[kT8ReportLen];
  for (int k = 0; k < packages; ++k) {
    const int off = k * kT8PackageData;
    const int n = std::min(kT8PackageData, nLen - off);
    if (nPauseMs) T8Delay(nPauseMs);
    // Clearing pads a short last package with zeros and leaves the data area of a read request
    // empty.
    std::memset(report, 0, sizeof report);
    report[0] = nReportId;
    report[1] = nCmd;
    report[2] = nValue;
    report[4] = uint8_t(packages);
    report[5] = uint8_t(k);
    report[6] = uint8_t(n & 0xFF);
    // The package's length goes out low byte first: 300 bytes give 0x2C in byte 6 and 1 in byte 7.
    report[7] = uint8_t(n >> 8);
    if (nOper == 1) std::memcpy(report + 8, pBuffer + off, size_t(n));

    int err = 0;
    switch (WriteReportTries(*hDev, report, sizeof report, 50, &err)) {
      case kTryOk: break;
      case kTryGone:
        // WaitData looks at this flag and stops waiting for an acknowledgement that cannot come.
        m_bPlugOut = 1;
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x", err, HandleBits(hDev));
        return 0;
      case kTryWrongId:
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x, maybe report_id(0x%02x) is wrong", 1, HandleBits(hDev),
            nReportId);
        return 0;
      default:
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x", err, HandleBits(hDev));
        return 0;
    }

    if (nOper == 2) {
      // A read takes two steps per package: the report just written asks, and GetFeature fetches
      // the answer after this pause. A non-zero nAccessInter replaces the caller's pause here, but
      // not the one before the request.
      T8Delay(gVar.nAccessInter ? gVar.nAccessInter : nPauseMs);
      uint8_t answer[kT8ReportLen] = {};
      answer[0] = nReportId;
      const int rc = hDev->GetFeature(answer, sizeof answer);
      if (rc <= 0) {
        if (rc == plat::kHidGone) m_bPlugOut = 1;
        LOG("CDevT8KB::AccessData read err=%d", plat::HidLastError());
        return 0;
      }
      // An answer to another command must not be taken for this one's data. Packages read earlier
      // are already in pBuffer by then, so its contents count only when the result is 1.
      if (answer[1] != nCmd) {
        LOG("CDevT8KB::AccessData read cmd unmatched, nCmdID=%d, Buffer=%d,%d,%d,%d", nCmd, answer[0], answer[1],
            answer[2], answer[3]);
        return 0;
      }
      // The caller's length bounds the copy, whatever the answer announces.
      std::memcpy(pBuffer + off, answer + 8, size_t(n));
    }
  }
  return 1;
}

int CDevT8KB::WaitData(uint8_t* pOut8) { return WaitData(pOut8, {}); }

// Takes 8-byte reports from m_Ring until one carries 0x0A in byte 1. Two foreign reports are
// skipped and the third gives kWaitForeign. Each round starts a new wait, so the call can last up
// to about three times nAckWaitMs.
int CDevT8KB::WaitData(uint8_t* pOut8, const std::function<bool()>& stop) {
  if (!pOut8) {
    LOG("WaitData: param err");
    return kWaitNoBuffer;
  }
  constexpr int kStopPollMs = 5;
  for (int foreign = 0;;) {
    // A device already gone leaves nothing to wait for.
    const int wait = (m_bPlugOut && m_Ring.Count() < 8) ? 0 : g_T8Timing.nAckWaitMs;
    int rc;
    if (!stop) {
      rc = m_Ring.Read(pOut8, 8, wait);
    } else {
      // The wait is cut into slices of at most 5 ms so that stop is asked between them: 12 ms
      // become about 5, 5 and 2. The ring is read even when no time is left, so a report already
      // queued is still delivered.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
      for (;;) {
        if (stop()) return kWaitStopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        rc = m_Ring.Read(pOut8, 8, int(std::clamp<long long>(left, 0, kStopPollMs)));
        if (rc == 8 || left <= 0 || (m_bPlugOut && m_Ring.Count() < 8)) break;
      }
    }
    if (rc != 8) {
      if (m_bPlugOut) {
        LOG("WaitData: plug out");
        return kWaitGone;
      }
      LOG("WaitData: timeout");
      return kWaitTimeout;
    }
    // The marker of QueuePlugOut lies behind the acknowledgements queued before it, so those are
    // handed out first.
    if (pOut8[0] == 0xFF) {
      LOG("WaitData: plug out");
      return kWaitGone;
    }
    if (pOut8[1] == 0x0A) return kWaitOk;
    if (++foreign >= 3) return kWaitForeign;
    LOG("WaitData: retry nCmdID=%x, pBuffer[1]=%x", 0x0A, pOut8[1]);
  }
}

// ---- Service threads ----

int CDevT8KB::InitialDriver(plat::HWND) {
  // FindHIDDevice sets m_bInPOP only for an interface with 8-byte input reports. Without them
  // there is nothing to read, and the call succeeds without starting a thread.
  if (!m_bInPOP) {
    LOG("CDevT8KB::InitialDriver m_bInPOP=0");
    return 1;
  }
  if (m_tService.joinable() || m_tScreen.joinable()) return 1;
  // The flag and the events have to be ready before the threads start, since the loop uses them
  // from its first round.
  m_bExit = false;
  m_hReadEvent = std::make_unique<plat::Event>();
  m_hScreenReadEvent = std::make_unique<plat::Event>();
  m_hExitEvent = std::make_unique<plat::Event>(true, false);
  if (m_hDev) m_hDev->ResetCancel();
  // The thread owns a copy of the handle, which keeps it alive until the thread ends. A handle
  // stored in m_hDev later is not seen until the threads are restarted. With no handle the thread
  // just waits for the exit event.
  m_tService = std::thread([this, h = m_hDev] { ServiceThread(h, false); });
  if (m_hScreen) {
    m_hScreen->ResetCancel();
    m_tScreen = std::thread([this, h = m_hScreen] { ServiceThread(h, true); });
  }
  return 1;
}

// Ends both threads wherever they are: the flag stops the loop, the event ends its pauses, and
// Cancel is for a Read that waits without limit. The events are freed only after the joins because
// the threads wait on them. It must not run on a service thread, which would then join itself.
int CDevT8KB::UnInitialDriver() {
  if (!m_tService.joinable() && !m_tScreen.joinable()) return 1;
  m_bExit = true;
  if (m_hExitEvent) m_hExitEvent->Set();
  if (m_hDev) m_hDev->Cancel();
  if (m_hScreen) m_hScreen->Cancel();
  if (m_tService.joinable()) m_tService.join();
  if (m_tScreen.joinable()) m_tScreen.join();
  // The handles stay open for transfers and a later InitialDriver, so the cancel state is taken
  // back.
  if (m_hDev) m_hDev->ResetCancel();
  if (m_hScreen) m_hScreen->ResetCancel();
  m_hReadEvent.reset();
  m_hScreenReadEvent.reset();
  m_hExitEvent.reset();
  return 1;
}

// Tells waiting transfers in two ways: the flag shortens waits that start later, and the marker
// wakes one already reading the ring. The marker has the full 8 bytes, so the ring keeps its step
// of whole reports.
void CDevT8KB::QueuePlugOut() {
  m_bPlugOut = 1;
  const uint8_t marker[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  m_Ring.Write(marker, 8);
}

void CDevT8KB::HandleReport(const uint8_t* r, int n) {
  LogHex(r, 8, 0, "Read(Wired):");
  if (n < 3 || r[1] != 0x0A) return;
  if (r[2] == DEVEVT_ACK) {
    // Eight bytes are queued even for a shorter report; the reader cleared its buffer first, so
    // the rest is zero.
    m_Ring.Write(r, 8);
    return;
  }
  // Packs the kind into bits 0..7 and the two data bytes above it, low byte first: bytes 2..4 of
  // 0x02, 0x34, 0x12 give 0x123402.
  const plat::WPARAM wParam = plat::WPARAM(r[2]) | plat::WPARAM(r[3] | r[4] << 8) << 8;
  if (m_pOwner && plat::IsWindow(m_pOwner)) plat::PostMessage(m_pOwner, plat::WM_DEVICE_EVENT, wParam, 0);
}

void CDevT8KB::ServiceThread(HidHandlePtr hDev, bool bScreen) {
  const char* name = bScreen ? "ServiceThread_T8_Screen" : "ServiceThread_T8";
  if (m_nPID == 0) return;
  LOG("%s(PID=%04x) Start...", name, m_nPID);
  uint8_t buf[64];
  while (!m_bExit) {
    if (!hDev) {
      if (m_hExitEvent && m_hExitEvent->Wait(g_T8Timing.nIdlePollMs)) break;
      continue;
    }
    std::memset(buf, 0, sizeof buf);
    buf[0] = bScreen ? kT8ScreenReportId : m_RID;
    const int rc = hDev->Read(buf, 8, -1);
    if (rc > 0) {
      HandleReport(buf, rc);
      continue;
    }
    if (rc == plat::kHidCancelled || m_bExit) {
      LOG("%s: hObject[1] is signal", name);
      break;
    }
    const int err = plat::HidLastError();
    LOG("%s Err=%d", name, err);
    if (rc == plat::kHidGone) {
      // A transfer waiting for an acknowledgement learns it at once.
      QueuePlugOut();
      break;
    }
    // The descriptor is no longer valid, so another read could only fail the same way.
    if (err == EBADF) break;
    // Other errors are tried again after 10 ms, which keeps a lasting error from spinning the
    // loop. Waiting on the event lets a stop request cut the pause short.
    if (m_hExitEvent && m_hExitEvent->Wait(10)) break;
  }
  LOG("%s(PID=%04x) Exit", name, m_nPID);
}

// ---- Finding the keyboard ----

namespace {

// A screen interface that a listed keyboard holds open.
bool ScreenHeldByListed(const DEVINFO& e) {
  const std::string path = DevInfoPath(e);
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    const HidHandlePtr h = cell && cell->pHidDev ? cell->pHidDev->m_hScreen : nullptr;
    if (h && h->Info().path == path && h->Info().collection == e.nCollection) return true;
  }
  return false;
}

}  // namespace

// Finds the screen whose pairing id equals the kPsdLen bytes at pKbPsd, keeps its handle in
// m_hScreen and claims the entry. A screen whose id could not be read stays unmarked, so the next
// keyboard in the scan asks it again.
int CDevT8KB::FindScreen(const uint8_t* pKbPsd) {
  for (DEVINFO& e : DevInfo) {
    if (!e.szPath[0] || e.nUsagePage != 0xFF03 || e.nUsage != 2 || e.nFeatureLen != kT8ReportLen) continue;
    // Claimed by another keyboard, in this scan or before it: its pairing id is not asked again.
    if (e.bUsed || ScreenHeldByListed(e)) continue;
    // One answer per screen and scan; a screen that answered another keyboard is compared, not asked.
    if (e.bPsdRead && std::memcmp(e.Psd, pKbPsd, kPsdLen) != 0) continue;
    HidHandlePtr h = OpenDevInfo(e, true);
    if (!h) continue;
    uint8_t psd[kPsdLen] = {};
    if (e.bPsdRead) {
      std::memcpy(psd, e.Psd, kPsdLen);
    } else {
      LOG("Found screen dev, read psd now.");
      if (!AccessData(psd, h, kT8ScreenReportId, 2, T8CMD_GETPSD, kPsdLen, 25, 1)) {
        LOG("Get screen(%04x-%04x) psd err", e.nVID, e.nPID);
        continue;
      }
      std::memcpy(e.Psd, psd, kPsdLen);
      e.bPsdRead = 1;
    }
    if (std::memcmp(psd, pKbPsd, kPsdLen) == 0) {
      LOG("Screen dev psd match ok.");
      m_hScreen = h;
      e.bUsed = 1;
      return 1;
    }
    LOG("Screen psd unmatch: Kb=%x,%x,%x,%x,%x,%x, Screen=%x,%x,%x,%x,%x,%x", pKbPsd[0], pKbPsd[1], pKbPsd[2],
        pKbPsd[3], pKbPsd[4], pKbPsd[5], psd[0], psd[1], psd[2], psd[3], psd[4], psd[5]);
  }
  return 0;
}

int CDevT8KB::FindHIDDevice(const DEVNODE* pNode) {
  if (!pNode) return 0;
  for (int i = 0; i < kDevInfoCount; ++i) {
    DEVINFO& e = DevInfo[i];
    if (!e.szPath[0] || e.nVID != pNode->VID || e.nPID != pNode->PID) continue;
    if (e.nUsagePage == 0x000C && e.nUsage == 1 && e.nInputLen == 3) continue;  // consumer control: noted only
    const bool vendor = (e.nUsagePage == 0xFF00 && e.nUsage == 1) || (e.nUsagePage == 0xFF02 && e.nUsage == 1) ||
                        (e.nUsagePage == 0xFF02 && e.nUsage == 2);
    if (!vendor || e.nFeatureLen != kT8ReportLen) continue;
    HidHandlePtr h = OpenDevInfo(e, true);
    if (!h) continue;
    m_RID = uint8_t(e.nReportId);
    LOG("CDevT8KB::FindHIDDevice  Found our dev DevInfo[%d], RID=0x%02x", i, m_RID);
    // With ShowScreen 2 the keyboard is accepted only together with its screen. A failed read of
    // the keyboard's own id ends the whole search with 0.
    if (pNode->ShowScreen == 2) {
      uint8_t psd[kPsdLen] = {};
      if (!AccessData(psd, h, m_RID, 2, T8CMD_GETPSD, kPsdLen, 25, 1)) {
        LOG("Get kb psd err, ShowScreen=2 must need to read psd");
        return 0;
      }
      const int found = FindScreen(psd);
      LOG("m_hScreen=%x", HandleBits(m_hScreen));
      // Another entry with the same ids may be the keyboard that has a matching screen, so the
      // search goes on.
      if (!found) continue;
    }
    TakeInterface(e, h);
    // This decides whether InitialDriver starts the service threads.
    m_bInPOP = e.nInputLen == 8 ? 1 : 0;
    LOG("CDevT8KB::FindHIDDevice  m_hDev=%x", HandleBits(m_hDev));
    uint16_t ver = 0;
    if (GetHidVersion(m_hDev.get(), &ver)) m_nVer = ver;
    LOG("FW Version=0x%x", unsigned(m_nVer));
    T8Sleep(15);
    e.bUsed = 1;
    return 1;
  }
  return 0;
}

// ---- Small operations ----

int CDevT8KB::SetMatrix(const uint8_t* pData, int nLayer, int nLen) {
  return Link()->Write(T8CMD_SETMATRIX, uint8_t(nLayer), pData, nLen);
}

int CDevT8KB::SetLED(const uint8_t* pBlock) { return Link()->Write(T8CMD_SETLED, 0, pBlock, t8enc::kCfgLen); }

int CDevT8KB::GetLED(uint8_t* pBlock) { return Link()->Read(T8CMD_GETLED, pBlock, t8enc::kCfgLen); }

int CDevT8KB::SetLedRgbTab(const uint8_t* pData, int nLen) { return Link()->Write(T8CMD_RGBTAB, 0, pData, nLen); }

int CDevT8KB::SendWeb(const char* pszText, int nLen) {
  return Link()->Write(T8CMD_WEB, 0, reinterpret_cast<const uint8_t*>(pszText), nLen);
}

int CDevT8KB::SetMacroData(const uint8_t* pData, int nLen) { return Link()->Write(T8CMD_MACRO, 0, pData, nLen); }

int CDevT8KB::SetGroupColor(const uint8_t* pPlanes, int nLen, int nGroup) {
  return Link()->Write(T8CMD_GROUPCOLOR, uint8_t(nGroup), pPlanes, nLen);
}

int CDevT8KB::SetScreenParam(const uint8_t* pData, int nLen) {
  return Link()->Write(T8CMD_SCREENPARAM, 0, pData, nLen);
}

int CDevT8KB::ResetDevice() {
  // AccessData rejects an empty transfer, so the reset carries one zero byte.
  const uint8_t zero = 0;
  return Link()->Write(T8CMD_RESET, 0, &zero, 1);
}

int CDevT8KB::GetPower(int* pLevel, int* pState) {
  uint8_t a[2] = {};
  // The outputs are written only after a successful read; on failure the caller's values stay as
  // they were.
  if (!Link()->Read(T8CMD_GETPOWER, a, 2)) return 0;
  if (pLevel) *pLevel = a[0];
  if (pState) *pState = a[1];
  return 1;
}

int CDevT8KB::GetPassword(uint8_t* pBuf, int nLen) { return Link()->Read(T8CMD_GETPSD, pBuf, nLen); }

int CDevT8KB::SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) {
  // While m_bBusy is set a frame is dropped, not queued, and the caller sees the same 0 as for a
  // failed write.
  if (m_bBusy) return 0;
  return Link()->Write(T8CMD_REALDATA, nIndex, pData, nLen, nDelayMs);
}

int CDevT8KB::GetRealData(uint8_t* pBuf, int nLen) {
  if (m_bBusy) return 0;
  return Link()->Read(T8CMD_GETREALDATA, pBuf, nLen);
}

int CDevT8KB::ExitGaoshouMode(int) {
  uint8_t block[t8enc::kCfgLen] = {};
  T8Delay(30);
  // The block is written back as a whole, so it is read first and only byte 9 changes. Going on
  // after a failed read would overwrite the configuration with zeros.
  if (!GetLED(block)) return 0;
  block[9] = 0;
  T8Delay(30);
  return SetLED(block);
}
