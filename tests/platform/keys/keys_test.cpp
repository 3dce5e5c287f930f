/*
 * Checks how key presses become one-byte key codes that name a position on the keyboard. The table
 * of Linux evdev codes is tested forwards, with the native offset of 8, and backwards; the table
 * of Qt keys is tested on its own with a keypad flag. The event tests then show how the two
 * combine: a scan code the table knows decides, and otherwise the Qt key does.
 */
#include "platform/keys.h"

#include <linux/input-event-codes.h>

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

struct EvdevCase {
  uint32_t evdev;
  uint8_t vk;
};

TEST(ScanCodeTable, PositionCodesOfPhysicalKeys) {
  const EvdevCase cases[] = {
      {KEY_A, 'A'}, {KEY_Z, 'Z'}, {KEY_Y, 'Y'}, {KEY_Q, 'Q'}, {KEY_M, 'M'}, {KEY_1, '1'}, {KEY_0, '0'},
      {KEY_ESC, 27}, {KEY_ENTER, 13}, {KEY_KPENTER, 253}, {KEY_BACKSPACE, 8}, {KEY_SPACE, 32},
      {KEY_LEFTSHIFT, 160}, {KEY_RIGHTSHIFT, 161}, {KEY_LEFTCTRL, 162}, {KEY_RIGHTCTRL, 163},
      {KEY_LEFTALT, 164}, {KEY_RIGHTALT, 165}, {KEY_LEFTMETA, 91}, {KEY_RIGHTMETA, 92}, {KEY_COMPOSE, 93},
      {KEY_MINUS, 189}, {KEY_EQUAL, 187}, {KEY_LEFTBRACE, 219}, {KEY_RIGHTBRACE, 221},
      {KEY_BACKSLASH, 220}, {KEY_SEMICOLON, 186}, {KEY_APOSTROPHE, 222}, {KEY_GRAVE, 192},
      {KEY_COMMA, 188}, {KEY_DOT, 190}, {KEY_SLASH, 191}, {KEY_102ND, 226},
      {KEY_F1, 112}, {KEY_F10, 121}, {KEY_F11, 122}, {KEY_F12, 123},
      {KEY_KP0, 96}, {KEY_KP7, 103}, {KEY_KP9, 105}, {KEY_KPDOT, 110}, {KEY_KPSLASH, 111},
      {KEY_KPASTERISK, 106}, {KEY_KPMINUS, 109}, {KEY_KPPLUS, 107}, {KEY_NUMLOCK, 144},
      {KEY_SYSRQ, 44}, {KEY_SCROLLLOCK, 145}, {KEY_PAUSE, 19}, {KEY_INSERT, 45}, {KEY_DELETE, 46},
      {KEY_HOME, 36}, {KEY_END, 35}, {KEY_PAGEUP, 33}, {KEY_PAGEDOWN, 34},
      {KEY_LEFT, 37}, {KEY_UP, 38}, {KEY_RIGHT, 39}, {KEY_DOWN, 40}, {KEY_CAPSLOCK, 20}, {KEY_TAB, 9},
      // national keys take the program's position codes
      {KEY_RO, 193}, {KEY_KPCOMMA, 194}, {KEY_YEN, 195}, {KEY_HANGEUL, 196}, {KEY_HANJA, 197},
      {KEY_KATAKANAHIRAGANA, 215}, {KEY_HENKAN, 218}, {KEY_MUHENKAN, 235},
      // media keys report the platform's media codes
      {KEY_MUTE, 173}, {KEY_VOLUMEDOWN, 174}, {KEY_VOLUMEUP, 175}, {KEY_PLAYPAUSE, 179},
      // keys without a code and codes out of range
      {KEY_RESERVED, 0}, {KEY_FN, 0}, {KEY_MAX, 0}, {0xFFFFFFFFu, 0},
  };
  for (const EvdevCase& c : cases) {
    EXPECT_EQ(plat::VkFromEvdevCode(c.evdev), c.vk) << "evdev " << c.evdev;
    // Native scan codes are evdev codes plus 8, so KEY_A, which is 30, arrives as 38. The guard
    // keeps the sum from wrapping: 0xFFFFFFFF + 8 would come out as 7 in 32 bits.
    if (c.evdev < 0xFFFFFFF0u) {
      EXPECT_EQ(plat::VkFromNativeScanCode(c.evdev + 8), c.vk) << "keycode " << c.evdev + 8;
    }
  }
}

// These codes lie below the offset. Subtracting 8 unchecked would wrap 0 to 0xFFFFFFF8, so they
// need a case of their own.
TEST(ScanCodeTable, NativeCodesBelowEightHaveNoKey) {
  for (uint32_t code = 0; code < 8; ++code) EXPECT_EQ(plat::VkFromNativeScanCode(code), 0) << code;
}

// Goes from position code to evdev code and back. Codes without a key are skipped, so the count
// afterwards is what keeps an inverse that always gives 0 from passing.
TEST(ScanCodeTable, InverseFindsTheKeyOfEveryPositionCode) {
  int keys = 0;
  // The counter is an int because a uint8_t can never reach 256 and the loop would not end.
  for (int vk = 1; vk < 256; ++vk) {
    uint32_t evdev = plat::EvdevCodeFromVk(uint8_t(vk));
    if (!evdev) continue;
    ++keys;
    EXPECT_EQ(plat::VkFromEvdevCode(evdev), vk) << "vk " << vk;
  }
  EXPECT_GT(keys, 104);  // at least a full-size keyboard
  EXPECT_EQ(plat::EvdevCodeFromVk(0), 0u);
  EXPECT_EQ(plat::EvdevCodeFromVk(250), 0u);  // Fn never reaches the computer
}

// keypad separates keys that Qt reports alike: Key_5 is '5' on the main block and 101 on the
// keypad, Key_Home is 36 or 103.
struct QtCase {
  int key;
  bool keypad;
  uint8_t vk;
};

// Symbols typed with Shift map to the key that carries them on a US keyboard: Key_Exclam gives '1'
// and Key_Asterisk gives '8', unless it comes from the keypad. Modifiers for which Qt names no
// side, such as Key_Shift, take the left key's code.
TEST(QtKeyTable, SyntheticEventsWithoutScanCode) {
  const QtCase cases[] = {
      {Qt::Key_A, false, 'A'}, {Qt::Key_Z, false, 'Z'}, {Qt::Key_5, false, '5'},
      {Qt::Key_5, true, 101}, {Qt::Key_0, true, 96}, {Qt::Key_Home, true, 103}, {Qt::Key_Home, false, 36},
      {Qt::Key_Return, false, 13}, {Qt::Key_Enter, true, 253}, {Qt::Key_Enter, false, 253},
      {Qt::Key_Plus, true, 107}, {Qt::Key_Plus, false, 187}, {Qt::Key_Asterisk, true, 106},
      {Qt::Key_Asterisk, false, '8'}, {Qt::Key_Minus, true, 109}, {Qt::Key_Minus, false, 189},
      {Qt::Key_Slash, true, 111}, {Qt::Key_Period, true, 110}, {Qt::Key_Comma, true, 194},
      {Qt::Key_F1, false, 112}, {Qt::Key_F12, false, 123}, {Qt::Key_F24, false, 135},
      {Qt::Key_Shift, false, 160}, {Qt::Key_Control, false, 162}, {Qt::Key_Alt, false, 164},
      {Qt::Key_AltGr, false, 165}, {Qt::Key_Meta, false, 91}, {Qt::Key_Menu, false, 93},
      {Qt::Key_Exclam, false, '1'}, {Qt::Key_ParenRight, false, '0'}, {Qt::Key_AsciiTilde, false, 192},
      {Qt::Key_Bar, false, 220}, {Qt::Key_Question, false, 191}, {Qt::Key_Backtab, false, 9},
      {Qt::Key_VolumeMute, false, 173}, {Qt::Key_unknown, false, 0}, {0, false, 0},
  };
  for (const QtCase& c : cases)
    EXPECT_EQ(plat::VkFromQtKey(c.key, c.keypad), c.vk) << "key 0x" << std::hex << c.key << " keypad " << c.keypad;
}

TEST(KeyEvent, ScanCodeDecidesOverQtKey) {
  // Right Ctrl: Qt reports Key_Control for both sides; the scan code tells them apart.
  QKeyEvent rightCtrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, KEY_RIGHTCTRL + 8, 0, 0);
  // The Qt key alone would give 162, the left Ctrl, so 163 proves that the scan code was used.
  EXPECT_EQ(plat::VkFromKeyEvent(&rightCtrl), 163);
  // AltGr on a German layout.
  QKeyEvent altGr(QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier, KEY_RIGHTALT + 8, 0, 0);
  EXPECT_EQ(plat::VkFromKeyEvent(&altGr), 165);
  // The key labelled Z on a German layout is at the US Y position.
  QKeyEvent germanZ(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, KEY_Y + 8, 0, 0);
  EXPECT_EQ(plat::VkFromKeyEvent(&germanZ), 'Y');
  QKeyEvent kpEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, KEY_KPENTER + 8, 0, 0);
  EXPECT_EQ(plat::VkFromKeyEvent(&kpEnter), 253);
}

TEST(KeyEvent, FallsBackToQtKey) {
  // An event built without native codes reports scan code 0, which stands for no key, so the Qt
  // key decides.
  QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
  EXPECT_EQ(plat::VkFromKeyEvent(&synthetic), 'B');
  QKeyEvent keypad(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier);
  // The keypad modifier of the event has to reach the Qt table; without it Key_7 would give the
  // digit '7'.
  EXPECT_EQ(plat::VkFromKeyEvent(&keypad), 103);
  // A scan code the table does not know leaves the decision to the Qt key.
  QKeyEvent unknownScan(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, KEY_FN + 8, 0, 0);
  EXPECT_EQ(plat::VkFromKeyEvent(&unknownScan), 'C');
  QKeyEvent nothing(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
  EXPECT_EQ(plat::VkFromKeyEvent(&nothing), 0);
  // A null event is an accepted argument and gives 0, the same answer as an unknown key.
  EXPECT_EQ(plat::VkFromKeyEvent(nullptr), 0);
}

}  // namespace
