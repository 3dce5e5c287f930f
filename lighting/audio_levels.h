#pragma once
// Band levels between the audio analysis and their readers: the capture thread stores one frame of levels
// per analysis block, the music thread reads the average of the last three frames, the band meter window
// paints them. The level shaping (automatic or fixed gain) happens on the way in.
//
// Threads: SetData on the capture thread, GetData on the music thread, the rest on the UI thread; history,
// averages and band records change only under the lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int kAudioBands = 23;  // levels of one analysis frame
inline constexpr int kMaxMeterBands = 30;
inline constexpr int kMeterHistory = 3;  // frames averaged

class CBandLevels {
 public:
  CBandLevels();

  // Number of bands, 1 .. 30 (8 at construction); band records are added or dropped at the end.
  void SetBandCount(int n);
  int GetBandCount() const;
  // Full scale and the thresholds of the colour ranges.
  void SetRanges(int mid, int high, int max);
  int GetMax() const;
  // Fixed gain used while automatic gain is off.
  void SetGain(float gain);
  float GetGain() const;
  // The music settings' automatic gain switch.
  void SetAutoGain(bool on);
  bool GetAutoGain() const;

  // Stores one frame: levels[j] for band first + j, j < 23 (bands past the band count are dropped), each
  // limited to 0 .. max; then shapes the bands, writes the frame into the history and averages it.
  // 1, or 0 without levels.
  int SetData(int first, const int* levels);
  // Copies the first n averaged levels; nothing when out is missing or n exceeds the band count.
  void GetData(int n, int* out) const;
  // Copy of the averages for painting.
  std::array<int, kMaxMeterBands> Averages() const;
  // Band records to {max, max, 10}, one per band.
  void ResetBands();
  // History and averages to 0 (capture stopped).
  void ClearHistory();

  // Capture runs; while clear the meter draws its bars empty.
  void SetRun(bool run);
  bool IsRunning() const;

  // After each stored frame (and ClearHistory) msg is posted to the window, unless a post is still pending;
  // the window calls NotifyHandled when it handled one. hwnd 0 posts nothing.
  void SetNotify(std::intptr_t hwnd, unsigned msg);
  void NotifyHandled();

 private:
  struct Band {
    int value;
    int peak;
    int hold;
  };
  void Notify();

  mutable std::mutex m_Lock;
  int m_nBands = 8;
  int m_nMax = 100;
  int m_nMid = 60;
  int m_nHigh = 80;
  float m_fGain = 1.0f;
  bool m_bAutoGain = false;
  std::vector<Band> m_Bands;
  int m_History[kMeterHistory][kMaxMeterBands] = {};
  int m_nHistIndex = 0;
  std::array<int, kMaxMeterBands> m_Avg{};
  std::atomic<bool> m_bRun{false};

  std::atomic<std::intptr_t> m_hNotify{0};
  std::atomic<unsigned> m_nNotifyMsg{0};
  std::atomic<bool> m_bNotifyPending{false};
};
