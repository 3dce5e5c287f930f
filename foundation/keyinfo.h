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

using COLORREF = uint32_t;  // 0x00BBGGRR
inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | uint32_t(b) << 16; }
inline constexpr uint8_t GetRValue(COLORREF c) { return c & 0xFF; }
inline constexpr uint8_t GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
inline constexpr uint8_t GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
