#include "platform/keys.h"

#include <linux/input-event-codes.h>

#include <Qt>
#include <array>

namespace plat {
namespace {

struct EvdevRow {
  uint16_t code;  // evdev
  uint8_t vk;     // position code
};

// One row per key position. Each code occurs once on either side, so the table also serves the
// inverse lookup (the xkb character queries go from a position code back to its key).
constexpr EvdevRow kEvdevRows[] = {
    {KEY_ESC, 27},
    {KEY_1, '1'}, {KEY_2, '2'}, {KEY_3, '3'}, {KEY_4, '4'}, {KEY_5, '5'},
    {KEY_6, '6'}, {KEY_7, '7'}, {KEY_8, '8'}, {KEY_9, '9'}, {KEY_0, '0'},
    {KEY_MINUS, 189}, {KEY_EQUAL, 187}, {KEY_BACKSPACE, 8}, {KEY_TAB, 9},
    {KEY_Q, 'Q'}, {KEY_W, 'W'}, {KEY_E, 'E'}, {KEY_R, 'R'}, {KEY_T, 'T'},
    {KEY_Y, 'Y'}, {KEY_U, 'U'}, {KEY_I, 'I'}, {KEY_O, 'O'}, {KEY_P, 'P'},
    {KEY_LEFTBRACE, 219}, {KEY_RIGHTBRACE, 221}, {KEY_ENTER, 13}, {KEY_LEFTCTRL, 162},
    {KEY_A, 'A'}, {KEY_S, 'S'}, {KEY_D, 'D'}, {KEY_F, 'F'}, {KEY_G, 'G'},
    {KEY_H, 'H'}, {KEY_J, 'J'}, {KEY_K, 'K'}, {KEY_L, 'L'},
    {KEY_SEMICOLON, 186}, {KEY_APOSTROPHE, 222}, {KEY_GRAVE, 192}, {KEY_LEFTSHIFT, 160},
    {KEY_BACKSLASH, 220},  // also the non-US hash key: the kernel reports both as this code
    {KEY_Z, 'Z'}, {KEY_X, 'X'}, {KEY_C, 'C'}, {KEY_V, 'V'}, {KEY_B, 'B'},
    {KEY_N, 'N'}, {KEY_M, 'M'},
    {KEY_COMMA, 188}, {KEY_DOT, 190}, {KEY_SLASH, 191}, {KEY_RIGHTSHIFT, 161},
    {KEY_KPASTERISK, 106}, {KEY_LEFTALT, 164}, {KEY_SPACE, 32}, {KEY_CAPSLOCK, 20},
    {KEY_F1, 112}, {KEY_F2, 113}, {KEY_F3, 114}, {KEY_F4, 115}, {KEY_F5, 116},
    {KEY_F6, 117}, {KEY_F7, 118}, {KEY_F8, 119}, {KEY_F9, 120}, {KEY_F10, 121},
    {KEY_NUMLOCK, 144}, {KEY_SCROLLLOCK, 145},
    {KEY_KP7, 103}, {KEY_KP8, 104}, {KEY_KP9, 105}, {KEY_KPMINUS, 109},
    {KEY_KP4, 100}, {KEY_KP5, 101}, {KEY_KP6, 102}, {KEY_KPPLUS, 107},
    {KEY_KP1, 97}, {KEY_KP2, 98}, {KEY_KP3, 99}, {KEY_KP0, 96}, {KEY_KPDOT, 110},
    {KEY_102ND, 226},          // non-US backslash (k45)
    {KEY_F11, 122}, {KEY_F12, 123},
    {KEY_RO, 193},             // International 1 (k56)
    {KEY_HENKAN, 218},         // International 4 (k132)
    {KEY_KATAKANAHIRAGANA, 215},  // International 2 (k133)
    {KEY_MUHENKAN, 235},       // International 5 (k131)
    {KEY_KPENTER, 253}, {KEY_RIGHTCTRL, 163}, {KEY_KPSLASH, 111}, {KEY_SYSRQ, 44},
    {KEY_RIGHTALT, 165},       // AltGr on the layouts that have it
    {KEY_HOME, 36}, {KEY_UP, 38}, {KEY_PAGEUP, 33}, {KEY_LEFT, 37}, {KEY_RIGHT, 39},
    {KEY_END, 35}, {KEY_DOWN, 40}, {KEY_PAGEDOWN, 34}, {KEY_INSERT, 45}, {KEY_DELETE, 46},
    {KEY_MUTE, 173}, {KEY_VOLUMEDOWN, 174}, {KEY_VOLUMEUP, 175},
    {KEY_PAUSE, 19},
    {KEY_KPCOMMA, 194},        // keypad comma (k107)
    {KEY_HANGEUL, 196},        // LANG1 (k151)
    {KEY_HANJA, 197},          // LANG2 (k150)
    {KEY_YEN, 195},            // International 3 (k14)
    {KEY_LEFTMETA, 91}, {KEY_RIGHTMETA, 92}, {KEY_COMPOSE, 93},
    {KEY_STOP, 169}, {KEY_CALC, 183}, {KEY_SLEEP, 95}, {KEY_MAIL, 180}, {KEY_BOOKMARKS, 171},
    {KEY_COMPUTER, 182}, {KEY_BACK, 166}, {KEY_FORWARD, 167},
    {KEY_NEXTSONG, 176}, {KEY_PLAYPAUSE, 179}, {KEY_PREVIOUSSONG, 177}, {KEY_STOPCD, 178},
    {KEY_HOMEPAGE, 172}, {KEY_REFRESH, 168},
    {KEY_F13, 124}, {KEY_F14, 125}, {KEY_F15, 126}, {KEY_F16, 127}, {KEY_F17, 128},
    {KEY_F18, 129}, {KEY_F19, 130}, {KEY_F20, 131}, {KEY_F21, 132}, {KEY_F22, 133},
    {KEY_F23, 134}, {KEY_F24, 135},
    {KEY_SEARCH, 170}, {KEY_MEDIA, 181},
};

constexpr bool RowsAreOneToOne() {
  for (size_t i = 0; i < std::size(kEvdevRows); ++i)
    for (size_t j = i + 1; j < std::size(kEvdevRows); ++j)
      if (kEvdevRows[i].code == kEvdevRows[j].code || kEvdevRows[i].vk == kEvdevRows[j].vk) return false;
  return true;
}
static_assert(RowsAreOneToOne());

constexpr uint32_t kMaxEvdev = 256;

constexpr std::array<uint8_t, kMaxEvdev> MakeEvdevToVk() {
  std::array<uint8_t, kMaxEvdev> t{};
  for (const EvdevRow& r : kEvdevRows) t[r.code] = r.vk;
  return t;
}
constexpr std::array<uint8_t, kMaxEvdev> kEvdevToVk = MakeEvdevToVk();

constexpr std::array<uint16_t, 256> MakeVkToEvdev() {
  std::array<uint16_t, 256> t{};
  for (const EvdevRow& r : kEvdevRows) t[r.vk] = r.code;
  return t;
}
constexpr std::array<uint16_t, 256> kVkToEvdev = MakeVkToEvdev();

struct QtRow {
  int key;
  uint8_t vk;
};

// Keys off the keypad, including the shifted characters of the US number and punctuation keys
// (a synthetic event may carry either).
constexpr QtRow kQtRows[] = {
    {Qt::Key_Escape, 27}, {Qt::Key_Tab, 9}, {Qt::Key_Backtab, 9}, {Qt::Key_Backspace, 8},
    {Qt::Key_Return, 13}, {Qt::Key_Enter, 253}, {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46},
    {Qt::Key_Pause, 19}, {Qt::Key_Print, 44}, {Qt::Key_SysReq, 44}, {Qt::Key_Home, 36},
    {Qt::Key_End, 35}, {Qt::Key_Left, 37}, {Qt::Key_Up, 38}, {Qt::Key_Right, 39},
    {Qt::Key_Down, 40}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_Shift, 160},
    {Qt::Key_Control, 162}, {Qt::Key_Meta, 91}, {Qt::Key_Super_L, 91}, {Qt::Key_Super_R, 92},
    {Qt::Key_Alt, 164}, {Qt::Key_AltGr, 165}, {Qt::Key_CapsLock, 20}, {Qt::Key_NumLock, 144},
    {Qt::Key_ScrollLock, 145}, {Qt::Key_Menu, 93}, {Qt::Key_Space, 32},
    {Qt::Key_Minus, 189}, {Qt::Key_Underscore, 189}, {Qt::Key_Equal, 187}, {Qt::Key_Plus, 187},
    {Qt::Key_BracketLeft, 219}, {Qt::Key_BraceLeft, 219}, {Qt::Key_BracketRight, 221},
    {Qt::Key_BraceRight, 221}, {Qt::Key_Backslash, 220}, {Qt::Key_Bar, 220},
    {Qt::Key_Semicolon, 186}, {Qt::Key_Colon, 186}, {Qt::Key_Apostrophe, 222},
    {Qt::Key_QuoteDbl, 222}, {Qt::Key_QuoteLeft, 192}, {Qt::Key_AsciiTilde, 192},
    {Qt::Key_Comma, 188}, {Qt::Key_Less, 188}, {Qt::Key_Period, 190}, {Qt::Key_Greater, 190},
    {Qt::Key_Slash, 191}, {Qt::Key_Question, 191},
    {Qt::Key_Exclam, '1'}, {Qt::Key_At, '2'}, {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'}, {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'}, {Qt::Key_ParenLeft, '9'}, {Qt::Key_ParenRight, '0'},
    {Qt::Key_VolumeMute, 173}, {Qt::Key_VolumeDown, 174}, {Qt::Key_VolumeUp, 175},
    {Qt::Key_MediaNext, 176}, {Qt::Key_MediaPrevious, 177}, {Qt::Key_MediaStop, 178},
    {Qt::Key_MediaPlay, 179}, {Qt::Key_MediaTogglePlayPause, 179}, {Qt::Key_LaunchMail, 180},
    {Qt::Key_LaunchMedia, 181}, {Qt::Key_Launch0, 182}, {Qt::Key_Calculator, 183},
    {Qt::Key_Back, 166}, {Qt::Key_Forward, 167}, {Qt::Key_Refresh, 168}, {Qt::Key_Stop, 169},
    {Qt::Key_Search, 170}, {Qt::Key_Favorites, 171}, {Qt::Key_HomePage, 172}, {Qt::Key_Sleep, 95},
    {Qt::Key_Henkan, 218}, {Qt::Key_Muhenkan, 235}, {Qt::Key_Hiragana_Katakana, 215},
    {Qt::Key_yen, 195}, {Qt::Key_Hangul, 196}, {Qt::Key_Hangul_Hanja, 197},
};

// Keys that the keypad flag moves to the keypad; navigation keys stand for the digit position
// they share (the code with Num Lock on).
constexpr QtRow kQtKeypadRows[] = {
    {Qt::Key_0, 96}, {Qt::Key_1, 97}, {Qt::Key_2, 98}, {Qt::Key_3, 99}, {Qt::Key_4, 100},
    {Qt::Key_5, 101}, {Qt::Key_6, 102}, {Qt::Key_7, 103}, {Qt::Key_8, 104}, {Qt::Key_9, 105},
    {Qt::Key_Insert, 96}, {Qt::Key_End, 97}, {Qt::Key_Down, 98}, {Qt::Key_PageDown, 99},
    {Qt::Key_Left, 100}, {Qt::Key_Clear, 101}, {Qt::Key_Right, 102}, {Qt::Key_Home, 103},
    {Qt::Key_Up, 104}, {Qt::Key_PageUp, 105}, {Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 107},
    {Qt::Key_Minus, 109}, {Qt::Key_Period, 110}, {Qt::Key_Delete, 110}, {Qt::Key_Slash, 111},
    {Qt::Key_Comma, 194}, {Qt::Key_Enter, 253}, {Qt::Key_Return, 253},
};

}  // namespace

uint8_t VkFromEvdevCode(uint32_t evdevCode) { return evdevCode < kMaxEvdev ? kEvdevToVk[evdevCode] : 0; }

uint8_t VkFromNativeScanCode(uint32_t nativeScanCode) {
  return nativeScanCode >= 8 ? VkFromEvdevCode(nativeScanCode - 8) : 0;
}

uint32_t EvdevCodeFromVk(uint8_t vk) { return kVkToEvdev[vk]; }

uint8_t VkFromQtKey(int qtKey, bool keypad) {
  if (keypad)
    for (const QtRow& r : kQtKeypadRows)
      if (r.key == qtKey) return r.vk;
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return uint8_t('A' + (qtKey - Qt::Key_A));
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return uint8_t('0' + (qtKey - Qt::Key_0));
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return uint8_t(112 + (qtKey - Qt::Key_F1));
  for (const QtRow& r : kQtRows)
    if (r.key == qtKey) return r.vk;
  return 0;
}

}  // namespace plat
