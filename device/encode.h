#pragma once
// Encoder of the 520-byte keyboard family: key functions to 4-byte hardware codes, macros to their
// device form and the macro buffer, the lighting settings merged into the 128-byte configuration
// block, the colour table of the effects and the colour planes of the key groups.
// All functions read the current keyboard description in gVar and the macros they are given (the apply's
// copies); none talks HID or shows anything: bytes in, bytes out. The forms without macros copy the ones
// they need from the macro list, for the thread that owns it. The apply sequence over a link is
// device/t8apply.
#include <cstddef>
#include <cstdint>

#include "device/applyflags.h"
#include "foundation/keyinfo.h"

class CMacroSet;
struct MACRO;
struct PROFILE;

namespace t8enc {

inline constexpr uint32_t kNoCode = 0xFFFFFFFF;  // a key function without hardware code
inline constexpr int kMatrixLen = 126;           // codes of one layer's matrix report
inline constexpr int kMatrixBytes = kMatrixLen * 4;
inline constexpr int kLedNum = 126;              // LEDs of one colour plane
inline constexpr int kPlaneBytes = kLedNum * 3;  // three planes
inline constexpr int kCfgLen = 128;              // configuration block
inline constexpr uint8_t kCfgTrailer0 = 0x5A, kCfgTrailer1 = 0xA5;  // bytes 126, 127 of a valid block
inline constexpr int kMacroLimit = 4096;         // room of the keyboard's macro buffer
inline constexpr int kMaxMacroName = 40;         // UTF-16 units of a name in the device form
inline constexpr int kMaxMacroForm = 1 + 2 * kMaxMacroName + 4 * 91;
inline constexpr int kRgbEntry = 21;             // one effect's seven colours
inline constexpr int kRgbTabEntries = 48;        // room of the colour table (entries 0..47)

// How a macro key plays its macro: the key's own mode and repeat count when the description shows macro
// options, else the macro's. False when the key's macro is not among the macros.
bool MacroPlayOf(const KEYINFO& ki, uint32_t id, const CMacroSet& macros, int* pMode, uint8_t* pRepeat);

// The hardware code of a key function, kNoCode when it has none. Macro keys carry 0 in byte 3; the
// macro buffer fill sets it.
uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO& ki, const CMacroSet& macros);
uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO& ki);

// Device form of a macro: name length, UTF-16 name, 4 bytes per event. Writes to pOut when given
// (room for kMaxMacroForm bytes); returns the byte length.
int StMacro_To_HdMacro(const MACRO& m, uint8_t* pOut);
inline int GetMacroSize(const MACRO& m) { return StMacro_To_HdMacro(m, nullptr); }

// Matrix reports of the four layers and the macro buffer.
struct MatrixFill {
  uint8_t matrix[4][kMatrixBytes];  // code of each matrix position, little-endian
  uint8_t macro[kMacroLimit];       // entry table {u16 offset, u16 length} per macro, then the forms
  int nMacroBytes;                  // total length of the macro buffer, 0 without macros
  int nMacroCount;
  int nBadKey;                      // a failed fill: the key without code or matrix position, else -1
  int nBadPos;                      // and its matrix position
};
// Fills every layer's matrix report and the macro buffer (limit at most kMacroLimit). 0 when a key
// has no hardware code or a matrix position of 132 or more: nBadKey and nBadPos name it.
// nMatrixLen codes fit in one report; a position at or past it but below 132 is logged and left out.
int FillMatrix(MatrixFill* out, const PROFILE* pProfile, const CMacroSet& macros, int nLimit = kMacroLimit,
               int nMatrixLen = kMatrixLen);
int FillMatrix(MatrixFill* out, const PROFILE* pProfile, int nLimit = kMacroLimit, int nMatrixLen = kMatrixLen);

// Keys of type 5 among the 132 records of one layer.
int CountMacroKeys(const PROFILE* pProfile, int nLayer);

// Mode number of effect i (word 0 of its "LedOpt" row, or i + 1 when the rows have none).
int LedModeNumber(int i);

// Merge the profile's lighting and device settings into a block read from the keyboard: layout of
// firmware type 1 and of type 2. Bytes not named stay as they are. Return 1.
int FillCfg(const PROFILE* pProfile, uint8_t* pBlock, int nFlags);
int FillCfg_LowDaly(const PROFILE* pProfile, uint8_t* pBlock, int nFlags);

// Colour table of the effects for firmware type nFw into pOut (room for kRgbTabEntries entries);
// returns the length to send, (gVar.nLedModeNum + 1) * 21.
int BuildRgbTab(const PROFILE* pProfile, int nFw, uint8_t* pOut);

// Three colour planes (nLedNum bytes each) of key group nGroup.
void BuildGroupPlanes(const PROFILE* pProfile, int nGroup, uint8_t* pOut, int nLedNum = kLedNum);

}  // namespace t8enc
