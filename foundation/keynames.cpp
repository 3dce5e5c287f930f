#include "foundation/keynames.h"

#include <cstring>
#include <iterator>
#include <string>

#include "foundation/config.h"
#include "foundation/langtext.h"
#include "foundation/macro.h"
#include "platform/layout.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

struct NameRow {
  const char16_t* name;
  uint8_t vk;
};

// Names that are not a single letter or digit, nor f1..f12.
constexpr NameRow kNameRows[] = {
    {u"esc", 27}, {u"tab", 9}, {u"caps", 20}, {u"back", 8}, {u"enter", 13}, {u"space", 32},
    {u"space2", 224},
    {u"[", 219}, {u"]", 221}, {u"|", 220}, {u"~", 192}, {u"-", 189}, {u"=", 187}, {u";", 186},
    {u"'", 222}, {u"<", 188}, {u">", 190}, {u"?", 191},
    {u"shift", 160}, {u"ctrl", 162}, {u"win", 91}, {u"alt", 164}, {u"rshift", 161}, {u"rctrl", 163},
    {u"rwin", 92}, {u"ralt", 165},
    {u"left", 37}, {u"right", 39}, {u"up", 38}, {u"down", 40},
    {u"fn", 250}, {u"fn2", 251},
    {u"app", 93}, {u"ins", 45}, {u"del", 46}, {u"home", 36}, {u"end", 35}, {u"pgup", 33},
    {u"pgdn", 34}, {u"print", 44}, {u"scroll", 145}, {u"pause", 19},
    {u"numlock", 144}, {u"numenter", 253}, {u"num1", 97}, {u"num2", 98}, {u"num3", 99},
    {u"num4", 100}, {u"num5", 101}, {u"num6", 102}, {u"num7", 103}, {u"num8", 104}, {u"num9", 105},
    {u"num0", 96}, {u"num-", 109}, {u"num+", 107}, {u"num*", 106}, {u"num/", 111}, {u"num.", 110},
    {u"k45", 226}, {u"k56", 193}, {u"k107", 194}, {u"k150", 197}, {u"k151", 196}, {u"k131", 235},
    {u"k132", 218}, {u"k133", 215}, {u"k42", 216}, {u"k14", 195},
    {u"player", 136}, {u"playpause", 137}, {u"stop", 138}, {u"prev", 139}, {u"next", 140},
    {u"vol+", 141}, {u"vol-", 142}, {u"mute", 143}, {u"cal", 153}, {u"mycomputer", 154},
    {u"screen+", 151}, {u"screen-", 152},
    {u"k_cut", 184}, {u"k_copy", 185}, {u"k_past", 198}, {u"k_all", 217}, {u"k_save", 199},
    {u"sf1", 1}, {u"sf2", 2}, {u"sf3", 3}, {u"sf4", 4}, {u"sf5", 5},
};

struct UsageRow {
  uint8_t usage;
  uint8_t vk;
};

constexpr UsageRow kUsageRows[] = {
    {0x04, 'A'}, {0x05, 'B'}, {0x06, 'C'}, {0x07, 'D'}, {0x08, 'E'}, {0x09, 'F'}, {0x0A, 'G'},
    {0x0B, 'H'}, {0x0C, 'I'}, {0x0D, 'J'}, {0x0E, 'K'}, {0x0F, 'L'}, {0x10, 'M'}, {0x11, 'N'},
    {0x12, 'O'}, {0x13, 'P'}, {0x14, 'Q'}, {0x15, 'R'}, {0x16, 'S'}, {0x17, 'T'}, {0x18, 'U'},
    {0x19, 'V'}, {0x1A, 'W'}, {0x1B, 'X'}, {0x1C, 'Y'}, {0x1D, 'Z'},
    {0x1E, '1'}, {0x1F, '2'}, {0x20, '3'}, {0x21, '4'}, {0x22, '5'}, {0x23, '6'}, {0x24, '7'},
    {0x25, '8'}, {0x26, '9'}, {0x27, '0'},
    {0x28, 13}, {0x29, 27}, {0x2A, 8}, {0x2B, 9}, {0x2C, 32},
    {0x2D, 189}, {0x2E, 187}, {0x2F, 219}, {0x30, 221}, {0x31, 220}, {0x33, 186}, {0x34, 222},
    {0x35, 192}, {0x36, 188}, {0x37, 190}, {0x38, 191},
    {0x39, 20},
    {0x3A, 112}, {0x3B, 113}, {0x3C, 114}, {0x3D, 115}, {0x3E, 116}, {0x3F, 117}, {0x40, 118},
    {0x41, 119}, {0x42, 120}, {0x43, 121}, {0x44, 122}, {0x45, 123},
    {0x46, 44}, {0x47, 145}, {0x48, 19},
    {0x49, 45}, {0x4A, 36}, {0x4B, 33}, {0x4C, 46}, {0x4D, 35}, {0x4E, 34},
    {0x4F, 39}, {0x50, 37}, {0x51, 40}, {0x52, 38},
    {0x53, 144}, {0x54, 111}, {0x55, 106}, {0x56, 109}, {0x57, 107}, {0x58, 253},
    {0x59, 97}, {0x5A, 98}, {0x5B, 99}, {0x5C, 100}, {0x5D, 101}, {0x5E, 102}, {0x5F, 103},
    {0x60, 104}, {0x61, 105}, {0x62, 96}, {0x63, 110},
    {0x64, 226}, {0x65, 93}, {0x32, 216}, {0x85, 194}, {0x87, 193}, {0x88, 215}, {0x89, 195},
    {0x8A, 218}, {0x8B, 235}, {0x90, 196}, {0x91, 197},
    {0xE0, 162}, {0xE1, 160}, {0xE2, 164}, {0xE3, 91}, {0xE4, 163}, {0xE5, 161}, {0xE6, 165},
    {0xE7, 92},
};
static_assert(std::size(kUsageRows) == 114);

constexpr bool UsageVksUnique() {
  for (size_t i = 0; i < std::size(kUsageRows); ++i)
    for (size_t j = i + 1; j < std::size(kUsageRows); ++j)
      if (kUsageRows[i].vk == kUsageRows[j].vk || kUsageRows[i].usage == kUsageRows[j].usage) return false;
  return true;
}
static_assert(UsageVksUnique());

struct MapPair {
  uint8_t from;  // code the layout reports
  uint8_t to;    // US position code
};

constexpr MapPair kMapDe[] = {{89, 90},   {90, 89},   {186, 219}, {187, 221}, {189, 191},
                              {191, 220}, {192, 186}, {219, 189}, {220, 192}, {221, 187}};
constexpr MapPair kMapEs[] = {{186, 219}, {187, 221}, {189, 191}, {191, 220},
                              {192, 186}, {219, 189}, {220, 192}, {221, 187}};
constexpr MapPair kMapFr[] = {{65, 81},   {81, 65},   {87, 90},   {90, 87},   {77, 186},
                              {186, 221}, {188, 77},  {190, 188}, {191, 190}, {192, 222},
                              {219, 189}, {221, 219}, {222, 192}, {223, 191}};
constexpr MapPair kMapTr[] = {{188, 220}, {189, 187}, {190, 191}, {191, 188}, {220, 190}, {223, 189}};

template <size_t N>
uint8_t Forward(const MapPair (&pairs)[N], uint8_t vk) {
  for (const MapPair& p : pairs)
    if (p.from == vk) return p.to;
  return vk;
}

template <size_t N>
uint8_t Backward(const MapPair (&pairs)[N], uint8_t vk) {
  for (const MapPair& p : pairs)
    if (p.to == vk) return p.from;
  return vk;
}

enum : uint16_t { kLangChinese = 4, kLangGerman = 7, kLangEnglish = 9, kLangSpanish = 10, kLangFrench = 12, kLangTurkish = 31 };

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Fixed names of step 4 of the key name lookup; null when the code has none.
const char* FixedKeyName(uint8_t vk) {
  switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 12: return "Clr";
    case 13: case 43: case 253: return "Enter";
    case 16: case 160: case 161: return "Shift";
    case 17: case 162: case 163: return "Ctrl";
    case 18: case 164: case 165: return "Alt";
    case 19: return "Pause";
    case 20: return "CapsLock";
    case 27: return "Esc";
    case 32: case 224: return "Space";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 41: return "Select";
    case 42: return "Print";
    case 44: return "PrintScreen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 47: return "Help";
    case 91: case 92: return "Win";
    case 93: return "Menu";
    case 106: return "*";
    case 107: return "+";
    case 108: return "\\";
    case 109: return "-";
    case 110: return ".";
    case 111: return "/";
    case 144: return "NumLock";
    case 145: return "Scrlk";
    case 155: return "2.4G";
    case 156: return "USB";
    case 157: return "BT0";
    case 158: return "BT1";
    case 159: return "BT2";
    case 184: return "Ctrl+X";
    case 185: return "Ctrl+C";
    case 198: return "Ctrl+V";
    case 217: return "Ctrl+A";
    case 193: return "K56";
    case 194: return "K107";
    case 195: return "K14";
    case 196: return "K151";
    case 197: return "K150";
    case 215: return "K133";
    case 218: return "K132";
    case 235: return "K131";
    case 250: return "Fn";
    case 251: return "Fn2";
    case 255: return "";
    default: break;
  }
  return nullptr;
}

// Table entries of step 5 (Windows media and launch codes, macro mouse events); null when none.
const std::u16string* KeyNameText(uint8_t vk) {
  switch (vk) {
    case 172: return &tc_kbmedia_main;
    case 173: return &tc_mute;
    case 174: return &tc_vol_dw;
    case 175: return &tc_vol_up;
    case 176: return &tc_next_media;
    case 177: return &tc_pre_media;
    case 178: return &tc_stop;
    case 179: return &tc_PL;
    case 181: return &tc_kbmedia_msel;
    case 240: return &tc_click;
    case 241: return &tc_menu;
    case 242: return &tc_middle;
    case 243: return &tc_forward;
    case 244: return &tc_back;
    default: return nullptr;
  }
}

// Texts of the media codes inside a type-2 key function.
const std::u16string* MediaFuncText(uint8_t vk) {
  switch (vk) {
    case 136: return &tc_kbmedia_msel;
    case 137: return &tc_PL;
    case 138: return &tc_stop;
    case 139: return &tc_pre_media;
    case 140: return &tc_next_media;
    case 141: return &tc_vol_up;
    case 142: return &tc_vol_dw;
    case 143: return &tc_mute;
    case 153: return &tc_kbmedia_cal;
    case 154: return &tc_kbmedia_explore;
    default: return nullptr;
  }
}

// Texts of a function's value (every type but 2 and 5).
const std::u16string* FuncValueText(uint32_t value) {
  switch (value) {
    case 17: return &tc_click;
    case 18: return &tc_middle;
    case 19: return &tc_menu;
    case 20: case 54: return &tc_forward;
    case 21: case 53: return &tc_back;
    case 23: return &tc_three;
    case 24: return &tc_scrollup;
    case 25: return &tc_scrolldown;
    case 33: return &tc_kbmedia_msel;
    case 34: return &tc_PL;
    case 35: return &tc_stop;
    case 36: return &tc_pre_media;
    case 37: return &tc_next_media;
    case 38: return &tc_vol_up;
    case 39: return &tc_vol_dw;
    case 40: return &tc_mute;
    case 41: return &tc_briup;
    case 42: return &tc_bridn;
    case 48: return &tc_kbmedia_mail;
    case 49: return &tc_kbmedia_cal;
    case 50: return &tc_kbmedia_explore;
    case 51: return &tc_kbmedia_search;
    case 52: return &tc_kbmedia_main;
    case 55: return &tc_kbmedia_stop;
    case 56: return &tc_kbmedia_refresh;
    case 57: return &tc_kbmedia_favor;
    case 64: return &tc_office[1];
    case 65: return &tc_adv_str[14];
    case 66: return &tc_office[2];
    case 72: return &tc_office[3];
    case 80: return &tc_office[6];
    case 81: return &tc_office[7];
    case 82: return &tc_office[5];
    case 85: return &tc_office[4];
    case 162: return &tc_key_off;
    case 163: return &tc_shift;
    case 166: return &tc_snipe;
    case 167: return &tc_rgb;
    case 168: return &tc_dpiadd;
    case 169: return &tc_dpisub;
    case 170: return &tc_dpiloop;
    case 172: return &tc_winlock;
    default: return nullptr;
  }
}

struct ExtraRow {
  uint32_t extra;
  const std::u16string* entry;  // the table entry, or null for a fixed text
  const char16_t* text;
};

constexpr ExtraRow kExtraRows[] = {
    {0x07000000, &tc_kbin[16], nullptr}, {0x07000001, &tc_kbin[17], nullptr},
    {0x07000004, &tc_kbin[18], nullptr}, {0x07000005, nullptr, u"BT0"},
    {0x07000006, nullptr, u"BT1"}, {0x07000007, nullptr, u"BT2"},
    {0x07000008, nullptr, u"2.4G"}, {0x07000009, nullptr, u"USB"},
    {0x0700000A, nullptr, u"EMI Test"}, {0x07000020, &tc_kbin[19], nullptr},
    {0x07000021, &tc_kbin[20], nullptr}, {0x07000022, nullptr, u"SP_O_Mode"},
    {0x07000023, nullptr, u"SP_L_Mode"}, {0x08070000, &tc_kbin[21], nullptr},
    {0x08000000, &tc_kbin[1], nullptr}, {0x08000100, &tc_kbin[2], nullptr},
    {0x08000200, &tc_kbin[3], nullptr}, {0x08092000, &tc_kbin[4], nullptr},
    {0x08092100, &tc_kbin[5], nullptr}, {0x08092200, &tc_kbin[6], nullptr},
    {0x08020100, &tc_kbin[7], nullptr}, {0x08020200, &tc_kbin[8], nullptr},
    {0x08020000, &tc_kbin[9], nullptr}, {0x08030100, &tc_kbin[10], nullptr},
    {0x08030200, &tc_kbin[11], nullptr}, {0x08030000, &tc_kbin[12], nullptr},
    {0x08040100, &tc_kbin[13], nullptr}, {0x08040200, &tc_kbin[14], nullptr},
    {0x08040000, &tc_kbin[15], nullptr},
};

std::u16string Text(const std::u16string* entry) { return entry ? CopyLangText(*entry) : std::u16string(); }

void AppendJoined(std::u16string& out, std::u16string_view word) {
  if (!out.empty()) out += u" + ";
  out += word;
}

}  // namespace

int text_to_vk(const char16_t* file, std::u16string_view name) {
  if (name.size() == 1) {
    char16_t c = name[0];
    if (c >= u'a' && c <= u'z') return c - u'a' + 'A';
    if (c >= u'A' && c <= u'Z') return c;
    if (c >= u'0' && c <= u'9') return c;
  } else if (name.size() == 2 || name.size() == 3) {
    if (plat::EqualsNoCaseAscii(name, u"f10")) return 121;
    if (plat::EqualsNoCaseAscii(name, u"f11")) return 122;
    if (plat::EqualsNoCaseAscii(name, u"f12")) return 123;
    if (name.size() == 2 && (name[0] == u'f' || name[0] == u'F') && name[1] >= u'1' && name[1] <= u'9')
      return 112 + (name[1] - u'1');
  }
  for (const NameRow& r : kNameRows)
    if (plat::EqualsNoCaseAscii(name, r.name)) return r.vk;

  std::u16string text = plat::FormatText(u"text_to_vk: wrong string=%s, file=%s", name,
                                           file ? std::u16string_view(file) : std::u16string_view(u"(null)"));
  if (text.size() > 99) {
    text.resize(99);
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  plat::SystemMessageBox(text, u"Warning", plat::MB_OK | plat::MB_ICONWARNING);
  return 0;
}

uint8_t VkToHidUsage(uint8_t vk) {
  for (const UsageRow& r : kUsageRows)
    if (r.vk == vk) return r.usage;
  return 0;
}

uint8_t MapVkDe(uint8_t vk) { return Forward(kMapDe, vk); }
uint8_t MapVkFr(uint8_t vk) { return Forward(kMapFr, vk); }
uint8_t MapVkEs(uint8_t vk) { return Forward(kMapEs, vk); }
uint8_t MapVkTr(uint8_t vk) { return Forward(kMapTr, vk); }
uint8_t UnmapVkDe(uint8_t vk) { return Backward(kMapDe, vk); }
uint8_t UnmapVkFr(uint8_t vk) { return Backward(kMapFr, vk); }
uint8_t UnmapVkEs(uint8_t vk) { return Backward(kMapEs, vk); }
uint8_t UnmapVkTr(uint8_t vk) { return Backward(kMapTr, vk); }

uint8_t MapVkForLang(uint16_t langId, uint8_t vk) {
  switch (langId & 0xFF) {
    case kLangGerman: return MapVkDe(vk);
    case kLangFrench: return MapVkFr(vk);
    case kLangSpanish: return MapVkEs(vk);
    case kLangTurkish: return MapVkTr(vk);
    default: return vk;
  }
}

uint8_t UnmapVkForLang(uint16_t langId, uint8_t vk) {
  switch (langId & 0xFF) {
    case kLangGerman: return UnmapVkDe(vk);
    case kLangFrench: return UnmapVkFr(vk);
    case kLangSpanish: return UnmapVkEs(vk);
    case kLangTurkish: return UnmapVkTr(vk);
    default: return vk;
  }
}

uint8_t MapVkByLayout(uint8_t vk) { return MapVkForLang(plat::CurrentLayoutLangId(), vk); }
uint8_t UnmapVkByLayout(uint8_t vk) { return UnmapVkForLang(plat::CurrentLayoutLangId(), vk); }

std::u16string VkToKeyName(unsigned code) {
  if (code > 255) return {};
  if (code >= 1 && code <= 5) {
    const char16_t* sf = gVar.szSf[code - 1];
    size_t n = 0;
    while (n < std::size(gVar.szSf[0]) && sf[n]) ++n;
    return std::u16string(sf, n);
  }
  const uint16_t langId = plat::CurrentLayoutLangId();
  const uint8_t vk = UnmapVkForLang(langId, uint8_t(code));
  const uint16_t primary = langId & 0x3FF;
  if ((primary == kLangChinese || primary == kLangEnglish) && vk == 192) return u"~";
  if (const char* name = FixedKeyName(vk)) return Ascii(name);
  if (vk >= '0' && vk <= '9') return std::u16string(1, char16_t(vk));
  if (vk >= 96 && vk <= 105) return u"Num" + std::u16string(1, char16_t('0' + vk - 96));
  if (vk >= 112 && vk <= 123) return Ascii(("F" + std::to_string(vk - 111)).c_str());
  if (const std::u16string* entry = KeyNameText(vk)) return Text(entry);
  // The character the layout gives the key that reports this code: the key at the code's position.
  char16_t c = plat::LayoutKeyChar(MapVkForLang(langId, vk));
  return c ? std::u16string(1, c) : std::u16string();
}

std::u16string FormatKeyCombo(uint8_t modifier, uint8_t key1, uint8_t key2) {
  std::u16string out;
  if (modifier & (kModLCtrl | kModRCtrl)) AppendJoined(out, u"Ctrl");
  if (modifier & (kModLAlt | kModRAlt)) AppendJoined(out, u"Alt");
  if (modifier & (kModLShift | kModRShift)) AppendJoined(out, u"Shift");
  if (modifier & (kModLWin | kModRWin)) AppendJoined(out, u"Win");
  if (key1) AppendJoined(out, VkToKeyName(key1));
  if (key2) AppendJoined(out, VkToKeyName(key2));
  return out;
}

std::u16string FormatKeyComboLR(uint8_t modifier, uint8_t key1, uint8_t key2) {
  static constexpr struct {
    uint8_t bit;
    const char16_t* word;
  } kWords[] = {{kModLCtrl, u"L-Ctrl"},  {kModLAlt, u"L-Alt"},  {kModLShift, u"L-Shift"},
                {kModLWin, u"L-Win"},    {kModRCtrl, u"R-Ctrl"}, {kModRAlt, u"R-Alt"},
                {kModRShift, u"R-Shift"}, {kModRWin, u"R-Win"}};
  std::u16string out;
  for (const auto& w : kWords)
    if (modifier & w.bit) AppendJoined(out, w.word);
  if (key1) AppendJoined(out, VkToKeyName(key1));
  if (key2) AppendJoined(out, VkToKeyName(key2));
  return out;
}

std::u16string KeyFuncText(const KEYINFO& ki) {
  if (ki.dwFunc == 0) return Text(&tc_key_off);
  const uint32_t type = KeyFuncType(ki.dwFunc);
  const uint32_t value = KeyFuncValue(ki.dwFunc);
  if (type == 5) {
    const uint32_t id = KeyMacroId(ki);
    if (id == 0) return {};
    const MACRO* m = FindMacro(id);
    if (!m) return {};
    size_t n = 0;
    while (n < std::size(m->szName) && m->szName[n]) ++n;
    return std::u16string(m->szName, n);
  }
  if (type == 2) {
    if (ki.byModifier == 0 && ki.byKey == kVkFn) return u"Fn";
    if (ki.byModifier == 0 && ki.byKey == kVkFn2) return u"Fn2";
    if (const std::u16string* entry = MediaFuncText(ki.byKey)) return Text(entry);
    return FormatKeyCombo(ki.byModifier, ki.byKey, ki.byKey2);
  }
  if (type == 6 && value >= 155 && value <= 159) {
    static constexpr const char16_t* kModes[] = {u"2.4G", u"USB", u"BT0", u"BT1", u"BT2"};
    return kModes[value - 155];
  }
  if (type == 10 && value == 90) return Text(&tc_office[8]);
  if (const std::u16string* entry = FuncValueText(value)) return Text(entry);
  if (type != 9) return {};
  for (const ExtraRow& r : kExtraRows)
    if (r.extra == ki.dwExtra) return r.entry ? Text(r.entry) : std::u16string(r.text);
  if (ki.dwExtra <= 4) return Text(&tc_hw[ki.dwExtra + 1]);
  return {};
}

int FindKeyInLayoutTable(const uint32_t (*table)[kLayoutTableCells], uint32_t code, int* column) {
  if (!table) return -1;
  for (int row = 0; row < kLayoutTableRows; ++row)
    for (int col = 0; col < kLayoutTableKeys; ++col)
      if (table[row][col] == code) {
        if (column) *column = col;
        return row;
      }
  return -1;
}
