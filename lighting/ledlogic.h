#pragma once
// The lighting pages' rules without windows: effect names from "led.xml", which controls an effect
// shows, slider ranges, and the profile indexes checked before they index a table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/profile.h"

inline constexpr int kNoEffect = -1;

// Show flags of one effect.
struct LedShow {
  bool speed = false, bright = false, direct = false, option = false, colour = false;
  bool operator==(const LedShow&) const = default;
};

// The language folder of the current language ("English"), empty when none is configured.
std::u16string CurrentLangFolder();
// Replaces tc_led_mode1..24 from the keyboard's "led.xml" (ids tc_eft%d with firmware, tc_led_mode%d on RGB
// keyboards, else tc_led%d); false when no file was found.
bool LoadLedXmlText(int pid);
// Replaces tc_side_led1..8 and tc_side_title from the side-LED "led.xml"; false when none was found.
bool LoadSideLedXmlText(int pid);

struct EffectItem {
  std::u16string name;
  int value;
};
// The lighting page's list: names until the first empty one, masked ones left out; the music entry last
// when asked and shown. count gets the number of names (masked ones included, the music entry not).
std::vector<EffectItem> LightEffectItems(bool bWithMusic, int* count);
// The side-LED page's list: names until the first empty one.
std::vector<EffectItem> SideEffectItems();
// The music modes offered: value i for tc_music_mode(i+1), mode 3 only on RGB keyboards, masked ones out.
std::vector<EffectItem> MusicModeItems();

// Controls effect n shows (n = 30: none; an index outside the rows: none).
LedShow LightShowFlags(int n);
LedShow SideShowFlags(int n);

// A built-in effect row 0..23, else -1 (the music effect and bad stored values).
int LedRow(int nLedIndex);
// A side-LED row 0..7, else -1.
int SideRow(int nSideLedIndex);
// The current group within 0..9 (a stored value outside becomes 0).
int GroupIndex(int nCurGroup);
// The bit of a group in dwGroupMask.
uint32_t GroupBit(int nGroup);
// Groups the selector offers: gVar.nGameGroupNum within 0..10.
int GroupCount();
// Brightness positions 0..L (L = last non-zero entry of gVar.byLightUI) and the shown value of a position.
int BrightMax();
int BrightText(int pos);
// Speed positions: low byte .. second byte of gVar.nSpeedParam.
void SpeedRange(int* lo, int* hi);
// Side speed and brightness: second byte .. third byte.
void SideRange(int param, int* lo, int* hi);
// The gain of a sensitivity position (0.5 + 0.1 x position, within 0..15).
float GainOf(int pos);
// The sleep value text of a position 1..4.
std::u16string SleepText(int pos);

// Pause before an effect's apply (100 ms); tests record it. The setter returns the previous function.
using LightPauseFn = std::function<void(int ms)>;
LightPauseFn SetLightPauseFn(LightPauseFn fn);
void LightPause(int ms);
