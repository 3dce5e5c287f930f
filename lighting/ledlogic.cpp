/*
 * Supplies the lighting pages with names, visible controls and value ranges, computed from gVar
 * and the text tables. LoadLedXmlText and LoadSideLedXmlText fill the name tables from an XML
 * file, and the item functions then build lists from them, so loading has to come first. Row and
 * group numbers pass through small range checks before they index a table. LightPause is a
 * replaceable delay whose function is held in one static object.
 */
#include "lighting/ledlogic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/xml.h"

namespace fs = std::filesystem;

namespace {

// Option numbers 1 to 5 of an effect row are its DWORDs 2 to 6 (DWORDs 0 and 1 hold its hardware number).
constexpr int kOptSpeed = 2, kOptBright = 3, kOptDirect = 4, kOptOption = 5, kOptColour = 6;

// Widening char by char works because the formats are plain ASCII. snprintf cuts off what does not
// fit the buffer.
std::u16string Id(const char* fmt, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, i);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::string PidFolder(int pid) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(pid) & 0xFFFF);
  return buf;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The keyboard's file, else the general one beside the models.
fs::path FindLedXml(const fs::path& own) {
  if (Exists(own)) return own;
  const fs::path general = g_szAppDir / "Dev" / fs::path(CurrentLangFolder()) / "led.xml";
  // Without a language folder the path would shrink to "Dev/led.xml", so that case is rejected
  // even if such a file exists.
  if (!CurrentLangFolder().empty() && Exists(general)) return general;
  return {};
}

LedShow FlagsOfRow(const uint32_t* row) {
  LedShow s;
  s.speed = row[kOptSpeed] != 0;
  s.bright = row[kOptBright] != 0;
  s.direct = row[kOptDirect] != 0;
  s.option = row[kOptOption] != 0;
  s.colour = row[kOptColour] != 0;
  return s;
}

// The static is created on first use, and returning a reference lets SetLightPauseFn replace the
// same object that LightPause calls.
LightPauseFn& PauseFn() {
  static LightPauseFn f;
  return f;
}

}  // namespace

std::u16string CurrentLangFolder() {
  if (gVar.nLangIndex < 0 || gVar.nLangIndex >= kMaxLang) return {};
  return std::u16string(gVar.Lang[gVar.nLangIndex].szFolder);
}

bool LoadLedXmlText(int pid) {
  const std::u16string lang = CurrentLangFolder();
  // An empty language gives an empty path, which FindLedXml does not find, and its fallback also
  // needs a language. The function then returns false and the existing names remain.
  const fs::path file = FindLedXml(lang.empty() ? fs::path() : g_szAppDir / "Dev" / PidFolder(pid) / fs::path(lang) / "led.xml");
  if (file.empty()) return false;
  CXmlDoc doc;
  if (!doc.Load(file)) return false;
  const char* fmt = gVar.nCurFw != 0 ? "tc_eft%d" : gVar.bRGBKb ? "tc_led_mode%d" : "tc_led%d";
  for (int i = 1; i <= kLedModeCount; ++i) tc_led_mode[i] = GetXmlText(doc, u"config", Id(fmt, i).c_str());
  return true;
}

bool LoadSideLedXmlText(int pid) {
  const std::u16string lang = CurrentLangFolder();
  const fs::path file =
      FindLedXml(lang.empty() ? fs::path() : g_szAppDir / "Dev" / PidFolder(pid) / "SideLed" / fs::path(lang) / "led.xml");
  if (file.empty()) return false;
  CXmlDoc doc;
  if (!doc.Load(file)) return false;
  for (int i = 1; i <= kSideLedCount; ++i) tc_side_led[i] = GetXmlText(doc, u"config", Id("tc_side_led%d", i).c_str());
  tc_side_title = GetXmlText(doc, u"config", u"tc_side_title");
  return true;
}

// Each item carries its effect row, which differs from its list position once something is masked.
// With names A, B, C and mask 0b10 the list is (A, 0), (C, 2) and count is 3.
std::vector<EffectItem> LightEffectItems(bool bWithMusic, int* count) {
  std::vector<EffectItem> items;
  int n = 0;
  for (int i = 0; i < kLedModeCount; ++i) {
    const std::u16string& name = tc_led_mode[i + 1];
    if (name.empty()) break;
    ++n;
    if (unsigned(gVar.nLedMask) >> i & 1) continue;
    items.push_back({name, i});
  }
  if (bWithMusic && gVar.bShowMusic) items.push_back({tc_music[1], kMusicLedIndex});
  if (count) *count = n;
  return items;
}

std::vector<EffectItem> SideEffectItems() {
  std::vector<EffectItem> items;
  for (int i = 0; i < kSideLedCount; ++i) {
    if (tc_side_led[i + 1].empty()) break;
    items.push_back({tc_side_led[i + 1], i});
  }
  return items;
}

std::vector<EffectItem> MusicModeItems() {
  std::vector<EffectItem> items;
  for (int i = 0; i < 10; ++i) {
    // This test comes before the check for an empty name, so on a keyboard without RGB a missing
    // name for mode 3 does not end the list early.
    if (i == 3 && !gVar.bRGBKb) continue;
    if (tc_music_mode[i + 1].empty()) break;
    if (unsigned(gVar.nMusicMask) >> i & 1) continue;
    items.push_back({tc_music_mode[i + 1], i});
  }
  return items;
}

int LedRow(int n) { return n >= 0 && n < kLedModeCount ? n : -1; }
int SideRow(int n) { return n >= 0 && n < kSideLedCount ? n : -1; }
int GroupIndex(int g) { return g >= 0 && g < kGroupCount ? g : 0; }
// GroupIndex keeps the shift within the valid groups; an invalid group yields the bit of group 0.
uint32_t GroupBit(int g) { return uint32_t(1) << GroupIndex(g); }
int GroupCount() { return std::clamp(gVar.nGameGroupNum, 0, kGroupCount); }

LedShow LightShowFlags(int n) {
  const int row = LedRow(n);
  if (row < 0) return {};
  LedShow s = FlagsOfRow(gVar.LedOpt[row]);
  s.direct = false;
  // The row at nGaoshouIndex ignores its stored options for speed, option and colour. The RGB test
  // must follow, since it takes away the colour control this branch may have switched on.
  if (row == gVar.nGaoshouIndex) {
    s.speed = false;
    s.option = false;
    s.colour = true;
  }
  if (!gVar.bRGBKb) s.colour = false;
  return s;
}

LedShow SideShowFlags(int n) {
  const int row = SideRow(n);
  return row < 0 ? LedShow{} : FlagsOfRow(gVar.SideLedOpt[row]);
}

// Gaps do not stop the search: values 0, 20, 0, 60, 0 give 3. If all entries are 0 the result is
// 0.
int BrightMax() {
  int last = 0;
  for (int i = 0; i < int(sizeof gVar.byLightUI); ++i)
    if (gVar.byLightUI[i]) last = i;
  return last;
}

int BrightText(int pos) { return gVar.byLightUI[std::clamp(pos, 0, int(sizeof gVar.byLightUI) - 1)]; }

// 0x0A01 gives 1 to 10. If the upper byte is smaller, as in 0x0105, hi is raised to lo and the
// range is 5 to 5, so it cannot be inverted.
void SpeedRange(int* lo, int* hi) {
  *lo = gVar.nSpeedParam & 0xFF;
  *hi = std::max(*lo, gVar.nSpeedParam >> 8 & 0xFF);
}

// Like SpeedRange but one byte higher: 0x050100 gives 1 to 5, and the lowest byte is ignored.
void SideRange(int param, int* lo, int* hi) {
  *lo = param >> 8 & 0xFF;
  *hi = std::max(*lo, param >> 16 & 0xFF);
}

// Position 5 gives a gain of 1.0. Positions above 15 are held at 2.0 and negative ones at 0.5.
float GainOf(int pos) { return 0.5f + 0.1f * float(std::clamp(pos, 0, 15)); }

// Position 2 gives "10 " followed by tc_adv_str[28]; positions outside 1 to 3 all give
// tc_adv_str[29].
std::u16string SleepText(int pos) {
  static constexpr int kMinutes[] = {5, 10, 20};
  if (pos >= 1 && pos <= 3) {
    const std::u16string n = Id("%d ", kMinutes[pos - 1]);
    return n + tc_adv_str[28];
  }
  return tc_adv_str[29];
}

// Keep the returned function to restore it later. Setting an empty one brings back the real sleep.
LightPauseFn SetLightPauseFn(LightPauseFn fn) { return std::exchange(PauseFn(), std::move(fn)); }

// Without a replacement function this blocks the calling thread for the whole time.
void LightPause(int ms) {
  if (PauseFn()) {
    PauseFn()(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
