#include "shell/kbswitch.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/kbdesc.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/sync.h"
#include "platform/sys.h"
#include "shell/sysparam.h"

namespace {

// The device object of a product id: the open keyboard, else the one that reaches it through a receiver.
DEVCELL* FindDeviceOfPid(int nPid, bool bViaReceiver) {
  const int vid = GetVidByPid(nPid);
  DEVCELL* cell = FindOpenDevById(vid, nPid);
  if (!cell && bViaReceiver) cell = FindDevByReceiver(vid, nPid);
  return cell;
}

void RestoreOldLighting(int nOldPid) {
  if (!g_pCurProfile || g_pCurProfile->bRealTime != 1) return;
  if (!gVar.bApplyNow || !nOldPid) return;
  // The stored lighting goes back to the keyboard that showed the live effect, which is no longer the
  // current one when the start page chose another keyboard. The apply worker writes it from a copy
  // taken before the profile list is replaced; the window does not wait for the keyboard.
  CDevRef dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (DEVCELL* cell = FindDeviceOfPid(nOldPid, true)) dev = CDevRef(cell->pHidDev);
  }
  if (!dev) return;
  PROFILE stored = *g_pCurProfile;
  stored.bRealTime = 0;
  RequestApplyTo(std::move(dev), stored, APPLY_LED | APPLY_KEYCOLOR);
}

void OfferFirmwareUpdate(int nPid, CKbSwitchHost& host) {
  if (gVar.nVerNeedToUpdate != 0)
    LOG("OnNewDevice: nVerNeedToUpdate=0x%x, nNoUpdate=%x", unsigned(gVar.nVerNeedToUpdate),
        unsigned(gVar.nNoUpdate));
  if (gVar.nVerNeedToUpdate <= 0) return;
  int32_t ver = 0;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    DEVCELL* cell = FindDeviceOfPid(nPid, false);
    LOG("OnNewDevice: pDev=0x%x", unsigned(uintptr_t(cell)));
    if (cell && cell->pHidDev) {
      found = true;
      ver = cell->pHidDev->m_nVer;
      LOG("OnNewDevice: pDev->pHidDev->m_nVer=0x%x", unsigned(ver));
    }
  }
  if (!found || ver > gVar.nVerNeedToUpdate || !host.AskFirmwareUpdate()) return;
  char sub[32];
  std::snprintf(sub, sizeof(sub), "dev/%04X/update.exe", unsigned(nPid));
  const std::filesystem::path exe = g_szAppDir / sub;
  LOG("OnNewDevice: update file=%s", exe.string().c_str());
  if (plat::StartProgram(plat::NativeProgram(exe))) {
    plat::DelayMs(100);
    host.CloseProgram();
  } else {
    // The updater is missing or cannot run: say so and keep the program running.
    host.ReportRunFailed(plat::NativeProgram(exe));
  }
}

void SendClock(int nPid) {
  LOG("OnNewDevice: nSendSysParam=%d, nSendTimeOnOpenKB=%d, SysParamMask=0x%x", gVar.nSendSysParam,
      int(gVar.nSendTimeOnOpenKB), unsigned(gVar.nSysParamMask));
  if (!gVar.nSendTimeOnOpenKB) return;
  const std::time_t now = std::time(nullptr);
  std::tm tmLocal{};
  localtime_r(&now, &tmLocal);
  const SYSPARAMPKT pkt = BuildTimePacket(tmLocal);
  CDevRef dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (DEVCELL* cell = FindDeviceOfPid(nPid, false)) dev = CDevRef(cell->pHidDev);
  }
  if (dev && dev->GetHandle() && (!dev->IsWireless() || gVar.bNoSyncTimeForWireless == 0)) {
    LOG("OnNewDevice: SetScreenParam");
    dev->SetScreenParam(reinterpret_cast<const uint8_t*>(&pkt), int(sizeof(pkt)));
  }
}

}  // namespace

void MakePidDataFolder(int nPid) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04X", unsigned(nPid) & 0xFFFFu);
  MakeSureFolderExist(g_szDataDir / name / "");
}

bool SwitchKeyboard(int nPid, int& nStorePid, CKbSwitchHost& host) {
  if (nPid == kForeignKbPid || nPid == 0 || nPid == gVar.nCurPID) return false;
  LOG("OnNewDevice: nPID=0x%04x", unsigned(nPid));
  MakePidDataFolder(nPid);
  const DEVNODE* node = FindDevNode(nPid);

  const int oldPid = nStorePid;
  RestoreOldLighting(oldPid);
  host.StopLivePages();

  // A running apply reads the profiles and gVar's keyboard part: it ends before either changes.
  if (!WaitApplyIdle(kSwitchApplyWaitMs)) LOG("OnNewDevice: apply worker still busy");

  // The stores go to the product id they were loaded for, also when that keyboard was unplugged
  // meanwhile (which clears gVar.nCurPID).
  if (oldPid) {
    SaveProfiles(oldPid);
    SaveCurProfileId(oldPid);
    host.SavePageStores(oldPid);
  }
  g_pCurEffect = nullptr;  // it pointed into the list
  g_lstEffect.RemoveAll();

  InitKBSeting(nPid, node);
  nStorePid = nPid;
  LOG("OnNewDevice: bShowPower=%d, bShowScreen=%d, nAccessInter=%d", int(gVar.bShowPower), int(gVar.bShowScreen),
      int(gVar.nAccessInter));
  host.LoadDeviceProfiles(nPid);
  host.ShowNewDevice();

  OfferFirmwareUpdate(nPid, host);
  SendClock(nPid);
  if (gVar.nSendSysParam > 0) {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (DEVCELL* cell = FindDeviceOfPid(nPid, true)) StartSysParamThread(cell);
  }
  return true;
}
