/*
 * Turns a key profile into the byte blocks sent to the keyboard: key matrix with macro table,
 * configuration block in two layouts, effect colour table and per-group colour planes. Each
 * builder reads the profile and the device settings in gVar and writes into a buffer the caller
 * supplies. FillMatrix works in two passes: the first encodes keys through
 * keyinfo_to_hardware_code, the second lays out the macros and patches their slot numbers into the
 * codes already written. The two configuration fills send their writes through Put, which keeps
 * them out of the trailer, and leave bytes they have no setting for as the caller passed them.
 */
#include "device/encode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/applysnapshot.h"
#include "device/codetable.h"
#include "foundation/config.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/text.h"

namespace t8enc {

// The play mode and repeat count come from the key record when gVar.nShowMacroOption is set,
// otherwise from the macro itself. An unknown id returns false and leaves both outputs unset, so
// the result must be tested before they are read. Only the low byte of the macro's repeat
// survives: 300 becomes 44.
bool MacroPlayOf(const KEYINFO& ki, uint32_t id, const CMacroSet& macros, int* pMode, uint8_t* pRepeat) {
  const MACRO* m = macros.Find(id);
  if (!m) {
    LOG("keyinfo_to_hardware_code can't find macro id 0x%x", id);
    return false;
  }
  if (gVar.nShowMacroOption) {
    *pMode = ki.byMode;
    *pRepeat = ki.byRGB;
  } else {
    const int32_t playMode = m->nPlayMode;  // the record is packed: copy before use
    const uint16_t wRepeat = m->wRepeat;
    *pMode = playMode;
    *pRepeat = uint8_t(wRepeat & 0xFF);
  }
  return true;
}

namespace {

// Each pair is a function value and its code. PutCode sends the low byte first, so 0x00010101 for
// value 17 goes out as 01 01 01 00. The tables below use the same order.
constexpr CodePair kMouseCodes[] = {
    {17, 0x00010101}, {18, 0x00010301}, {19, 0x00010201}, {20, 0x00010501}, {21, 0x00010401},
    {22, 0x32020101}, {23, 0x32030101}, {24, 0x00000801}, {25, 0x00000901},
};

constexpr CodePair kMediaCodes[] = {
    {33, 0x83010002}, {34, 0xCD000002}, {35, 0xB7000002}, {36, 0xB6000002}, {37, 0xB5000002},
    {38, 0xE9000002}, {39, 0xEA000002}, {40, 0xE2000002}, {41, 0x6F000002}, {42, 0x70000002},
    {48, 0x8A010002}, {49, 0x92010002}, {50, 0x94010002}, {51, 0x21020002}, {52, 0x23020002},
    {53, 0x24020002}, {54, 0x25020002}, {55, 0x26020002}, {56, 0x27020002}, {57, 0x2A020002},
};

constexpr CodePair kShortcutCodes[] = {
    {64, 0x001B0100},  {65, 0x00060100},  {66, 0x00190100},  {67, 0x001D0100},  {72, 0x00160100},
    {80, 0x002B0400},  {81, 0x003D0400},  {82, 0x000F0800},  {84, 0x00150800},  {85, 0x00070800},
    {86, 0x002E0100},  {87, 0x002D0100},  {155, 0x08000007}, {156, 0x09000007}, {157, 0x05000007},
    {158, 0x06000007}, {159, 0x07000007},
};

// Type 2 key codes that stand for a fixed device function.
constexpr CodePair kFixedKeyCodes[] = {
    {136, 0x83010002}, {137, 0xCD000002}, {138, 0xB7000002}, {139, 0xB6000002}, {140, 0xB5000002},
    {141, 0xE9000002}, {142, 0xEA000002}, {143, 0xE2000002}, {153, 0x92010002}, {154, 0x94010002},
    {184, 0x001B0100}, {185, 0x00060100}, {198, 0x00190100}, {199, 0x00160100}, {217, 0x00040010},
    {224, 0x002C0000},
};

// b0 ends up lowest and is therefore the first byte in the report: Bytes(3, 1, 5, 0) is
// 0x00050103, sent as 03 01 05 00.
uint32_t Bytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// Mouse button codes of the device (left, right, middle, forward, back).
uint8_t MouseButtonBit(unsigned vk) {
  switch (vk) {
    case 0xF0: return 0x01;
    case 0xF1: return 0x02;
    case 0xF2: return 0x04;
    case 0xF3: return 0x10;
    case 0xF4: return 0x08;
    // Zero doubles as "not a mouse button"; RepeatCode relies on it to choose between its two
    // forms.
    default: return 0;
  }
}

// The device numbering is not in step with the profile's: modes 2 and 3 become 4 and 3. An unknown
// mode gives 0.
uint8_t PlayCode(int mode) {
  switch (mode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    default: return 0;
  }
}

uint32_t MacroCode(const KEYINFO& ki, const CMacroSet& macros) {
  const uint32_t id = Bytes(ki.byModifier, ki.byKey, ki.byKey2, ki.byModKey);
  int mode;
  uint8_t repeat;
  if (!MacroPlayOf(ki, id, macros, &mode, &repeat)) return kNoCode;
  // Only mode 0 carries the repeat count; the other modes send 1. The last byte stays 0 here
  // because the macro's slot is not known until FillMatrix has placed it.
  if (mode != 0) repeat = 1;
  return Bytes(3, PlayCode(mode), repeat, 0);
}

uint32_t KeyCode(const KEYINFO& ki) {
  // These two keys are special only without a modifier. With one they fall through to the tests
  // below.
  if (ki.byModifier == 0) {
    if (ki.byKey == 250) return 0x0000000D;
    if (ki.byKey == 251) return 0x0000010D;
  }
  if (ki.byKey >= 1 && ki.byKey <= 5) return ki.dwExtra;
  // The fixed table is consulted before the ordinary encoding and does not look at byModifier, so
  // a modifier on one of these keys is dropped.
  const uint32_t fixed = LookUp(kFixedKeyCodes, ki.byKey, kNoCode);
  if (fixed != kNoCode) return fixed;
  return Bytes(0, ki.byModifier, VkToHidUsage(ki.byKey2), VkToHidUsage(ki.byKey));
}

// Type 8 value 164: a key or mouse button repeated, parameters in bytes 12 to 14 of the record.
uint32_t RepeatCode(const KEYINFO& ki) {
  // The lowest byte of dwExtra is byte 12. For dwExtra 0x00F00503 the parts are 3, 5 and 0xF0;
  // 0xF0 is button 0x01, so the code goes out as 31 01 05 03.
  const uint8_t b12 = ki.dwExtra & 0xFF, b13 = (ki.dwExtra >> 8) & 0xFF, b14 = (ki.dwExtra >> 16) & 0xFF;
  const uint8_t button = MouseButtonBit(b14);
  if (button) return Bytes(0x31, button, b13, b12);
  return Bytes(0x32, VkToHidUsage(b14), b13, b12);
}

// Reverses the byte order, 0x11223344 to 0x44332211. As PutCode sends the low byte first, a
// swapped value leaves with its high byte first.
uint32_t ByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Index into a table of n entries, the last one for anything beyond.
int Clamp(int v, int n) { return std::clamp(v, 0, n - 1); }

uint8_t LightHW(int bright) { return gVar.byLightHW[Clamp(bright, int(sizeof gVar.byLightHW))]; }

// The configured count is capped at kLedModeCount, which keeps the effect loops within that bound
// whatever the setting says.
int LedModeCount() { return std::min<int>(gVar.nLedModeNum, kLedModeCount); }

// The mask has 32 bits, and shifting by more would be undefined, so effects from 32 on count as
// visible. A mask of 5 hides effects 0 and 2.
bool LedHidden(int i) { return i < 32 && (unsigned(gVar.nLedMask) >> i & 1) != 0; }

int SleepByte(int nSleepTime) {
  switch (nSleepTime) {
    case 1: return 10;
    case 2: return 20;
    case 3: return 40;
    case 4:
    case 5: return 0;
    // Distinct from the valid byte 0 of settings 4 and 5: FillDeviceBytes writes nothing on -1.
    default: return -1;  // leave the byte
  }
}

// A table of zeros means there are no debounce values to offer; FillDeviceBytes then keeps the
// debounce bytes already in the block.
bool AnyDebounce() {
  for (uint8_t b : gVar.byDebounceUI)
    if (b) return true;
  return false;
}

// The bytes the keyboard reads for validity are never written by the fill.
void Put(uint8_t* block, int index, int value) {
  // An index outside the writable range is dropped silently, and the value is cut to its low byte.
  if (index >= 0 && index < kCfgLen - 2) block[index] = uint8_t(value);
}

// Both fills call this first, so a profile setting written later to the same index wins over the
// reset value.
void ResetPairs(uint8_t* block, int nFlags) {
  if (!(nFlags & APPLY_RESET)) return;
  const uint8_t* r = gVar.byResetItem;
  if (!(r[0] || r[1] || r[2] || r[3])) return;
  LOG("ResetItem:");
  for (int j = 0; j < 3; ++j) {
    const uint8_t idx = r[2 * j], val = r[2 * j + 1];
    // A pair of two zeros is an empty slot. Index 0 with a nonzero value is a real write to byte
    // 0.
    if (idx == 0 && val == 0) continue;
    Put(block, idx, val);
    LOG("Cfg[%d]=%02x", idx, val);
  }
}

uint8_t EffectColour(const LEDMODE& lm) { return lm.byOption ? 7 : lm.byColor; }

// Positions of red, green and blue; a broken setting falls back to 0, 1, 2.
void ColourOrder(const uint8_t* idx, int out[3]) {
  // The three positions must be a permutation: with a repeat such as 0, 0, 1 one channel would
  // overwrite another and position 2 would never be written.
  const bool ok = idx[0] < 3 && idx[1] < 3 && idx[2] < 3 && idx[0] != idx[1] && idx[0] != idx[2] && idx[1] != idx[2];
  for (int j = 0; j < 3; ++j) out[j] = ok ? idx[j] : j;
}

// Writes seven colours of three bytes, 21 in all. With order 2, 1, 0 each colour is stored as
// blue, green, red.
void PutColours(uint8_t* entry, const COLORREF* clr, const int order[3]) {
  for (int c = 0; c < 7; ++c) {
    uint8_t* t = entry + 3 * c;
    t[order[0]] = GetRValue(clr[c]);
    t[order[1]] = GetGValue(clr[c]);
    t[order[2]] = GetBValue(clr[c]);
  }
}

// Position 5 covers bytes 20 to 23 of the report, low byte of the code first.
void PutCode(uint8_t* report, int pos, uint32_t code) {
  for (int b = 0; b < 4; ++b) report[4 * pos + b] = uint8_t(code >> (8 * b));
}

// Must build the id exactly as MacroCode does, or the two passes of FillMatrix would look up
// different macros for one key.
uint32_t MacroId(const KEYINFO& ki) { return Bytes(ki.byModifier, ki.byKey, ki.byKey2, ki.byModKey); }

}  // namespace

uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO& ki) {
  return keyinfo_to_hardware_code(pProfile, ki, CMacroSet::Of(ki));
}

// kNoCode reports a function that cannot be encoded and makes FillMatrix fail. Zero is not an
// error but a valid code, as for type 8 value 162.
uint32_t keyinfo_to_hardware_code(const PROFILE*, const KEYINFO& ki, const CMacroSet& macros) {
  const uint32_t type = KeyFuncType(ki.dwFunc), value = KeyFuncValue(ki.dwFunc);
  switch (type) {
    case 1: return LookUp(kMouseCodes, value, kNoCode);
    case 2: return KeyCode(ki);
    case 3:
    case 4: return LookUp(kMediaCodes, value, kNoCode);
    case 5: return MacroCode(ki, macros);
    case 6:
    case 7: return LookUp(kShortcutCodes, value, kNoCode);
    case 8:
      switch (value) {
        case 162: return 0;
        case 164: return RepeatCode(ki);
        // dwExtra counts from 1 while the device byte counts from 0: 3 gives 0x020A. Zero wraps to
        // 255 and gives 0xFF0A.
        case 166: return 0x0A + 256 * ((ki.dwExtra - 1) & 255);
        case 167: return 0x07;
        case 168: return 0x105;
        case 169: return 0x205;
        case 170: return 0x405;
        case 171: return 0x06;
        default: return kNoCode;
      }
    case 9: return value ? ByteSwap(ki.dwExtra) : ki.dwExtra;
    // Only the low byte of dwExtra survives, moved to the last byte: 5 gives 0x05000004.
    case 10: return value == 90 ? (0x04 | ki.dwExtra << 24) : 0;
    case 11: return ki.dwExtra;
    default: return kNoCode;
  }
}

// Writes the name, then four bytes per event, and returns the length. With a null pOut it walks
// the macro the same way and only measures it. Otherwise the buffer must hold the whole form;
// nothing here checks its size.
int StMacro_To_HdMacro(const MACRO& m, uint8_t* pOut) {
  int nameLen = 0;
  while (nameLen < kMaxMacroName && m.szName[nameLen]) ++nameLen;
  int n = 0;
  // The length prefix counts bytes, not characters: the name "ab" is stored as 04 61 00 62 00.
  if (pOut) pOut[0] = uint8_t(2 * nameLen);
  ++n;
  for (int i = 0; i < nameLen; ++i, n += 2) {
    const char16_t c = m.szName[i];
    if (pOut) {
      pOut[n] = uint8_t(c & 0xFF);
      pOut[n + 1] = uint8_t(c >> 8);
    }
  }
  for (int i = 0; i < kMacroEventCount; ++i) {
    const MACROEVENT ev = m.Events[i];
    // The first event without a key ends the list, even if later slots are filled.
    if (ev.wVk == 0) break;
    int kind = 0;
    uint8_t code = 0;
    switch (ev.wVk) {
      case 16: case 160: kind = 1; code = 0xE1; break;
      case 17: case 162: kind = 1; code = 0xE0; break;
      case 18: case 164: kind = 1; code = 0xE2; break;
      case 91: kind = 1; code = 0xE3; break;
      case 92: kind = 1; code = 0xE7; break;
      case 161: kind = 1; code = 0xE5; break;
      case 163: kind = 1; code = 0xE4; break;
      case 165: kind = 1; code = 0xE6; break;
      case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: kind = 2; code = MouseButtonBit(ev.wVk); break;
      // For 0xF5 to 0xF9 wDown holds an amount instead of a press state. 0xF6 shares its kind with
      // 0xF5 but is negated, so an amount of 1 becomes 0xFF.
      case 0xF5: kind = 5; code = uint8_t(ev.wDown & 0xFF); break;
      case 0xF6: kind = 5; code = uint8_t((-int(ev.wDown)) & 0xFF); break;
      case 0xF8: kind = 3; code = uint8_t(ev.wDown & 0xFF); break;
      case 0xF9: kind = 4; code = uint8_t(ev.wDown & 0xFF); break;
      default: kind = 0; code = ev.wVk <= 0xFF ? VkToHidUsage(uint8_t(ev.wVk)) : 0; break;
    }
    if (code == 0) {
      LOG("StMacro_To_HdMacro: get wrong hid");
      // n has not moved, so a skipped event leaves no gap. An amount of 0 also ends up here.
      continue;
    }
    // The delay has 20 bits in the event; a longer one is held at 0xFFFFF so that it doesn't wrap
    // to a short one.
    const uint32_t delay = std::min<uint32_t>(ev.dwDelay, 0xFFFFF);
    if (pOut) {
      // Bit 7 marks a release, bits 4 to 6 the kind, the low four bits the top of the delay.
      // Releasing left shift with a delay of 0x12345 gives 91 23 45 E1.
      pOut[n] = uint8_t(kind << 4 | (delay >> 16 & 0x0F) | (ev.wDown == 0 ? 0x80 : 0));
      pOut[n + 1] = uint8_t(delay >> 8);
      pOut[n + 2] = uint8_t(delay);
      pOut[n + 3] = code;
    }
    n += 4;
  }
  return n;
}

// Counts keys, not macros: two keys playing the same macro count twice. A null profile or a bad
// layer gives 0.
int CountMacroKeys(const PROFILE* p, int nLayer) {
  if (!p || nLayer < 0 || nLayer >= kLayerCount) return 0;
  int n = 0;
  for (const KEYINFO& ki : p->KeyInfo[nLayer])
    if (KeyFuncType(ki.dwFunc) == 5) ++n;
  return n;
}

int FillMatrix(MatrixFill* out, const PROFILE* p, int nLimit, int nMatrixLen) {
  return FillMatrix(out, p, CMacroSet::Of(p), nLimit, nMatrixLen);
}

// Returns 1 on success. On 0 with valid pointers, nBadKey names the key that could not be encoded,
// or is still -1 if the macro layout failed; the output may then be partly filled and must not be
// used.
int FillMatrix(MatrixFill* out, const PROFILE* p, const CMacroSet& macros, int nLimit, int nMatrixLen) {
  if (!out || !p) return 0;
  std::memset(out, 0, sizeof *out);
  out->nBadKey = -1;
  nLimit = std::clamp(nLimit, 0, kMacroLimit);
  nMatrixLen = std::clamp(nMatrixLen, 0, kMatrixLen);

  for (int l = 0; l < kLayerCount; ++l) {
    for (int k = 0; k < kKeyCount; ++k) {
      const KEYINFO ki = p->KeyInfo[l][k];
      if (ki.dwFunc == 0) continue;
      const uint32_t code = keyinfo_to_hardware_code(p, ki, macros);
      // The position comes from layer 0 of the device's own layout, so a key has the same place in
      // every layer whatever the profile assigns to it.
      const int pos = gVar.KeyInfo[0][k].byMatrix;
      // A position outside the key range fails the whole matrix, whereas one merely beyond this
      // keyboard's report length is skipped below.
      if (code == kNoCode || pos >= kKeyCount) {
        out->nBadKey = k;
        out->nBadPos = pos;
        return 0;
      }
      if (pos >= nMatrixLen) {
        LOG("Key[%d][%d] matrix position %d is beyond the report, left out", l, k, pos);
        continue;
      }
      PutCode(out->matrix[l], pos, code);
    }
  }

  // Macros in the order the keys first use them; placement kept here, not in the shared records.
  std::vector<uint32_t> placed;
  // Parallel to placed: entry i of both describes the macro in slot i, and data holds the forms
  // joined in the same order.
  std::vector<uint16_t> lengths;
  std::vector<uint8_t> data;
  for (int l = 0; l < kLayerCount; ++l) {
    for (int k = 0; k < kKeyCount; ++k) {
      const KEYINFO ki = p->KeyInfo[l][k];
      if (KeyFuncType(ki.dwFunc) != 5) continue;
      const uint32_t id = MacroId(ki);
      const MACRO* m = macros.Find(id);
      if (!m) {
        LOG("Key[%d][%d] Set To Macro NULL", l, k);
        continue;
      }
      // Keys that share a macro share one stored copy. bufferId counts from 1, with 0 for "not
      // placed yet"; slot counts from 0.
      auto it = std::find(placed.begin(), placed.end(), id);
      const int bufferId = it == placed.end() ? 0 : int(it - placed.begin()) + 1;
      std::u16string name;
      for (int c = 0; c < 40 && m->szName[c]; ++c) name += m->szName[c];
      LOG("Key[%d][%d] Set To Macro %s(0x%08x), Macro_Buffer_ID=%d", l, k, plat::Utf16ToUtf8(name).c_str(), id,
          bufferId);
      const int pos = gVar.KeyInfo[0][k].byMatrix;
      // The first pass wrote no code for such a key, so its macro must not take up space either.
      if (pos >= nMatrixLen) continue;
      int slot = bufferId - 1;
      if (bufferId == 0) {
        const int size = GetMacroSize(*m);
        // The table grows by four bytes with each macro, so the new entry is counted too. With two
        // macros placed and 60 data bytes, one of 30 needs 12 + 60 + 30 = 102 bytes.
        const int table = 4 * int(placed.size() + 1);
        // At most 256 macros fit because the slot number is a single byte. After a refusal the
        // loop goes on, and a smaller macro may still find room.
        if (placed.size() >= 256 || table + int(data.size()) + size > nLimit) {
          // The key plays nothing rather than somebody else's macro.
          LOG("!!!!Macro buffer too small");
          PutCode(out->matrix[l], pos, 0);
          continue;
        }
        uint8_t form[kMaxMacroForm];
        StMacro_To_HdMacro(*m, form);
        // Copies as many bytes as GetMacroSize gave, so that function and StMacro_To_HdMacro must
        // agree on the length of the form.
        data.insert(data.end(), form, form + size);
        placed.push_back(id);
        lengths.push_back(uint16_t(size));
        slot = int(placed.size()) - 1;
        LOG("New Assign Buffer_ID= %d", slot + 1);
      }
      // Fills the last byte of the key's code, which MacroCode left at 0.
      out->matrix[l][4 * pos + 3] = uint8_t(slot);
    }
  }

  if (!placed.empty()) {
    const int table = 4 * int(placed.size());
    // Offsets count from the start of the macro area, table included. Lengths 30 and 20 give a
    // table of 8 bytes, offsets 8 and 38, and a total of 58.
    int offset = table;
    for (size_t i = 0; i < placed.size(); ++i) {
      uint8_t* e = out->macro + 4 * i;
      e[0] = uint8_t(offset);
      e[1] = uint8_t(offset >> 8);
      e[2] = uint8_t(lengths[i]);
      e[3] = uint8_t(lengths[i] >> 8);
      offset += lengths[i];
    }
    if (offset != table + int(data.size())) {
      LOG("!!!!nTotalSize!=nAddr");
      return 0;
    }
    std::memcpy(out->macro + table, data.data(), data.size());
    out->nMacroBytes = offset;
    out->nMacroCount = int(placed.size());
  }
  return 1;
}

// If any of the first 15 LedOpt rows has a mode number, the table decides and a row out of range
// gives 0. With an empty table the effects are numbered in order, effect 3 being mode 4.
int LedModeNumber(int i) {
  uint32_t sum = 0;
  for (int r = 0; r < 15 && r < kLedOptRows; ++r) sum += gVar.LedOpt[r][0];
  if (sum >= 1) return (i >= 0 && i < kLedOptRows) ? int(gVar.LedOpt[i][0] & 0xFF) : 0;
  return i + 1;
}

namespace {

// Mode numbers whose bytes would reach the block's trailer are left out.
constexpr int kMaxModeType1 = (kCfgLen - 2 - 57 - 1) / 2;  // 57 + 2m <= 125
// Mode 20 ends at byte 124; mode 21 would need byte 126.
constexpr int kMaxModeType2 = (kCfgLen - 2 - 84 - 1) / 2;  // 84 + 2m <= 125

// The int parameters are block indexes, since the two layouts keep these settings in different
// places. A debounceB of -1 means the layout has only one debounce byte.
void FillDeviceBytes(const PROFILE* p, uint8_t* block, int debounceA, int debounceB, int tap, int sleep) {
  if (AnyDebounce()) {
    const uint8_t v = gVar.byDebounceHW[Clamp(p->byDebounce, 4)];
    Put(block, debounceA, v);
    if (debounceB >= 0) Put(block, debounceB, v);
  }
  Put(block, tap, p->bTapOff ? 0 : p->nTap);
  const int s = SleepByte(p->nSleepTime);
  if (s >= 0) Put(block, sleep, s);
}

void FillTouchKey(const PROFILE* p, uint8_t* block) {
  // The stored setting is inverted for the device: 0 in the profile is sent as 1.
  if (gVar.bHasTouchKey) Put(block, gVar.nTsOffset, p->byTouchKey == 0 ? 1 : 0);
}

}  // namespace

int FillCfg(const PROFILE* p, uint8_t* block, int nFlags) {
  if (!p || !block) return 0;
  ResetPairs(block, nFlags);
  Put(block, 9, p->nLedIndex == gVar.nGaoshouIndex ? 1 : 0);
  Put(block, 10, p->nLedIndex == gVar.nRGBOFFIndex ? 0 : LedModeNumber(p->nLedIndex));
  Put(block, 11, p->nCurGroup + 32);
  // Set before the loop, because an effect with mode number 0 writes its own values to bytes 56
  // and 57.
  Put(block, 56, 0xFF);
  Put(block, 57, 0xFF);
  for (int i = 0; i < LedModeCount(); ++i) {
    if (LedHidden(i)) continue;
    const int m = LedModeNumber(i);
    if (m < 0 || m > kMaxModeType1) {
      LOG("FillCfg: mode number %d of effect %d left out", m, i);
      continue;
    }
    const LEDMODE& lm = p->LedMode[i];
    Put(block, 56 + 2 * m, LightHW(lm.byBright));
    // Speed takes the high four bits and colour the low four. Mode 5 with speed 3 and colour 2
    // puts 0x32 in byte 67, next to its brightness in byte 66.
    Put(block, 57 + 2 * m, (lm.bySpeed << 4) | (EffectColour(lm) & 15));
  }
  // Byte 94 is also the brightness byte of mode 19 (56 + 38), so this has to follow the loop for
  // its value to stand.
  if (gVar.nGaoshouIndex >= 0 && gVar.nGaoshouIndex < kLedModeCount)
    Put(block, 94, LightHW(p->LedMode[gVar.nGaoshouIndex].byBright));
  FillDeviceBytes(p, block, 3, -1, 22, 24);
  if (gVar.bShowScreen && gVar.bShowHourFormat) Put(block, 47, p->byHourFormat == 0 ? 1 : 0);
  FillTouchKey(p, block);
  if (gVar.bShowSideLED && p->nSideLedIndex >= 0 && p->nSideLedIndex < kSideLedCount) {
    const int s = p->nSideLedIndex;
    const SIDELED& sl = p->SideLed[s];
    Put(block, 27, sl.byDirect);
    Put(block, 28, gVar.SideLedOpt[s][0] & 0xFF);
    Put(block, 29, sl.byOption ? 7 : sl.nColor);
    Put(block, 30, sl.byBright);
    Put(block, 31, sl.bySpeed);
  }
  LOG("FillCfg: Cfg[22](Tap)=%d, Cfg[3](Debounce)=%d, Cfg[24](Sleep)=%d, bHasTouchKey=%d", block[22], block[3],
      block[24], gVar.bHasTouchKey);
  return 1;
}

int FillCfg_LowDaly(const PROFILE* p, uint8_t* block, int nFlags) {
  if (!p || !block) return 0;
  ResetPairs(block, nFlags);
  // nLedIndex is used as a row of LedOpt just below; an index without a row sends 0, the same as
  // lighting switched off.
  const bool effectRow = p->nLedIndex >= 0 && p->nLedIndex < kLedOptRows;
  Put(block, 33, (p->nLedIndex == gVar.nRGBOFFIndex || !effectRow) ? 0 : gVar.LedOpt[p->nLedIndex][0]);
  for (int i = 0; i < LedModeCount(); ++i) {
    if (LedHidden(i)) continue;
    const uint32_t m = gVar.LedOpt[i][0];
    // Without a mode number the effect has no pair in this layout. Pairs start with mode 1 at
    // bytes 85 and 86.
    if (m == 0) continue;
    if (m > uint32_t(kMaxModeType2)) {
      LOG("FillCfg_LowDaly: mode number %u of effect %d left out", m, i);
      continue;
    }
    const LEDMODE& lm = p->LedMode[i];
    const uint8_t colour = EffectColour(lm), bright = LightHW(lm.byBright);
    Put(block, 83 + 2 * int(m), bright);
    Put(block, 84 + 2 * int(m), (lm.bySpeed & 15) << 4 | (colour & 15));
    if (int(m) == i) {
      Put(block, 34, colour);
      Put(block, 35, bright);
      Put(block, 36, lm.bySpeed & 15);
    }
  }
  FillDeviceBytes(p, block, 2, 3, 8, 9);
  if (gVar.bShowSideLED && p->nSideLedIndex >= 0 && p->nSideLedIndex < kSideLedCount) {
    const int s = p->nSideLedIndex;
    const SIDELED& sl = p->SideLed[s];
    Put(block, 40, gVar.SideLedOpt[s][0] & 0xFF);
    Put(block, 41, sl.byOption ? 7 : sl.nColor);
    Put(block, 42, sl.byBright);
    Put(block, 43, sl.bySpeed);
  }
  Put(block, 5, 0);
  FillTouchKey(p, block);
  LOG("FillCfg_LowDaly: Cfg[2](Debounce)=%d, Cfg[8](Tap)=%d, Cfg[9](Sleep)=%d, bHasTouchKey=%d", block[2], block[8],
      block[9], gVar.bHasTouchKey);
  return 1;
}

// The buffer must hold kRgbTabEntries entries, since the whole table is cleared even when the
// returned length is shorter. Firmware type 2 places colours by mode number and skips hidden
// effects; otherwise effect i goes to entry i + 1. Entry 0 stays zero in both cases.
int BuildRgbTab(const PROFILE* p, int nFw, uint8_t* pOut) {
  if (!p || !pOut) return 0;
  std::memset(pOut, 0, kRgbTabEntries * kRgbEntry);
  int order[3];
  ColourOrder(gVar.byRGBIndex, order);
  for (int i = 0; i < LedModeCount(); ++i) {
    int entry;
    if (nFw == 2) {
      if (LedHidden(i)) continue;
      const uint32_t m = gVar.LedOpt[i][0];
      if (m == 0 || m >= uint32_t(kRgbTabEntries)) continue;
      entry = int(m);
    } else {
      entry = i + 1;
    }
    PutColours(pOut + entry * kRgbEntry, p->LedMode[i].clr, order);
  }
  // The length covers entry 0 as well: 20 effects give 21 entries, as far as the table has room.
  return (std::min<int>(gVar.nLedModeNum, kRgbTabEntries - 1) + 1) * kRgbEntry;
}

// Colours are stored as three planes of nLedNum bytes, not as triples. With 100 LEDs and order 0,
// 1, 2, LED 7 uses bytes 7, 107 and 207. A null profile or a bad group leaves the planes zeroed.
void BuildGroupPlanes(const PROFILE* p, int nGroup, uint8_t* pOut, int nLedNum) {
  if (!pOut) return;
  nLedNum = std::clamp(nLedNum, 0, kLedNum);
  std::memset(pOut, 0, size_t(nLedNum) * 3);
  if (!p || nGroup < 0 || nGroup >= kGroupCount) return;
  int order[3];
  ColourOrder(gVar.byGameRGBIndex, order);
  const int keys = std::clamp(gVar.nUIKeyNum, 0, kKeyCount);
  for (int k = 0; k < keys; ++k) {
    const KEYINFO d = gVar.KeyInfo[0][k];
    // An LED number past the plane would land in the next channel's plane, or beyond the buffer in
    // the last one.
    if (d.dwFunc == 0 || d.byLed >= nLedNum) continue;
    const COLORREF c = p->GroupColor[nGroup][k];
    pOut[order[0] * nLedNum + d.byLed] = GetRValue(c);
    pOut[order[1] * nLedNum + d.byLed] = GetGValue(c);
    pOut[order[2] * nLedNum + d.byLed] = GetBValue(c);
  }
}

}  // namespace t8enc
