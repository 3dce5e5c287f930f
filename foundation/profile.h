#pragma once
// Profile record (one user setting of a keyboard model, stored byte for byte in "pro.dct" and in the
// profile exchange files), the record ids shared by all stored records, and the profile store.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "foundation/keyinfo.h"
#include "foundation/mylist.h"
#include "foundation/store.h"

inline constexpr uint32_t kProfileMagic = 0xFCFB999A;
inline constexpr int kLedModeCount = 24;
inline constexpr int kSideLedCount = 8;
inline constexpr int kGroupCount = 10;
inline constexpr int kCustomRowCount = 8;
inline constexpr int kMusicLedIndex = 30;  // the music effect in PROFILE::nLedIndex

// Settings of one built-in lighting effect.
struct LEDMODE {
  uint8_t bySpeed;
  uint8_t byBright;   // index into gVar.byLightHW
  uint8_t byDirect;   // 1 or 2, 0 for none
  uint8_t byColor;    // colour number sent when byOption is 0
  COLORREF clr[7];
  uint8_t byOption;   // 1 = multicolour
  uint8_t reserved[3];
};
static_assert(sizeof(LEDMODE) == 36);
static_assert(offsetof(LEDMODE, clr) == 4);
static_assert(offsetof(LEDMODE, byOption) == 32);

// Settings of one side-LED effect.
struct SIDELED {
  uint8_t bySpeed;
  uint8_t byBright;
  uint8_t byDirect;
  uint8_t reserved1;
  int32_t nColor;  // colour button 0 to 6
  uint8_t reserved2[24];
  uint8_t byOption;
  uint8_t reserved3[3];
};
static_assert(sizeof(SIDELED) == 36);
static_assert(offsetof(SIDELED, nColor) == 4);
static_assert(offsetof(SIDELED, byOption) == 32);

// One row of the custom effect page's settings kept in the profile.
struct CUSTOMROW {
  uint8_t byLevel;  // level set with the speed slider for this unit-list entry
  uint8_t byParam;
  uint8_t reserved1[2];
  COLORREF clr[7];
  uint8_t byOption;
  uint8_t reserved2[3];
};
static_assert(sizeof(CUSTOMROW) == 36);
static_assert(offsetof(CUSTOMROW, clr) == 4);
static_assert(offsetof(CUSTOMROW, byOption) == 32);

struct PROFILE {
  uint32_t dwMagicNumber;
  uint32_t dwID;                 // 0 marks an unused row
  char16_t szName[20];           // at most 19 units, NUL-terminated
  uint32_t dwDirtyLayer;         // bit l: layer l changed since last written into the keyboard
  int32_t nCurLayer;             // 0 to 3
  KEYINFO KeyInfo[kLayerCount][kKeyCount];
  int32_t bRealTime;
  int32_t nLedIndex;             // 0 to 23, 30 for the music effect
  LEDMODE LedMode[kLedModeCount];
  uint16_t nCurGroup;
  uint16_t reserved1;
  uint32_t dwGroupMask;
  COLORREF GroupColor[kGroupCount][kKeyCount];
  uint8_t reserved2[532];
  int32_t nCustomUnitItem;       // 0 to 8
  CUSTOMROW CustomRow[kCustomRowCount];
  uint16_t wCfgOption;
  uint8_t byDebounce;            // index into gVar.byDebounceHW
  uint8_t byHourFormat;
  int32_t bTapOff;
  int32_t nTap;
  uint16_t reserved3;
  uint16_t reserved4;            // 60
  int32_t nSideLedIndex;         // 0 to 7
  SIDELED SideLed[kSideLedCount];
  int32_t bUserNamed;
  int32_t nSleepTime;            // 1 to 5
  uint8_t reserved5[8];
  uint8_t byTouchKey;
  char szWebUrl[81];             // 8-bit characters, at most 80, NUL-terminated
  uint16_t reserved6;
};
static_assert(sizeof(PROFILE) == 15896);
static_assert(offsetof(PROFILE, dwID) == 4);
static_assert(offsetof(PROFILE, szName) == 8);
static_assert(offsetof(PROFILE, dwDirtyLayer) == 48);
static_assert(offsetof(PROFILE, nCurLayer) == 52);
static_assert(offsetof(PROFILE, KeyInfo) == 56);
static_assert(offsetof(PROFILE, KeyInfo[1][0]) == 56 + 2112);
static_assert(offsetof(PROFILE, bRealTime) == 8504);
static_assert(offsetof(PROFILE, nLedIndex) == 8508);
static_assert(offsetof(PROFILE, LedMode) == 8512);
static_assert(offsetof(PROFILE, nCurGroup) == 9376);
static_assert(offsetof(PROFILE, reserved1) == 9378);
static_assert(offsetof(PROFILE, dwGroupMask) == 9380);
static_assert(offsetof(PROFILE, GroupColor) == 9384);
static_assert(offsetof(PROFILE, GroupColor[1][0]) == 9384 + 528);
static_assert(offsetof(PROFILE, reserved2) == 14664);
static_assert(offsetof(PROFILE, nCustomUnitItem) == 15196);
static_assert(offsetof(PROFILE, CustomRow) == 15200);
static_assert(offsetof(PROFILE, wCfgOption) == 15488);
static_assert(offsetof(PROFILE, byDebounce) == 15490);
static_assert(offsetof(PROFILE, byHourFormat) == 15491);
static_assert(offsetof(PROFILE, bTapOff) == 15492);
static_assert(offsetof(PROFILE, nTap) == 15496);
static_assert(offsetof(PROFILE, reserved3) == 15500);
static_assert(offsetof(PROFILE, reserved4) == 15502);
static_assert(offsetof(PROFILE, nSideLedIndex) == 15504);
static_assert(offsetof(PROFILE, SideLed) == 15508);
static_assert(offsetof(PROFILE, bUserNamed) == 15796);
static_assert(offsetof(PROFILE, nSleepTime) == 15800);
static_assert(offsetof(PROFILE, reserved5) == 15804);
static_assert(offsetof(PROFILE, byTouchKey) == 15812);
static_assert(offsetof(PROFILE, szWebUrl) == 15813);
static_assert(offsetof(PROFILE, reserved6) == 15894);

// Profiles of the current product id (the list owns its records); the current one, or null.
extern CMyList g_lstProfile;
extern PROFILE* g_pCurProfile;

// ---- Record ids ------------------------------------------------------------------------------------

// Local time as the record id reads it.
struct RecordIdTime {
  int hour, minute, second, millisecond;
};
// The clock and pause behind MakeRecordId; tests replace them so that nothing waits.
struct RecordIdClock {
  std::function<RecordIdTime()> now;
  std::function<void(int ms)> sleep;
};
// Replaces the clock (an empty member keeps the system one); returns the previous clock.
RecordIdClock SetRecordIdClock(RecordIdClock clock);

// The 24-bit id of a moment: ((hour & 15) << 12 | minute << 6 | second) << 8 | (millisecond & 255).
uint32_t RecordIdFromTime(const RecordIdTime& t);

// A new record id: pauses 20 ms and reads the local time. Never 0, and never an id already held by a
// record in g_lstProfile, g_lstMacro or g_lstEffect, nor one for which isUsed returns true: such an id
// is drawn again after a further pause (after many draws, the next free id is taken).
uint32_t MakeRecordId(const std::function<bool(uint32_t)>& isUsed = {});

// ---- Profiles --------------------------------------------------------------------------------------

// Builds a new profile in out: zero, magic, a new id, InitProfile, the name cut to 19 units.
// Nothing when either argument is null.
void NewProfile(const char16_t* name, PROFILE* out);
// Resets a profile to the defaults of the current keyboard description (gVar).
void InitProfile(PROFILE* p);
// The lighting part of InitProfile.
void FillProfileLighting(PROFILE* p);
// Copies the record into a new record appended to g_lstProfile; the new record, or null.
PROFILE* AddProfile(const PROFILE* p);
// Removes and frees the first profile with that id (g_pCurProfile becomes null when it was that one).
void RemoveProfile(uint32_t id);
// Replaces g_lstProfile with the valid rows of "pro.dct"; the number loaded, 0 on any failure.
// g_pCurProfile is null afterwards: the caller chooses the current profile again.
int LoadProfiles(int pid);
// Writes every profile with an id to "pro.dct" (through a temporary file).
void SaveProfiles(int pid);
void SaveCurProfileId(int pid);
uint32_t LoadCurProfileId(int pid);

// Brings a profile read from outside (store or exchange file) into range: names and address
// terminated, indexes clamped, masks limited to their bits.
void SanitizeProfile(PROFILE* p);

// g_szDataDir / "%04X" / name.
std::filesystem::path ProductStorePath(int pid, const char* name);
