/*
 * Turns a chosen function into a KEYINFO and stores it in one layer of a profile, judged against
 * the defaults in gVar.KeyInfo. PaletteKeyFunc builds a value, and WriteKeyFunc stores it and
 * reports in KeyEdit what the caller has to do next; nothing here saves or sends. The macro
 * helpers scan one layer's keys, either to see whether one more macro fits or to put defaults back
 * where FindMacro finds nothing.
 */
#include "keys/keyassign.h"

#include <cstring>
#include <set>

#include "foundation/config.h"
#include "foundation/macro.h"
#include "platform/text.h"

namespace {

bool IsFnCombo(const KEYINFO& k) {
  return KeyFuncType(k.dwFunc) == 2 && (k.byKey == kFnKey1 || k.byKey == kFnKey2);
}

bool SameCombination(const KEYINFO& a, const KEYINFO& b) {
  return KeyFuncType(a.dwFunc) == 2 && KeyFuncType(b.dwFunc) == 2 && a.byModifier == b.byModifier &&
         a.byKey == b.byKey;
}

}  // namespace

bool IsDefaultKeyFunc(const KEYINFO& k, const KEYINFO& def) {
  return k.dwFunc == def.dwFunc && std::memcmp(&k.byModifier, &def.byModifier, 4) == 0;
}

KeyEdit WriteKeyFunc(PROFILE* p, int key, const KEYINFO& k, int fw) {
  KeyEdit r;
  if (!p || p->dwID == 0 || key < 0 || key >= kKeyCount) return r;
  const int L = p->nCurLayer;
  if (L < 0 || L >= kLayerCount) return r;
  KEYINFO& stored = p->KeyInfo[L][key];
  // Only type 2 functions can match here, so a macro or web function is written again even when
  // the key already holds it.
  if (SameCombination(k, stored)) {
    r.handled = 0;
    return r;
  }
  KEYINFO w = k;
  if (fw == 0) {
    w.byMatrix = gVar.KeyInfo[0][key].byMatrix;
    stored = w;
    p->dwDirtyLayer = 1;
  } else {
    // An FN key spans layers 0 to 2: taking it away restores those layers, giving it writes all three.
    if (IsFnCombo(stored)) {
      for (int l = 0; l < 3; ++l) p->KeyInfo[l][key] = gVar.KeyInfo[l][key];
      p->dwDirtyLayer = 7;
    }
    if (KeyFuncType(w.dwFunc) == 2 && w.byModifier == 0 && (w.byKey == kFnKey1 || w.byKey == kFnKey2)) {
      for (int l = 0; l < 3; ++l) p->KeyInfo[l][key] = w;
      p->dwDirtyLayer = 7;
    }
    // Must follow the restore above: with FN on layers 0 to 2 and A chosen on layer 1, defaults
    // return to all three, then A overwrites layer 1 and the mask stays 7.
    p->KeyInfo[L][key] = w;
    p->dwDirtyLayer |= 1u << L;
  }
  r.written = true;
  r.isDefault = IsDefaultKeyFunc(k, gVar.KeyInfo[L][key]);
  return r;
}

bool MacroCountAllows(const PROFILE& p, int layer, int key, uint32_t macroId) {
  if (layer < 0 || layer >= kLayerCount) return false;
  const int n = std::min(gVar.nUIKeyNum > 0 ? gVar.nUIKeyNum : kKeyCount, kKeyCount);
  std::set<uint32_t> ids;
  for (int k = 0; k < n; ++k) {
    const KEYINFO& ki = p.KeyInfo[layer][k];
    if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro) continue;
    // A macro already on the layer needs no new slot: with two slots holding 5 and 9, another 9 is
    // allowed and a 7 is refused.
    if (KeyMacroId(ki) == macroId) return true;
    ids.insert(KeyMacroId(ki));
  }
  (void)key;  // the selected key's present macro is among those counted
  return int(ids.size()) < gVar.nMacroBufferNum;
}

// Left modifiers take the low four bits and right ones the same bit four places up, as with 162
// giving 0x01 and 163 giving 0x10.
KEYINFO PaletteKeyFunc(uint8_t code) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  switch (code) {
    case 91: k.byModifier = 0x08; break;
    case 92: k.byModifier = 0x80; break;
    case 160: k.byModifier = 0x02; break;
    case 161: k.byModifier = 0x20; break;
    case 162: k.byModifier = 0x01; break;
    case 163: k.byModifier = 0x10; break;
    case 164: k.byModifier = 0x04; break;
    case 165: k.byModifier = 0x40; break;
    default:
      if (code >= 155 && code <= 159) k.dwFunc = MakeKeyFunc(6, code);
      else k.byKey = code;
  }
  return k;
}

int ResetMissingMacroKeys(PROFILE* p, int layer) {
  if (!p || layer < 0 || layer >= kLayerCount) return 0;
  const int n = std::min(gVar.nUIKeyNum > 0 ? gVar.nUIKeyNum : kKeyCount, kKeyCount);
  int reset = 0;
  for (int k = 0; k < n; ++k) {
    KEYINFO& ki = p->KeyInfo[layer][k];
    if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro || FindMacro(KeyMacroId(ki))) continue;
    ki = gVar.KeyInfo[layer][k];
    ++reset;
  }
  return reset;
}

bool WebUrlFromText(const std::u16string& text, char (&out)[81]) {
  std::string ansi;
  if (!plat::Utf16ToCodePage(plat::kAnsiCodePage, text, ansi, '\0')) return false;
  // 80 bytes leave one zero at the end of out; a zero inside the text would cut the address short.
  if (ansi.size() > 80 || ansi.find('\0') != std::string::npos) return false;
  std::memset(out, 0, sizeof out);
  std::memcpy(out, ansi.data(), ansi.size());
  return true;
}
