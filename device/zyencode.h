#pragma once
// Encoder of the 65-byte keyboard family: key functions to 4-byte codes, macros to their slot form,
// and the streams the apply writes (key matrix of a layer, lighting effect, key-group colours, macro
// slots). Reads the keyboard description in gVar and the macros it is given (the apply's copies), numbers
// their device slots (nDevSlot); talks no HID and shows nothing: the apply (device/devzykb) reports what
// it finds wrong.
#include <cstdint>
#include <vector>

#include "foundation/keyinfo.h"

class CMacroSet;
struct MACRO;
struct PROFILE;

inline constexpr int kZYMatrixCodes = 126;                     // codes sent of a layer's 132
inline constexpr int kZYMatrixStream = 2 + 4 * kZYMatrixCodes;  // 0x01/0x10, 0xF8, the codes
inline constexpr int kZYLightStream = 60;
inline constexpr int kZYSlotArea = 1920;                      // room of the macro slots
inline constexpr int kZYMacroStream = 2 + kZYSlotArea;
inline constexpr int kZYLedNum = 126;
inline constexpr int kZYMaxDelayUnits = 0x7FF;                // 10-ms units a slot event can carry
inline constexpr uint32_t kZYNoCode = 0xFFFFFFFF;

namespace zyenc {

// The code of a key function, kZYNoCode when it has none.
uint32_t KeyCode(const KEYINFO& ki, const CMacroSet& macros);
// Slot form of a macro: gVar.nMacroBufferSize bytes, 3 per event, into pOut when given. Returns the
// slot size.
int SlotForm(const MACRO& m, uint8_t* pOut);

// The 132-entry matrix of one layer: each record with a function at the matrix position of its key
// (byMatrix of the description's layer 0). Records without code (every one when !bCodes) are left
// out; returns how many.
int FillMatrix(const KEYINFO* pLayer, bool bCodes, const CMacroSet& macros, uint32_t* pMatrix);

// The macro slots of the profile's macro keys: a macro of macros without a device slot gets the next
// free one and its slot form in pSlotArea (kZYSlotArea bytes); each macro key's code carries its slot.
struct SlotFill {
  bool bPlaced = false;  // a slot form was written: the slot area is to be sent
  int nBadPos = 0;       // macro keys at a matrix position past 131, left out
};
SlotFill FillSlots(const PROFILE* p, CMacroSet& macros, uint32_t (*pMatrix)[kKeyCount], uint8_t* pSlotArea);
// Usable slots: those that lie whole inside the slot area.
int SlotCount();

// Streams of the apply.
std::vector<uint8_t> MatrixStream(const uint32_t* pMatrix, bool bFnLayer);
std::vector<uint8_t> LightStream(const PROFILE* pProfile);
std::vector<uint8_t> GroupStream(const PROFILE* pProfile);
std::vector<uint8_t> MacroStream(const uint8_t* pSlots);

}  // namespace zyenc
