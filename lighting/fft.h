#pragma once
// Spectrum of one block of captured audio: the samples are split into left and right, the left channel goes
// through a radix-2 FFT, and 23 bands become levels 20 × log10(power / full scale²) that are handed to the
// band levels. One FFT object belongs to one thread (the capture thread).
#include <cstdint>
#include <vector>

class CBandLevels;

// Band frequencies in Hz.
inline constexpr int kBandFreq[23] = {30,   60,   100,  160,  240,  300,  350,  400,   440,   500,   600,  800,
                                      1000, 1500, 2000, 2600, 3000, 4000, 6000, 8000, 10000, 14000, 16000};

// The fields of a PCM format the analysis uses.
struct AudioFormat {
  int nSamplesPerSec = 0;
  int nChannels = 0;
  int wBitsPerSample = 0;
};

class FFT {
 public:
  // Levels go to levels when given (not owned; it must outlive every Compute).
  explicit FFT(CBandLevels* levels = nullptr) : m_pLevels(levels) {}
  void SetLevels(CBandLevels* levels) { m_pLevels = levels; }

  // One analysis step over a block of length bytes.
  void Compute(int length, const uint8_t* block, const AudioFormat& fmt);
  // Splits the block into m_Left and m_Right and sets m_nNumSamples to its frame count: 8-bit samples
  // become (byte - 128) × 64, 16-bit ones are taken as they are; mono gives both channels the same sample,
  // more channels give the first two of each frame. 1, or 0 for another sample size.
  int GetAudioData(const uint8_t* block, int length, const AudioFormat& fmt);
  // In-place iterative radix-2 transform of n real samples into re and im (n entries each). 0 when n is not
  // a power of two.
  static int Transform(const float* samples, int n, float* re, float* im);

  // Level of a band whose bin has no power at all (and the lowest level any band reads): the level of a
  // power of one, for 8-bit data and for 16-bit data.
  static int FloorLevel(int bitsPerSample);

  // Results of the last Compute; m_Levels holds the 23 band levels.
  std::vector<float> m_Left, m_Right, m_Real, m_Imag, m_Power;
  std::vector<int> m_Levels = std::vector<int>(23, 0);
  int m_nNumSamples = 0;

 private:
  bool EarlyLog() const { return m_nLogCount < 50; }
  void Analyse(int length, const uint8_t* block, const AudioFormat& fmt);

  CBandLevels* m_pLevels;
  int m_nLogCount = 0;  // blocks analysed; the first 50 log their steps
};
