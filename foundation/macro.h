#pragma once
// Macro record (stored byte for byte in "mac.dct", the single-macro files and the macro slots of the
// profile exchange files) and the macro store shared by all keyboards.
#include <cstddef>
#include <cstdint>

#include "foundation/mylist.h"

inline constexpr uint32_t kMacroMagic = 0xFAFB88A0;
inline constexpr int kMacroEventCount = 91;
inline constexpr uint32_t kMacroFlagChanged = 0x80000000;  // change marks of the macro page
inline constexpr uint32_t kMacroFlagNew = 0x40000000;

// The record is packed (834 bytes, event delays at offsets 110 + 8 i): copy fields out and in rather
// than taking pointers to them.
#pragma pack(push, 1)
struct MACROEVENT {
  uint16_t wVk;      // virtual-key or mouse code; 0 ends the list
  uint16_t wDown;    // 1 pressed, 0 released; the amount for 0xF5, 0xF6, 0xF8, 0xF9
  uint32_t dwDelay;  // milliseconds
};
static_assert(sizeof(MACROEVENT) == 8);

struct MACRO {
  uint32_t dwMagicNumber;
  uint32_t dwID;          // 0 marks an empty row
  uint32_t dwFlags;       // bits 31 and 30: change marks
  uint32_t dwDelayMode;   // bits 0-7 delay option 0..2, bits 8-31 the fixed delay in ms
  int32_t nPlayMode;      // 0 to 3
  char16_t szName[40];    // at most 39 units, NUL-terminated
  int32_t nDevSlot;       // slot in a keyboard of the 65-byte protocol; 0 = none
  uint16_t wRepeat;       // at least 1
  MACROEVENT Events[kMacroEventCount];
};
#pragma pack(pop)
static_assert(sizeof(MACRO) == 834);
static_assert(offsetof(MACRO, dwFlags) == 8);
static_assert(offsetof(MACRO, dwDelayMode) == 12);
static_assert(offsetof(MACRO, nPlayMode) == 16);
static_assert(offsetof(MACRO, szName) == 20);
static_assert(offsetof(MACRO, nDevSlot) == 100);
static_assert(offsetof(MACRO, wRepeat) == 104);
static_assert(offsetof(MACRO, Events) == 106);
static_assert(offsetof(MACRO, Events) + offsetof(MACROEVENT, dwDelay) == 110);

// All macros of the user (the list owns its records).
extern CMyList g_lstMacro;

// Builds a new macro in out: magic, a new id, delay mode 0x0A00, the name cut to 39 units, repeat 1.
// 1, or 0 when either argument is null.
int NewMacro(const char16_t* name, MACRO* out);
// Appends a copy of the record to g_lstMacro; 1, or 0 when memory or the list fails.
int AddMacro(const MACRO* m);
void RemoveMacro(uint32_t id);
MACRO* FindMacro(uint32_t id);
// Lowest slot 1..gVar.nMacroBufferNum that no macro carries, or -1.
int GetFreeMacroSlot();
// Replaces the list with the records of "mac.dct".
void LoadMacros();
// Writes the list to "mac.dct" (through a temporary file). An empty list writes an empty store once
// the store has been loaded, so that deleted macros do not come back.
void SaveMacros();

// Number of events before the end marker (at most 91).
int MacroEventCount(const MACRO& m);
// Brings a macro read from outside into range: name terminated, play mode, delay option, repeat count
// and slot clamped.
void SanitizeMacro(MACRO* m);
