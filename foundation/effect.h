#pragma once
// Custom effect record (stored in "effect.dse" and the ".dse" exchange files) and the effect store.
#include <cstddef>
#include <cstdint>

#include "foundation/keyinfo.h"
#include "foundation/mylist.h"

inline constexpr uint32_t kEffectMagic = 0xA0A19999;
inline constexpr int kEffectUnitRows = 9;
inline constexpr int kEffectUnitTypes = 8;  // unit types 1 to 8; 0 = dark

struct CUSTOMEFFECT {
  uint32_t dwMagicNumber;
  uint32_t dwID;                    // 0 marks an empty row
  char16_t szName[20];              // at most 19 units, NUL-terminated
  uint32_t dwTypeMask;              // bit t-1 set when some key uses unit type t
  int32_t nKeyUnit[kKeyCount];      // unit type 0 to 8 per key position
  COLORREF clrKey[kKeyCount];
  uint32_t UnitParam[kEffectUnitRows][4];
  int32_t bUserNamed;
};
static_assert(sizeof(CUSTOMEFFECT) == 1256);
static_assert(offsetof(CUSTOMEFFECT, szName) == 8);
static_assert(offsetof(CUSTOMEFFECT, dwTypeMask) == 48);
static_assert(offsetof(CUSTOMEFFECT, nKeyUnit) == 52);
static_assert(offsetof(CUSTOMEFFECT, clrKey) == 580);
static_assert(offsetof(CUSTOMEFFECT, UnitParam) == 1108);
static_assert(offsetof(CUSTOMEFFECT, bUserNamed) == 1252);

// Custom effects of the current product id (the list owns its records); the current one, or null.
extern CMyList g_lstEffect;
extern CUSTOMEFFECT* g_pCurEffect;

// Builds a new effect in out: magic, a new id, the name cut to 19 units, the nine unit rows
// {3, 4, 0xFFFFFF, 0}. Nothing when either argument is null.
void NewEffect(CUSTOMEFFECT* out, const char16_t* name);
// Appends a copy to g_lstEffect; the new record, or null.
CUSTOMEFFECT* AddEffect(const CUSTOMEFFECT* e);
// Removes and frees the first effect with that id (g_pCurEffect becomes null when it was that one).
void RemoveEffect(uint32_t id);
// Replaces g_lstEffect with the records of "effect.dse"; the number loaded, 0 on any failure.
int LoadEffects(int pid);
// Writes the current effect's id and every effect with an id (through a temporary file).
void SaveEffects(int pid);

// Brings an effect read from outside into range: name terminated, a key unit outside 0 to 9 becomes 0
// (9 is the unit list's "no unit" entry). The type mask is kept as stored.
void SanitizeEffect(CUSTOMEFFECT* e);
