// Display texts of keys, combinations and key functions. The UI text table is loaded from a fixture
// in which every text is its own id in brackets, so each case shows which text was chosen.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/config.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/macro.h"
#include "platform/layout.h"

namespace {

// The text table is loaded once for the whole suite, while the layout is pinned before each test
// and released after it. Tests that expect characters such as "~" for 192 therefore do not depend
// on the layout of the machine they run on.
class Display : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLangText(KBC_FIXTURES "/foundation_keys/text.xml"); }
  static void TearDownTestSuite() { LoadLangText(KBC_FIXTURES "/foundation_keys/missing.xml"); }
  void SetUp() override { plat::SetLayoutOverride({"us", ""}); }
  void TearDown() override { plat::SetLayoutOverride({}); }
};

// Widens each char on its own and decodes nothing, so the argument has to be plain ASCII. Tables
// that expect characters such as U+0401 store char16_t literals instead of going through this
// helper.
std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Separates a fixture that did not load from a wrong mapping: if this case fails, the bracketed
// expectations in the other tests say nothing about the key code.
TEST_F(Display, TextTableIsLoaded) { ASSERT_EQ(CopyLangText(tc_mute), u"[tc_mute]"); }

// A name comes from one of three sources: a fixed English name, a bracketed entry of the text
// table, or the character of the active layout. Left, right and neutral modifiers share one name,
// so 16, 160 and 161 all give "Shift". The last group holds codes that must give an empty string.
// Among them, 0x10041 has 0x41 ("A") in its low byte, so an implementation that cut the code to
// eight bits would fail here.
TEST_F(Display, KeyNamesUnderUsLayout) {
  struct Case {
    unsigned vk;
    const char* name;
  };
  const Case cases[] = {
      {8, "Backspace"}, {9, "Tab"}, {12, "Clr"}, {13, "Enter"}, {43, "Enter"}, {253, "Enter"},
      {16, "Shift"}, {160, "Shift"}, {161, "Shift"}, {17, "Ctrl"}, {162, "Ctrl"}, {163, "Ctrl"},
      {18, "Alt"}, {164, "Alt"}, {165, "Alt"}, {19, "Pause"}, {20, "CapsLock"}, {27, "Esc"},
      {32, "Space"}, {224, "Space"}, {33, "PageUp"}, {34, "PageDown"}, {35, "End"}, {36, "Home"},
      {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"}, {41, "Select"}, {42, "Print"},
      {44, "PrintScreen"}, {45, "Insert"}, {46, "Delete"}, {47, "Help"}, {48, "0"}, {57, "9"},
      {91, "Win"}, {92, "Win"}, {93, "Menu"}, {96, "Num0"}, {105, "Num9"}, {106, "*"}, {107, "+"},
      {108, "\\"}, {109, "-"}, {110, "."}, {111, "/"}, {112, "F1"}, {120, "F9"}, {121, "F10"},
      {123, "F12"}, {144, "NumLock"}, {145, "Scrlk"}, {155, "2.4G"}, {156, "USB"}, {157, "BT0"},
      {158, "BT1"}, {159, "BT2"}, {184, "Ctrl+X"}, {185, "Ctrl+C"}, {198, "Ctrl+V"}, {217, "Ctrl+A"},
      {193, "K56"}, {194, "K107"}, {195, "K14"}, {196, "K151"}, {197, "K150"}, {215, "K133"},
      {218, "K132"}, {235, "K131"}, {250, "Fn"}, {251, "Fn2"}, {255, ""},
      {172, "[tc_kbmedia_main]"}, {173, "[tc_mute]"}, {174, "[tc_vol_dw]"}, {175, "[tc_vol_up]"},
      {176, "[tc_next_media]"}, {177, "[tc_pre_media]"}, {178, "[tc_stop]"}, {179, "[tc_PL]"},
      {181, "[tc_kbmedia_msel]"}, {240, "[tc_click]"}, {241, "[tc_menu]"}, {242, "[tc_middle]"},
      {243, "[tc_forward]"}, {244, "[tc_back]"},
      // the layout's character
      {65, "A"}, {90, "Z"}, {186, ";"}, {222, "'"}, {219, "["}, {191, "/"}, {192, "~"},
      // codes without a name or character
      {0, ""}, {136, ""}, {143, ""}, {245, ""}, {256, ""}, {0x10041, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VkToKeyName(c.vk), U(c.name)) << "vk " << c.vk;
}

// The code names a position on the US keyboard, and the expected text is what the given layout
// prints there. German position 'Y' therefore shows "Z", and French 'M' shows ",". Names such as
// "Enter" and "Fn" must come out the same under a foreign layout.
TEST_F(Display, KeyNamesFollowTheLayout) {
  struct Case {
    const char* layout;
    unsigned vk;  // position code
    const char16_t* name;
  };
  const Case cases[] = {
      {"us", 192, u"~"}, {"gb", 192, u"~"}, {"cn", 192, u"~"},  // English and Chinese
      {"de", 192, u"^"}, {"fr", 192, u"\u00B2"}, {"ru", 192, u"\u0401"},
      {"de", 'Y', u"Z"}, {"de", 'Z', u"Y"}, {"de", 186, u"\u00D6"}, {"de", 189, u"\u00DF"},
      {"fr", 'A', u"Q"}, {"fr", 'Q', u"A"}, {"fr", 186, u"M"}, {"fr", 'M', u","}, {"fr", 189, u")"},
      {"es", 186, u"\u00D1"}, {"tr", 222, u"\u0130"},
      {"de", 13, u"Enter"}, {"de", 250, u"Fn"},  // names that need no layout
  };
  for (const Case& c : cases) {
    // Replaces the "us" override of SetUp. The loop needs no reset because the next case
    // overwrites this one and TearDown clears the last.
    plat::SetLayoutOverride({c.layout, ""});
    EXPECT_EQ(VkToKeyName(c.vk), c.name) << c.layout << " vk " << c.vk;
  }
}

// Codes 1 to 5 read their name from gVar.szSf, with code n using row n - 1: code 3 shows row 2,
// "Turbo". An empty row gives an empty name.
TEST_F(Display, SpecialFunctionNamesFromTheDescription) {
  // gVar is shared with other tests, so its rows are saved here and copied back at the end. The
  // checks between are EXPECT rather than ASSERT, because an early return would skip the copy
  // back.
  char16_t old[5][10];
  std::memcpy(old, gVar.szSf, sizeof(old));
  std::memset(gVar.szSf, 0, sizeof(gVar.szSf));
  std::u16string turbo = u"Turbo";
  std::copy(turbo.begin(), turbo.end(), gVar.szSf[2]);
  // Writes 'a' to 'j' into the ten units of the last row and leaves no room for a terminator. The
  // reader has to stop at the field width, otherwise it would run past the array.
  for (int i = 0; i < 10; ++i) gVar.szSf[4][i] = u'a' + i;  // fills the field without an end
  EXPECT_EQ(VkToKeyName(3), u"Turbo");
  EXPECT_EQ(VkToKeyName(1), u"");
  EXPECT_EQ(VkToKeyName(5), u"abcdefghij");
  std::memcpy(gVar.szSf, old, sizeof(old));
}

// The low four bits of the modifier byte are the left keys and the high four the right ones, each
// in the order Ctrl, Shift, Alt, Win. 0x12 is thus right Ctrl (0x10) plus left Shift (0x02). The
// plain text merges both sides and puts Alt before Shift, while the LR text lists the left keys
// first, giving "L-Shift + R-Ctrl + A". A key of 0 is skipped together with its separator, so a
// lone second key shows as "B".
TEST_F(Display, Combinations) {
  struct Case {
    uint8_t mod, key1, key2;
    const char* text;
    const char* textLR;
  };
  const Case cases[] = {
      {0x12, 65, 0, "Ctrl + Shift + A", "L-Shift + R-Ctrl + A"},
      {0x11, 0, 0, "Ctrl", "L-Ctrl + R-Ctrl"},
      {0x00, 0, 0, "", ""},
      {0xFF, 65, 66, "Ctrl + Alt + Shift + Win + A + B",
       "L-Ctrl + L-Alt + L-Shift + L-Win + R-Ctrl + R-Alt + R-Shift + R-Win + A + B"},
      {0x40, 0, 0, "Alt", "R-Alt"},
      {0x88, 68, 0, "Win + D", "L-Win + R-Win + D"},
      {0x00, 0, 66, "B", "B"},
      {0x00, 112, 13, "F1 + Enter", "F1 + Enter"},
      {0x01, 173, 0, "Ctrl + [tc_mute]", "L-Ctrl + [tc_mute]"},
  };
  for (const Case& c : cases) {
    // The int casts make the message print numbers, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(FormatKeyCombo(c.mod, c.key1, c.key2), U(c.text)) << int(c.mod) << " " << int(c.key1);
    EXPECT_EQ(FormatKeyComboLR(c.mod, c.key1, c.key2), U(c.textLR)) << int(c.mod) << " " << int(c.key1);
  }
}

// Builds a key assignment from zeroed fields, so whatever a case does not name is 0. MakeKeyFunc
// puts the type in the top byte of dwFunc and the value in the lower 24 bits.
KEYINFO Key(uint32_t type, uint32_t value, uint8_t mod = 0, uint8_t key = 0, uint8_t key2 = 0, uint32_t extra = 0) {
  KEYINFO ki{};
  ki.dwFunc = MakeKeyFunc(type, value);
  ki.byModifier = mod;
  ki.byKey = key;
  ki.byKey2 = key2;
  ki.dwExtra = extra;
  return ki;
}

// The type decides where the text comes from. Type 2 uses the modifier and key bytes and ignores
// the value, other types look the value up in a table of their own, and type 9 falls back to
// dwExtra when its value has no text. The same value can differ by type: 90 is "[tc_office8]" for
// type 10 and empty for type 1. For type 9, value 17 wins over extra 0x07000005, but value 1 with
// that extra gives "BT0". Extra 0 is a real entry, "[tc_hw1]", not a sign of absence.
TEST_F(Display, KeyFunctionTexts) {
  struct Case {
    KEYINFO ki;
    const char* text;
  };
  const Case cases[] = {
      {Key(0, 0), "[tc_key_off]"},
      {Key(0, 0, 0x01, 65), "[tc_key_off]"},  // a function word of 0 is off whatever the keys say
      {Key(2, 0, 0, 250), "Fn"}, {Key(2, 0, 0, 251), "Fn2"}, {Key(2, 0, 0x01, 250), "Ctrl + Fn"},
      {Key(2, 0, 0x12, 65), "Ctrl + Shift + A"}, {Key(2, 0, 0, 65, 66), "A + B"},
      {Key(2, 0, 0x01, 137), "[tc_PL]"},  // media codes ignore the modifier byte
      {Key(2, 0, 0, 136), "[tc_kbmedia_msel]"}, {Key(2, 0, 0, 138), "[tc_stop]"},
      {Key(2, 0, 0, 139), "[tc_pre_media]"}, {Key(2, 0, 0, 140), "[tc_next_media]"},
      {Key(2, 0, 0, 141), "[tc_vol_up]"}, {Key(2, 0, 0, 142), "[tc_vol_dw]"}, {Key(2, 0, 0, 143), "[tc_mute]"},
      {Key(2, 0, 0, 153), "[tc_kbmedia_cal]"}, {Key(2, 0, 0, 154), "[tc_kbmedia_explore]"},
      {Key(2, 17, 0, 0), ""},  // a key function takes no value text
      {Key(6, 155), "2.4G"}, {Key(6, 156), "USB"}, {Key(6, 157), "BT0"}, {Key(6, 158), "BT1"},
      {Key(6, 159), "BT2"}, {Key(6, 17), "[tc_click]"}, {Key(6, 160), ""},
      {Key(10, 90), "[tc_office8]"}, {Key(10, 64), "[tc_office1]"}, {Key(1, 90), ""},
      {Key(1, 17), "[tc_click]"}, {Key(1, 18), "[tc_middle]"}, {Key(1, 19), "[tc_menu]"},
      {Key(1, 20), "[tc_forward]"}, {Key(1, 54), "[tc_forward]"}, {Key(1, 21), "[tc_back]"},
      {Key(1, 53), "[tc_back]"}, {Key(1, 23), "[tc_three]"}, {Key(1, 24), "[tc_scrollup]"},
      {Key(1, 25), "[tc_scrolldown]"}, {Key(3, 33), "[tc_kbmedia_msel]"}, {Key(3, 34), "[tc_PL]"},
      {Key(3, 35), "[tc_stop]"}, {Key(3, 36), "[tc_pre_media]"}, {Key(3, 37), "[tc_next_media]"},
      {Key(3, 38), "[tc_vol_up]"}, {Key(3, 39), "[tc_vol_dw]"}, {Key(3, 40), "[tc_mute]"},
      {Key(3, 41), "[tc_briup]"}, {Key(3, 42), "[tc_bridn]"}, {Key(3, 48), "[tc_kbmedia_mail]"},
      {Key(3, 49), "[tc_kbmedia_cal]"}, {Key(3, 50), "[tc_kbmedia_explore]"},
      {Key(3, 51), "[tc_kbmedia_search]"}, {Key(3, 52), "[tc_kbmedia_main]"},
      {Key(3, 55), "[tc_kbmedia_stop]"}, {Key(3, 56), "[tc_kbmedia_refresh]"},
      {Key(3, 57), "[tc_kbmedia_favor]"}, {Key(4, 64), "[tc_office1]"}, {Key(4, 65), "[tc_adv_str14]"},
      {Key(4, 66), "[tc_office2]"}, {Key(4, 72), "[tc_office3]"}, {Key(4, 80), "[tc_office6]"},
      {Key(4, 81), "[tc_office7]"}, {Key(4, 82), "[tc_office5]"}, {Key(4, 85), "[tc_office4]"},
      {Key(7, 162), "[tc_key_off]"}, {Key(7, 163), "[tc_shift]"}, {Key(7, 166), "[tc_snipe]"},
      {Key(7, 167), "[tc_rgb]"}, {Key(7, 168), "[tc_dpiadd]"}, {Key(7, 169), "[tc_dpisub]"},
      {Key(7, 170), "[tc_dpiloop]"}, {Key(7, 172), "[tc_winlock]"}, {Key(7, 171), ""},
      {Key(3, 999, 0, 0, 0, 2), ""},  // hardware texts belong to type 9 only
      {Key(9, 17, 0, 0, 0, 0x07000005), "[tc_click]"},  // the value table comes first
      {Key(9, 1, 0, 0, 0, 0x07000000), "[tc_kbin16]"}, {Key(9, 1, 0, 0, 0, 0x07000001), "[tc_kbin17]"},
      {Key(9, 1, 0, 0, 0, 0x07000004), "[tc_kbin18]"}, {Key(9, 1, 0, 0, 0, 0x07000005), "BT0"},
      {Key(9, 1, 0, 0, 0, 0x07000006), "BT1"}, {Key(9, 1, 0, 0, 0, 0x07000007), "BT2"},
      {Key(9, 1, 0, 0, 0, 0x07000008), "2.4G"}, {Key(9, 1, 0, 0, 0, 0x07000009), "USB"},
      {Key(9, 1, 0, 0, 0, 0x0700000A), "EMI Test"}, {Key(9, 1, 0, 0, 0, 0x07000020), "[tc_kbin19]"},
      {Key(9, 1, 0, 0, 0, 0x07000021), "[tc_kbin20]"}, {Key(9, 1, 0, 0, 0, 0x07000022), "SP_O_Mode"},
      {Key(9, 1, 0, 0, 0, 0x07000023), "SP_L_Mode"}, {Key(9, 1, 0, 0, 0, 0x08070000), "[tc_kbin21]"},
      {Key(9, 1, 0, 0, 0, 0x08000000), "[tc_kbin1]"}, {Key(9, 1, 0, 0, 0, 0x08000100), "[tc_kbin2]"},
      {Key(9, 1, 0, 0, 0, 0x08000200), "[tc_kbin3]"}, {Key(9, 1, 0, 0, 0, 0x08092000), "[tc_kbin4]"},
      {Key(9, 1, 0, 0, 0, 0x08092100), "[tc_kbin5]"}, {Key(9, 1, 0, 0, 0, 0x08092200), "[tc_kbin6]"},
      {Key(9, 1, 0, 0, 0, 0x08020100), "[tc_kbin7]"}, {Key(9, 1, 0, 0, 0, 0x08020200), "[tc_kbin8]"},
      {Key(9, 1, 0, 0, 0, 0x08020000), "[tc_kbin9]"}, {Key(9, 1, 0, 0, 0, 0x08030100), "[tc_kbin10]"},
      {Key(9, 1, 0, 0, 0, 0x08030200), "[tc_kbin11]"}, {Key(9, 1, 0, 0, 0, 0x08030000), "[tc_kbin12]"},
      {Key(9, 1, 0, 0, 0, 0x08040100), "[tc_kbin13]"}, {Key(9, 1, 0, 0, 0, 0x08040200), "[tc_kbin14]"},
      {Key(9, 1, 0, 0, 0, 0x08040000), "[tc_kbin15]"},
      {Key(9, 1, 0, 0, 0, 0), "[tc_hw1]"}, {Key(9, 1, 0, 0, 0, 4), "[tc_hw5]"}, {Key(9, 1, 0, 0, 0, 5), ""},
      {Key(9, 1, 0, 0, 0, 0x07000002), ""}, {Key(9, 1, 0, 0, 0, 0xFFFFFFFF), ""},
  };
  // The function word is printed in hex so that the type can be read off its top byte.
  for (const Case& c : cases)
    EXPECT_EQ(KeyFuncText(c.ki), U(c.text)) << std::hex << "func 0x" << c.ki.dwFunc << " extra 0x" << c.ki.dwExtra;
}

// A type 5 key carries the macro id in its four key bytes, lowest byte first, instead of in the
// function value. 0x12345678 becomes byModifier 0x78, byKey 0x56, byKey2 0x34 and byModKey 0x12.
KEYINFO MacroKey(uint32_t id) {
  KEYINFO ki = Key(5, 0);
  ki.byModifier = id & 0xFF;
  ki.byKey = (id >> 8) & 0xFF;
  ki.byKey2 = (id >> 16) & 0xFF;
  ki.byModKey = id >> 24;
  return ki;
}

// The key holds only an id, and the name is looked up among the added macros when the text is
// asked for. An id that matches none of them, including 0, gives an empty text.
TEST_F(Display, MacroKeysShowTheMacroName) {
  MACRO m{};
  ASSERT_EQ(NewMacro(u"Combo attack", &m), 1);
  // Replaces the id from NewMacro with one whose four bytes all differ, so a lookup that swaps or
  // drops a byte cannot match by chance. It has to be set before AddMacro.
  m.dwID = 0x12345678;
  ASSERT_EQ(AddMacro(&m), 1);
  EXPECT_EQ(KeyFuncText(MacroKey(0x12345678)), u"Combo attack");
  EXPECT_EQ(KeyFuncText(MacroKey(0x12345679)), u"");
  EXPECT_EQ(KeyFuncText(MacroKey(0)), u"");
  // The key still carries the id after this call, so its text must turn empty. It also takes the
  // macro back out of the list shared with other tests.
  RemoveMacro(0x12345678);
  EXPECT_EQ(KeyFuncText(MacroKey(0x12345678)), u"");  // deleted macro
}

}  // namespace
