#pragma once
// The music settings "audio.dct" (g_AudioDct): 36 bytes, little-endian, no header, in the data folder.
// Values read from the file are clamped to their ranges; the reserved bytes go back to the file as read.
//
// Threads: written on the UI thread (the lighting page, the workspace); read by the music thread and the
// custom effect writer. Every access from those threads and every write goes through AudioLoad/AudioStore
// (whole 32-bit words, relaxed atomics).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/keyinfo.h"

inline constexpr char kAudioDctName[] = "audio.dct";
inline constexpr int kMusicModes = 10;
inline constexpr int kSensitivityMax = 15;
inline constexpr int kMusicLevelMin = 1, kMusicLevelMax = 4;

struct AUDIODCT {
  int32_t bMusicOff;     // 0 while the music effect runs
  int32_t nMusicMode;    // 0..9
  int32_t bOption;       // colourful palette
  int32_t nSensitivity;  // 0..15, gain 0.5 + 0.1 x position
  int32_t bAutoGain;
  COLORREF clrMusic;
  int32_t nMusicLevel;   // 1..4
  uint8_t reserved[8];
};
static_assert(sizeof(AUDIODCT) == 36);
static_assert(offsetof(AUDIODCT, clrMusic) == 20);
static_assert(offsetof(AUDIODCT, nMusicLevel) == 24);
static_assert(offsetof(AUDIODCT, reserved) == 28);

extern AUDIODCT g_AudioDct;

template <class T>
inline T AudioLoad(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T>
inline void AudioStore(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The defaults of fields bMusicOff .. nMusicLevel into the record; the reserved bytes keep their value.
void ResetMusicSettings();
// Reads up to 36 bytes of g_szDataDir/"audio.dct" over the record (a short file replaces only what it has),
// then clamps the values. A missing file leaves the record as it is.
void ReadAudioDct();
// Writes the record (temporary file, renamed); a failed write is silent.
void WriteAudioDct();
// The values brought into range: flags 0 or 1, mode 0..9, sensitivity 0..15, level 1..4, colour 24-bit.
void ClampAudioDct(AUDIODCT& d);
// The workspace's switch of the first field.
void SetMusicOff(int bOff);
