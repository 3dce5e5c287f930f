#pragma once
// Key names and key-code tables: names of the data files to key codes, key codes to HID usages,
// the national layout remaps, and the display texts of keys, combinations and key functions.
// Key codes are Windows virtual-key codes of the key's position on a US layout, extended by the
// program's own codes (special functions 1..5, media 136..143, launch 153/154, connection modes
// 155..159, editing shortcuts, national keys, macro mouse events 240..246, Fn 250/251, keypad
// Enter 253). Stateless; the display functions read the UI text table, gVar.szSf and the macro list.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/keyinfo.h"

inline constexpr uint8_t kVkFn = 250;
inline constexpr uint8_t kVkFn2 = 251;
inline constexpr uint8_t kVkNumEnter = 253;

// HID modifier bits of KEYINFO::byModifier.
enum : uint8_t {
  kModLCtrl = 0x01,
  kModLShift = 0x02,
  kModLAlt = 0x04,
  kModLWin = 0x08,
  kModRCtrl = 0x10,
  kModRShift = 0x20,
  kModRAlt = 0x40,
  kModRWin = 0x80,
};

// Key name of a data file (compared case-insensitively) to its code. An unknown name shows the
// system warning box "text_to_vk: wrong string=<name>, file=<file>" and gives 0; `file` is only
// quoted there and may be null when the caller has none.
int text_to_vk(const char16_t* file, std::u16string_view name);

// HID keyboard usage of a key code; 0 when the code has none (media, special functions, Fn,
// editing shortcuts, connection modes, mouse events).
uint8_t VkToHidUsage(uint8_t vk);

// National layout remaps: the code a layout reports for a key to the key's US position code, and
// the inverse (position code to the code the layout reports, for display). Unlisted codes map to
// themselves.
uint8_t MapVkDe(uint8_t vk);
uint8_t MapVkFr(uint8_t vk);
uint8_t MapVkEs(uint8_t vk);
uint8_t MapVkTr(uint8_t vk);
uint8_t UnmapVkDe(uint8_t vk);
uint8_t UnmapVkFr(uint8_t vk);
uint8_t UnmapVkEs(uint8_t vk);
uint8_t UnmapVkTr(uint8_t vk);

// The map or inverse of a language id's language (its low byte: 7 German, 10 Spanish, 12 French,
// 31 Turkish); any other language maps every code to itself.
uint8_t MapVkForLang(uint16_t langId, uint8_t vk);
uint8_t UnmapVkForLang(uint16_t langId, uint8_t vk);
// The same for the current keyboard layout (plat::CurrentLayoutLangId).
uint8_t MapVkByLayout(uint8_t vk);
uint8_t UnmapVkByLayout(uint8_t vk);

// Display name of one key code under the current layout (empty when there is none). Codes above
// 255 (macro events carry 16 bits) have no name.
std::u16string VkToKeyName(unsigned vk);

// Display text of a combination: "Ctrl", "Alt", "Shift", "Win" (either side), then the names of
// key 1 and key 2, joined by " + "; a key of 0 is absent.
std::u16string FormatKeyCombo(uint8_t modifier, uint8_t key1, uint8_t key2);
// The same with one word per modifier bit ("L-Ctrl", "L-Alt", "L-Shift", "L-Win", "R-Ctrl",
// "R-Alt", "R-Shift", "R-Win").
std::u16string FormatKeyComboLR(uint8_t modifier, uint8_t key1, uint8_t key2);

// Display text of a key function (key tip, function picker, key page).
std::u16string KeyFuncText(const KEYINFO& ki);

// Key layout table of an effect unit: 6 rows of 141 cells, key codes in the first 140 of a row.
inline constexpr int kLayoutTableRows = 6;
inline constexpr int kLayoutTableCells = 141;
inline constexpr int kLayoutTableKeys = 140;
// Row (0..5) of the first cell equal to code, scanning row by row, columns 0..139; stores the
// column when column is not null. -1 when no cell holds the code (or the table is null).
int FindKeyInLayoutTable(const uint32_t (*table)[kLayoutTableCells], uint32_t code, int* column);
