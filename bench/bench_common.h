#pragma once
// Helpers of the benchmark programs: process CPU time, a pause clock that adds up the pauses the code
// asks for while still waiting them out, and quiet logging.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>

#include "foundation/log.h"
#include "platform/sync.h"

namespace bench {

// User + system CPU of the whole process, in ms.
inline double ProcessCpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Sums the pauses asked for and waits each of them on the steady clock.
class SummingClock : public plat::PauseClock {
 public:
  SummingClock() : m_prev(plat::SetPauseClock(this)) {}
  ~SummingClock() override { plat::SetPauseClock(m_prev); }
  void Pause(int ms) override {
    m_total += ms;
    plat::SteadyDelayMs(ms);
  }
  long long TotalMs() const { return m_total; }
  void Reset() { m_total = 0; }

 private:
  plat::PauseClock* m_prev;
  std::atomic<long long> m_total{0};
};

inline void QuietLog(const char*, ...) {}
inline void SilenceLog() { SetLogFn(&QuietLog); }

}  // namespace bench
