#pragma once
// The UI text table: one global string per text id, filled from the chosen language's "text.xml"
// (root element of any name, ids as children of its "config" element) and filled again on every
// language switch. The strings live for the whole run, so references to them never dangle.
//
// Threads: the table is written on the UI thread only (start-up and language switch). The UI thread
// reads the strings directly; any other thread takes a copy with CopyLangText, which is safe against
// a switch that replaces the strings at the same moment.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml.h"

// Single ids, in loading order.
#define KBC_TEXT_SINGLE_IDS(X)                                                                              \
  X(tc_title) X(tc_config) X(tc_exit) X(tc_version) X(tc_update) X(tc_restore) X(tc_ok) X(tc_cancel)       \
  X(tc_apply) X(tc_protitle) X(tc_proname) X(tc_keycomment) X(tc_macro_stop) X(tc_macro_start)            \
  X(tc_macro_list) X(tc_macro_key_list) X(tc_macro_auto) X(tc_macro_loop) X(tc_macro_loop1)              \
  X(tc_macro_loop2) X(tc_macro_loop3) X(tc_macro_msg1) X(tc_macro_msg2) X(tc_macro_msg3) X(tc_macro_msg4) \
  X(tc_macro_msg5) X(tc_macro_msg6) X(tc_macro_msg7) X(tc_macro_msg8) X(tc_macro_msg9) X(tc_macro_msg10)  \
  X(tc_macro_msg11) X(tc_macro_msg12) X(tc_macro_msg13) X(tc_macro_msg14) X(tc_macro_msg15)              \
  X(tc_macro_msg16) X(tc_macro_msg17) X(tc_macro_msg18) X(tc_macro_msg19) X(tc_macro_msg20)              \
  X(tc_macro_msg21) X(tc_macro_msg22) X(tc_macro_msg23) X(tc_macro_msg24) X(tc_msfun) X(tc_click)        \
  X(tc_menu) X(tc_middle) X(tc_forward) X(tc_back) X(tc_scrollup) X(tc_scrolldown) X(tc_mac_def)          \
  X(tc_key_off) X(tc_PL) X(tc_stop) X(tc_pre_media) X(tc_next_media) X(tc_vol_up) X(tc_vol_dw) X(tc_mute) \
  X(tc_briup) X(tc_bridn) X(tc_kbmedia_stop) X(tc_kbmedia_search) X(tc_kbmedia_mail) X(tc_kbmedia_main)  \
  X(tc_kbmedia_explore) X(tc_kbmedia_cal) X(tc_kbmedia_refresh) X(tc_kbmedia_favor) X(tc_kbmedia_msel)   \
  X(tc_combokey) X(tc_media) X(tc_combo_tips) X(tc_web) X(tc_buy) X(tc_dpi) X(tc_dpiadd) X(tc_dpisub)     \
  X(tc_dpiloop) X(tc_three) X(tc_fire) X(tc_rgb) X(tc_snipe) X(tc_singlekey) X(tc_windows) X(tc_shift)    \
  X(tc_winlock) X(tc_msg1) X(tc_msg2) X(tc_msg3) X(tc_msg4) X(tc_msg5) X(tc_msg6) X(tc_msg7) X(tc_msg8)   \
  X(tc_msg9) X(tc_msg10) X(tc_msg11) X(tc_msg12) X(tc_msg13) X(tc_msg14) X(tc_msg15) X(tc_msg16)          \
  X(tc_msg17) X(tc_msg18) X(tc_msg19) X(tc_msg20) X(tc_msg21) X(tc_msg22) X(tc_msg23) X(tc_msg24)         \
  X(tc_msg25) X(tc_msg26) X(tc_msg27) X(tc_msg28) X(tc_msg29) X(tc_msg30) X(tc_msg31)

// Numbered families (name, entry count), in loading order. The arrays are indexed by the id's own
// number: tc_hw[1] holds "tc_hw1", tc_hw[5] holds "tc_hw5"; entry [0] is always empty.
#define KBC_TEXT_FAMILIES(X)                                                                            \
  X(tc_hw, 5) X(tc_led_mode, 25) X(tc_custom, 10) X(tc_adv_str, 44) X(tc_office, 10) X(tc_music, 10)   \
  X(tc_music_mode, 10) X(tc_kbin, 30) X(tc_screen, 21) X(tc_store, 4)

// Ids of this program's own, loaded after the families: texts for places that had none, and for places
// that shared an id with an unrelated text.
#define KBC_TEXT_OWN_IDS(X)                                                                             \
  X(tc_macro_newfolder) X(tc_macro_menu_rename) X(tc_macro_menu_importdir) X(tc_macro_nodelay)           \
  X(tc_macro_lbl_insert) X(tc_macro_ins_key) X(tc_macro_ins_mouse) X(tc_macro_ins_delay)          \
  X(tc_pick_mode_held) X(tc_pick_mode_toggle) X(tc_profile_macros_dropped) X(tc_screen_kb_gone)   \
  X(tc_screen_save_failed) X(tc_dse_refused) X(tc_dse_write_failed)

#define KBC_DECLARE_TEXT_SINGLE(name) extern std::u16string name;
#define KBC_DECLARE_TEXT_FAMILY(name, count) \
  inline constexpr int name##_count = count; \
  extern std::u16string name[count + 1];
KBC_TEXT_SINGLE_IDS(KBC_DECLARE_TEXT_SINGLE)
KBC_TEXT_FAMILIES(KBC_DECLARE_TEXT_FAMILY)
KBC_TEXT_OWN_IDS(KBC_DECLARE_TEXT_SINGLE)
#undef KBC_DECLARE_TEXT_SINGLE
#undef KBC_DECLARE_TEXT_FAMILY

// Strings of the same block that the loader never fills: the side-LED page sets them from its own
// "led.xml" ("tc_side_title", "tc_side_led1" .. "tc_side_led8"; tc_side_led[1] .. [8]).
extern std::u16string tc_side_title;
extern std::u16string tc_side_led[9];

// Built-in English texts for the two places that fall back when their entry came out empty.
inline constexpr char16_t kApplyFailedFallback[] = u"   Update settings failed!      ";            // tc_msg29
inline constexpr char16_t kMacroSlotsFullFallback[] = u"The maximum number of macros has been reached";  // tc_macro_msg21

// The loaded "text.xml"; replaced on every load.
extern CXmlDoc g_LangDoc;

// Empties every string of the table (at start-up and at exit) and hooks tc_title up as the source of
// the window title (gVar.pszTitle).
void InitTextTable();
void FreeTextTable();

// Loads the file into g_LangDoc and assigns every id of the table (an id the file lacks becomes empty).
void LoadLangText(const std::filesystem::path& path);

// Text of an element named `id` in the first `root` element under the document's root element, then in
// the first `root` element directly inside that one, and so on; empty when not found.
std::u16string GetLangText(const char16_t* root, const char16_t* id);
// The same lookup on a copy of the given document.
std::u16string GetXmlText(const CXmlDoc& doc, const char16_t* root, const char16_t* id);

// A copy of a table string, safe to take on any thread.
std::u16string CopyLangText(const std::u16string& entry);
// A copy of the entry, or `fallback` when it is empty (any thread).
std::u16string LangTextOr(const std::u16string& entry, const char16_t* fallback);

// The table entry of an id ("tc_msg29", "tc_led_mode25", "tc_side_led3"), or null for an unknown id.
std::u16string* FindTextEntry(std::u16string_view id);
// Every id that LoadLangText fills, in loading order.
const std::vector<std::u16string>& TextTableIds();

// ---- Language files ---------------------------------------------------------------------------------

// "Text/<folder>/text.xml" of the language at index (g_szAppDir), or "text.xml" in the program folder
// when no languages are configured or the index is out of range.
std::filesystem::path LangTextPath(int index);
// Start-up choice: with configured languages, "LangIndex" of section OPT in g_szDataDir/"lang.ini"
// (default 0; negative or not below the number of named languages gives 0) into gVar.nLangIndex.
// Returns the text file to load.
std::filesystem::path ChooseStartLanguage();
// ChooseStartLanguage, then LoadLangText of its file.
void LoadStartLanguage();
// Language switch: gVar.nLangIndex = index, reload of the texts, `relabel` (the main window relabels
// every page), then "LangIndex" written to lang.ini. 0 (and nothing changed) for an index that names no
// configured language, else 1.
int SwitchLanguage(int index, const std::function<void()>& relabel);
