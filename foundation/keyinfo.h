#pragma once
// Key function record: four layers of 132 in the keyboard description and in every profile.
#include <cstddef>
#include <cstdint>

inline constexpr int kKeyCount = 132;
inline constexpr int kLayerCount = 4;

#pragma pack(push, 1)
struct KEYINFO {
  uint32_t dwFunc;     // type << 24 | value
  uint8_t byMatrix;    // matrix position
  uint8_t byLed;       // LED index in the key-group colour planes
  uint8_t byRGB;       // music index; repeat count of a macro key
  uint8_t byMode;      // macro play mode
  uint8_t byModifier;  // HID modifier bits; with byKey..byModKey the macro id of type 5
  uint8_t byKey;
  uint8_t byKey2;
  uint8_t byModKey;
  uint32_t dwExtra;
};
#pragma pack(pop)
static_assert(sizeof(KEYINFO) == 16);
static_assert(offsetof(KEYINFO, byMatrix) == 4);
static_assert(offsetof(KEYINFO, byModifier) == 8);
static_assert(offsetof(KEYINFO, dwExtra) == 12);

inline constexpr uint32_t KeyFuncType(uint32_t dwFunc) { return dwFunc >> 24; }
inline constexpr uint32_t KeyFuncValue(uint32_t dwFunc) { return dwFunc & 0xFFFFFF; }
inline constexpr uint32_t MakeKeyFunc(uint32_t type, uint32_t value) { return type << 24 | (value & 0xFFFFFF); }

inline constexpr uint32_t kKeyFuncMacro = 5;  // function type of a key that plays a macro
// The macro id a key of type 5 plays: bytes 8..11 of the record, little-endian.
inline constexpr uint32_t KeyMacroId(const KEYINFO& ki) {
  return uint32_t(ki.byModifier) | uint32_t(ki.byKey) << 8 | uint32_t(ki.byKey2) << 16 | uint32_t(ki.byModKey) << 24;
}
inline constexpr void SetKeyMacroId(KEYINFO& ki, uint32_t id) {
  ki.byModifier = id & 0xFF;
  ki.byKey = (id >> 8) & 0xFF;
  ki.byKey2 = (id >> 16) & 0xFF;
  ki.byModKey = id >> 24;
}

// HID modifier bit (KEYINFO::byModifier) of a modifier's virtual-key code, 0 for other keys.
inline constexpr uint8_t ModifierBitOfVk(uint32_t vk) {
  switch (vk) {
    case 16: case 160: return 0x02;  // Shift, left Shift
    case 17: case 162: return 0x01;  // Ctrl, left Ctrl
    case 18: case 164: return 0x04;  // Alt, left Alt
    case 91: return 0x08;            // left Windows
    case 92: return 0x80;            // right Windows
    case 161: return 0x20;           // right Shift
    case 163: return 0x10;           // right Ctrl
    case 165: return 0x40;           // right Alt
    default: return 0;
  }
}

using COLORREF = uint32_t;  // 0x00BBGGRR
inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | uint32_t(b) << 16; }
inline constexpr uint8_t GetRValue(COLORREF c) { return c & 0xFF; }
inline constexpr uint8_t GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
inline constexpr uint8_t GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
