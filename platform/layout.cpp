#include "platform/layout.h"

#include <xkbcommon/xkbcommon.h>

#include <QChar>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "platform/keys.h"

namespace plat {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// First entry of a comma list, trimmed and in lower case.
std::string FirstEntry(std::string_view list) {
  std::string s = Trim(list.substr(0, list.find(',')));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// A shell-style assignment value: one pair of quotes stripped, a comment after an unquoted value cut.
std::string AssignmentValue(std::string_view v) {
  std::string s = Trim(v);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'')) {
    size_t end = s.find(s.front(), 1);
    return s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  size_t hash = s.find('#');
  return Trim(std::string_view(s).substr(0, hash));
}

bool ReadKeyboardFile(const std::filesystem::path& file, std::string& layout, std::string& variant) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  bool found = false;
  int lines = 0;
  while (std::getline(in, line) && ++lines <= 1000) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = Trim(std::string_view(t).substr(7));
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(t).substr(0, eq));
    std::string value = AssignmentValue(std::string_view(t).substr(eq + 1));
    if (key == "XKBLAYOUT") {
      layout = value;
      found = true;
    } else if (key == "XKBVARIANT") {
      variant = value;
    }
  }
  return found;
}

struct LangRow {
  const char* layout;
  uint16_t langId;
};

constexpr LangRow kLangRows[] = {
    {"us", 0x0409}, {"gb", 0x0809}, {"au", 0x0C09}, {"ie", 0x1809}, {"de", 0x0407},
    {"at", 0x0C07}, {"ch", 0x0807}, {"fr", 0x040C}, {"be", 0x080C}, {"es", 0x0C0A},
    {"latam", 0x080A}, {"tr", 0x041F}, {"cn", 0x0804}, {"tw", 0x0404}, {"it", 0x0410},
    {"pt", 0x0816}, {"br", 0x0416}, {"ru", 0x0419}, {"ua", 0x0422}, {"jp", 0x0411},
    {"kr", 0x0412}, {"se", 0x041D}, {"no", 0x0414}, {"dk", 0x0406}, {"fi", 0x040B},
    {"pl", 0x0415}, {"cz", 0x0405}, {"hu", 0x040E}, {"nl", 0x0413}, {"gr", 0x0408},
};

struct State {
  std::mutex mutex;          // the names, the detection and the keymap table
  std::mutex compileMutex;   // the xkb context: one compile at a time, outside mutex
  XkbLayoutName setting{"us", ""};
  XkbLayoutName override_;
  XkbLayoutName detected;
  std::chrono::steady_clock::time_point detectedAt{};
  bool haveDetected = false;
  xkb_context* context = nullptr;
  bool contextFailed = false;
  std::map<std::string, xkb_keymap*> keymaps;  // "layout(variant)"; null when it cannot be built

  ~State() {
    for (auto& [name, keymap] : keymaps) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }
};

State& GetState() {
  static State state;
  return state;
}

// XKB layout and variant names are plain words; anything else never reaches the keymap compiler,
// which would take it as part of a file path.
bool IsXkbName(const std::string& s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::atomic<KeymapCompileHook> g_pfnCompileHook{nullptr};

// The keymap of a layout, built once; null when xkb has no data for it. The compile runs outside the
// lock that readers of built keymaps take, so that painting never waits for it; keymaps live as long
// as the state.
xkb_keymap* KeymapFor(State& st, const XkbLayoutName& name) {
  const std::string key = name.layout + "(" + name.variant + ")";
  {
    std::lock_guard lock(st.mutex);
    auto it = st.keymaps.find(key);
    if (it != st.keymaps.end()) return it->second;
  }
  std::lock_guard compile(st.compileMutex);
  {
    std::lock_guard lock(st.mutex);  // another thread may have built it meanwhile
    auto it = st.keymaps.find(key);
    if (it != st.keymaps.end()) return it->second;
  }
  if (const KeymapCompileHook hook = g_pfnCompileHook.load()) hook(name);
  xkb_keymap* keymap = nullptr;
  if (!st.context && !st.contextFailed) {
    st.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (st.context)
      xkb_context_set_log_level(st.context, XKB_LOG_LEVEL_CRITICAL);
    else
      st.contextFailed = true;
  }
  if (st.context && !name.layout.empty() && IsXkbName(name.layout) && IsXkbName(name.variant)) {
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = name.layout.c_str();
    names.variant = name.variant.c_str();
    names.options = "";
    keymap = xkb_keymap_new_from_names(st.context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  std::lock_guard lock(st.mutex);
  st.keymaps.emplace(key, keymap);
  return keymap;
}

// The spacing form of a dead key's accent (what the key cap shows).
char16_t DeadKeyChar(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave: return u'`';
    case XKB_KEY_dead_acute: return u'\u00B4';
    case XKB_KEY_dead_circumflex: return u'^';
    case XKB_KEY_dead_tilde: return u'~';
    case XKB_KEY_dead_macron: return u'\u00AF';
    case XKB_KEY_dead_breve: return u'\u02D8';
    case XKB_KEY_dead_abovedot: return u'\u02D9';
    case XKB_KEY_dead_diaeresis: return u'\u00A8';
    case XKB_KEY_dead_abovering: return u'\u02DA';
    case XKB_KEY_dead_doubleacute: return u'\u02DD';
    case XKB_KEY_dead_caron: return u'\u02C7';
    case XKB_KEY_dead_cedilla: return u'\u00B8';
    case XKB_KEY_dead_ogonek: return u'\u02DB';
    default: return 0;
  }
}

char16_t Printable(uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return char16_t(c);
}

}  // namespace

XkbLayoutName DetectXkbLayout(const char* envLayout, const char* envVariant,
                              const std::filesystem::path& keyboardFile, const XkbLayoutName& setting) {
  if (envLayout && !FirstEntry(envLayout).empty())
    return {FirstEntry(envLayout), envVariant ? FirstEntry(envVariant) : std::string()};
  std::string layout, variant;
  if (!keyboardFile.empty() && ReadKeyboardFile(keyboardFile, layout, variant) && !FirstEntry(layout).empty())
    return {FirstEntry(layout), FirstEntry(variant)};
  return {FirstEntry(setting.layout), FirstEntry(setting.variant)};
}

void SetLayoutSetting(const XkbLayoutName& setting) {
  State& st = GetState();
  std::lock_guard lock(st.mutex);
  st.setting = setting;
  st.haveDetected = false;
}

XkbLayoutName SetLayoutOverride(const XkbLayoutName& layout) {
  State& st = GetState();
  std::lock_guard lock(st.mutex);
  return std::exchange(st.override_, XkbLayoutName{FirstEntry(layout.layout), FirstEntry(layout.variant)});
}

XkbLayoutName CurrentXkbLayout() {
  State& st = GetState();
  std::lock_guard lock(st.mutex);
  if (!st.override_.layout.empty()) return st.override_;
  auto now = std::chrono::steady_clock::now();
  if (!st.haveDetected || now - st.detectedAt > std::chrono::seconds(1)) {
    st.detected = DetectXkbLayout(std::getenv("XKB_DEFAULT_LAYOUT"), std::getenv("XKB_DEFAULT_VARIANT"),
                                  "/etc/default/keyboard", st.setting);
    st.detectedAt = now;
    st.haveDetected = true;
  }
  return st.detected;
}

uint16_t LangIdOfXkbLayout(std::string_view layout) {
  std::string name = FirstEntry(layout);
  for (const LangRow& r : kLangRows)
    if (name == r.layout) return r.langId;
  return 0;
}

uint16_t CurrentLayoutLangId() { return LangIdOfXkbLayout(CurrentXkbLayout().layout); }

char16_t UsKeyChar(uint8_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == ' ') return vk;
  switch (vk) {
    case 186: return u';';
    case 187: return u'=';
    case 188: return u',';
    case 189: return u'-';
    case 190: return u'.';
    case 191: return u'/';
    case 192: return u'`';
    case 219: return u'[';
    case 220: return u'\\';
    case 221: return u']';
    case 222: return u'\'';
    case 226: return u'\\';
    case 106: return u'*';
    case 107: return u'+';
    case 109: return u'-';
    case 110: return u'.';
    case 111: return u'/';
    default: return 0;
  }
}

char16_t LayoutKeyCharFor(const XkbLayoutName& layout, uint8_t positionVk) {
  uint32_t evdev = EvdevCodeFromVk(positionVk);
  xkb_keymap* keymap = KeymapFor(GetState(), layout);
  if (!keymap) return UsKeyChar(positionVk);
  if (!evdev) return 0;
  xkb_keycode_t keycode = evdev + 8;
  const xkb_keysym_t* syms = nullptr;
  // Group 0 (the layout itself), level 0 (unshifted).
  int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms);
  if (n != 1 || !syms) return 0;
  xkb_keysym_t sym = syms[0];
  if (char16_t dead = DeadKeyChar(sym)) return dead;
  uint32_t c = xkb_keysym_to_utf32(sym);
  // Key caps show letters in upper case; Turkish and Azerbaijani give the dotted i its own capital.
  if (c == u'i' && (layout.layout == "tr" || layout.layout == "az")) return u'\u0130';
  return Printable(c <= 0xFFFF ? QChar::toUpper(char32_t(c)) : c);
}

char16_t LayoutKeyChar(uint8_t positionVk) { return LayoutKeyCharFor(CurrentXkbLayout(), positionVk); }

KeymapCompileHook SetKeymapCompileHook(KeymapCompileHook hook) {
  return g_pfnCompileHook.exchange(hook);
}

}  // namespace plat
