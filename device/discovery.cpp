/*
 * Fills the device list and the offline list from the DevInfo table and the known keyboards in
 * g_DevNode. FindDevice scans the cables before the receivers, because ProcessOnLineDev leaves a
 * receiver alone when its keyboard already has a handle of its own. A receiver is asked for its
 * Psd bytes, which pick the g_DevNode row and so the keyboard behind it. One whose keyboard does
 * not answer goes to the offline list, and ReconnectOfflineDongle later takes it through the same
 * ProcessOnLineDev. The walks over g_lstDev here hold g_DevListLock.
 */
#include "device/discovery.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "device/dev3632.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "device/devzykb.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/log.h"
#include "platform/text.h"

namespace {

constexpr uint8_t kRecvReportId = 0x13;

unsigned P(const void* p) { return unsigned(uintptr_t(p)); }

bool NodeUsable(const DEVNODE& n) { return n.VID != 0 && n.PID != 0; }

// The vendor interface each protocol type speaks.
bool IsVendorInterface(int nFw, int page, int usage, int inLen, int outLen, int featLen) {
  switch (nFw) {
    case 0:
      return page == 0xFF00 && usage == 1 && featLen == 65;
    case 1:
    case 2:
      // The length of 520 is what separates these from type 3, which can have the same page 0xFF02
      // and usage 2 but is told by its 20-byte input and output reports.
      return ((page == 0xFF00 && usage == 1) || (page == 0xFF02 && usage == 1) || (page == 0xFF02 && usage == 2)) &&
             featLen == 520;
    case 3:
      return page == 0xFF02 && usage == 2 && inLen == 20 && outLen == 20;
    default:
      return false;
  }
}

// Stricter than the type 3 case above: the report id must match as well.
bool IsReceiverInterface(const DEVINFO& e) {
  return e.nUsagePage == 0xFF02 && e.nUsage == 2 && e.nInputLen == 20 && e.nOutputLen == 20 &&
         e.nReportId == kRecvReportId;
}

// Just these two errors mean that the interface is there but may not be opened. Other errors do
// not count as a refusal.
bool RefusedAccess(int err) { return err == EACCES || err == EPERM; }

// Stops at the terminator or at the end of the array, so a path that fills szPath completely is
// still read within bounds.
std::u16string EntryPath(const DEVINFO& e) {
  size_t n = 0;
  while (n < std::size(e.szPath) && e.szPath[n]) ++n;
  return std::u16string(e.szPath, n);
}

bool SamePath(const CHidDev* d, const std::u16string& path) {
  return d && d->HasPath() && std::u16string_view(d->m_szPath) == path;
}

// A listed keyboard already reads this receiver: asking it again would disturb its transfers and
// list the keyboard a second time.
bool ReceiverInUse(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    if (!cell || !cell->pHidDev) continue;
    // A delegate whose handle was closed does not count as using the receiver, so the next scan
    // may ask that receiver again.
    CHidDev* w = cell->pHidDev->m_pDelegate;
    if (w && w->GetHandle() && SamePath(w, path)) return true;
  }
  return false;
}

// FindWired comes here after IsVendorInterface accepted the type, which it does for 0 to 3 only,
// so the default case stands for types 1 and 2.
CHidDev* NewDeviceOfType(int nFw) {
  switch (nFw) {
    case 0:
      return new CDevZYKB();
    case 3:
      return new CDev3632();
    default:
      return new CDevT8KB();
  }
}

const char* FoundName(int nFw) {
  switch (nFw) {
    case 0:
      return "ZYKB";
    case 3:
      return "3632KB";
    default:
      return "T8KB";
  }
}

// The receiver's transport for a keyboard of node n.
CDev3632* NewDelegate(const HidHandlePtr& hRecv, int bBT, const uint8_t* pPsd, const char16_t* pszPath,
                      const DEVNODE& n, plat::HWND hOwner) {
  // The handle, ids and path are filled in before InitialDriver starts the transport. The handle
  // is shared with the caller, who also receives ownership of the new object.
  auto* w = new CDev3632();
  LOG("Found(3632KB) nVID=%04X, PID=%04X", unsigned(n.VID), unsigned(n.PID));
  w->m_hDev = hRecv;
  std::memcpy(w->m_Psd, pPsd, kPsdLen);
  w->m_bBT = bBT ? 1 : 0;
  w->m_nVID = n.VID;
  w->m_nPID = n.PID;
  w->m_bSleep = 0;
  w->m_bPlugOut = 0;
  w->SetPath(pszPath);
  w->m_pOwner = hOwner;
  w->InitialDriver(hOwner);
  return w;
}

}  // namespace

// The first rule that matches decides the number; FindWireless only asks whether it is nonzero. A
// row with PID_Wireless 0 has no wireless id and is passed over.
int IsKnownDevice(int nVid, int nPid) {
  if ((nVid == 0x3554 && nPid == 0xFA09) || (nVid == 0x05AC && nPid == 0x024F)) return 1;
  if (nVid == 0x258A && (nPid == 0x0030 || nPid == 0x0148 || nPid == 0x0150 || nPid == 0x01BB)) return 2;
  for (const DEVNODE& n : g_DevNode)
    if (n.PID_Wireless != 0 && n.VID_Wireless == nVid && n.PID_Wireless == nPid) return 2;
  if (gVar.bSupportOutDev && nVid == kOtherKbVid && nPid == kOtherKbPid) return 3;
  return 0;
}

// Returns the index in DevInfo, or -1. With -1, a flag of 1 says that the interface is present but
// access was refused, and 0 that it was not found. A caller that tests many rows passes pPresent,
// which saves an enumeration for each row.
int SearchWiredDevice(const DEVNODE* pNode, int* pFlag, const std::vector<plat::HidInterfaceInfo>* pPresent) {
  if (pFlag) *pFlag = 0;
  if (!pNode) return -1;
  for (int i = 0; i < kDevInfoCount; ++i) {
    const DEVINFO& e = DevInfo[i];
    if (!e.szPath[0] || e.nVID != pNode->VID || e.nPID != pNode->PID) continue;
    if (IsVendorInterface(pNode->Fw, e.nUsagePage, e.nUsage, e.nInputLen, e.nOutputLen, e.nFeatureLen)) {
      if (pFlag) *pFlag = 1;
      return i;
    }
  }
  // Not in the table: the table holds only interfaces that opened for reading and writing. The backend
  // still lists one it may not open, with the error of the attempt.
  if (pFlag) {
    std::vector<plat::HidInterfaceInfo> fresh;
    if (!pPresent) {
      fresh = plat::GetHidBackend().Enumerate();
      pPresent = &fresh;
    }
    for (const plat::HidInterfaceInfo& f : *pPresent)
      if (f.vid == pNode->VID && f.pid == pNode->PID && RefusedAccess(f.open_error) &&
          IsVendorInterface(pNode->Fw, f.usage_page, f.usage, int(f.input_len), int(f.output_len),
                            int(f.feature_len))) {
        *pFlag = 1;
        break;
      }
  }
  return -1;
}

int FindWired(plat::HWND hOwner, int* pRefused) {
  // Enumerated once and handed to SearchWiredDevice for each row.
  const std::vector<plat::HidInterfaceInfo> present = plat::GetHidBackend().Enumerate();
  int nCount = 0;
  if (pRefused) *pRefused = 0;
  for (const DEVNODE& n : g_DevNode) {
    if (!NodeUsable(n)) continue;
    int flag = 0;
    if (SearchWiredDevice(&n, &flag, &present) == -1) {
      if (flag) {
        // No elevated relaunch follows here: the keyboards that can be opened are listed all the same.
        LOG("FindWired: SearchWiredDevice return -1, id=%04x_%04x, fw=%d", unsigned(n.VID), unsigned(n.PID),
            int(n.Fw));
        if (pRefused) ++*pRefused;
      }
      continue;
    }
    // Checked before an object is made, so that a repeated scan neither opens nor counts a listed
    // keyboard again.
    if (FindOpenDevById(n.VID, n.PID)) {
      LOG("FindWired: (%04x, %04x) has exist in dev list", unsigned(n.VID), unsigned(n.PID));
      continue;
    }
    CHidDev* dev = NewDeviceOfType(n.Fw);
    dev->m_nFW = n.Fw;
    if (!dev->FindHIDDevice(&n)) {
      // Nothing was opened: the object is not listed and does not count.
      delete dev;
      continue;
    }
    LOG("Found(%s) VID=%04X, PID=%04X", FoundName(n.Fw), unsigned(dev->m_nVID), unsigned(dev->m_nPID));
    std::memcpy(dev->m_Psd, n.Psd, kPsdLen);
    if (n.Fw == 3) dev->m_bSleep = 0;
    dev->m_pOwner = hOwner;
    // The list takes ownership only on success, so a rejected object is deleted here.
    // InitialDriver comes afterwards, and a keyboard that could not be listed is not started.
    if (!AddDevToList(dev)) {
      delete dev;
      continue;
    }
    dev->InitialDriver(hOwner);
    ++nCount;
  }
  LOG("FindWired = %d", nCount);
  return nCount;
}

// The entry is a bare CHidDev with a path and no handle. Which keyboard is behind the receiver is
// not known yet; m_bOffline is the mark that ReconnectOfflineDongle requires.
void AddOfflineDongle(int bBT, const char16_t* pszPath) {
  auto* dev = new CHidDev();
  dev->m_nFW = 1;
  dev->m_bOffline = 1;
  dev->m_bBT = bBT ? 1 : 0;
  dev->SetPath(pszPath);
  auto* cell = new DEVCELL{dev};
  int ok;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    ok = g_lstOffline.AddTail(cell);
  }
  if (!ok) {
    delete dev;
    delete cell;
  }
}

// Attaches an answering receiver to the keyboard its Psd names. A newly listed keyboard returns
// its cell with *pErr 0, and a change from Bluetooth to 2.4 GHz returns the cell with
// kOnlineReplaced. Null with kOnlineStop means that the keyboard is known but keeps its present
// connection; null with kOnlineNoMatch means that no row took the receiver, the arguments were
// null or the keyboard could not be listed.
DEVCELL* ProcessOnLineDev(const HidHandlePtr& hRecv, int bBT, const uint8_t* pPsd, const char16_t* pszPath,
                          int* pErr, plat::HWND hOwner) {
  int dummy = 0;
  if (!pErr) pErr = &dummy;
  *pErr = kOnlineNoMatch;
  if (!hRecv || !pPsd) return nullptr;
  LOG("ProcessOnLineDev: bBT=%d, nPsd=%02x %02x %02x %02x %02x %02x", bBT, pPsd[0], pPsd[1], pPsd[2], pPsd[3],
      pPsd[4], pPsd[5]);
  bool matched = false;
  for (const DEVNODE& n : g_DevNode) {
    // Type 0 rows and rows marked Wired cannot be behind a receiver. Several rows may carry the
    // same Psd, so the loop can go on after a match.
    if (!NodeUsable(n) || n.Fw == 0 || n.Wired != 0 || std::memcmp(n.Psd, pPsd, kPsdLen) != 0) continue;
    matched = true;
    // Held from the lookup until the new keyboard is added, so no other thread can list the same
    // one in between.
    std::unique_lock<std::recursive_mutex> lk(g_DevListLock);
    DEVCELL* cell = FindDevById(n.VID, n.PID);
    CHidDev* dev = cell ? cell->pHidDev : nullptr;
    LOG("ProcessOnLineDev: VID=%04x, PID=%04x, pDev=%x, pDev->pHidDev=%x", unsigned(n.VID), unsigned(n.PID),
        P(cell), P(dev));
    if (!dev) {
      auto* kb = new CDevT8KB();
      kb->m_nFW = n.Fw;
      kb->m_nVID = n.VID;
      kb->m_nPID = n.PID;
      std::memcpy(kb->m_Psd, pPsd, kPsdLen);
      kb->m_pOwner = hOwner;
      // The delegate is set before the keyboard enters the list, so a thread that finds it there
      // also finds its transport.
      kb->SwapReceiver(NewDelegate(hRecv, bBT, pPsd, pszPath, n, hOwner));
      DEVCELL* added = AddDevToList(kb);
      if (!added) {
        delete kb;  // ends the delegate's service thread; the caller still holds the handle
        *pErr = kOnlineNoMatch;
        return nullptr;
      }
      *pErr = 0;
      return added;
    }
    CHidDev* old = dev->m_pDelegate;
    if (old) LOG("ProcessOnLineDev: pDev->pHidDev->m_pDelegate->m_bBT=%x", unsigned(old->m_bBT));
    if (dev->GetHandle()) {
      // Attached by cable as well: the cable wins, the receiver is not used.
      *pErr = kOnlineStop;
      return nullptr;
    }
    if (old) {
      // Only the step from Bluetooth to 2.4 GHz replaces a receiver; the reverse, or two of the
      // same kind, ends in kOnlineStop. The keyboard must own its delegate, because the old one is
      // deleted below.
      if (!bBT && old->m_bBT && dev->OwnsDelegate()) {
        // The 2.4 GHz receiver is preferred over Bluetooth. Not while the keyboard is busy or a transfer
        // runs through the old one.
        if (old->UseCount() > 0 || dev->m_bBusy || old->m_bBusy) {
          LOG("ProcessOnLineDev: keyboard busy, keep its Bluetooth receiver");
          *pErr = kOnlineStop;
          return nullptr;
        }
        std::memcpy(dev->m_Psd, pPsd, kPsdLen);
        CDev3632* fresh = NewDelegate(hRecv, 0, pPsd, pszPath, n, hOwner);
        // Other threads reach the transport through DelegateRef: the old one goes once they let go of
        // it. The list stays whole meanwhile, so the wait is made outside its lock.
        lk.unlock();
        delete dev->SwapReceiver(fresh);
        *pErr = kOnlineReplaced;
        return cell;
      }
      *pErr = kOnlineStop;
      return nullptr;
    }
    // Listed without a transport of its own: this node does not take the receiver.
  }
  if (!matched) LOG("No device match this psd, ignore it");
  *pErr = kOnlineNoMatch;
  return nullptr;
}

int FindWireless(plat::HWND hOwner) {
  LOG("----- Start to find Wireless ----");
  // The offline list is built anew by each scan. Entries left from the last one would stand beside
  // the new entries for the same receivers.
  RemoveAllDevNodes(g_lstOffline);
  int nCount = 0;
  for (int i = 0; i < kDevInfoCount; ++i) {
    const DEVINFO& e = DevInfo[i];
    if (!e.szPath[0] || !IsKnownDevice(e.nVID, e.nPID) || !IsReceiverInterface(e)) continue;
    const std::u16string path = EntryPath(e);
    if (ReceiverInUse(path)) continue;
    HidHandlePtr h = OpenDevInfo(e, true);
    if (!h) continue;
    const int bBT = e.nPID == kBTReceiverPid ? 1 : 0;
    const std::string path8 = plat::Utf16ToUtf8(path);
    LOG("Found wireless(bBT=%d): nOurDev=%x, %s", bBT, 0x3632u, path8.c_str());
    // Only a 2.4 GHz receiver is asked whether its keyboard is online, and only the answer 0 makes
    // it offline. For Bluetooth, a timeout of the Psd request below serves as the sign.
    if (!bBT && GetOnline_3632(h.get()) == 0) {
      LOG("find a offline dongle, add it to offline list");
      // The handle is closed first, as the offline entry keeps nothing but the path.
      h.reset();
      AddOfflineDongle(0, path.c_str());
      continue;
    }
    uint8_t psd[kPsdLen] = {};
    const int r = SendCMD_3632(h.get(), CMD3632_PSD, kPsdLen, psd, kPsdLen, 2);
    LOG("GetPSD = %d", r);
    if (r != 1) {
      h.reset();
      // Here -2 is the timeout. It puts a Bluetooth receiver on the offline list unless bDisableBT
      // is set; a 2.4 GHz receiver has passed the online test by now, so its timeout is just
      // logged.
      if (r == -2 && bBT && !gVar.bDisableBT) {
        LOG("find a offline BT, add it to offline list");
        AddOfflineDongle(1, path.c_str());
      } else if (r == -2) {
        LOG("GetPSD failed, TimeOut");
      } else {
        LOG("GetPSD failed");
      }
      continue;
    }
    int err = 0;
    DEVCELL* cell = ProcessOnLineDev(h, bBT, psd, path.c_str(), &err, hOwner);
    // Unless the keyboard's delegate took it, the receiver handle closes with h here. A keyboard that is
    // served already does not end the scan: a later receiver may serve another keyboard.
    if (!cell) continue;
    // A keyboard that only changed its receiver was counted when it was listed.
    if (err == 0) ++nCount;
  }
  return nCount;
}

// Closes handles whose device is gone but leaves the keyboards in the list. The result counts
// handles, so a keyboard that lost both its own and its receiver's adds 2.
int CloseDeadHandles() {
  int closed = 0;
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    CHidDev* dev = cell ? cell->pHidDev : nullptr;
    if (!dev) continue;
    for (CHidDev* d : {dev, dev->m_pDelegate}) {
      // This copy keeps the handle object alive while CloseDevice drops the device's own
      // reference.
      const HidHandlePtr h = d ? d->m_hDev : nullptr;
      if (!h || h->IsAlive()) continue;
      LOG("CloseDeadHandles: VID_PID=%04X_%04X%s", unsigned(dev->m_nVID), unsigned(dev->m_nPID),
          d == dev ? "" : " (receiver)");
      d->CloseDevice();
      ++closed;
    }
  }
  return closed;
}

// Lists these keyboards with ids and path but without opening them. Listed ones are recognised by
// path and not by id, so two keyboards of the same model both get an entry.
int FindOtherKB() {
  int nCount = 0;
  for (const DEVINFO& e : DevInfo) {
    if (!e.szPath[0] || e.nVID != kOtherKbVid || e.nPID != kOtherKbPid || e.nUsagePage != 0xFF60 ||
        e.nUsage != 0x61)
      continue;
    const std::u16string path = EntryPath(e);
    bool listed = false;
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      for (LISTNODE* n = g_lstDev.m_pHead; n && !listed; n = n->pNext) {
        auto* cell = static_cast<DEVCELL*>(n->pData);
        listed = cell && cell->pHidDev && cell->pHidDev->m_bOtherKB && SamePath(cell->pHidDev, path);
      }
    }
    if (listed) continue;
    LOG("Found(OtherKB) VID=%04X, PID=%04X", unsigned(e.nVID), unsigned(e.nPID));
    auto* dev = new CHidDev();
    dev->m_nVID = uint16_t(e.nVID);
    dev->m_nPID = uint16_t(e.nPID);
    dev->SetPath(path.c_str());
    dev->m_bOtherKB = 1;
    if (!AddDevToList(dev)) {
      delete dev;
      continue;
    }
    ++nCount;
  }
  return nCount;
}

// The sum covers what this scan added, not the length of the list: a second scan with nothing new
// returns 0. pRefused concerns the wired scan alone.
int FindDevice(plat::HWND hOwner, int* pRefused) {
  int nNum = FindWired(hOwner, pRefused);
  if (gVar.bSupportOutDev) nNum += FindOtherKB();
  nNum += FindWireless(hOwner);
  LOG("CVarnoxDlg::FindDevice  nNum=%d---------------", nNum);
  return nNum;
}

// Returns 0 when nothing could be attached and the entry stays, 1 when the keyboard now runs
// through this receiver, and 2 when it keeps another connection. With 1 and 2 the entry has been
// removed from the offline list, so the caller should not go on using pOffline.
int ReconnectOfflineDongle(CHidDev* pOffline, plat::HWND hOwner) {
  if (!pOffline || !pOffline->m_bOffline) return 0;
  const std::string path8 = pOffline->PathUtf8();
  LOG("DetectOnLine: bBT=%d, szDevPath=%s", pOffline->m_bBT, path8.c_str());
  if (!pOffline->HasPath()) return 0;
  // The entry's path names the receiver's whole interface; its vendor collection is in the table.
  HidHandlePtr h;
  for (const DEVINFO& e : DevInfo)
    if (e.szPath[0] && IsReceiverInterface(e) && EntryPath(e) == std::u16string_view(pOffline->m_szPath)) {
      h = OpenDevInfo(e, true);
      break;
    }
  // Reached when the table has no such receiver or its entry did not open; the stored path is then
  // tried directly.
  if (!h) {
    int err = 0;
    h = plat::GetHidBackend().Open(path8, -1, true, &err);
  }
  if (!h) return 0;
  const int bBT = pOffline->m_bBT;
  // Bluetooth skips the online question as in FindWireless; a sleeping keyboard shows itself by
  // the failed Psd request, which leaves the entry for another try.
  if (!bBT) {
    const int online = GetOnline_3632(h.get());
    if (online == 0) {
      LOG("DetectOnLine: GetOnline=%d", online);
      return 0;
    }
  }
  uint8_t psd[kPsdLen] = {};
  const int r = SendCMD_3632(h.get(), CMD3632_PSD, kPsdLen, psd, kPsdLen, 2);
  LOG("DetectOnLine: GetPSD_3632=%d", r);
  if (r != 1) {
    LOG("DetectOnLine: GetPSD_3632 failed");
    return 0;
  }
  const std::u16string path(pOffline->m_szPath);
  int err = 0;
  DEVCELL* cell = ProcessOnLineDev(h, bBT, psd, path.c_str(), &err, hOwner);
  LOG("DetectOnLine: ProcessOnLineDev=%x, bResult=%d", P(cell), cell ? 1 : err);
  if (!cell && err != kOnlineStop) return 0;  // no keyboard of ours behind it: the entry stays
  LOG("DetectOnLine: delete it from offline list");
  RemoveOffline(pOffline);
  return cell ? 1 : 2;
}
