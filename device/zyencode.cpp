/*
 * Turns a profile into the byte streams of the 65-byte family and does no device access itself.
 * KeyCode makes a four-byte code for one key, FillMatrix places the codes of a layer by matrix
 * position, and FillSlots then encodes the macros and patches their slot numbers into those codes,
 * so it has to run after FillMatrix. MatrixStream, LightStream, GroupStream and MacroStream put
 * the header bytes in front of the data. Slot numbers are kept in the macros themselves
 * (nDevSlot), so the caller resets them before each apply. Positions, LED numbers and colour order
 * come from the keyboard description in gVar.
 */
#include "device/zyencode.h"

#include <algorithm>
#include <cstring>

#include "device/applysnapshot.h"
#include "device/codetable.h"
#include "device/encode.h"
#include "foundation/config.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"

namespace zyenc {

namespace {

// b0 is the lowest byte and the first one sent: Bytes(2, 0, 1, 3) is 0x03010002 and leaves as 02
// 00 01 03.
constexpr uint32_t Bytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24;
}

// Codes in these tables are stored lowest byte first as well: 0xF003 is sent as 03 F0 00 00.
constexpr CodePair kSpecial[] = {{17, 0xF003}, {18, 0xF203}, {19, 0xF103}, {20, 0xF403}, {21, 0xF303}};
// Looked up by the key byte of a type 2 function, while kMedia is looked up by the function value.
// Both can lead to one code: key 136 here and value 33 there give 0x83010001.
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
// These have the layout KeyCode builds for ordinary keys, modifiers in byte 1 and HID usage in
// byte 2: 0x002B0400 is modifier 4 with usage 0x2B.
constexpr CodePair kShortcuts[] = {{64, 0x001B0100}, {65, 0x00060100}, {66, 0x00190100}, {72, 0x00160100},
                                   {80, 0x002B0400}, {81, 0x003D0400}, {82, 0x000F0800}, {85, 0x00070800}};

// A macro key keeps its macro's id spread over four fields, lowest byte in byModifier: 0x78, 0x56,
// 0x34, 0x12 make 0x12345678. KeyCode and FillSlots both use this, so they look for the same
// macro.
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

// A brightness outside the 20 table entries gives 0 instead of reading past the table.
uint8_t LightHW(int bright) { return bright >= 0 && bright < 20 ? gVar.byLightHW[bright] : 0; }

// Position of red, green or blue within a triple; a description value past the triple counts as 0..2
// in order so that no colour byte lands outside its key.
int RgbPos(int c) { return gVar.byRGBIndex[c] < 3 ? gVar.byRGBIndex[c] : c; }

}  // namespace

// Returns the code of one key, or kZYNoCode when its function or macro is unknown. A code of 0 is
// a valid result, as for type 8, and is not counted as an error.
uint32_t KeyCode(const KEYINFO& ki, const CMacroSet& macros) {
  const uint32_t type = KeyFuncType(ki.dwFunc), value = KeyFuncValue(ki.dwFunc);
  switch (type) {
    case 1:
      return LookUp(kSpecial, value, kZYNoCode);
    case 2: {
      // The order of these tests matters: key 250, keys 1 to 5 and the fixed keys must be caught
      // before the general translation. There, modifier 1 with virtual key 67 (HID usage 6) gives
      // 01 06 in bytes 1 and 2.
      if (ki.byModifier == 0 && ki.byKey == 250) return 0x00B00000;
      if (ki.byKey >= 1 && ki.byKey <= 5) return ki.dwExtra;
      const uint32_t fixed = LookUp(kFixedKeys, ki.byKey, kZYNoCode);
      if (fixed != kZYNoCode) return fixed;
      return Bytes(0, ki.byModifier, VkToHidUsage(ki.byKey), VkToHidUsage(ki.byKey2));
    }
    case 3:
    case 4:
      return LookUp(kMedia, value, kZYNoCode);
    case 5: {
      const uint32_t id = MacroId(ki);
      int mode;
      uint8_t repeat;
      if (!t8enc::MacroPlayOf(ki, id, macros, &mode, &repeat)) return kZYNoCode;
      // Byte 1 stays 0 until FillSlots writes the slot index there. Mode 1 with repeat 3 gives
      // 0x03020002.
      return Bytes(2, 0, PlayCode(mode), repeat);
    }
    case 6:
    case 7:
      return LookUp(kShortcuts, value, kZYNoCode);
    case 8:
      return 0;
    case 9:
      // A nonzero value reverses the byte order: 0x11223344 becomes 0x44332211.
      return value ? __builtin_bswap32(ki.dwExtra) : ki.dwExtra;
    default:
      return kZYNoCode;
  }
}

// Writes a macro as three-byte events into one slot and returns the slot size, not the bytes used.
// The slot is zeroed first, so unused space stays 0; with a null pOut nothing is written. The list
// ends at the first event with wVk 0.
int SlotForm(const MACRO& m, uint8_t* pOut) {
  const int size = gVar.nMacroBufferSize;
  if (size <= 0) return 0;
  if (pOut) std::memset(pOut, 0, size_t(size));
  int used = 0;
  for (int i = 0; i < kMacroEventCount; ++i) {
    const MACROEVENT e = m.Events[i];
    if (e.wVk == 0) break;
    // Only whole events: a partial one would spill into the next slot.
    if (used + 3 > size) break;
    // Modifiers are sent as their bit and marked by 0xF0 in the second byte. Codes 0xF0 to 0xF2
    // pass unchanged, and other keys become HID usages.
    const uint8_t mod = ModifierBit(e.wVk);
    uint8_t code;
    if (mod) {
      code = mod;
    } else if (e.wVk == 0xF0 || e.wVk == 0xF1 || e.wVk == 0xF2) {
      code = uint8_t(e.wVk);
    } else {
      code = e.wVk < 256 ? VkToHidUsage(uint8_t(e.wVk)) : 0;
    }
    // An event without a code is left out together with its delay, and the next one takes its
    // place.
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

// Position p starts at byte 2 + 4 * p, so position 10 starts at byte 42. The first header byte
// tells the FN layer from the base layer.
std::vector<uint8_t> MatrixStream(const uint32_t* pMatrix, bool bFnLayer) {
  std::vector<uint8_t> s(kZYMatrixStream, 0);
  s[0] = bFnLayer ? 0x10 : 0x01;
  s[1] = 0xF8;
  for (int p = 0; p < kZYMatrixCodes; ++p)
    for (int b = 0; b < 4; ++b) s[size_t(2 + 4 * p + b)] = uint8_t(pMatrix[p] >> (8 * b));
  return s;
}

// An effect outside the profile's table takes zeroed settings instead of reading past the array.
// Without bRGBKb the colour and option bytes stay 0.
std::vector<uint8_t> LightStream(const PROFILE* p) {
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
    // byRGBIndex gives the place of each colour: with 1, 0, 2 red goes to byte 7, green to byte 6
    // and blue to byte 8.
    s[size_t(6 + RgbPos(0))] = GetRValue(c);
    s[size_t(6 + RgbPos(1))] = GetGValue(c);
    s[size_t(6 + RgbPos(2))] = GetBValue(c);
    s[9] = lm.byOption;
  }
  const int sleep = p->nSleepTime;
  s[10] = uint8_t(sleep == 4 ? 5 : sleep);
  return s;
}

std::vector<uint8_t> GroupStream(const PROFILE* p) {
  const bool rgb = gVar.bRGBKb != 0;
  std::vector<uint8_t> s(size_t(3 + kZYLedNum * (rgb ? 3 : 1)), 0);
  const int group = std::clamp<int>(p->nCurGroup, 0, kGroupCount - 1);
  s[0] = 0x03;
  s[1] = 0x7E;
  // Groups are numbered from 1 except the tenth, which is 0: index 0 is sent as 1, index 8 as 9
  // and index 9 as 0.
  s[2] = uint8_t(group == 9 ? 0 : group + 1);
  for (int k = 0; k < kKeyCount; ++k) {
    const KEYINFO d = gVar.KeyInfo[0][k];
    // Keys absent from the keyboard description have no LED, and a LED number past the limit would
    // write outside the stream.
    if (d.dwFunc == 0 || d.byLed >= kZYLedNum) continue;
    const COLORREF c = p->GroupColor[group][k];
    if (rgb) {
      uint8_t* t = s.data() + 3 + 3 * d.byLed;
      t[RgbPos(0)] = GetRValue(c);
      t[RgbPos(1)] = GetGValue(c);
      t[RgbPos(2)] = GetBValue(c);
    } else {
      // Without RGB an LED is only on or off, so any colour but black becomes 7.
      s[size_t(3 + d.byLed)] = c != 0 ? 7 : 0;
    }
  }
  return s;
}

// pSlots must provide the full kZYSlotArea bytes, whatever number of slots is in use.
std::vector<uint8_t> MacroStream(const uint8_t* pSlots) {
  std::vector<uint8_t> s(kZYMacroStream, 0);
  s[0] = 0x04;
  std::memcpy(s.data() + 2, pSlots, kZYSlotArea);
  return s;
}

// Clears the layer's matrix, places its codes and returns how many assigned keys had none. Such
// keys stay 0 and do not stop the others.
int FillMatrix(const KEYINFO* pLayer, bool bCodes, const CMacroSet& macros, uint32_t* pMatrix) {
  std::fill(pMatrix, pMatrix + kKeyCount, 0u);
  int bad = 0;
  for (int k = 0; k < kKeyCount; ++k) {
    const KEYINFO ki = pLayer[k];
    if (ki.dwFunc == 0) continue;
    const uint32_t code = bCodes ? KeyCode(ki, macros) : kZYNoCode;
    if (code == kZYNoCode) {
      ++bad;
      continue;
    }
    const int pos = gVar.KeyInfo[0][k].byMatrix;
    // Skipped without being counted as bad; FillSlots counts macro keys at such positions
    // separately in nBadPos.
    if (pos > 131) continue;
    // Two keys at one position are only logged, and the later key wins.
    if (pMatrix[pos] != 0) LOG("Error: KEYINFO_2_Matrix Matrix[%d]=%08x", pos, pMatrix[pos]);
    pMatrix[pos] = code;
  }
  return bad;
}

// Gives each macro in use one slot, shared by all keys that play it, and encodes it once. It
// expects matrices from FillMatrix and macros whose slot numbers were reset.
SlotFill FillSlots(const PROFILE* p, CMacroSet& macros, uint32_t (*pMatrix)[kKeyCount], uint8_t* pSlotArea) {
  SlotFill r;
  std::fill(pSlotArea, pSlotArea + kZYSlotArea, uint8_t(0));
  const int slotSize = gVar.nMacroBufferSize;
  const int slotCount = SlotCount();
  for (int l = 0; l < kLayerCount; ++l) {
    for (int k = 0; k < kKeyCount; ++k) {
      const KEYINFO ki = p->KeyInfo[l][k];
      if (KeyFuncType(ki.dwFunc) != 5) continue;
      MACRO* m = macros.Find(MacroId(ki));
      if (!m) {
        LOG("Key[%d][%d] Set To Macro NULL", l, k);
        continue;
      }
      int slot = m->nDevSlot;
      LOG("Key[%d][%d] Set To Macro 0x%08x, Macro_Buffer_ID=%d", l, k, unsigned(m->dwID), slot);
      const int pos = gVar.KeyInfo[0][k].byMatrix;
      if (pos > 131) {
        ++r.nBadPos;
        continue;
      }
      // A slot number in range means that an earlier key already placed this macro, so only the
      // key's code needs patching.
      if (slot < 1 || slot > slotCount) {
        slot = macros.FreeSlot();
        if (slot < 1 || slot > slotCount) {
          // No slot left: the key plays nothing rather than the macro of slot 1.
          LOG("Key[%d][%d] gets no macro slot", l, k);
          pMatrix[l][pos] = 0;
          continue;
        }
        m->nDevSlot = slot;
        LOG("New Assign Buffer_ID= %d", slot);
        SlotForm(*m, pSlotArea + size_t(slot - 1) * size_t(slotSize));
        r.bPlaced = true;
      }
      // Only byte 1 changes, and it counts from 0: slot 3 turns 0x03020002 into 0x03020202.
      pMatrix[l][pos] = (pMatrix[l][pos] & 0xFFFF00FFu) | uint32_t(slot - 1) << 8;
    }
  }
  return r;
}

// The configured number of slots, limited to what fits into the slot area. A size of 0 or less
// gives no slots and avoids the division by zero.
int SlotCount() {
  const int size = gVar.nMacroBufferSize;
  if (size <= 0) return 0;
  return std::min(gVar.nMacroBufferNum, kZYSlotArea / size);
}

}  // namespace zyenc
