// The apply sequence of the 520-byte family: the profile's keys, macros, lighting and key-group
// colours, encoded by device/encode and written over the keyboard's link; for a keyboard of firmware
// type 3 the same sequence over its own 20-byte transport.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device/applysnapshot.h"
#include "device/dev3632.h"
#include "device/devt8kb.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/msg.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

// Caps the configured layer count at kLayerCount, the size of the profile's layer arrays, so no
// loop indexes past them.
int LayerCount() { return std::min<int>(gVar.nLayerNum, kLayerCount); }

void Pause(int ms) {
  if (ms > 0) plat::DelayMs(ms);
}

// A key the encoder found no code or matrix position for.
void ShowInvalidKeyBox(int nKey, int nPos) {
  char text[96];
  std::snprintf(text, sizeof text, "Get Invaild keycode, key index=%d, MatrixInx=%d", nKey, nPos);
  // The lambda holds its own converted copy of the text and does not depend on the stack buffer.
  ShowDeviceBox([t = plat::Utf8ToUtf16(text)] { plat::SystemMessageBox(t, u"Info", plat::MB_OK | plat::MB_ICONINFO); });
}

// A failed step ends the apply unless the configuration says to go on without the device.
bool GoOn(const char* line) {
  LOG("%s", line);
  return gVar.bGoWithNoDev != 0;
}

}  // namespace

// Sends the web address, then the changed layers, then the macro buffer. A failed write ends the
// sequence unless GoOn allows the next step, so a return of 1 does not prove that everything
// arrived; dwDirtyLayer tells which marked layers are still to be written.
int CDevT8KB::ApplyKeys(CT8Link& link, PROFILE* p, const CMacroSet& macros, int) {
  for (const KEYINFO& ki : p->KeyInfo[0]) {
    // The profile has one web address, so the first key of function type 11 on layer 0 is enough
    // and the loop stops there.
    if (KeyFuncType(ki.dwFunc) != 11) continue;
    T8Sleep(30);
    // The length is bounded by the field, which may be full and have no terminating zero.
    const size_t n = strnlen(p->szWebUrl, sizeof p->szWebUrl);
    if (n) {
      const std::string url(p->szWebUrl, n);
      LOG("SendWeb: %s", url.c_str());
      if (!link.Write(T8CMD_WEB, 0, reinterpret_cast<const uint8_t*>(url.c_str()), int(n)) && !GoOn("SendWeb failed"))
        return 0;
    }
    break;
  }

  auto fill = std::make_unique<t8enc::MatrixFill>();
  // All layers and macros are encoded before the first matrix is written, so a key that cannot be
  // encoded stops the apply with the keyboard's matrices untouched. The box appears only when the
  // encoder names the key.
  if (!t8enc::FillMatrix(fill.get(), p, macros, t8enc::kMacroLimit, m_nMatrixLen)) {
    if (fill->nBadKey >= 0) ShowInvalidKeyBox(fill->nBadKey, fill->nBadPos);
    LOG("FillMatrix Err");
    return 0;
  }

  LOG("Matrix (Save)-------------------------");
  const int layers = LayerCount();
  int nNeedWriteMacro = 0;
  // Only changed layers are counted here. With none of them holding a macro key the count stays 0,
  // and neither further layers nor the macro buffer are sent.
  for (int l = 0; l < layers; ++l)
    if (p->dwDirtyLayer >> l & 1) nNeedWriteMacro += t8enc::CountMacroKeys(p, l);
  LOG("m_nMatrixLen=%d, nKeyDirty=0x%x, nMacroNum=%d, nNeedWriteMacro=%d", m_nMatrixLen, p->dwDirtyLayer,
      fill->nMacroCount, nNeedWriteMacro);
  // Example: layers 0 and 2 hold macro keys and only layer 0 is marked, so dirty grows from binary
  // 001 to 101 and layer 2 is written too. The profile's own mask is not widened.
  uint32_t dirty = p->dwDirtyLayer;
  // The macro buffer is numbered afresh: every layer with macro keys carries new positions.
  if (nNeedWriteMacro > 0)
    for (int l = 0; l < layers; ++l)
      if (t8enc::CountMacroKeys(p, l) > 0) dirty |= 1u << l;

  // Each matrix position takes four bytes; the clamp keeps a wrong m_nMatrixLen from reading past
  // the encoded matrix.
  const int bytes = std::clamp(m_nMatrixLen, 0, t8enc::kMatrixLen) * 4;
  if (g_nDebug)
    for (int l = 0; l < layers; ++l)
      if (dirty >> l & 1) {
        LOG("Key Layer%d ---------------------", l);
        LogHex(fill->matrix[l], size_t(bytes), 16, nullptr);
      }
  for (int l = 0; l < layers; ++l) {
    if (!(dirty >> l & 1)) continue;
    T8Sleep(30);
    if (!link.Write(T8CMD_SETMATRIX, l, fill->matrix[l], bytes)) {
      char line[48];
      std::snprintf(line, sizeof line, "SetMatrix Err, layer=%d", l);
      if (!GoOn(line)) return 0;
      continue;
    }
    // Cleared only after a successful write: a marked layer that failed keeps its bit and is sent
    // again by the next apply.
    p->dwDirtyLayer &= ~(1u << l);
  }
  // Bits beyond the layer count are dropped, since no loop would ever write or clear them. With
  // two layers the mask is binary 11.
  p->dwDirtyLayer &= (1u << layers) - 1;  // what is left: layers whose write failed

  if (fill->nMacroCount > 0 && nNeedWriteMacro > 0) {
    if (g_nDebug) {
      LOG("Macro data: (total size=%d)", fill->nMacroBytes);
      LogHex(fill->macro, size_t(fill->nMacroBytes), 16, nullptr);
    }
    T8Sleep(30);
    if (!link.Write(T8CMD_MACRO, 0, fill->macro, fill->nMacroBytes) && !GoOn("SetMacro failed")) return 0;
  }
  return 1;
}

// Reads the keyboard's settings block, lets the encoder change it and writes it back, so the read
// has to come first. When the link's interface is not open the block stays zeroed and the write is
// still tried.
int CDevT8KB::ApplyLed(CT8Link& link, PROFILE* p, plat::HWND hWnd, unsigned nMsg, int nFlag) {
  uint8_t block[t8enc::kCfgLen] = {};
  T8Sleep(30);
  if (link.IsOpen()) {
    bool valid = false;
    // Up to five reads, 100 ms apart. A block counts as whole only if both trailer bytes match; a
    // failed read that GoOn lets pass uses up one of the five.
    for (int attempt = 0; attempt < 5 && !valid; ++attempt) {
      if (attempt) T8Sleep(100);
      if (!link.Read(T8CMD_GETLED, block, t8enc::kCfgLen)) {
        if (!GoOn("GetLED failed")) return 0;
        continue;
      }
      LogHex(block, sizeof block, 0, "Cfg(Load):");
      valid = block[126] == t8enc::kCfgTrailer0 && block[127] == t8enc::kCfgTrailer1;
      if (!valid) LOG("!!!Get wrong led profile data, retry now.");
    }
    if (!valid) {
      // Writing back a block that was never read whole would overwrite the keyboard's own settings.
      LOG("!!!Failed, Get wrong led profile data.");
      // GoOn is not asked here: even in go-on mode the settings write is skipped, though the
      // caller may still turn the result into 1.
      return 0;
    }
  }
  if (m_nFW == 2)
    t8enc::FillCfg_LowDaly(p, block, nFlag);
  else
    t8enc::FillCfg(p, block, nFlag);
  if (g_nDebug) LogHex(block, sizeof block, 0, "Cfg(Save):");
  T8Sleep(30);
  if (!link.Write(T8CMD_SETLED, 0, block, t8enc::kCfgLen)) {
    if (!GoOn("SetLED failed")) return 0;
  }
  if (hWnd) plat::PostMessage(hWnd, nMsg, 40, 0);

  // The colour table is left out for the effect nGaoshouIndex, whose colours are sent as planes by
  // ApplyGroups.
  if ((nFlag & APPLY_RGBTAB) && p->nLedIndex != gVar.nGaoshouIndex) {
    uint8_t tab[t8enc::kRgbTabEntries * t8enc::kRgbEntry];
    const int n = t8enc::BuildRgbTab(p, m_nFW, tab);
    LogHex(tab, size_t(n), 0, "rgbTab:");
    T8Sleep(100);
    if (!link.Write(T8CMD_RGBTAB, 0, tab, n) && !GoOn("SetLedRgbTab error")) return 0;
  }
  return 1;
}

// Writes the colours of each group marked in dwGroupMask. As with the layers, a bit is cleared
// only once its group was written, so a failed group is tried again next time.
int CDevT8KB::ApplyGroups(CT8Link& link, PROFILE* p) {
  LOG("bDirtyFlag = 0x%x", p->dwGroupMask);
  const int groups = std::min<int>(gVar.nGaoshouGroupNum, kGroupCount);
  const int ledNum = std::clamp(m_nLedNum, 0, t8enc::kLedNum);
  uint8_t planes[t8enc::kPlaneBytes];
  for (int g = 0; g < groups; ++g) {
    if (!(p->dwGroupMask >> g & 1)) continue;
    // The three colour planes lie one after another, ledNum bytes each: with 100 LEDs they start
    // at 0, 100 and 200, and 300 bytes are written.
    t8enc::BuildGroupPlanes(p, g, planes, ledNum);
    if (g_nDebug) {
      LOG("ColorGroup[%d]: ", g);
      for (int pl = 0; pl < 3; ++pl) LogHex(planes + pl * ledNum, size_t(std::min(64, ledNum)), 0, nullptr);
    }
    T8Sleep(150);
    if (!link.Write(T8CMD_GROUPCOLOR, g, planes, 3 * ledNum)) {
      if (!GoOn("SetGame failed")) return 0;
      continue;
    }
    p->dwGroupMask &= ~(1u << g);
  }
  p->dwGroupMask &= (1u << groups) - 1;  // what is left: groups whose write failed
  return 1;
}

int CDevT8KB::ApplySetting(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int nData) {
  return ApplyWithListMacros(pProfile, hWnd, nMsg, nFlag, nData);
}

// Holds one route for the whole sequence and sends keys, lighting and group colours in that order,
// each depending on the result so far. A null profile or one with dwID 0 is refused before
// anything is touched.
int CDevT8KB::ApplySettingWith(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int nData,
                               CMacroSet& macros) {
  if (!pProfile || pProfile->dwID == 0) return 0;
  // One link for the whole apply; the receiver stays held meanwhile.
  CDevRef via = DelegateRef();
  const Route route = Link();
  // An asleep receiver is reported to the user by the box and to the caller as 1; it is tested
  // before the busy flag is set, so nothing needs undoing.
  if (via && via->m_bSleep) {
    ShowAsleepBox(m_pOwner, tc_msg23);
    return 1;
  }
  // A window that no longer exists is treated as none, which turns off every later progress
  // message.
  if (hWnd && !plat::IsWindow(hWnd)) hWnd = 0;
  LOG("CDevT8KB::ApplySetting: hWnd=%x, nFlag=%x, m_nFW=%d, nData=%x, m_pDelegate=%x, m_bBT=%d", unsigned(hWnd),
      unsigned(nFlag), m_nFW, unsigned(nData), unsigned(reinterpret_cast<uintptr_t>(via.get())), m_bBT);
  if (hWnd) plat::PostMessage(hWnd, nMsg, 20, 0);
  m_bBusy = 1;
  T8Sleep(100);

  int result = 0;
  {
    // The lock covers all transfers of the sequence and is released before the closing pauses.
    CTransferLock lk(this);
    // With bCmdReset a reset is a single command with one zero byte. Otherwise it runs the normal
    // steps, and APPLY_RESET forces the group colours whatever the effect.
    if ((nFlag & APPLY_RESET) && gVar.bCmdReset) {
      LOG("Reset using cmd");
      const uint8_t zero = 0;
      result = route->Write(T8CMD_RESET, 0, &zero, 1);
    } else {
      result = 1;
      if ((nFlag & APPLY_KEYS) && !ApplyKeys(*route.link, pProfile, macros, nFlag)) result = gVar.bGoWithNoDev ? 1 : 0;
      if (result && (nFlag & APPLY_LED) && !ApplyLed(*route.link, pProfile, hWnd, nMsg, nFlag))
        result = gVar.bGoWithNoDev ? 1 : 0;
      // Group colours alone matter only while nGaoshouIndex is the selected effect: APPLY_KEYCOLOR
      // with another effect sends nothing here.
      if (result && (((nFlag & APPLY_KEYCOLOR) && pProfile->nLedIndex == gVar.nGaoshouIndex) ||
                     (nFlag & APPLY_RESET)))
        if (!ApplyGroups(*route.link, pProfile)) result = 0;
    }
  }

  m_bBusy = 0;
  if (hWnd) {
    plat::PostMessage(hWnd, nMsg, 100, 0);
    T8Sleep(500);
  } else {
    T8Sleep(30);
  }
  return result;
}

int CDev3632::ApplySetting(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData) {
  return ApplyWithListMacros(pProfile, hProgressWnd, nProgressMsg, nFlag, nData);
}

// Runs the sequence of CDevT8KB through a temporary keyboard object that uses this one as its
// receiver. The busy flag is set here as well, because the temporary object sets only its own.
int CDev3632::ApplySettingWith(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag,
                               int nData, CMacroSet& macros) {
  if (!pProfile || pProfile->dwID == 0) return 0;
  if (hProgressWnd && !plat::IsWindow(hProgressWnd)) hProgressWnd = 0;
  LOG("CDev3632::ApplySetting: hWnd=%x, nFlag=%x, nData=%x", unsigned(hProgressWnd), unsigned(nFlag), unsigned(nData));
  if (m_bSleep) {
    ShowAsleepBox(m_pOwner, CopyLangText(tc_msg23));
    return 1;
  }
  m_bBusy = 1;
  Pause(CurrentDev3632Timing().nApplyStartMs);
  int rc;
  {
    // The apply of the 520-byte family over this transport's link, in a keyboard object that does
    // not own this one.
    CDevT8KB enc;
    enc.m_bOwnDelegate = 0;
    enc.SwapReceiver(this);
    // The owner is passed on because the inner apply needs it for its own asleep box.
    enc.m_pOwner = m_pOwner.load();
    enc.m_nVID = m_nVID;
    enc.m_nPID = m_nPID;
    rc = enc.ApplySettingWith(pProfile, hProgressWnd, nProgressMsg, nFlag, nData, macros);
    // The caller holds this object: the keyboard object lets go of it without waiting for its users.
    enc.m_pDelegate = nullptr;
  }
  Pause(CurrentDev3632Timing().nApplyEndMs);
  m_bBusy = 0;
  return rc;
}
