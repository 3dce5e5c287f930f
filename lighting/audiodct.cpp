#include "lighting/audiodct.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/profile.h"

AUDIODCT g_AudioDct = {1, 0, 1, 5, 1, 0x00FF00, 4, {}};

namespace {

int32_t Flag(int32_t v) { return v ? 1 : 0; }

}  // namespace

void ResetMusicSettings() {
  AudioStore(g_AudioDct.bMusicOff, 1);
  AudioStore(g_AudioDct.nMusicMode, 0);
  AudioStore(g_AudioDct.bOption, 1);
  AudioStore(g_AudioDct.nSensitivity, 5);
  AudioStore(g_AudioDct.bAutoGain, 1);
  AudioStore(g_AudioDct.clrMusic, COLORREF(0x00FF00));
  AudioStore(g_AudioDct.nMusicLevel, kMusicLevelMax);
}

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
  AudioStore(g_AudioDct.bMusicOff, d.bMusicOff);
  AudioStore(g_AudioDct.nMusicMode, d.nMusicMode);
  AudioStore(g_AudioDct.bOption, d.bOption);
  AudioStore(g_AudioDct.nSensitivity, d.nSensitivity);
  AudioStore(g_AudioDct.bAutoGain, d.bAutoGain);
  AudioStore(g_AudioDct.clrMusic, d.clrMusic);
  AudioStore(g_AudioDct.nMusicLevel, d.nMusicLevel);
  std::memcpy(g_AudioDct.reserved, d.reserved, sizeof d.reserved);
}

void WriteAudioDct() {
  AUDIODCT d;
  d.bMusicOff = AudioLoad(g_AudioDct.bMusicOff);
  d.nMusicMode = AudioLoad(g_AudioDct.nMusicMode);
  d.bOption = AudioLoad(g_AudioDct.bOption);
  d.nSensitivity = AudioLoad(g_AudioDct.nSensitivity);
  d.bAutoGain = AudioLoad(g_AudioDct.bAutoGain);
  d.clrMusic = AudioLoad(g_AudioDct.clrMusic);
  d.nMusicLevel = AudioLoad(g_AudioDct.nMusicLevel);
  std::memcpy(d.reserved, g_AudioDct.reserved, sizeof d.reserved);
  recstore::AtomicFile f;
  int err = 0;
  if (!f.Create(g_szDataDir / kAudioDctName, &err)) return;
  if (!f.Write(&d, sizeof d, &err)) return;
  f.Commit(&err);
}

void SetMusicOff(int bOff) { AudioStore(g_AudioDct.bMusicOff, int32_t(bOff ? 1 : 0)); }
