#include "device/devt8kb.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "device/dev3632.h"
#include "device/devinfo.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "platform/msgbox.h"

T8Timing g_T8Timing;

namespace {

int Scaled(int ms) {
  if (ms <= 0) return 0;
  const long long v = static_cast<long long>(ms) * g_T8Timing.nPausePercent / 100;
  return v > 0 ? static_cast<int>(v) : 0;
}

void DefaultDevMsgBox(plat::HWND, const std::u16string& text) { plat::SystemMessageBox(text, u"Info", plat::MB_OK); }

unsigned HandleBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
unsigned HandleBits(const HidHandlePtr& h) { return HandleBits(h.get()); }

}  // namespace

DevMsgBoxFn g_pfnDevMsgBox = DefaultDevMsgBox;

void ShowAsleepBox(plat::HWND hOwner, const std::u16string& text) {
  ShowDeviceBox([hOwner, text] {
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

bool IsInvalidFunctionError(int err) { return err == EPIPE || err == EINVAL; }

// ---- Delegate: a keyboard behind a receiver ----
namespace {

CDev3632* Receiver(CHidDev* d) { return dynamic_cast<CDev3632*>(d); }

// Data write through the receiver's 20-byte transport (it splits more than 512 bytes in blocks).
int DelegateWrite(CHidDev* d, uint8_t nCmd, uint8_t nValue, const uint8_t* pData, int nLen, bool bResend, int nPause) {
  CDev3632* r = Receiver(d);
  return r ? r->AccessData(pData, nullptr, nCmd, nValue, nLen, bResend ? 1 : 0, nPause) : 0;
}
int DelegateRead(CHidDev* d, uint8_t nCmd, uint8_t* pOut, int nLen) {
  CDev3632* r = Receiver(d);
  return r && pOut ? r->SendCMD(nCmd, pOut, nLen) : 0;
}
int DelegateSetLED(CHidDev* d, const uint8_t* pBlock) {
  CDev3632* r = Receiver(d);
  return r ? r->SetLED(pBlock) : 0;
}
int DelegateMacro(CHidDev* d, const uint8_t* pData, int nLen) {
  CDev3632* r = Receiver(d);
  return r ? WriteMacroData(nLen, r, pData) : 0;
}

}  // namespace

// ---- Object ----

CDevT8KB::CDevT8KB() {
  m_nFW = 1;
  m_Ring.Init(kT8RingSize);
}

CDevT8KB::~CDevT8KB() {
  UnInitialDriver();
  m_hDev.reset();
  m_hScreen.reset();
  ClearPath();
  CHidDev* w = SwapDelegate(nullptr);
  if (m_bOwnDelegate) delete w;
}

HidHandlePtr CDevT8KB::GetHandle() { return m_hDev; }

void CDevT8KB::CloseDevice() {
  // The service threads read the handles: they end before the handles go.
  UnInitialDriver();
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

int CDevT8KB::IsConnected() {
  if (CDevRef r = Via()) return r->IsConnected();
  if (HasPath()) {
    int err = 0;
    return plat::GetHidBackend().Open(PathUtf8(), -1, true, &err) ? 1 : 0;
  }
  return m_hDev && m_hDev->IsAlive() ? 1 : 0;
}

int CDevT8KB::IsMatch(int nVid, int nPid) {
  if (m_nVID == nVid && m_nPID == nPid) return 1;
  CDevRef r = DelegateRef();
  return r && r->m_nVID == nVid && r->m_nPID == nPid ? 1 : 0;
}

int CDevT8KB::IsWireless() {
  CDevRef r = Via();
  return r && r->GetHandle() ? 1 : 0;
}

int CDevT8KB::GetOnline() {
  CDevRef r = Via();
  return r ? r->GetOnline() : 1;
}

CDevRef CDevT8KB::Via() { return m_hDev ? CDevRef() : DelegateRef(); }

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
  CTransferLock lk(this);
  const int packages = (nLen + kT8PackageData - 1) / kT8PackageData;
  uint8_t report[kT8ReportLen];
  for (int k = 0; k < packages; ++k) {
    const int off = k * kT8PackageData;
    const int n = std::min(kT8PackageData, nLen - off);
    if (nPauseMs) T8Delay(nPauseMs);
    std::memset(report, 0, sizeof report);
    report[0] = nReportId;
    report[1] = nCmd;
    report[2] = nValue;
    report[4] = uint8_t(packages);
    report[5] = uint8_t(k);
    report[6] = uint8_t(n & 0xFF);
    report[7] = uint8_t(n >> 8);
    if (nOper == 1) std::memcpy(report + 8, pBuffer + off, size_t(n));

    for (int attempt = 1;; ++attempt) {
      const int rc = hDev->SetFeature(report, sizeof report);
      if (rc > 0) break;
      const int err = plat::HidLastError();
      if (rc == plat::kHidGone) {
        m_bPlugOut = 1;
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x", err, HandleBits(hDev));
        return 0;
      }
      if (IsInvalidFunctionError(err)) {
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x, maybe report_id(0x%02x) is wrong", 1, HandleBits(hDev),
            nReportId);
        return 0;
      }
      if (attempt >= 3) {
        LOG("CDevT8KB::AccessData write err=%d, hDev=%x", err, HandleBits(hDev));
        return 0;
      }
      T8Delay(50);
    }

    if (nOper == 2) {
      T8Delay(gVar.nAccessInter ? gVar.nAccessInter : nPauseMs);
      uint8_t answer[kT8ReportLen] = {};
      answer[0] = nReportId;
      const int rc = hDev->GetFeature(answer, sizeof answer);
      if (rc <= 0) {
        if (rc == plat::kHidGone) m_bPlugOut = 1;
        LOG("CDevT8KB::AccessData read err=%d", plat::HidLastError());
        return 0;
      }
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

int CDevT8KB::WaitData(uint8_t* pOut8) {
  if (!pOut8) {
    LOG("WaitData: param err");
    return kWaitNoBuffer;
  }
  for (int foreign = 0;;) {
    // A device already gone leaves nothing to wait for.
    const int wait = (m_bPlugOut && m_Ring.Count() < 8) ? 0 : g_T8Timing.nAckWaitMs;
    const int rc = m_Ring.Read(pOut8, 8, wait);
    if (rc != 8) {
      if (m_bPlugOut) {
        LOG("WaitData: plug out");
        return kWaitGone;
      }
      LOG("WaitData: timeout");
      return kWaitTimeout;
    }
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
  if (!m_bInPOP) {
    LOG("CDevT8KB::InitialDriver m_bInPOP=0");
    return 1;
  }
  if (m_tService.joinable() || m_tScreen.joinable()) return 1;
  m_bExit = false;
  m_hReadEvent = std::make_unique<plat::Event>();
  m_hScreenReadEvent = std::make_unique<plat::Event>();
  m_hExitEvent = std::make_unique<plat::Event>(true, false);
  if (m_hDev) m_hDev->ResetCancel();
  m_tService = std::thread([this, h = m_hDev] { ServiceThread(h, false); });
  if (m_hScreen) {
    m_hScreen->ResetCancel();
    m_tScreen = std::thread([this, h = m_hScreen] { ServiceThread(h, true); });
  }
  return 1;
}

int CDevT8KB::UnInitialDriver() {
  if (!m_tService.joinable() && !m_tScreen.joinable()) return 1;
  m_bExit = true;
  if (m_hExitEvent) m_hExitEvent->Set();
  if (m_hDev) m_hDev->Cancel();
  if (m_hScreen) m_hScreen->Cancel();
  if (m_tService.joinable()) m_tService.join();
  if (m_tScreen.joinable()) m_tScreen.join();
  if (m_hDev) m_hDev->ResetCancel();
  if (m_hScreen) m_hScreen->ResetCancel();
  m_hReadEvent.reset();
  m_hScreenReadEvent.reset();
  m_hExitEvent.reset();
  return 1;
}

void CDevT8KB::QueuePlugOut() {
  m_bPlugOut = 1;
  const uint8_t marker[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  m_Ring.Write(marker, 8);
}

void CDevT8KB::HandleReport(const uint8_t* r, int n) {
  LogHex(r, 8, 0, "Read(Wired):");
  if (n < 3 || r[1] != 0x0A) return;
  if (r[2] == DEVEVT_ACK) {
    m_Ring.Write(r, 8);
    return;
  }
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
    if (err == EBADF) break;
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
    if (pNode->ShowScreen == 2) {
      uint8_t psd[kPsdLen] = {};
      if (!AccessData(psd, h, m_RID, 2, T8CMD_GETPSD, kPsdLen, 25, 1)) {
        LOG("Get kb psd err, ShowScreen=2 must need to read psd");
        return 0;
      }
      const int found = FindScreen(psd);
      LOG("m_hScreen=%x", HandleBits(m_hScreen));
      if (!found) continue;
    }
    TakeInterface(e, h);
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
  if (CDevRef r = Via()) {
    LOG("CDev3632::SetMatrix layer=%d", nLayer);
    return DelegateWrite(r.get(), CMD3632_MATRIX, uint8_t(nLayer), pData, nLen, true, 15);
  }
  return AccessData(const_cast<uint8_t*>(pData), m_hDev, m_RID, 1, T8CMD_SETMATRIX, nLen, 25, uint8_t(nLayer));
}

int CDevT8KB::SetLED(const uint8_t* pBlock) {
  if (CDevRef r = Via()) return DelegateSetLED(r.get(), pBlock);
  const int r = AccessData(const_cast<uint8_t*>(pBlock), m_hDev, m_RID, 1, T8CMD_SETLED, t8enc::kCfgLen, 25, 0);
  if (!r) LOG("SetLED failed");
  return r;
}

int CDevT8KB::GetLED(uint8_t* pBlock) {
  if (CDevRef r = Via()) {
    LOG("CDev3632::GetLED");
    return DelegateRead(r.get(), CMD3632_GETCFG, pBlock, t8enc::kCfgLen);
  }
  const int r = AccessData(pBlock, m_hDev, m_RID, 2, T8CMD_GETLED, t8enc::kCfgLen, 25, 0);
  if (!r) LOG("GetLED failed");
  return r;
}

int CDevT8KB::SetLedRgbTab(const uint8_t* pData, int nLen) {
  if (CDevRef r = Via()) return DelegateWrite(r.get(), CMD3632_RGBTAB, 0, pData, nLen, true, 15);
  const int r = AccessData(const_cast<uint8_t*>(pData), m_hDev, m_RID, 1, T8CMD_RGBTAB, nLen, 25, 0);
  if (!r) LOG("SetLedRgbTab failed");
  return r;
}

int CDevT8KB::SendWeb(const char* pszText, int nLen) {
  if (CDevRef r = Via()) return DelegateWrite(r.get(), CMD3632_WEB, 0, reinterpret_cast<const uint8_t*>(pszText), nLen, false, 15);
  const int r = AccessData(reinterpret_cast<uint8_t*>(const_cast<char*>(pszText)), m_hDev, m_RID, 1, T8CMD_WEB, nLen,
                           25, 0);
  if (!r) LOG("SendWeb failed");
  return r;
}

int CDevT8KB::SetMacroData(const uint8_t* pData, int nLen) {
  if (CDevRef r = Via()) {
    LOG("CDev3632::SetMacro");
    return DelegateMacro(r.get(), pData, nLen);
  }
  return AccessData(const_cast<uint8_t*>(pData), m_hDev, m_RID, 1, T8CMD_MACRO, nLen, 200, 0);
}

int CDevT8KB::SetGroupColor(const uint8_t* pPlanes, int nLen, int nGroup) {
  if (CDevRef r = Via()) return DelegateWrite(r.get(), CMD3632_GROUP, uint8_t(nGroup), pPlanes, nLen, true, 15);
  return AccessData(const_cast<uint8_t*>(pPlanes), m_hDev, m_RID, 1, T8CMD_GROUPCOLOR, nLen, 25, uint8_t(nGroup));
}

int CDevT8KB::SetScreenParam(const uint8_t* pData, int nLen) {
  if (CDevRef r = Via()) return r->SetScreenParam(pData, nLen);
  const int r = AccessData(const_cast<uint8_t*>(pData), m_hDev, m_RID, 1, T8CMD_SCREENPARAM, nLen, 25, 0);
  if (!r) LOG("SetScreenParam failed");
  return r;
}

int CDevT8KB::ResetDevice() {
  if (CDevRef r = Via()) return r->ResetDevice();
  uint8_t zero = 0;
  const int r = AccessData(&zero, m_hDev, m_RID, 1, T8CMD_RESET, 1, 25, 0);
  if (!r) LOG("ResetDevice failed");
  return r;
}

int CDevT8KB::GetPower(int* pLevel, int* pState) {
  if (CDevRef r = Via()) return r->GetPower(pLevel, pState);
  uint8_t a[2] = {};
  const int r = AccessData(a, m_hDev, m_RID, 2, T8CMD_GETPOWER, 2, 25, 0);
  if (!r) {
    LOG("GetPower failed");
    return 0;
  }
  if (pLevel) *pLevel = a[0];
  if (pState) *pState = a[1];
  return 1;
}

int CDevT8KB::GetPassword(uint8_t* pBuf, int nLen) {
  if (Via()) return 0;
  const int r = AccessData(pBuf, m_hDev, m_RID, 2, T8CMD_GETPSD, nLen, 25, 1);
  if (!r) LOG("GetPassword failed");
  return r;
}

int CDevT8KB::SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) {
  if (m_bBusy) return 0;
  if (CDevRef r = Via()) return r->SetRealData(pData, nLen, nIndex, nDelayMs);
  return AccessData(const_cast<uint8_t*>(pData), m_hDev, m_RID, 1, T8CMD_REALDATA, nLen, nDelayMs, 0);
}

int CDevT8KB::GetRealData(uint8_t* pBuf, int nLen) {
  if (m_bBusy) return 0;
  if (Via()) return 0;
  const int r = AccessData(pBuf, m_hDev, m_RID, 2, T8CMD_GETREALDATA, nLen, 25, 0);
  if (!r) LOG("GetRealData failed");
  return r;
}

int CDevT8KB::ExitGaoshouMode(int) {
  uint8_t block[t8enc::kCfgLen] = {};
  T8Delay(30);
  if (!GetLED(block)) return 0;
  block[9] = 0;
  T8Delay(30);
  return SetLED(block);
}
