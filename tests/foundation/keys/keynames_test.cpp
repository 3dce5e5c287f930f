/*
 * Checks the translations between key names, key codes, HID usages and the codes of national
 * layouts. Name lookups run with message boxes captured, so a warning can be counted and read
 * instead of blocking the run. The layout maps are tested in three stages: each table directly,
 * then selection by language id, then selection by the active layout. The box handler and the
 * layout override are process-wide settings, so small scope objects set them and clear them again.
 * The last test covers the search for a key code in a two-dimensional layout table.
 */
#include "foundation/keynames.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/layout.h"
#include "platform/msgbox.h"

namespace {

// Records the warning boxes instead of showing them.
class BoxRecorder {
 public:
  // The handler keeps a pointer to this object, so the recorder must stay where it was built.
  // Returning IDOK answers the box at once and lets the caller carry on.
  BoxRecorder() {
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& call) {
      calls.push_back(call);
      return plat::IDOK;
    });
  }
  // Detaches the handler before the vector it writes to is destroyed. An earlier handler is not
  // put back, so recorders must not be nested.
  ~BoxRecorder() { plat::SetMessageBoxHandler(nullptr); }
  std::vector<plat::MessageBoxCall> calls;
};

// Fixes the layout for the test's lifetime.
class LayoutScope {
 public:
  // The destructor clears the override rather than restoring a previous one, so scopes have to
  // follow one another and not overlap.
  explicit LayoutScope(const char* layout) { plat::SetLayoutOverride({layout, ""}); }
  ~LayoutScope() { plat::SetLayoutOverride({}); }
};

// Case does not matter: "mYcOmPuTeR" and "MyComputer" both give 154. Unprefixed modifiers mean the
// left key, so "shift" is 160 and "rshift" is 161. The two Enter keys stay apart as 13 and 253. A
// null file name is accepted, as it is needed only for the warning.
TEST(TextToVk, NamesOfTheDataFiles) {
  struct Case {
    const char16_t* name;
    int vk;
  };
  const Case cases[] = {
      {u"A", 65}, {u"a", 65}, {u"Z", 90}, {u"z", 90}, {u"5", 53}, {u"0", 48},
      {u"F1", 112}, {u"f9", 120}, {u"f10", 121}, {u"F11", 122}, {u"F12", 123},
      {u"fn", 250}, {u"FN2", 251}, {u"esc", 27}, {u"Tab", 9}, {u"caps", 20}, {u"back", 8},
      {u"enter", 13}, {u"space", 32}, {u"space2", 224},
      {u"[", 219}, {u"]", 221}, {u"|", 220}, {u"~", 192}, {u"-", 189}, {u"=", 187}, {u";", 186},
      {u"'", 222}, {u"<", 188}, {u">", 190}, {u"?", 191},
      {u"shift", 160}, {u"ctrl", 162}, {u"win", 91}, {u"alt", 164}, {u"rshift", 161}, {u"rctrl", 163},
      {u"rwin", 92}, {u"RAlt", 165}, {u"left", 37}, {u"right", 39}, {u"up", 38}, {u"down", 40},
      {u"app", 93}, {u"ins", 45}, {u"del", 46}, {u"home", 36}, {u"end", 35}, {u"pgup", 33},
      {u"pgdn", 34}, {u"print", 44}, {u"scroll", 145}, {u"pause", 19},
      {u"numlock", 144}, {u"numenter", 253}, {u"num1", 97}, {u"num9", 105}, {u"num0", 96},
      {u"num-", 109}, {u"num+", 107}, {u"num*", 106}, {u"num/", 111}, {u"num.", 110},
      {u"k45", 226}, {u"k56", 193}, {u"k107", 194}, {u"k150", 197}, {u"k151", 196}, {u"k131", 235},
      {u"k132", 218}, {u"k133", 215}, {u"k42", 216}, {u"k14", 195},
      {u"player", 136}, {u"playpause", 137}, {u"stop", 138}, {u"prev", 139}, {u"next", 140},
      {u"vol+", 141}, {u"vol-", 142}, {u"mute", 143}, {u"cal", 153}, {u"MyComputer", 154},
      {u"mYcOmPuTeR", 154}, {u"screen+", 151}, {u"screen-", 152},
      {u"k_cut", 184}, {u"k_copy", 185}, {u"k_past", 198}, {u"k_all", 217}, {u"k_save", 199},
      {u"sf1", 1}, {u"SF5", 5},
  };
  BoxRecorder boxes;
  // On failure the message shows just the length of the name, not its text.
  for (const Case& c : cases) EXPECT_EQ(text_to_vk(nullptr, c.name), c.vk) << std::u16string(c.name).size();
  EXPECT_TRUE(boxes.calls.empty());
}

// An unknown name returns 0 and raises exactly one warning, which repeats the name as it was
// given. "f0" and "f13" lie just outside the range F1 to F12, and "num 1" shows that blanks are
// not skipped. A null file name is printed as "(null)".
TEST(TextToVk, UnknownNamesWarnAndGiveZero) {
  struct Case {
    const char16_t* name;
    const char16_t* file;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"mycomputerx", u"music.ini", u"text_to_vk: wrong string=mycomputerx, file=music.ini"},
      {u"f0", u"x", u"text_to_vk: wrong string=f0, file=x"},
      {u"f13", u"x", u"text_to_vk: wrong string=f13, file=x"},
      {u"fx", u"x", u"text_to_vk: wrong string=fx, file=x"},
      {u"!", u"x", u"text_to_vk: wrong string=!, file=x"},
      {u"\u00E9", u"x", u"text_to_vk: wrong string=\u00E9, file=x"},
      {u"", u"x", u"text_to_vk: wrong string=, file=x"},
      {u"num 1", nullptr, u"text_to_vk: wrong string=num 1, file=(null)"},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so the count of one box belongs to this name alone.
    BoxRecorder boxes;
    EXPECT_EQ(text_to_vk(c.file, c.name), 0);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].caption, u"Warning");
    EXPECT_EQ(boxes.calls[0].text, c.text);
  }
}

// The text before the name takes 25 units, which leaves 74 for the 200-unit name. The file name no
// longer fits and is lost.
TEST(TextToVk, WarningTextIsCutTo99Units) {
  BoxRecorder boxes;
  std::u16string longName(200, u'x');
  EXPECT_EQ(text_to_vk(u"kb.ini", longName), 0);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text.size(), 99u);
  EXPECT_EQ(boxes.calls[0].text.substr(0, 26), u"text_to_vk: wrong string=x");
}

// Letters run upward from 0x04, so 90 gives 0x04 + 25 = 0x1D. For digits, 0 comes after 9: 49 is
// 0x1E and 48 is 0x27. The eight modifiers fill 0xE0 to 0xE7, left side first. Codes without a
// keyboard usage give 0, which callers have to treat as "none".
TEST(VkToHidUsage, UsagesOfKeyCodes) {
  struct Case {
    uint8_t vk;
    uint8_t usage;
  };
  const Case cases[] = {
      {65, 0x04}, {90, 0x1D}, {49, 0x1E}, {48, 0x27}, {13, 0x28}, {27, 0x29}, {8, 0x2A}, {9, 0x2B},
      {32, 0x2C}, {189, 0x2D}, {187, 0x2E}, {219, 0x2F}, {221, 0x30}, {220, 0x31}, {186, 0x33},
      {222, 0x34}, {192, 0x35}, {188, 0x36}, {190, 0x37}, {191, 0x38}, {20, 0x39}, {112, 0x3A},
      {123, 0x45}, {44, 0x46}, {145, 0x47}, {19, 0x48}, {45, 0x49}, {36, 0x4A}, {33, 0x4B},
      {46, 0x4C}, {35, 0x4D}, {34, 0x4E}, {39, 0x4F}, {37, 0x50}, {40, 0x51}, {38, 0x52},
      {144, 0x53}, {111, 0x54}, {106, 0x55}, {109, 0x56}, {107, 0x57}, {253, 0x58}, {97, 0x59},
      {105, 0x61}, {96, 0x62}, {110, 0x63}, {93, 0x65},
      {162, 0xE0}, {160, 0xE1}, {164, 0xE2}, {91, 0xE3}, {163, 0xE4}, {161, 0xE5}, {165, 0xE6}, {92, 0xE7},
      {226, 0x64}, {216, 0x32}, {194, 0x85}, {193, 0x87}, {215, 0x88}, {195, 0x89}, {218, 0x8A},
      {235, 0x8B}, {196, 0x90}, {197, 0x91},
      // no usage: media, special functions, Fn, shortcuts, connection modes, mouse events
      {136, 0}, {143, 0}, {153, 0}, {1, 0}, {5, 0}, {250, 0}, {251, 0}, {184, 0}, {155, 0},
      {240, 0}, {0, 0}, {255, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VkToHidUsage(c.vk), c.usage) << "vk " << int(c.vk);
}

// One layout with its two directions: map turns a reported code into a position code, and unmap
// turns a position code back.
struct MapCase {
  const char* name;
  uint8_t (*map)(uint8_t);
  uint8_t (*unmap)(uint8_t);
  std::vector<std::pair<uint8_t, uint8_t>> pairs;  // reported -> position
};

// Lists only the codes that a table changes. Sources and targets need not be the same set: French
// maps 223 but has no entry for 189, although 219 maps to 189.
std::vector<MapCase> Maps() {
  return {
      {"de", MapVkDe, UnmapVkDe,
       {{89, 90}, {90, 89}, {186, 219}, {187, 221}, {189, 191}, {191, 220}, {192, 186}, {219, 189},
        {220, 192}, {221, 187}}},
      {"es", MapVkEs, UnmapVkEs,
       {{186, 219}, {187, 221}, {189, 191}, {191, 220}, {192, 186}, {219, 189}, {220, 192}, {221, 187}}},
      {"fr", MapVkFr, UnmapVkFr,
       {{65, 81}, {81, 65}, {87, 90}, {90, 87}, {77, 186}, {186, 221}, {188, 77}, {190, 188},
        {191, 190}, {192, 222}, {219, 189}, {221, 219}, {222, 192}, {223, 191}}},
      {"tr", MapVkTr, UnmapVkTr, {{188, 220}, {189, 187}, {190, 191}, {191, 188}, {220, 190}, {223, 189}}},
  };
}

// Goes through the 256 codes for each layout, so a stray extra entry in a table is noticed as well
// as a missing one.
TEST(LayoutMaps, PairsInversesAndIdentity) {
  for (const MapCase& m : Maps()) {
    // Sources and targets are marked separately because the sets differ. In the French table 223
    // is only a source and 189 only a target.
    bool listed[256] = {};
    bool target[256] = {};
    for (auto [from, to] : m.pairs) {
      EXPECT_EQ(m.map(from), to) << m.name << " map " << int(from);
      EXPECT_EQ(m.unmap(to), from) << m.name << " unmap " << int(to);
      // Only this direction can be demanded. In French, 189 and 219 both map to 189, so
      // unmap(map(189)) gives 219, while map(unmap(189)) returns to 189.
      EXPECT_EQ(m.map(m.unmap(to)), to) << m.name << " round trip " << int(to);
      listed[from] = true;
      target[to] = true;
    }
    for (int vk = 0; vk < 256; ++vk) {
      if (!listed[vk]) {
        EXPECT_EQ(m.map(uint8_t(vk)), vk) << m.name << " map leaves " << vk;
      }
      if (!target[vk]) {
        EXPECT_EQ(m.unmap(uint8_t(vk)), vk) << m.name << " unmap leaves " << vk;
      }
    }
  }
}

// Regional variants share the table of their language: 0x0407 and 0x0807 both swap Y and Z. One
// input can move differently each way, as Spanish 186 maps to 219 but unmaps to 192. Languages
// without a table, and id 0, leave the code unchanged.
TEST(LayoutMaps, LanguageDispatch) {
  struct Case {
    uint16_t langId;
    uint8_t in, mapped, unmapped;
  };
  const Case cases[] = {
      {0x0407, 90, 89, 89},   {0x0807, 90, 89, 89},  // German, Swiss German
      {0x0C0A, 90, 90, 90},   {0x0C0A, 186, 219, 192},  // Spanish: no Y/Z swap
      {0x040C, 65, 81, 81},   {0x041F, 188, 220, 191},
      {0x0409, 90, 90, 90},   {0x0804, 192, 192, 192}, {0, 186, 186, 186},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapVkForLang(c.langId, c.in), c.mapped) << std::hex << c.langId;
    EXPECT_EQ(UnmapVkForLang(c.langId, c.in), c.unmapped) << std::hex << c.langId;
  }
}

// Each block ends its layout scope before the next begins, so the US checks also show that the
// German choice is not kept from the earlier calls.
TEST(LayoutMaps, CurrentLayout) {
  {
    LayoutScope de("de");
    EXPECT_EQ(MapVkByLayout(90), 89);
    EXPECT_EQ(UnmapVkByLayout(89), 90);
  }
  {
    LayoutScope us("us");
    EXPECT_EQ(MapVkByLayout(90), 90);
    EXPECT_EQ(UnmapVkByLayout(89), 89);
  }
}

// The search goes row by row and from left to right within a row. Code 66 is therefore found at
// row 1, column 30, and not at row 2, column 7, although that column is smaller.
TEST(FindKeyInLayoutTable, RowAndColumnOfFirstMatch) {
  static uint32_t table[kLayoutTableRows][kLayoutTableCells] = {};
  table[0][140] = 65;  // the 141st cell is never looked at
  table[2][7] = 66;
  table[1][30] = 66;   // an earlier row wins
  // Index 139 is the last column that is searched.
  table[5][139] = 67;
  table[3][0] = 68;
  table[3][1] = 68;
  struct Case {
    uint32_t code;
    int row, column;
  };
  const Case cases[] = {{65, -1, -99}, {66, 1, 30}, {67, 5, 139}, {68, 3, 0}, {69, -1, -99}};
  for (const Case& c : cases) {
    // A value that no column can have, so a failed search is seen to leave the output untouched.
    // The column pointer may also be null when only the row is wanted.
    int column = -99;
    EXPECT_EQ(FindKeyInLayoutTable(table, c.code, &column), c.row) << c.code;
    EXPECT_EQ(column, c.column) << c.code;
    EXPECT_EQ(FindKeyInLayoutTable(table, c.code, nullptr), c.row) << c.code;
  }
  EXPECT_EQ(FindKeyInLayoutTable(nullptr, 66, nullptr), -1);
}

}  // namespace
