#pragma once
// The physical key of a key event, as the key code a US layout reports for that key position.
// Right-hand modifiers and AltGr keep their own codes (160..165), keypad Enter is 253, and the
// national keys take the program's position codes (193..235). The result never depends on the
// active layout, so callers must not remap it again.
#include <cstdint>

class QKeyEvent;

namespace plat {

// Linux input event code (evdev, as in <linux/input-event-codes.h>) to the position code; 0 when
// the key has no code.
uint8_t VkFromEvdevCode(uint32_t evdevCode);

// Native scan code of a Qt key event on xcb and Wayland (the XKB keycode: evdev code + 8) to the
// position code; 0 when unknown.
uint8_t VkFromNativeScanCode(uint32_t nativeScanCode);

// The evdev code of the key at a position code (the inverse of VkFromEvdevCode); 0 when no key
// has that code.
uint32_t EvdevCodeFromVk(uint8_t vk);

// A Qt key (Qt::Key) with the event's keypad flag to the position code, for synthetic events that
// carry no scan code. Right-hand modifiers cannot be told apart here: Shift, Ctrl, Alt and Meta give
// the left-hand codes, AltGr gives 165. 0 when unknown.
uint8_t VkFromQtKey(int qtKey, bool keypad);

// The position code of a key event: from its native scan code when it has one the table knows,
// else from its Qt key. 0 for a null event or an unknown key.
uint8_t VkFromKeyEvent(const QKeyEvent* event);

}  // namespace plat
