#include "device/devzykb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/devinfo.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"

ZYKBTiming g_ZYKBTiming;

namespace {

void Sleep(int ms) {
  const int d = int(int64_t(ms) * g_ZYKBTiming.nSleepPercent / 100);
  if (d > 0) plat::DelayMs(d);
}

constexpr uint32_t Bytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24;
}

struct CodePair {
  uint32_t value, code;
};

uint32_t LookUp(const CodePair* table, size_t n, uint32_t value) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].value == value) return table[i].code;
  return kZYNoCode;
}
template <size_t N>
uint32_t LookUp(const CodePair (&table)[N], uint32_t value) {
  return LookUp(table, N, value);
}

constexpr CodePair kSpecial[] = {{17, 0xF003}, {18, 0xF203}, {19, 0xF103}, {20, 0xF403}, {21, 0xF303}};
constexpr CodePair kFixedKeys[] = {
    {136, 0x83010001}, {137, 0xCD000001}, {138, 0xB7000001}, {139, 0xB6000001}, {140, 0xB5000001},
    {141, 0xE9000001}, {142, 0xEA000001}, {143, 0xE2000001}, {153, 0x92010001}, {154, 0x94010001},
    {184, 0x001B0100}, {185, 0x00060100}, {198, 0x00190100}, {199, 0x00160100}, {217, 0x00040100},
    {224, 0x002C0000}};
constexpr CodePair kMedia[] = {
    {33, 0x83010001}, {34, 0xCD000001}, {35, 0xB7000001}, {36, 0xB6000001}, {37, 0xB5000001},
    {38, 0xE9000001}, {39, 0xEA000001}, {40, 0xE2000001}, {41, 0x6F000001}, {42, 0x70000001},
    {48, 0x8A010001}, {49, 0x92010001}, {50, 0x94010001}, {51, 0x21020001}, {52, 0x23020001},
    {53, 0x24020001}, {54, 0x25020001}, {55, 0x26020001}, {56, 0x27020001}, {57, 0x2A020001}};
constexpr CodePair kShortcuts[] = {{64, 0x001B0100}, {65, 0x00060100}, {66, 0x00190100}, {72, 0x00160100},
                                   {80, 0x002B0400}, {81, 0x003D0400}, {82, 0x000F0800}, {85, 0x00070800}};

uint32_t MacroId(const KEYINFO& ki) { return Bytes(ki.byModifier, ki.byKey, ki.byKey2, ki.byModKey); }

uint8_t PlayCode(int mode) {
  switch (mode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
  }
}

// Modifier bit of a modifier key's virtual-key code, 0 for other keys.
uint8_t ModifierBit(uint16_t vk) {
  switch (vk) {
    case 16: case 160: case 161: return 2;
    case 17: case 162: case 163: return 1;
    case 18: case 164: case 165: return 4;
    case 91: case 92: return 8;
    default: return 0;
  }
}

uint8_t LightHW(int bright) { return bright >= 0 && bright < 20 ? gVar.byLightHW[bright] : 0; }

// Position of red, green or blue within a triple; a description value past the triple counts as 0..2
// in order so that no colour byte lands outside its key.
int RgbPos(int c) { return gVar.byRGBIndex[c] < 3 ? gVar.byRGBIndex[c] : c; }

void ShowBox(const char16_t* text, const char16_t* caption, unsigned flags) {
  ShowDeviceBox([t = std::u16string(text), c = std::u16string(caption), flags] {
    plat::SystemMessageBox(t, c, plat::MB_OK | flags);
  });
}

// Usable slots: those that lie whole inside the slot area.
int SlotCount() {
  const int size = gVar.nMacroBufferSize;
  if (size <= 0) return 0;
  return std::min(gVar.nMacroBufferNum, kZYSlotArea / size);
}

void ResetDevSlots() {
  for (LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext)
    if (auto* m = static_cast<MACRO*>(n->pData)) m->nDevSlot = 0;
}

}  // namespace

void KEYINFO_2_Matrix(const KEYINFO* pLayer, CDevZYKB* pDev, uint32_t* pMatrix) {
  if (!pLayer || !pMatrix) return;
  std::fill(pMatrix, pMatrix + kKeyCount, 0u);
  for (int k = 0; k < kKeyCount; ++k) {
    const KEYINFO ki = pLayer[k];
    if (ki.dwFunc == 0) continue;
    const uint32_t code = pDev ? pDev->keyinfo_to_hardware_code(nullptr, &ki) : kZYNoCode;
    if (code == kZYNoCode) {
      ShowBox(u"Invaild key code", u"Error", plat::MB_ICONERROR);
      continue;
    }
    const int pos = gVar.KeyInfo[0][k].byMatrix;
    if (pos > 131) continue;
    if (pMatrix[pos] != 0) LOG("Error: KEYINFO_2_Matrix Matrix[%d]=%08x", pos, pMatrix[pos]);
    pMatrix[pos] = code;
  }
}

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
  if (HasPath()) {
    int err = 0;
    return plat::GetHidBackend().Open(PathUtf8(), -1, true, &err) ? 1 : 0;
  }
  HidHandlePtr h = m_hDev;
  return h && h->IsAlive() ? 1 : 0;
}

int CDevZYKB::IsMatch(int nVid, int nPid) { return m_nVID == nVid && m_nPID == nPid ? 1 : 0; }

uint32_t CDevZYKB::keyinfo_to_hardware_code(const PROFILE*, const KEYINFO* pKey) {
  if (!pKey) return kZYNoCode;
  const KEYINFO ki = *pKey;
  const uint32_t type = KeyFuncType(ki.dwFunc), value = KeyFuncValue(ki.dwFunc);
  switch (type) {
    case 1:
      return LookUp(kSpecial, value);
    case 2: {
      if (ki.byModifier == 0 && ki.byKey == 250) return 0x00B00000;
      if (ki.byKey >= 1 && ki.byKey <= 5) return ki.dwExtra;
      const uint32_t fixed = LookUp(kFixedKeys, ki.byKey);
      if (fixed != kZYNoCode) return fixed;
      return Bytes(0, ki.byModifier, VkToHidUsage(ki.byKey), VkToHidUsage(ki.byKey2));
    }
    case 3:
    case 4:
      return LookUp(kMedia, value);
    case 5: {
      const uint32_t id = MacroId(ki);
      int mode;
      uint8_t repeat;
      if (!t8enc::MacroPlayOf(ki, id, &mode, &repeat)) return kZYNoCode;
      return Bytes(2, 0, PlayCode(mode), repeat);
    }
    case 6:
    case 7:
      return LookUp(kShortcuts, value);
    case 8:
      return 0;
    case 9:
      return value ? __builtin_bswap32(ki.dwExtra) : ki.dwExtra;
    default:
      return kZYNoCode;
  }
}

int CDevZYKB::StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut) {
  const int size = gVar.nMacroBufferSize;
  if (!pMacro || size <= 0) return 0;
  if (pOut) std::memset(pOut, 0, size_t(size));
  int used = 0;
  for (int i = 0; i < kMacroEventCount; ++i) {
    const MACROEVENT e = pMacro->Events[i];
    if (e.wVk == 0) break;
    // Only whole events: a partial one would spill into the next slot.
    if (used + 3 > size) break;
    const uint8_t mod = ModifierBit(e.wVk);
    uint8_t code;
    if (mod) {
      code = mod;
    } else if (e.wVk == 0xF0 || e.wVk == 0xF1 || e.wVk == 0xF2) {
      code = uint8_t(e.wVk);
    } else {
      code = e.wVk < 256 ? VkToHidUsage(uint8_t(e.wVk)) : 0;
    }
    if (code == 0) {
      LOG("StMacro_To_HdMacro: get wrong hid");
      continue;
    }
    // 11 bits of 10-ms units; a longer delay is held at the longest one instead of wrapping to a short one.
    const uint32_t units = std::min<uint32_t>(e.dwDelay / 10, kZYMaxDelayUnits);
    if (pOut) {
      pOut[used] = uint8_t((e.wDown == 0 ? 0x80 : 0) | (units & 0x7F));
      pOut[used + 1] = uint8_t(((units >> 7) & 15) + (mod ? 0xF0 : 0));
      pOut[used + 2] = code;
    }
    used += 3;
  }
  return size;
}

int CDevZYKB::WriteDevice(const uint8_t* pData, int nLen) {
  if (nLen <= 0) return 1;
  if (!pData) return 0;
  CTransferLock lk(this);
  HidHandlePtr h = m_hDev;
  const int packages = (nLen + kZYPackageData - 1) / kZYPackageData;
  uint8_t rep[kZYReportLen];
  for (int i = 0; i < packages; ++i) {
    std::memset(rep, 0, sizeof rep);
    rep[0] = kZYReportId;
    rep[1] = uint8_t(packages);
    rep[2] = uint8_t(i + 1);
    const int at = i * kZYPackageData;
    std::memcpy(rep + 3, pData + at, size_t(std::min(kZYPackageData, nLen - at)));
    const int rc = h ? h->SetFeature(rep, sizeof rep) : plat::kHidError;
    if (rc != kZYReportLen) {
      LOG("CDevZYKB::WriteDevice, err=0x%x, PakageIndex=%d", unsigned(h ? plat::HidLastError() : 6), i + 1);
      return 0;
    }
    if (g_ZYKBTiming.nPackageMs > 0) DelayMs(g_ZYKBTiming.nPackageMs);
  }
  return 1;
}

std::vector<uint8_t> CDevZYKB::MatrixStream(const uint32_t* pMatrix, bool bFnLayer) {
  std::vector<uint8_t> s(kZYMatrixStream, 0);
  s[0] = bFnLayer ? 0x10 : 0x01;
  s[1] = 0xF8;
  for (int p = 0; p < kZYMatrixCodes; ++p)
    for (int b = 0; b < 4; ++b) s[size_t(2 + 4 * p + b)] = uint8_t(pMatrix[p] >> (8 * b));
  return s;
}

std::vector<uint8_t> CDevZYKB::LightStream(const PROFILE* p) {
  std::vector<uint8_t> s(kZYLightStream, 0);
  const int effect = p->nLedIndex;
  LEDMODE lm{};
  if (effect >= 0 && effect < kLedModeCount) lm = p->LedMode[effect];
  s[0] = 0x02;
  s[1] = 0x29;
  s[2] = uint8_t(effect + 1);
  s[3] = 0x01;
  s[4] = lm.bySpeed;
  s[5] = LightHW(lm.byBright);
  if (gVar.bRGBKb) {
    const COLORREF c = lm.clr[0];
    s[size_t(6 + RgbPos(0))] = GetRValue(c);
    s[size_t(6 + RgbPos(1))] = GetGValue(c);
    s[size_t(6 + RgbPos(2))] = GetBValue(c);
    s[9] = lm.byOption;
  }
  const int sleep = p->nSleepTime;
  s[10] = uint8_t(sleep == 4 ? 5 : sleep);
  return s;
}

std::vector<uint8_t> CDevZYKB::GroupStream(const PROFILE* p) {
  const bool rgb = gVar.bRGBKb != 0;
  std::vector<uint8_t> s(size_t(3 + kZYLedNum * (rgb ? 3 : 1)), 0);
  const int group = std::clamp<int>(p->nCurGroup, 0, kGroupCount - 1);
  s[0] = 0x03;
  s[1] = 0x7E;
  s[2] = uint8_t(group == 9 ? 0 : group + 1);
  for (int k = 0; k < kKeyCount; ++k) {
    const KEYINFO d = gVar.KeyInfo[0][k];
    if (d.dwFunc == 0 || d.byLed >= kZYLedNum) continue;
    const COLORREF c = p->GroupColor[group][k];
    if (rgb) {
      uint8_t* t = s.data() + 3 + 3 * d.byLed;
      t[RgbPos(0)] = GetRValue(c);
      t[RgbPos(1)] = GetGValue(c);
      t[RgbPos(2)] = GetBValue(c);
    } else {
      s[size_t(3 + d.byLed)] = c != 0 ? 7 : 0;
    }
  }
  return s;
}

int CDevZYKB::SendMacro(const uint8_t* pSlots) {
  if (!pSlots) return 0;
  std::vector<uint8_t> s(kZYMacroStream, 0);
  s[0] = 0x04;
  std::memcpy(s.data() + 2, pSlots, kZYSlotArea);
  return WriteDevice(s.data(), int(s.size()));
}

int CDevZYKB::SendMusicData(const uint8_t* pFrame, int nLen, int bRGB, int) {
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

int CDevZYKB::ApplySetting(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int) {
  if (!pProfile || pProfile->dwID == 0) return 0;
  if (hWnd && !plat::IsWindow(hWnd)) hWnd = 0;
  if (!hWnd) LOG("ApplySetting: hWnd=0");
  auto post = [&](int progress) {
    if (hWnd) plat::PostMessage(hWnd, nMsg, plat::WPARAM(progress), 0);
  };
  const bool goOn = gVar.bGoWithNoDev != 0;
  // A fresh numbering of the slots for this apply: a slot left in a macro from elsewhere was not filled here.
  ResetDevSlots();
  m_bBusy = 1;
  Sleep(20);
  auto fail = [&] {
    ResetDevSlots();
    m_bBusy = 0;
    return 0;
  };

  if (nFlag & (APPLY_KEYCOLOR | APPLY_RESET)) {
    if (pProfile->nLedIndex == gVar.nGaoshouIndex || (nFlag & APPLY_RESET)) {
      const std::vector<uint8_t> s = GroupStream(pProfile);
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
    const std::vector<uint8_t> s = LightStream(pProfile);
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
    for (int l = 0; l < kLayerCount; ++l) KEYINFO_2_Matrix(pProfile->KeyInfo[l], this, matrix[l]);
    std::vector<uint8_t> slotArea(kZYSlotArea, 0);
    const int slotSize = gVar.nMacroBufferSize;
    const int slotCount = SlotCount();
    bool placed = false;
    for (int l = 0; l < kLayerCount; ++l) {
      for (int k = 0; k < kKeyCount; ++k) {
        const KEYINFO ki = pProfile->KeyInfo[l][k];
        if (KeyFuncType(ki.dwFunc) != 5) continue;
        MACRO* m = FindMacro(MacroId(ki));
        if (!m) {
          LOG("Key[%d][%d] Set To Macro NULL", l, k);
          continue;
        }
        int slot = m->nDevSlot;
        LOG("Key[%d][%d] Set To Macro 0x%08x, Macro_Buffer_ID=%d", l, k, unsigned(m->dwID), slot);
        const int pos = gVar.KeyInfo[0][k].byMatrix;
        if (pos > 131) {
          ShowBox(u"Matrix inx warning", u"Warning", plat::MB_ICONWARNING);
          continue;
        }
        if (slot < 1 || slot > slotCount) {
          slot = GetFreeMacroSlot();
          if (slot < 1 || slot > slotCount) {
            // No slot left: the key plays nothing rather than the macro of slot 1.
            LOG("Key[%d][%d] gets no macro slot", l, k);
            matrix[l][pos] = 0;
            continue;
          }
          m->nDevSlot = slot;
          LOG("New Assign Buffer_ID= %d", slot);
          StMacro_To_HdMacro(m, slotArea.data() + size_t(slot - 1) * size_t(slotSize));
          placed = true;
        }
        matrix[l][pos] = (matrix[l][pos] & 0xFFFF00FFu) | uint32_t(slot - 1) << 8;
      }
    }
    if (placed) {
      LOG("Macro: (nMacroBufferSize=%d, nMacroBufferNum=%d)", gVar.nMacroBufferSize, gVar.nMacroBufferNum);
      if (g_nDebug) {
        for (int i = 0; i < slotCount; ++i) {
          char caption[24];
          std::snprintf(caption, sizeof caption, "Macro[%d]: ", i);
          LogHex(slotArea.data() + size_t(i) * size_t(slotSize), size_t(slotSize), 0, caption);
        }
      }
      if (!SendMacro(slotArea.data())) {
        LOG("SendMacro Failed");
        if (!goOn) return fail();
      }
      Sleep(50);
    }
    post(70);
    LOG("Matrix:");
    LogHex(matrix[0], sizeof(uint32_t) * kZYMatrixCodes, 0, nullptr);
    std::vector<uint8_t> s = MatrixStream(matrix[0], false);
    if (!WriteDevice(s.data(), int(s.size()))) {
      LOG("SendKey Failed");
      if (!goOn) return fail();
    }
    Sleep(40);
    if (gVar.bShow10FNLayer) {
      LOG("Matrix (FN):");
      LogHex(matrix[1], sizeof(uint32_t) * kZYMatrixCodes, 0, nullptr);
      s = MatrixStream(matrix[1], true);
      if (!WriteDevice(s.data(), int(s.size()))) {
        LOG("Send Fn Failed");
        if (!goOn) return fail();
      }
    }
    Sleep(20);
  }

  post(90);
  ResetDevSlots();
  m_bBusy = 0;
  if (hWnd) {
    post(100);
    Sleep(500);
  }
  return 1;
}
