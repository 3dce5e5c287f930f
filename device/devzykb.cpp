/*
 * Opens a keyboard from the DevInfo table and writes byte streams to it as numbered feature
 * reports. FindHIDDevice has to succeed first, since WriteDevice fails without m_hDev. Macros and
 * music frames are turned into a stream and then go through WriteDevice, which keeps its transfer
 * lock for the whole stream; CloseDevice takes the same kind of lock before it drops the handle.
 */
#include "device/devzykb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "device/applysnapshot.h"
#include "device/devinfo.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"

namespace {
ZYKBTiming g_ZYKBTiming;
}  // namespace

const ZYKBTiming& CurrentZYKBTiming() { return g_ZYKBTiming; }
ZYKBTiming SetZYKBTiming(ZYKBTiming t) { return std::exchange(g_ZYKBTiming, t); }

CDevZYKB::CDevZYKB() { m_nFW = 0; }

CDevZYKB::~CDevZYKB() {
  m_hDev.reset();
  ClearPath();
}

int CDevZYKB::FindHIDDevice(const DEVNODE* pNode) {
  if (!pNode) return 0;
  for (DEVINFO& e : DevInfo) {
    if (!e.szPath[0] || e.nVID != pNode->VID || e.nPID != pNode->PID) continue;
    if (e.nUsagePage != 0xFF00 || e.nUsage != 1 || e.nFeatureLen != kZYReportLen) continue;
    HidHandlePtr h = OpenDevInfo(e, true);
    if (!h) continue;
    TakeInterface(e, h);
    ReadFwVersion();
    e.bUsed = 1;
    return 1;
  }
  return 0;
}

void CDevZYKB::CloseDevice() {
  CTransferLock lk(this);
  m_hDev.reset();
  ClearPath();
}

int CDevZYKB::IsConnected() {
  // With a path, the test opens the device anew and drops that handle at once, so the answer does
  // not depend on m_hDev.
  if (HasPath()) {
    int err = 0;
    return plat::GetHidBackend().Open(PathUtf8(), -1, true, &err) ? 1 : 0;
  }
  HidHandlePtr h = m_hDev;
  return h && h->IsAlive() ? 1 : 0;
}

int CDevZYKB::IsMatch(int nVid, int nPid) { return m_nVID == nVid && m_nPID == nPid ? 1 : 0; }

uint32_t CDevZYKB::keyinfo_to_hardware_code(const PROFILE*, const KEYINFO* pKey) {
  return pKey ? zyenc::KeyCode(*pKey, CMacroSet::Of(*pKey)) : kZYNoCode;
}

int CDevZYKB::StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut) {
  return pMacro ? zyenc::SlotForm(*pMacro, pOut) : 0;
}

int CDevZYKB::WriteDevice(const uint8_t* pData, int nLen) {
  if (nLen <= 0) return 1;
  if (!pData) return 0;
  CTransferLock lk(this);
  HidHandlePtr h = m_hDev;
  // Rounds up: 100 bytes give (100 + 61) / 62 = 2 packages, the second with 38 bytes. The count
  // travels in one byte, so a stream must stay within 255 * 62 = 15810 bytes.
  const int packages = (nLen + kZYPackageData - 1) / kZYPackageData;
  uint8_t rep[kZYReportLen];
  for (int i = 0; i < packages; ++i) {
    // Cleared for each package, so a short last one ends in zeros and not in bytes of the package
    // before.
    std::memset(rep, 0, sizeof rep);
    rep[0] = kZYReportId;
    rep[1] = uint8_t(packages);
    rep[2] = uint8_t(i + 1);
    const int at = i * kZYPackageData;
    std::memcpy(rep + 3, pData + at, size_t(std::min(kZYPackageData, nLen - at)));
    // A missing handle fails here at the first package. After a later failure the packages before
    // it have already been sent.
    const int rc = h ? h->SetFeature(rep, sizeof rep) : plat::kHidError;
    if (rc != kZYReportLen) {
      LOG("CDevZYKB::WriteDevice, err=0x%x, PakageIndex=%d", unsigned(h ? plat::HidLastError() : 6), i + 1);
      return 0;
    }
    if (g_ZYKBTiming.nPackageMs > 0) DelayMs(g_ZYKBTiming.nPackageMs);
  }
  return 1;
}

int CDevZYKB::SendMacro(const uint8_t* pSlots) {
  if (!pSlots) return 0;
  const std::vector<uint8_t> s = zyenc::MacroStream(pSlots);
  return WriteDevice(s.data(), int(s.size()));
}

int CDevZYKB::SendMusicData(const uint8_t* pFrame, int nLen, int bRGB, int) {
  // A frame that comes while the keyboard is busy is dropped at once; it does not wait for the
  // transfer lock.
  if (m_bBusy) return 0;
  if (!pFrame || nLen < 0 || nLen > 4096) return 0;
  std::vector<uint8_t> s;
  if (bRGB) s = {0x06, 0x00};
  else s = {0x00};
  s.insert(s.end(), pFrame, pFrame + nLen);
  if (WriteDevice(s.data(), int(s.size()))) return 1;
  LOG("CDevZYKB::SendMusicData, bRGB=%d, err=0x%x", bRGB, unsigned(plat::HidLastError()));
  return 0;
}

int CDevZYKB::SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) {
  return SendMusicData(pData, nLen, nIndex, nDelayMs);
}
