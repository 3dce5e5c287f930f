#pragma once
// A key that plays a macro, as the key page assigns it.
#include <cstdint>

#include "foundation/keyinfo.h"

namespace testcommon {

// Plays macro id; mode and repeat are the key's own (byMode, byRGB), which some keyboards take over the
// macro's.
inline KEYINFO MacroKey(uint32_t id, uint8_t mode = 0, uint8_t repeat = 1) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(k, id);
  k.byMode = mode;
  k.byRGB = repeat;
  return k;
}

}  // namespace testcommon
