#pragma once
// Work handed to threads of its own (decoding, measuring) and waited for as a whole.
#include <future>
#include <mutex>
#include <utility>
#include <vector>

class CBackgroundWork {
 public:
  // Runs fn on a thread of its own.
  template <class Fn>
  void Start(Fn&& fn) {
    std::future<void> work = std::async(std::launch::async, std::forward<Fn>(fn));
    std::lock_guard<std::mutex> lk(m_lock);
    m_running.push_back(std::move(work));
  }
  // Waits for everything started so far.
  void Wait() {
    std::vector<std::future<void>> running;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      running.swap(m_running);
    }
    for (auto& w : running) w.wait();
  }

 private:
  std::mutex m_lock;
  std::vector<std::future<void>> m_running;
};
