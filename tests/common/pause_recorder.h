#pragma once
// A pause clock that records the pauses asked for, with the thread that asked, and returns at once.
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace testutil {

class PauseRecorder : public plat::PauseClock {
 public:
  PauseRecorder() : m_prev(plat::SetPauseClock(this)) {}
  ~PauseRecorder() override { plat::SetPauseClock(m_prev); }
  PauseRecorder(const PauseRecorder&) = delete;
  PauseRecorder& operator=(const PauseRecorder&) = delete;

  void Pause(int ms) override {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pauses.push_back({std::this_thread::get_id(), ms});
  }
  // The pauses the calling thread asked for since the last Take, in order; forgets them all.
  std::vector<int> Take() {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::vector<int> out;
    for (const Entry& e : m_pauses)
      if (e.thread == std::this_thread::get_id()) out.push_back(e.ms);
    m_pauses.clear();
    return out;
  }

 private:
  struct Entry {
    std::thread::id thread;
    int ms;
  };
  plat::PauseClock* m_prev;
  std::mutex m_mutex;
  std::vector<Entry> m_pauses;
};

}  // namespace testutil
