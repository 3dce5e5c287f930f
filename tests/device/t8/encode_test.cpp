// Encoder of the 520-byte keyboards: hardware codes, macro device form and buffer, configuration
// block, colour table and key-group planes.
#include <gtest/gtest.h>

#include "device/encode.h"
#include "t8_fixture.h"

using namespace t8test;

namespace {

// Feeds hand-written profiles and a hand-filled gVar to the t8enc functions and compares the bytes
// they produce, with no keyboard involved. The tests go from the code of a single key, through the
// device form of one macro, to the full matrix with its macro buffer, and then to the lighting
// data. EncodeTest provides a plain description, an empty macro list and a zeroed profile; CfgTest
// adds lighting settings and a filled 128-byte block, so that bytes the encoder changed can be
// told from bytes it left. The description and the macro list are global, which is why they are
// set up anew for each test.
class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlainDescription();
    g_lstMacro.RemoveAll();
    std::memset(&profile, 0, sizeof profile);
    profile.dwID = 1;
  }
  void TearDown() override { g_lstMacro.RemoveAll(); }
  PROFILE profile;
  LogCapture log;
};

// The code is read as a number whose lowest byte comes first in the matrix: 0x04000300 is stored
// as 00 03 00 04. For an ordinary key the second byte holds the modifiers and the highest the
// first key's usage.
struct CodeCase {
  const char* what;
  KEYINFO key;
  uint32_t code;
};

// Packs the three parameter bytes into the key's extra value, lowest first. In the code the first
// two return as the top bytes and the third names what is repeated: Repeat(7, 5, 65) gives
// 0x07050432, with 04 the usage of A and 0x32 marking a key where a mouse button has 0x31.
KEYINFO Repeat(uint8_t b12, uint8_t b13, uint8_t b14) { return FuncKey(8, 164, b12 | b13 << 8 | b14 << 16); }

TEST_F(EncodeTest, HardwareCodesOfKeyFunctions) {
  // Zero is a real code, that of a key switched off, while kNoCode means the function cannot be
  // expressed and makes a matrix fill fail. Special 166 stores its parameter less one in the
  // second byte, so 3 gives 0x20A and 0 wraps round to 0xFF0A.
  const CodeCase cases[] = {
      {"left click", FuncKey(1, 17), 0x00010101},
      {"mouse 22 of descriptions", FuncKey(1, 22), 0x32020101},
      {"scroll down", FuncKey(1, 25), 0x00000901},
      {"mouse value without code", FuncKey(1, 26), t8enc::kNoCode},
      {"media second form", FuncKey(3, 33), 0x83010002},
      {"volume up", FuncKey(4, 38), 0xE9000002},
      {"last media value", FuncKey(4, 57), 0x2A020002},
      {"media value without code", FuncKey(4, 43), t8enc::kNoCode},
      {"office shortcut", FuncKey(7, 64), 0x001B0100},
      {"system shortcut", FuncKey(6, 85), 0x00070800},
      {"channel key", FuncKey(6, 159), 0x07000007},
      {"shortcut value without code", FuncKey(6, 83), t8enc::kNoCode},
      {"key off", FuncKey(8, 162), 0},
      {"special 166 with parameter 3", FuncKey(8, 166, 3), 0x20A},
      {"special 166 with parameter 0 wraps", FuncKey(8, 166, 0), 0xFF0A},
      {"special 167", FuncKey(8, 167), 0x07},
      {"special 168", FuncKey(8, 168), 0x105},
      {"special 169", FuncKey(8, 169), 0x205},
      {"special 170", FuncKey(8, 170), 0x405},
      {"special 171", FuncKey(8, 171), 0x06},
      {"special without code", FuncKey(8, 165), t8enc::kNoCode},
      {"repeated right button", Repeat(7, 5, 0xF1), 0x07050231},
      {"repeated back button", Repeat(1, 2, 0xF4), 0x01020831},
      {"repeated key A", Repeat(7, 5, 65), 0x07050432},
      {"raw code, high byte first", FuncKey(9, 1, 0x11223344), 0x44332211},
      {"raw code in device order", FuncKey(9, 0, 0x11223344), 0x11223344},
      {"file open of key 7", FuncKey(10, 90, 7), 0x07000004},
      {"file open, other value", FuncKey(10, 91, 7), 0},
      {"web key", FuncKey(11, 0, 0x00AB0002), 0x00AB0002},
      {"unknown type", FuncKey(12, 1), t8enc::kNoCode},
      {"Ctrl+Shift+A", ComboKey(0x03, 65), 0x04000300},
      {"A then B", ComboKey(0, 65, 66), 0x04050000},
      {"lone left Ctrl", ComboKey(0x01, 0), 0x00000100},
      {"Fn", ComboKey(0, 250), 0x0000000D},
      {"Fn2", ComboKey(0, 251), 0x0000010D},
      {"Fn with a modifier is an ordinary key", ComboKey(0x02, 250), 0x00000200},
      {"special function 3", [] { KEYINFO k = ComboKey(0, 3); k.dwExtra = 0xCAFE0002; return k; }(), 0xCAFE0002},
      {"media key code", ComboKey(0x01, 136), 0x83010002},
      {"key code 217", ComboKey(0, 217), 0x00040010},
      {"key code 224", ComboKey(0, 224), 0x002C0000},
  };
  for (const CodeCase& c : cases)
    EXPECT_EQ(t8enc::keyinfo_to_hardware_code(&profile, c.key), c.code) << c.what;
}

// One macro key in both settings of nShowMacroOption: with 1 the mode and repeat come from the
// key, with 0 from the macro record. Each row gives both sources different values, so taking the
// wrong one shows in the code.
struct MacroCodeCase {
  uint8_t showOption;
  int playMode;
  uint16_t repeat;
  uint8_t keyMode, keyRepeat;
  uint32_t code;
};

TEST_F(EncodeTest, MacroKeysTakeModeAndRepeatFromKeyOrMacro) {
  // Above the low byte 03 come the mode byte and then the repeat count. Modes 0, 1, 2 and 3 become
  // 1, 2, 4 and 3, and an unknown mode such as 7 becomes 0. The count is used only by mode 0; the
  // others send 1. The macro's repeat 0x0105 is cut to 05.
  const MacroCodeCase cases[] = {
      {1, 0, 9, 0, 4, 0x00040103},  // the key's repeat count
      {1, 0, 9, 1, 4, 0x00010203},
      {1, 0, 9, 2, 4, 0x00010403},
      {1, 0, 9, 3, 4, 0x00010303},
      {1, 0, 9, 7, 4, 0x00010003},
      {0, 0, 0x0105, 3, 4, 0x00050103},  // the macro's own mode, low byte of its repeat
      {0, 2, 6, 0, 4, 0x00010403},
  };
  for (const MacroCodeCase& c : cases) {
    // The rows reuse one macro id, so the previous row's record has to go first.
    g_lstMacro.RemoveAll();
    MACRO m = MakeMacro(0x123456, u"M", {{65, 1, 0}}, c.playMode, c.repeat);
    ASSERT_EQ(AddMacro(&m), 1);
    gVar.nShowMacroOption = c.showOption;
    EXPECT_EQ(t8enc::keyinfo_to_hardware_code(&profile, MacroKey(0x123456, c.keyMode, c.keyRepeat)), c.code)
        << int(c.showOption) << " " << c.playMode << " " << int(c.keyMode);
  }
  // A key whose macro is not in the list has no code; the id is left in the log.
  EXPECT_EQ(t8enc::keyinfo_to_hardware_code(&profile, MacroKey(0x999)), t8enc::kNoCode);
  EXPECT_TRUE(log.HasPart("keyinfo_to_hardware_code can't find macro id 0x999"));
}

TEST_F(EncodeTest, MacroDeviceForm) {
  const MACRO m = MakeMacro(7, u"Ab",
                            {
                                {65, 1, 0x12345},    // A down, delay above 16 bits
                                {65, 0, 10},         // A up
                                {160, 1, 0},         // left Shift
                                {0xF3, 1, 5},        // mouse forward
                                {0xF5, 3, 0},        // wheel up 3
                                {0xF6, 2, 0},        // wheel down 2
                                {0xF8, 7, 0},        // mouse amount events
                                {0xF9, 9, 0},
                                {250, 1, 0},         // Fn has no usage: left out
                                {66, 1, 0x200000},   // delay capped at 0xFFFFF
                                {163, 0, 0},         // right Ctrl up
                                {0, 0, 0},
                                {65, 1, 0},          // after the end
                            });
  // The name comes first as its length in bytes and UTF-16 units, low byte first. Each event then
  // takes four bytes: 0x80 for a release plus the kind in the high nibble, a 20-bit delay with its
  // high byte first, and the code. Delay 0x12345 on A becomes 01 23 45 04, releasing right Ctrl
  // starts with 0x80 + 0x10 = 0x90, and wheel down 2 is stored as -2, 0xFE. Ten events are kept,
  // so the form has 5 + 40 = 45 bytes.
  const std::vector<uint8_t> expected = {
      0x04, 0x41, 0x00, 0x62, 0x00,  // name
      0x01, 0x23, 0x45, 0x04,        //
      0x80, 0x00, 0x0A, 0x04,        //
      0x10, 0x00, 0x00, 0xE1,        //
      0x20, 0x00, 0x05, 0x10,        //
      0x50, 0x00, 0x00, 0x03,        //
      0x50, 0x00, 0x00, 0xFE,        //
      0x30, 0x00, 0x00, 0x07,        //
      0x40, 0x00, 0x00, 0x09,        //
      0x0F, 0xFF, 0xFF, 0x05,        //
      0x90, 0x00, 0x00, 0xE4,        //
  };
  uint8_t out[t8enc::kMaxMacroForm];
  const int n = t8enc::StMacro_To_HdMacro(m, out);
  ASSERT_EQ(n, int(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
  // The size function has to agree with the form actually written, including the event left out
  // for lack of a usage.
  EXPECT_EQ(t8enc::GetMacroSize(m), n);
  EXPECT_TRUE(log.HasPart("StMacro_To_HdMacro: get wrong hid"));

  // A full event list has no end marker; a full name takes 40 units.
  MACRO full = MakeMacro(8, u"", std::vector<MACROEVENT>(91, MACROEVENT{65, 1, 1}));
  for (int i = 0; i < 40; ++i) full.szName[i] = u'x';
  // This is the longest form a macro can take, 1 + 40 * 2 + 91 * 4 = 445 bytes, and so the size an
  // output buffer needs.
  EXPECT_EQ(t8enc::GetMacroSize(full), t8enc::kMaxMacroForm);
}

// Reads a code back from the report, lowest byte first. The top byte is widened to unsigned before
// the shift, since a value such as 0xE9 moved up 24 bits would not fit a signed int.
uint32_t CodeAt(const t8enc::MatrixFill& f, int layer, int pos) {
  const uint8_t* p = f.matrix[layer] + 4 * pos;
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST_F(EncodeTest, MatrixReportsAndMacroBuffer) {
  gVar.nShowMacroOption = 1;
  gVar.KeyInfo[0][0].byMatrix = 10;
  gVar.KeyInfo[0][1].byMatrix = 11;
  gVar.KeyInfo[0][2].byMatrix = 127;  // past the report
  gVar.KeyInfo[0][3].byMatrix = 20;
  // In a table of 126 codes a layer, position 127 of layer 0 would land on position 1 of layer 1.
  // This key sits there to show that nothing spills over.
  gVar.KeyInfo[0][4].byMatrix = 1;
  MACRO m1 = MakeMacro(0x101, u"M1", {{65, 1, 0}});
  MACRO m2 = MakeMacro(0x102, u"X", {{66, 1, 0}, {66, 0, 0}});
  MACRO big = MakeMacro(0x103, u"Big", {{65, 1, 0}, {65, 0, 0}, {66, 1, 0}, {66, 0, 0}, {67, 1, 0}});
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2) + AddMacro(&big), 3);
  profile.KeyInfo[0][0] = ComboKey(0x03, 65);
  profile.KeyInfo[0][1] = MacroKey(0x101, 0, 2);
  profile.KeyInfo[0][2] = ComboKey(0, 66);
  profile.KeyInfo[1][4] = FuncKey(4, 38);
  profile.KeyInfo[1][1] = MacroKey(0x101, 1);
  profile.KeyInfo[1][3] = MacroKey(0x102, 3);
  profile.KeyInfo[3][0] = MacroKey(0x103);

  auto f = std::make_unique<t8enc::MatrixFill>();
  // Each macro costs a 4-byte table entry plus its form: 9 bytes for M1, 11 for X and 27 for Big.
  // Two need 8 + 9 + 11 = 28 and fit into 40; a third would need 12 + 9 + 11 + 27 = 59. Running
  // out of room only silences that macro's key, and the fill still returns 1.
  ASSERT_EQ(t8enc::FillMatrix(f.get(), &profile, 40), 1);
  EXPECT_EQ(CodeAt(*f, 0, 10), 0x04000300u);
  EXPECT_EQ(CodeAt(*f, 0, 11), 0x00020103u);  // entry 0, mode 0 with the key's repeat 2
  EXPECT_EQ(CodeAt(*f, 1, 11), 0x00010203u);  // the same macro shares its entry
  EXPECT_EQ(CodeAt(*f, 1, 20), 0x01010303u);  // second macro: entry 1
  EXPECT_EQ(CodeAt(*f, 1, 1), 0xE9000002u);   // not overwritten by the key past layer 0's report
  EXPECT_EQ(CodeAt(*f, 0, 125), 0u);
  EXPECT_EQ(CodeAt(*f, 3, 10), 0u);           // its macro did not fit: plays nothing
  EXPECT_TRUE(log.HasPart("!!!!Macro buffer too small"));
  ASSERT_EQ(f->nMacroCount, 2);
  ASSERT_EQ(f->nMacroBytes, 8 + 9 + 11);
  const std::vector<uint8_t> table(f->macro, f->macro + 8);
  // Each entry is a 16-bit offset and a 16-bit length, low byte first. The offsets count from the
  // start of the buffer, so the first form begins right after the two entries at 8 and the second
  // at 8 + 9 = 17.
  EXPECT_EQ(table, (std::vector<uint8_t>{8, 0, 9, 0, 17, 0, 11, 0}));
  EXPECT_EQ(std::vector<uint8_t>(f->macro + 8, f->macro + 17),
            (std::vector<uint8_t>{4, 'M', 0, '1', 0, 0x00, 0x00, 0x00, 0x04}));

  // The shared records keep their slots.
  EXPECT_EQ(FindMacro(0x101)->nDevSlot, 0);

  // With room for all three, the third macro takes entry 2.
  ASSERT_EQ(t8enc::FillMatrix(f.get(), &profile), 1);
  // The top byte is the macro's entry in the buffer, now 2; below it are the key's repeat 1, mode
  // 0 as 01, and the macro mark 03.
  EXPECT_EQ(CodeAt(*f, 3, 10), 0x02010103u);
  EXPECT_EQ(f->nMacroCount, 3);
}

TEST_F(EncodeTest, KeyWithoutCodeFailsTheFillAndNamesTheKey) {
  BoxRecorder boxes;
  gVar.KeyInfo[0][5].byMatrix = 33;
  profile.KeyInfo[0][0] = ComboKey(0, 65);
  profile.KeyInfo[3][5] = MacroKey(0x777);  // no such macro
  auto f = std::make_unique<t8enc::MatrixFill>();
  EXPECT_EQ(t8enc::FillMatrix(f.get(), &profile), 0);
  // The fill names the key by its index in the description and by its matrix position, and the
  // apply puts both numbers into its message.
  EXPECT_EQ(f->nBadKey, 5);
  EXPECT_EQ(f->nBadPos, 33);

  profile.KeyInfo[3][5] = ComboKey(0, 65);
  // The key now has a valid function but a position outside the matrix, which fails the fill as
  // well.
  gVar.KeyInfo[0][5].byMatrix = 132;
  EXPECT_EQ(t8enc::FillMatrix(f.get(), &profile), 0);
  EXPECT_EQ(f->nBadKey, 5);
  EXPECT_EQ(f->nBadPos, 132);

  gVar.KeyInfo[0][5].byMatrix = 5;
  EXPECT_EQ(t8enc::FillMatrix(f.get(), &profile), 1);
  // The same MatrixFill is used for the three fills, so a successful one must also clear the bad
  // key left by the one before.
  EXPECT_EQ(f->nBadKey, -1);
  EXPECT_TRUE(boxes.calls.empty());  // the encoder shows nothing; the apply does (T8Apply)
}

// Lighting description shared by the configuration tests: four effects, effect 2 hidden.
class CfgTest : public EncodeTest {
 protected:
  void SetUp() override {
    EncodeTest::SetUp();
    gVar.nLedModeNum = 4;
    // The mode numbers deliberately do not follow the effect order: effect 2 has mode 5 and effect
    // 3 has mode 3. An encoder that used the index in place of the mode number would write to the
    // wrong bytes.
    const uint32_t modes[4] = {1, 2, 5, 3};
    for (int i = 0; i < 4; ++i) gVar.LedOpt[i][0] = modes[i];
    gVar.nLedMask = 0b0100;
    // Brightness steps 0 to 4 become 0 to 40, so a step written without conversion is easy to tell
    // from a converted value.
    const uint8_t hw[5] = {0, 10, 20, 30, 40};
    std::memcpy(gVar.byLightHW, hw, 5);
    gVar.nGaoshouIndex = 3;
    gVar.nRGBOFFIndex = 9;
    gVar.byDebounceUI[0] = 5;
    gVar.byDebounceUI[1] = 10;
    gVar.byDebounceHW[0] = 5;
    gVar.byDebounceHW[1] = 10;
    gVar.bShowScreen = 1;
    gVar.bShowHourFormat = 1;
    gVar.bHasTouchKey = 1;
    gVar.nTsOffset = 50;
    gVar.bShowSideLED = 1;
    gVar.SideLedOpt[2][0] = 0x107;

    profile.LedMode[0] = LEDMODE{3, 4, 0, 0, {}, 1, {}};
    profile.LedMode[1] = LEDMODE{2, 1, 0, 5, {}, 0, {}};
    profile.LedMode[2] = LEDMODE{1, 1, 0, 1, {}, 0, {}};
    // Colour 0x13 needs more than four bits, and the tests use it to see where a colour is cut and
    // where it is kept whole.
    profile.LedMode[3] = LEDMODE{15, 2, 0, 0x13, {}, 0, {}};
    profile.nLedIndex = 1;
    profile.nCurGroup = 2;
    profile.byDebounce = 1;
    profile.bTapOff = 0;
    profile.nTap = 7;
    profile.nSleepTime = 3;
    profile.byHourFormat = 0;
    profile.byTouchKey = 0;
    profile.nSideLedIndex = 2;
    profile.SideLed[2].bySpeed = 4;
    profile.SideLed[2].byBright = 3;
    profile.SideLed[2].byDirect = 1;
    profile.SideLed[2].nColor = 5;
    profile.SideLed[2].byOption = 0;
    // Each byte up to 125 has its own value with the top bit set, so a byte written by mistake or
    // copied from a wrong place shows up.
    for (int i = 0; i < 126; ++i) block[i] = uint8_t(0x80 | i);
    block[126] = 0x5A;
    block[127] = 0xA5;
    std::memcpy(original, block, sizeof block);
  }
  // Every byte not listed kept what the keyboard sent.
  void ExpectBytes(const std::vector<std::pair<int, int>>& set) {
    // Checks the whole block and not just the listed bytes, because the keyboard's other settings
    // must go back as they were read.
    for (int i = 0; i < 128; ++i) {
      int want = original[i];
      for (const auto& [at, v] : set)
        if (at == i) want = v;
      EXPECT_EQ(block[i], want) << "byte " << i;
    }
  }
  uint8_t block[128];
  uint8_t original[128];
};

TEST_F(CfgTest, FirmwareType1Layout) {
  ASSERT_EQ(t8enc::FillCfg(&profile, block, APPLY_LED), 1);
  // Mode m has its two bytes at 56 + 2m: brightness, then speed in the high nibble and colour in
  // the low one. Effect 0 has mode 1, so it uses 58 and 59, with speed 3 and 7 for multicolour
  // making 0x37. The hidden effect 2 has mode 5, and its bytes 66 and 67 are not written.
  ExpectBytes({{9, 0}, {10, 2}, {11, 34}, {56, 0xFF}, {57, 0xFF},
               {58, 40}, {59, 0x37},   // effect 0, mode 1: multicolour
               {60, 10}, {61, 0x25},   // effect 1, mode 2
               {62, 20}, {63, 0xF3},   // effect 3, mode 3: colour cut to 4 bits
               {94, 20},               // key-group effect brightness
               {3, 10}, {22, 7}, {24, 40}, {47, 1}, {50, 1},
               {27, 1}, {28, 7}, {29, 5}, {30, 3}, {31, 4}});
  EXPECT_TRUE(log.HasPart("FillCfg: Cfg[22](Tap)=7, Cfg[3](Debounce)=10, Cfg[24](Sleep)=40, bHasTouchKey=1"));
}

TEST_F(CfgTest, FirmwareType2Layout) {
  ASSERT_EQ(t8enc::FillCfg_LowDaly(&profile, block, APPLY_LED), 1);
  // The same pairs start at 83 + 2m here, so mode 1 uses 85 and 86. Bytes 34 to 36 repeat colour,
  // brightness and speed of effect 3 in full bytes, where 0x13 is not cut to 3.
  ExpectBytes({{33, 2},
               {85, 40}, {86, 0x37},
               {87, 10}, {88, 0x25},
               {89, 20}, {90, 0xF3},
               {34, 0x13}, {35, 20}, {36, 15},  // effect 3 has mode number 3
               {2, 10}, {3, 10}, {8, 7}, {9, 40},
               {40, 7}, {41, 5}, {42, 3}, {43, 4}, {5, 0}, {50, 1}});
}

TEST_F(CfgTest, EffectOffTapOffAndKeyGroupEffect) {
  profile.nLedIndex = 9;  // the "off" effect
  profile.bTapOff = 1;
  profile.byHourFormat = 1;
  // The hour format and touch key settings are stored the other way round: 1 in the profile gives
  // 0 in the block, while the layout tests use 0 and expect 1.
  profile.byTouchKey = 1;
  t8enc::FillCfg(&profile, block, 0);
  EXPECT_EQ(block[10], 0);
  EXPECT_EQ(block[22], 0);
  EXPECT_EQ(block[47], 0);
  EXPECT_EQ(block[50], 0);
  // Effect 3 is the key-group effect of this description, so its switch in byte 9 is set along
  // with its mode number in byte 10.
  profile.nLedIndex = 3;
  t8enc::FillCfg(&profile, block, 0);
  EXPECT_EQ(block[9], 1);
  EXPECT_EQ(block[10], 3);
}

TEST_F(CfgTest, SleepTimeInBothLayouts) {
  const struct {
    int choice, value;  // -1: the keyboard's byte stays
  } cases[] = {{1, 10}, {2, 20}, {3, 40}, {4, 0}, {5, 0}, {0, -1}, {6, -1}};
  for (const auto& c : cases) {
    profile.nSleepTime = c.choice;
    // Starts each case from the block as read; otherwise a kept byte would show the value of the
    // case before.
    std::memcpy(block, original, sizeof block);
    t8enc::FillCfg(&profile, block, 0);
    EXPECT_EQ(block[24], c.value < 0 ? original[24] : c.value) << c.choice;
    std::memcpy(block, original, sizeof block);
    t8enc::FillCfg_LowDaly(&profile, block, 0);
    EXPECT_EQ(block[9], c.value < 0 ? original[9] : c.value) << c.choice;
  }
}

TEST_F(CfgTest, ResetPairsOnlyWithTheResetFlag) {
  // The items are pairs of byte offset and value. An empty pair is passed over and does not end
  // the list, so offset 13 after it is still written.
  const uint8_t items[8] = {12, 0x44, 0, 0, 13, 0x55, 0, 0};
  std::memcpy(gVar.byResetItem, items, 8);
  t8enc::FillCfg(&profile, block, APPLY_LED);
  EXPECT_EQ(block[12], original[12]);
  t8enc::FillCfg(&profile, block, APPLY_RESET);
  EXPECT_EQ(block[12], 0x44);
  EXPECT_EQ(block[13], 0x55);
  EXPECT_EQ(block[0], original[0]);  // the pair 0, 0 is skipped
  EXPECT_TRUE(log.HasPart("Cfg[13]=55"));
}

TEST_F(CfgTest, LargeModeNumbersNeverReachTheTrailer) {
  // By the pair positions, mode 35 falls on 56 + 70 = 126 and 127 in type 1, and mode 21 on 83 +
  // 42 = 125 and 126 in type 2. Such modes must not be written, or the block would lose its
  // trailer and the next read would take it for a bad one.
  gVar.LedOpt[0][0] = 35;  // type 1 bytes 126, 127
  gVar.LedOpt[1][0] = 21;  // type 2 bytes 125, 126
  t8enc::FillCfg(&profile, block, 0);
  EXPECT_EQ(block[126], 0x5A);
  EXPECT_EQ(block[127], 0xA5);
  t8enc::FillCfg_LowDaly(&profile, block, 0);
  EXPECT_EQ(block[126], 0x5A);
  EXPECT_EQ(block[127], 0xA5);
}

TEST_F(CfgTest, ModeNumbersWithoutRows) {
  // With no mode number in the table, an effect's number is its index plus one. A single number in
  // one row is enough to end this rule: from then on an effect without a number gives 0.
  for (auto& row : gVar.LedOpt) row[0] = 0;
  EXPECT_EQ(t8enc::LedModeNumber(0), 1);
  EXPECT_EQ(t8enc::LedModeNumber(5), 6);
  gVar.LedOpt[14][0] = 1;
  EXPECT_EQ(t8enc::LedModeNumber(5), 0);
  EXPECT_EQ(t8enc::LedModeNumber(14), 1);
}

TEST_F(CfgTest, ColourTableOfBothFirmwareTypes) {
  // Reverses the colour bytes, so RGB(0x10, 0x22, 0x33) is stored as 33 22 10 and the red part is
  // at offset 2 of each colour. The checks below read that byte because red tells the effects
  // apart.
  const uint8_t order[3] = {2, 1, 0};
  std::memcpy(gVar.byRGBIndex, order, 3);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 7; ++c) profile.LedMode[i].clr[c] = RGB(uint8_t(0x10 * i + c), 0x22, 0x33);
  uint8_t tab[t8enc::kRgbTabEntries * t8enc::kRgbEntry];
  // Type 1: entry i + 1 for every effect, hidden or not.
  EXPECT_EQ(t8enc::BuildRgbTab(&profile, 1, tab), 5 * 21);
  // An entry is 7 colours of 3 bytes, 21 in all. Entry 0 belongs to no effect and stays zero.
  EXPECT_EQ(std::vector<uint8_t>(tab, tab + 21), std::vector<uint8_t>(21, 0));
  EXPECT_EQ(std::vector<uint8_t>(tab + 21, tab + 27), (std::vector<uint8_t>{0x33, 0x22, 0x00, 0x33, 0x22, 0x01}));
  EXPECT_EQ(tab[3 * 21 + 2], 0x20);  // effect 2
  // Type 2: entry m of each visible effect.
  EXPECT_EQ(t8enc::BuildRgbTab(&profile, 2, tab), 5 * 21);
  EXPECT_EQ(tab[1 * 21 + 2], 0x00);
  EXPECT_EQ(tab[2 * 21 + 2], 0x10);
  // Entry 3 now belongs to effect 3 through its mode number 3, where type 1 had effect 2 there.
  // Entry 5, that of the hidden effect, lies past the returned length and must still be zero.
  EXPECT_EQ(tab[3 * 21 + 2], 0x30);
  EXPECT_EQ(std::vector<uint8_t>(tab + 5 * 21, tab + 6 * 21), std::vector<uint8_t>(21, 0));  // effect 2 hidden
}

TEST_F(EncodeTest, KeyGroupPlanes) {
  gVar.nUIKeyNum = 4;
  gVar.KeyInfo[0][0].byLed = 5;
  gVar.KeyInfo[0][1].byLed = 126;  // no such LED
  gVar.KeyInfo[0][2].dwFunc = 0;   // no key here
  gVar.KeyInfo[0][4].byLed = 9;    // beyond nUIKeyNum
  // Gives the plane for red, green and blue. A plane is 126 bytes, one for each LED, so red goes
  // to 126 + LED, green to 252 + LED and blue to the LED itself: LED 5 with RGB(1, 2, 3) sets
  // bytes 131, 257 and 5.
  const uint8_t order[3] = {1, 2, 0};
  std::memcpy(gVar.byGameRGBIndex, order, 3);
  // Key 4 is coloured too although only four keys count, so a loop running one key too far would
  // light LED 9. Only keys 0 and 3 are expected in the planes.
  for (int k = 0; k < 5; ++k) profile.GroupColor[4][k] = RGB(1, 2, 3);
  uint8_t planes[t8enc::kPlaneBytes];
  t8enc::BuildGroupPlanes(&profile, 4, planes);
  std::vector<uint8_t> expected(t8enc::kPlaneBytes, 0);
  expected[126 + 5] = 1;
  expected[252 + 5] = 2;
  expected[5] = 3;
  expected[126 + 3] = 1;
  expected[252 + 3] = 2;
  expected[3] = 3;
  EXPECT_EQ(std::vector<uint8_t>(planes, planes + t8enc::kPlaneBytes), expected);
}

}  // namespace
