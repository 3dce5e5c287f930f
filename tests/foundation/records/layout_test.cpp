// Each record is filled through its fields and compared with bytes placed at the documented offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/effect.h"
#include "foundation/macro.h"
#include "foundation/profile.h"

namespace {

// Little-endian byte image assembled by hand.
struct Image {
  explicit Image(size_t n) : b(n, 0) {}
  // Uses at(), so an offset beyond the expected record size throws instead of writing outside the
  // buffer. The wider writers all end up here and work at odd offsets too.
  void u8(size_t off, uint8_t v) { b.at(off) = v; }
  void u16(size_t off, uint16_t v) {
    u8(off, v & 0xFF);
    u8(off + 1, v >> 8);
  }
  void u32(size_t off, uint32_t v) {
    u16(off, v & 0xFFFF);
    u16(off + 2, v >> 16);
  }
  // Writes no terminator; the zero bytes already in the image serve as one.
  void text16(size_t off, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) u16(off + 2 * i, s[i]);
  }
  void text8(size_t off, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) u8(off + i, static_cast<uint8_t>(s[i]));
  }
  std::vector<uint8_t> b;
};

// Copies the whole object including any padding, so a record has to be zeroed before its fields
// are set. Otherwise the comparison could fail on bytes that belong to no field.
template <class T>
std::vector<uint8_t> BytesOf(const T& rec) {
  std::vector<uint8_t> v(sizeof rec);
  std::memcpy(v.data(), &rec, sizeof rec);
  return v;
}

// First differing offset, for a readable failure.
long FirstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // With equal contents but different lengths the result is the shorter length, so a record of the
  // wrong size fails too. -1 means identical.
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

}  // namespace

// Type 5 and value 0x0A0B0C combine to 0x050A0B0C. The eight byte fields get rising values from
// 0x11 to 0x88, so two swapped fields show up at their offset.
TEST(RecordLayout, KeyInfoBytes) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(5, 0x0A0B0C);
  k.byMatrix = 0x11;
  k.byLed = 0x22;
  k.byRGB = 0x33;
  k.byMode = 0x44;
  k.byModifier = 0x55;
  k.byKey = 0x66;
  k.byKey2 = 0x77;
  k.byModKey = 0x88;
  k.dwExtra = 0xA1B2C3D4;
  Image want(16);
  want.u32(0, 0x050A0B0C);
  for (int i = 0; i < 8; ++i) want.u8(4 + i, static_cast<uint8_t>(0x11 * (i + 1)));
  want.u32(12, 0xA1B2C3D4);
  EXPECT_EQ(FirstDiff(BytesOf(k), want.b), -1);
}

// Sets the first and last elements of most arrays, because a wrong element size or count shifts
// the far end and everything after it. A byte not named in the expected image must be 0.
TEST(RecordLayout, ProfileBytes) {
  // Static because the record takes nearly 16 KB, which is better kept off the stack.
  static PROFILE p;
  std::memset(&p, 0, sizeof p);
  p.dwMagicNumber = kProfileMagic;
  p.dwID = 0x00ABCDEF;
  // Copies the four letters alone; the memset above supplies the terminator.
  std::memcpy(p.szName, u"Game", 8);
  p.dwDirtyLayer = 5;
  p.nCurLayer = 2;
  KEYINFO& k = p.KeyInfo[1][3];
  k.dwFunc = 0x02000000;
  k.byMatrix = 7;
  k.byModifier = 0x22;
  k.byKey = 0x41;
  k.byModKey = 161;
  k.dwExtra = 0xA1B2C3D4;
  p.KeyInfo[3][131].dwFunc = 0x0B000000;
  p.KeyInfo[3][131].dwExtra = 0x01020304;
  p.bRealTime = 1;
  p.nLedIndex = 30;
  p.LedMode[0].bySpeed = 3;
  p.LedMode[0].byBright = 4;
  p.LedMode[0].byDirect = 2;
  p.LedMode[0].byColor = 5;
  p.LedMode[0].clr[6] = 0x00FFFFFF;
  p.LedMode[0].byOption = 1;
  p.LedMode[23].clr[0] = 0x000000FF;
  p.nCurGroup = 9;
  p.dwGroupMask = 0x3FF;
  p.GroupColor[0][0] = 0x00010203;
  p.GroupColor[9][131] = 0x00112233;
  p.nCustomUnitItem = 8;
  p.CustomRow[7].byLevel = 3;
  p.CustomRow[7].byParam = 5;
  p.CustomRow[7].clr[6] = 0x00FFFFFF;
  p.CustomRow[7].byOption = 1;
  p.wCfgOption = 1;
  p.byDebounce = 3;
  p.byHourFormat = 1;
  p.bTapOff = 1;
  p.nTap = 20;
  p.reserved4 = 60;
  p.nSideLedIndex = 7;
  p.SideLed[7].bySpeed = 4;
  p.SideLed[7].byBright = 2;
  p.SideLed[7].byDirect = 1;
  p.SideLed[7].nColor = 6;
  p.SideLed[7].byOption = 1;
  p.bUserNamed = 1;
  p.nSleepTime = 5;
  p.byTouchKey = 1;
  std::strcpy(p.szWebUrl, "https://kb.example/");

  // The size and the magic number are written out as plain numbers, so a changed constant or
  // struct fails here instead of silently moving the expectation along.
  Image want(15896);
  want.u32(0, 0xFCFB999A);
  want.u32(4, 0x00ABCDEF);
  want.text16(8, u"Game");
  want.u32(48, 5);
  want.u32(52, 2);
  // Keys start at 56, and a layer takes 132 keys of 16 bytes, or 2112. Layer 1, key 3 is at 56 +
  // 2112 + 48 = 2216.
  const size_t k13 = 56 + 2112 * 1 + 16 * 3;
  want.u32(k13, 0x02000000);
  want.u8(k13 + 4, 7);
  want.u8(k13 + 8, 0x22);
  want.u8(k13 + 9, 0x41);
  want.u8(k13 + 11, 161);
  want.u32(k13 + 12, 0xA1B2C3D4);
  // The last key of the last layer starts at 8488 and ends at 8504, exactly where bRealTime
  // follows.
  const size_t k3131 = 56 + 2112 * 3 + 16 * 131;
  want.u32(k3131, 0x0B000000);
  want.u32(k3131 + 12, 0x01020304);
  want.u32(8504, 1);
  want.u32(8508, 30);
  // An LED mode takes 36 bytes: four single bytes, seven colours of four bytes, then the option
  // byte at 32 with three bytes of padding. Mode 23 ends at 8512 + 36 * 24 = 9376, the offset of
  // nCurGroup.
  want.u8(8512 + 0, 3);
  want.u8(8512 + 1, 4);
  want.u8(8512 + 2, 2);
  want.u8(8512 + 3, 5);
  want.u32(8512 + 4 + 4 * 6, 0x00FFFFFF);
  want.u8(8512 + 32, 1);
  want.u32(8512 + 36 * 23 + 4, 0x000000FF);
  want.u16(9376, 9);
  want.u32(9380, 0x3FF);
  want.u32(9384, 0x00010203);
  // A colour group holds 132 colours of four bytes, or 528 bytes, so this last colour of group 9
  // is at 14660.
  want.u32(9384 + 528 * 9 + 4 * 131, 0x00112233);
  want.u32(15196, 8);
  const size_t row7 = 15200 + 36 * 7;
  want.u8(row7, 3);
  want.u8(row7 + 1, 5);
  want.u32(row7 + 4 + 4 * 6, 0x00FFFFFF);
  want.u8(row7 + 32, 1);
  want.u16(15488, 1);
  want.u8(15490, 3);
  want.u8(15491, 1);
  want.u32(15492, 1);
  want.u32(15496, 20);
  want.u16(15502, 60);
  want.u32(15504, 7);
  // Side light entries are also 36 bytes long, but their colour is a 32-bit number at offset 4,
  // where an LED mode keeps its first colour value.
  const size_t side7 = 15508 + 36 * 7;
  want.u8(side7, 4);
  want.u8(side7 + 1, 2);
  want.u8(side7 + 2, 1);
  want.u32(side7 + 4, 6);
  want.u8(side7 + 32, 1);
  want.u32(15796, 1);
  want.u32(15800, 5);
  want.u8(15812, 1);
  // The address text uses single-byte characters and starts at an odd offset, directly after
  // byTouchKey.
  want.text8(15813, "https://kb.example/");
  EXPECT_EQ(FirstDiff(BytesOf(p), want.b), -1);
}

// This record is packed: the events start at 106 and their delays at 110, neither a multiple of
// four. Removing the packing would insert padding and move every event.
TEST(RecordLayout, MacroBytes) {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = kMacroMagic;
  m.dwID = 0x00123456;
  m.dwFlags = 0xC0000000;
  m.dwDelayMode = 0x1402;
  m.nPlayMode = 3;
  std::memcpy(m.szName, u"Macro", 10);
  m.nDevSlot = 2;
  m.wRepeat = 7;
  m.Events[0].wVk = 0x41;
  m.Events[0].wDown = 1;
  m.Events[0].dwDelay = 10;
  m.Events[90].wVk = 0xF5;
  m.Events[90].wDown = 3;
  m.Events[90].dwDelay = 0x12345678;

  // 106 bytes of header plus 91 events of 8 bytes give 834. Event 90 is the last and starts at
  // 826.
  Image want(834);
  want.u32(0, 0xFAFB88A0);
  want.u32(4, 0x00123456);
  want.u32(8, 0xC0000000);
  want.u32(12, 0x1402);
  want.u32(16, 3);
  want.text16(20, u"Macro");
  want.u32(100, 2);
  want.u16(104, 7);
  want.u16(106, 0x41);
  want.u16(108, 1);
  want.u32(110, 10);
  want.u16(106 + 8 * 90, 0xF5);
  want.u16(108 + 8 * 90, 3);
  want.u32(110 + 8 * 90, 0x12345678);
  EXPECT_EQ(FirstDiff(BytesOf(m), want.b), -1);
}

// Checks both ends of the per-key arrays and of the parameter table, so a changed key count or row
// size is caught.
TEST(RecordLayout, CustomEffectBytes) {
  CUSTOMEFFECT e;
  std::memset(&e, 0, sizeof e);
  e.dwMagicNumber = kEffectMagic;
  e.dwID = 0x00654321;
  std::memcpy(e.szName, u"Wave", 8);
  e.dwTypeMask = 0x81;
  e.nKeyUnit[0] = 1;
  e.nKeyUnit[131] = 8;
  e.clrKey[0] = 0x000000FF;
  e.clrKey[131] = 0x00FF0000;
  e.UnitParam[0][0] = 3;
  e.UnitParam[8][2] = 0xFFFFFF;
  e.UnitParam[8][3] = 9;
  e.bUserNamed = 1;

  // Unit types fill 52 to 580, colours 580 to 1108, and nine parameter rows of 16 bytes reach
  // 1252, where bUserNamed takes the last four bytes.
  Image want(1256);
  want.u32(0, 0xA0A19999);
  want.u32(4, 0x00654321);
  want.text16(8, u"Wave");
  want.u32(48, 0x81);
  want.u32(52, 1);
  want.u32(52 + 4 * 131, 8);
  want.u32(580, 0x000000FF);
  want.u32(580 + 4 * 131, 0x00FF0000);
  want.u32(1108, 3);
  // Row 8 starts at 1108 + 128 = 1236, which puts its third value at 1244 and its fourth at 1248.
  want.u32(1108 + 16 * 8 + 8, 0xFFFFFF);
  want.u32(1108 + 16 * 8 + 12, 9);
  want.u32(1252, 1);
  EXPECT_EQ(FirstDiff(BytesOf(e), want.b), -1);
}
