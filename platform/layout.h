#pragma once
// The user's keyboard layout: its XKB name, its language in the Windows language-id form (primary
// language in the low ten bits: 7 German, 9 English, 10 Spanish, 12 French, 31 Turkish, 4 Chinese,
// sub-language above), and the character each key produces under it (libxkbcommon, with a plain US
// table when no keymap can be built). Safe to call from any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

struct XkbLayoutName {
  std::string layout;   // first layout of the list, lower case ("de", "fr", "us")
  std::string variant;  // its variant, empty for the default one
};

// The layout the platform tells: XKB_DEFAULT_LAYOUT (with XKB_DEFAULT_VARIANT) when the value is
// set and not empty, then XKBLAYOUT (with XKBVARIANT) of the keyboard settings file, else the
// setting. Only the first entry of a comma list counts. The arguments stand in for the environment
// and the file, so that detection can be checked without touching either.
XkbLayoutName DetectXkbLayout(const char* envLayout, const char* envVariant,
                              const std::filesystem::path& keyboardFile, const XkbLayoutName& setting);

// Layout used when the platform tells none (default "us").
void SetLayoutSetting(const XkbLayoutName& setting);
// Replaces detection by a fixed layout (tests, or a user's explicit choice); an empty layout
// restores detection. Returns the previous override.
XkbLayoutName SetLayoutOverride(const XkbLayoutName& layout);

// The current layout: the override, else detection from the environment and
// "/etc/default/keyboard", else the setting. Detection is re-run at most once a second.
XkbLayoutName CurrentXkbLayout();

// Windows language id of an XKB layout name ("de" 0x0407, "us" 0x0409, "fr" 0x040C, "es" 0x0C0A,
// "tr" 0x041F, "cn" 0x0804 ...); 0 when the layout's language is not known.
uint16_t LangIdOfXkbLayout(std::string_view layout);
// Language id of the current layout.
uint16_t CurrentLayoutLangId();

// The character the key at a position code (the code a US layout reports there, see keys.h)
// produces unshifted under the layout: letters in upper case, dead keys as their spacing accent,
// 0 when the key produces no printable character in the Basic Multilingual Plane.
char16_t LayoutKeyCharFor(const XkbLayoutName& layout, uint8_t positionVk);
char16_t LayoutKeyChar(uint8_t positionVk);  // under the current layout
// The same from the plain US table (the fallback when no keymap is available).
char16_t UsKeyChar(uint8_t positionVk);

// Tests: called with the layout whenever a keymap is about to be compiled (once per layout); returns
// the previous hook.
using KeymapCompileHook = void (*)(const XkbLayoutName& layout);
KeymapCompileHook SetKeymapCompileHook(KeymapCompileHook hook);

}  // namespace plat
