#pragma once
// Effect units: the eight animation generators of the custom effects. Each unit turns the passing of time
// (10 ms per RenderEffectUnit call) into brightness bytes for the 132 key slots; the groups of the
// group-based types come from key-group scripts, built-in tables by layout size, or the keyboard's rows.
// Also the colour functions shared with the music modes.
//
// Threads: units are stepped by the custom effect player (timer or player thread, never both) and
// re-initialised on the UI thread while the player is stopped or between its ticks under the player's lock.
#include <cstdint>
#include <filesystem>

#include "foundation/globals.h"
#include "foundation/keyinfo.h"
#include "foundation/mylist.h"

class CKbKeyMap;

inline constexpr int kEffectUnitSizeTag = 6928;
inline constexpr int kUnitGroups = 28;      // groups a unit holds
inline constexpr int kGroupKeys = 30;       // codes per group
inline constexpr int kScriptGroups = 30;    // lines a script gives at most
inline constexpr int kUnitFrameLen = kKeyCount;
inline constexpr int kUnitLevelMin = 1, kUnitLevelMax = 5;

enum EffectUnitType : int {
  kUnitSteady = 1,
  kUnitTwinkle = 2,
  kUnitStream = 3,
  kUnitBreath = 4,
  kUnitFlower = 5,
  kUnitPaoma = 6,
  kUnitStream2 = 7,
  kUnitWheel = 8,
};

struct UNITGROUP {
  uint32_t dwVk[kGroupKeys];  // key codes, the list ends at the first 0
  int32_t nKeys;              // stream: number of codes
  int32_t nFadePos;           // types 5-8: steps taken in the current fade
  int32_t nPhase;             // types 5-8: milliseconds into the cycle
  int32_t nPos;               // stream: index of the lit key, -1 while idle
};

struct EFFECTUNIT {
  int32_t nSize;  // kEffectUnitSizeTag
  int32_t nType;
  int32_t nPeriod;  // step period, ms
  int32_t bRising;
  int32_t nStep;
  uint32_t dwStop[7];  // types 5-8: 0 off, else on
  int32_t nStops;
  int32_t nHold;
  int32_t nFade;
  int32_t nFadeSteps;
  UNITGROUP Group[kUnitGroups];
  int32_t nGroups;
  int32_t nCell[kKeyCount];  // twinkle
  int32_t nDecay;
  int32_t nTick;
  int32_t nLevel;
};

// g_lstEffectUnit (foundation/globals.h): the eight units, types 1 to 8 in order (the list owns its records).


// Initialisers: clear the record, then the values of the type at the level (1..5; another level is
// clamped into that range). Group-based types load their groups as described in effectunit.cpp; view
// gives the keyboard's rows to the paoma unit (null: no rows).
void InitSteadyUnit(EFFECTUNIT* u);
void InitTwinkleUnit(EFFECTUNIT* u, int level);
void InitStreamUnit(EFFECTUNIT* u, int level);
void InitBreathUnit(EFFECTUNIT* u, int level);
void InitFlowerUnit(EFFECTUNIT* u, int level);
void InitPaomaUnit(EFFECTUNIT* u, int level, const CKbKeyMap* view);
void InitStreamUnit2(EFFECTUNIT* u, int level);
void InitWheelUnit(EFFECTUNIT* u, int level);
// The initialiser of the unit's type.
void InitEffectUnit(EFFECTUNIT* u, int type, int level, const CKbKeyMap* view);

// Empties g_lstEffectUnit and appends the eight units at level 2.
void BuildEffectUnits(const CKbKeyMap* view);
// Re-initialises the first unit of that type at the level; nothing when none has the type.
void UpdateEffectUnit(int type, int level, const CKbKeyMap* view);
EFFECTUNIT* FindEffectUnit(int type);

// One 10-ms call: when the unit steps, writes brightness bytes of the keys it steps into frame (132 bytes)
// and sets bit (type - 1) of *changed. Codes are looked up in view (null: no key is written).
void RenderEffectUnit(EFFECTUNIT* u, uint32_t* changed, uint8_t* frame, const CKbKeyMap* view);

// Reads a key-group script into groups (zeroed by the caller); the number of groups (0..30).
int LoadKeyGroupScript(const std::filesystem::path& path, uint32_t (*groups)[kGroupKeys]);
// The built-in table of a group-based type for a layout size into u's groups; the number of groups,
// 0 when the layout size has no table.
int LoadBuiltinGroups(EFFECTUNIT* u, int type, int layoutKeys);

uint8_t FadeValue(int to, int from, int steps, int pos);
COLORREF ScaleColor10(COLORREF clr, int factor);
COLORREF ScaleColor255(COLORREF clr, int level);
COLORREF BlendColor(COLORREF from, COLORREF to, int steps, int pos);
COLORREF GradientColor(int count, const COLORREF* colours, int length, int pos);
