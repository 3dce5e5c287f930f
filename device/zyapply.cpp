// The apply sequence of the 65-byte family: the key-group colours, the lighting effect, the macro slots
// and the key matrices of a profile, encoded by device/zyencode and written by the transport of
// device/devzykb. The boxes of keys left out are shown here.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/applyflags.h"
#include "device/applysnapshot.h"
#include "device/devzykb.h"
#include "foundation/config.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/msg.h"
#include "platform/msgbox.h"

namespace {

// Scales a pause by the configured percentage: 50 ms at 50 percent waits 25 ms. The product is
// formed in 64 bits to avoid overflow, and a result of 0 skips the wait.
void Sleep(int ms) {
  const int d = int(int64_t(ms) * CurrentZYKBTiming().nSleepPercent / 100);
  if (d > 0) plat::DelayMs(d);
}

void ShowBox(const char16_t* text, const char16_t* caption, unsigned flags) {
  ShowDeviceBox([t = std::u16string(text), c = std::u16string(caption), flags] {
    plat::SystemMessageBox(t, c, plat::MB_OK | flags);
  });
}

}  // namespace

// Encodes one layer and shows one box for each key that has no code. pDev is only tested for null:
// without a device every assigned key counts as having no code.
void KEYINFO_2_Matrix(const KEYINFO* pLayer, CDevZYKB* pDev, const CMacroSet& macros, uint32_t* pMatrix) {
  if (!pLayer || !pMatrix) return;
  const int bad = zyenc::FillMatrix(pLayer, pDev != nullptr, macros, pMatrix);
  for (int i = 0; i < bad; ++i) ShowBox(u"Invaild key code", u"Error", plat::MB_ICONERROR);
}
int CDevZYKB::ApplySetting(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int nData) {
  return ApplyWithListMacros(pProfile, hWnd, nMsg, nFlag, nData);
}

// Sends group colours, lighting, macro slots and matrices in that order, as nFlag selects. A
// failed write leaves through fail() unless bGoWithNoDev is set; then the remaining steps run and
// the result is 1.
int CDevZYKB::ApplySettingWith(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int, CMacroSet& macros) {
  if (!pProfile || pProfile->dwID == 0) return 0;
  if (hWnd && !plat::IsWindow(hWnd)) hWnd = 0;
  if (!hWnd) LOG("ApplySetting: hWnd=0");
  auto post = [&](int progress) {
    if (hWnd) plat::PostMessage(hWnd, nMsg, plat::WPARAM(progress), 0);
  };
  const bool goOn = gVar.bGoWithNoDev != 0;
  // A fresh numbering of the slots for this apply: a slot left in a macro from elsewhere was not filled here.
  macros.ResetSlots();
  m_bBusy = 1;
  Sleep(20);
  // Every early exit after this point must go through here, or the object would stay busy and the
  // macros would keep slot numbers of an unfinished apply.
  auto fail = [&] {
    macros.ResetSlots();
    m_bBusy = 0;
    return 0;
  };

  if (nFlag & (APPLY_KEYCOLOR | APPLY_RESET)) {
    // The colours are sent only if the selected effect shows them or a reset asks for them.
    if (pProfile->nLedIndex == gVar.nGaoshouIndex || (nFlag & APPLY_RESET)) {
      const std::vector<uint8_t> s = zyenc::GroupStream(pProfile);
      LOG("Key Color:");
      LogHex(s.data(), std::min<size_t>(126, s.size()), 0, nullptr);
      if (!WriteDevice(s.data(), int(s.size()))) {
        LOG("Set key color[%d], err=0x%x", int(pProfile->nCurGroup), unsigned(plat::HidLastError()));
        if (!goOn) return fail();
      }
      Sleep(50);
    }
  }
  post(30);

  if (nFlag & APPLY_LED) {
    const std::vector<uint8_t> s = zyenc::LightStream(pProfile);
    if (g_nDebug) {
      LogHex(s.data(), s.size(), 0, "LED(Save): ");
      LOG("sleep=0x%x", unsigned(s[10]));
    }
    if (!WriteDevice(s.data(), int(s.size()))) {
      LOG("Set led data, err=0x%x", unsigned(plat::HidLastError()));
      if (!goOn) return fail();
    }
    Sleep(50);
  }
  post(50);

  if (nFlag & APPLY_KEYS) {
    uint32_t matrix[kLayerCount][kKeyCount];
    // The matrices must be encoded before FillSlots runs: it patches the slot number into macro
    // codes that are already in place.
    for (int l = 0; l < kLayerCount; ++l) KEYINFO_2_Matrix(pProfile->KeyInfo[l], this, macros, matrix[l]);
    std::vector<uint8_t> slotArea(kZYSlotArea, 0);
    const int slotSize = gVar.nMacroBufferSize;
    const int slotCount = zyenc::SlotCount();
    const zyenc::SlotFill slots = zyenc::FillSlots(pProfile, macros, matrix, slotArea.data());
    for (int i = 0; i < slots.nBadPos; ++i) ShowBox(u"Matrix inx warning", u"Warning", plat::MB_ICONWARNING);
    // False when no macro got a slot; the macro area is then not sent and the keyboard's own stays
    // as it is.
    const bool placed = slots.bPlaced;
    if (placed) {
      LOG("Macro: (nMacroBufferSize=%d, nMacroBufferNum=%d)", gVar.nMacroBufferSize, gVar.nMacroBufferNum);
      if (g_nDebug) {
        for (int i = 0; i < slotCount; ++i) {
          char caption[24];
          std::snprintf(caption, sizeof caption, "Macro[%d]: ", i);
          LogHex(slotArea.data() + size_t(i) * size_t(slotSize), size_t(slotSize), 0, caption);
        }
      }
      // The macros go ahead of the matrices, so the slots that the new key codes refer to are
      // filled first.
      if (!SendMacro(slotArea.data())) {
        LOG("SendMacro Failed");
        if (!goOn) return fail();
      }
      Sleep(50);
    }
    post(70);
    LOG("Matrix:");
    LogHex(matrix[0], sizeof(uint32_t) * kZYMatrixCodes, 0, nullptr);
    // Layer 0 goes out as the base matrix. Layer 1 follows as the FN matrix only when
    // bShow10FNLayer is set; further layers are encoded but not sent.
    std::vector<uint8_t> s = zyenc::MatrixStream(matrix[0], false);
    if (!WriteDevice(s.data(), int(s.size()))) {
      LOG("SendKey Failed");
      if (!goOn) return fail();
    }
    Sleep(40);
    if (gVar.bShow10FNLayer) {
      LOG("Matrix (FN):");
      LogHex(matrix[1], sizeof(uint32_t) * kZYMatrixCodes, 0, nullptr);
      s = zyenc::MatrixStream(matrix[1], true);
      if (!WriteDevice(s.data(), int(s.size()))) {
        LOG("Send Fn Failed");
        if (!goOn) return fail();
      }
    }
    Sleep(20);
  }

  post(90);
  // Slot numbers hold for one apply only. Left in place, they would make a later FillSlots take
  // the macro as already placed and not copy its events.
  macros.ResetSlots();
  m_bBusy = 0;
  // The closing message and the half-second pause are only for a progress window.
  if (hWnd) {
    post(100);
    Sleep(500);
  }
  return 1;
}
