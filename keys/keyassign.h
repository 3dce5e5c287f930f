#pragma once
// The key assignment core of the key page, without windows: writing a new function into a key of the current
// profile by the rule of the keyboard's firmware (the FN keys span layers 0 to 2 on newer keyboards, the older
// ones write layer 0 only), the default test behind the key marks, the macro count of older keyboards, the
// functions the palette and the key menu build, and the web address check.
#include <cstdint>
#include <string>

#include "foundation/profile.h"

inline constexpr uint8_t kFnKey1 = 250, kFnKey2 = 251;
inline constexpr uint32_t kKeyOffFunc = 0x080000A2;
inline constexpr uint32_t kWebKeyType = 11;

// Same function and same bytes 8 to 11 as the default.
bool IsDefaultKeyFunc(const KEYINFO& k, const KEYINFO& def);

struct KeyEdit {
  int handled = 1;        // 0 only when the combination equals the stored one
  bool written = false;   // the profile changed: the caller marks the key, applies and saves
  bool isDefault = false;  // the key holds its default function afterwards
};
// Writes k into key of p's current layer. fw is the firmware type of the keyboard (gVar.nCurFw). Nothing when
// p is null or has id 0, the key or layer is out of range.
KeyEdit WriteKeyFunc(PROFILE* p, int key, const KEYINFO& k, int fw);

// Older keyboards hold gVar.nMacroBufferNum macros per layer: true when a key may play macroId on layer.
bool MacroCountAllows(const PROFILE& p, int layer, int key, uint32_t macroId);

// The function a palette cell puts on a key (type 2, a modifier bit for modifier keys, type 6 for channels).
KEYINFO PaletteKeyFunc(uint8_t code);

// Keys of layer whose macro is gone get their default back (in memory only); the number reset.
int ResetMissingMacroKeys(PROFILE* p, int layer);

// The web address of a web key: the text in the ANSI code page, at most 80 bytes. False (out unchanged) when
// the text cannot be converted or is too long.
bool WebUrlFromText(const std::u16string& text, char (&out)[81]);
