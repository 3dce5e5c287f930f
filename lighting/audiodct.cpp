#include "lighting/audiodct.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/profile.h"

AUDIODCT g_AudioDct = {1, 0, 1, 5, 1, 0x00FF00, 4, {}};

namespace {

constexpr int kWords = 7;  // bMusicOff .. nMusicLevel
constexpr AUDIODCT kDefaults = {1, 0, 1, 5, 1, 0x00FF00, kMusicLevelMax, {}};

// The record's words in file order (COLORREF and int32_t share their representation).
int32_t& Word(AUDIODCT& d, int i) { return reinterpret_cast<int32_t*>(&d)[i]; }
int32_t Word(const AUDIODCT& d, int i) { return reinterpret_cast<const int32_t*>(&d)[i]; }

// The words of `from` into g_AudioDct, each as one atomic store; the reserved bytes when asked.
void StoreAll(const AUDIODCT& from, bool reserved) {
  for (int i = 0; i < kWords; ++i) AudioStore(Word(g_AudioDct, i), Word(from, i));
  if (reserved) std::memcpy(g_AudioDct.reserved, from.reserved, sizeof from.reserved);
}

int32_t Flag(int32_t v) { return v ? 1 : 0; }

}  // namespace

void ResetMusicSettings() { StoreAll(kDefaults, false); }

void ClampAudioDct(AUDIODCT& d) {
  d.bMusicOff = Flag(d.bMusicOff);
  d.nMusicMode = std::clamp(d.nMusicMode, 0, kMusicModes - 1);
  d.bOption = Flag(d.bOption);
  d.nSensitivity = std::clamp(d.nSensitivity, 0, kSensitivityMax);
  d.bAutoGain = Flag(d.bAutoGain);
  d.clrMusic &= 0xFFFFFF;
  d.nMusicLevel = std::clamp(d.nMusicLevel, kMusicLevelMin, kMusicLevelMax);
}

void ReadAudioDct() {
  std::vector<uint8_t> data;
  int err = 0;
  if (recstore::ReadWholeFile(g_szDataDir / kAudioDctName, data, &err) != recstore::kReadOk) return;
  AUDIODCT d = g_AudioDct;
  std::memcpy(&d, data.data(), std::min(data.size(), sizeof d));
  const AUDIODCT read = d;
  ClampAudioDct(d);
  if (std::memcmp(&read, &d, sizeof d) != 0) LOG("ReadAudioDct: values out of range clamped");
  StoreAll(d, true);
}

void WriteAudioDct() {
  AUDIODCT d;
  for (int i = 0; i < kWords; ++i) Word(d, i) = AudioLoad(Word(g_AudioDct, i));
  std::memcpy(d.reserved, g_AudioDct.reserved, sizeof d.reserved);
  recstore::AtomicFile f;
  int err = 0;
  if (!f.Create(g_szDataDir / kAudioDctName, &err)) return;
  if (!f.Write(&d, sizeof d, &err)) return;
  f.Commit(&err);
}

void SetMusicOff(int bOff) { AudioStore(g_AudioDct.bMusicOff, int32_t(bOff ? 1 : 0)); }
