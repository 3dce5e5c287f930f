/*
 * Turns incoming band levels into averages over recent frames and tells a window when they change.
 * SetData stores the levels, shapes them by gain, puts them into a ring of frames and recomputes
 * the averages, which readers receive as copies. One mutex guards bands, settings and history,
 * while the run flag and notification fields are used outside it. The receiving window must call
 * NotifyHandled before another message is posted.
 */
#include "lighting/audio_levels.h"

#include <algorithm>

#include "platform/msg.h"

CBandLevels::CBandLevels() { ResetBands(); }

void CBandLevels::SetBandCount(int n) {
  std::lock_guard<std::mutex> lk(m_Lock);
  m_nBands = std::clamp(n, 1, kMaxMeterBands);
  // Bands that remain keep their state; added ones get the initial values.
  m_Bands.resize(size_t(m_nBands), Band{m_nMax, m_nMax, 10});
}

int CBandLevels::GetBandCount() const {
  std::lock_guard<std::mutex> lk(m_Lock);
  return m_nBands;
}

void CBandLevels::SetRanges(int mid, int high, int max) {
  std::lock_guard<std::mutex> lk(m_Lock);
  m_nMid = mid;
  m_nHigh = high;
  m_nMax = max;
}

int CBandLevels::GetMax() const {
  std::lock_guard<std::mutex> lk(m_Lock);
  return m_nMax;
}

void CBandLevels::SetGain(float gain) {
  std::lock_guard<std::mutex> lk(m_Lock);
  m_fGain = gain;
}

float CBandLevels::GetGain() const {
  std::lock_guard<std::mutex> lk(m_Lock);
  return m_fGain;
}

void CBandLevels::SetAutoGain(bool on) {
  std::lock_guard<std::mutex> lk(m_Lock);
  m_bAutoGain = on;
}

bool CBandLevels::GetAutoGain() const {
  std::lock_guard<std::mutex> lk(m_Lock);
  return m_bAutoGain;
}

int CBandLevels::SetData(int first, const int* levels) {
  if (!levels) return 0;
  {
    std::lock_guard<std::mutex> lk(m_Lock);
    for (int j = 0; j < kAudioBands; ++j) {
      const int b = first + j;
      // Levels that fall outside the bands are dropped: with first = -2, levels[2] is the first
      // one stored, in band 0.
      if (b >= 0 && b < int(m_Bands.size())) m_Bands[size_t(b)].value = std::clamp(levels[j], 0, m_nMax);
    }
    int sum = 0;
    for (int b = 0; b < 10 && b < int(m_Bands.size()); ++b) sum += m_Bands[size_t(b)].value;
    const int mean = sum / 10;
    int* frame = m_History[m_nHistIndex];
    for (int i = 0; i < m_nBands; ++i) {
      const int v = i < int(m_Bands.size()) ? m_Bands[size_t(i)].value : 0;
      int shaped;
      // Auto gain spreads bands around the mean. With a mean of 40, a level of 50 becomes 90, 40
      // becomes 20, and 60 gives 108, which is cut to 100 below.
      if (m_bAutoGain) shaped = int(v > mean ? v * 1.8 : v * 0.5);
      else shaped = int(float(v) * m_fGain);
      frame[i] = std::min(shaped, 100);
    }
    m_nHistIndex = (m_nHistIndex + 1) % kMeterHistory;
    for (int i = 0; i < m_nBands; ++i) {
      int s = 0;
      for (const auto& h : m_History) s += h[i];
      m_Avg[size_t(i)] = s / kMeterHistory;
    }
  }
  // Called after the lock is released, so posting never happens with the mutex held.
  Notify();
  return 1;
}

void CBandLevels::GetData(int n, int* out) const {
  if (!out) return;
  std::lock_guard<std::mutex> lk(m_Lock);
  // A count out of range leaves the caller's buffer untouched.
  if (n < 0 || n > m_nBands) return;
  std::copy_n(m_Avg.begin(), n, out);
}

std::array<int, kMaxMeterBands> CBandLevels::Averages() const {
  std::lock_guard<std::mutex> lk(m_Lock);
  return m_Avg;
}

void CBandLevels::ResetBands() {
  std::lock_guard<std::mutex> lk(m_Lock);
  m_Bands.assign(size_t(m_nBands), Band{m_nMax, m_nMax, 10});
}

// Averages restart from zero and climb as new frames fill the ring; the stored band values stay.
void CBandLevels::ClearHistory() {
  {
    std::lock_guard<std::mutex> lk(m_Lock);
    for (auto& h : m_History) std::fill(std::begin(h), std::end(h), 0);
    m_Avg.fill(0);
    m_nHistIndex = 0;
  }
  Notify();
}

void CBandLevels::SetRun(bool run) { m_bRun = run; }
bool CBandLevels::IsRunning() const { return m_bRun; }

void CBandLevels::SetNotify(std::intptr_t hwnd, unsigned msg) {
  m_nNotifyMsg = msg;
  m_hNotify = hwnd;
  m_bNotifyPending = false;
}

// Calling this before reading the averages lets an update that arrives during the read post again.
void CBandLevels::NotifyHandled() { m_bNotifyPending = false; }

void CBandLevels::Notify() {
  const std::intptr_t hwnd = m_hNotify;
  // The exchange allows one waiting message at a time, so fast audio data cannot flood the queue.
  if (!hwnd || m_bNotifyPending.exchange(true)) return;
  // After a failed post the flag is taken back, or later updates would stay silent.
  if (!plat::PostMessage(hwnd, m_nNotifyMsg)) m_bNotifyPending = false;
}
