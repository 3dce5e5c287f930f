#include "platform/sync.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

namespace plat {

namespace {

// Waits on cv until pred holds; ms < 0 without limit. Returns pred's final value.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms, Pred pred) {
  if (ms < 0) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : m_bManual(manualReset), m_bSignalled(initialState) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = true;
  }
  if (m_bManual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSignalled = false;
}

bool Event::Wait(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!WaitFor(m_cv, lock, ms, [this] { return m_bSignalled; })) return false;
  if (!m_bManual) m_bSignalled = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bSignalled;
}

Semaphore::Semaphore(int initial, int maximum)
    : m_nCount(initial < 0 ? 0 : initial), m_nMax(maximum < 1 ? 1 : maximum) {
  if (m_nCount > m_nMax) m_nCount = m_nMax;
}

bool Semaphore::Release(int n, int* previous) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (previous) *previous = m_nCount;
    if (n <= 0 || n > m_nMax - m_nCount) return false;
    m_nCount += n;
  }
  if (n == 1)
    m_cv.notify_one();
  else
    m_cv.notify_all();
  return true;
}

bool Semaphore::Wait(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!WaitFor(m_cv, lock, ms, [this] { return m_nCount > 0; })) return false;
  --m_nCount;
  return true;
}

int Semaphore::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nCount;
}

namespace {
std::atomic<PauseClock*> g_pPauseClock{nullptr};
}  // namespace

PauseClock* SetPauseClock(PauseClock* clock) { return g_pPauseClock.exchange(clock); }

void DelayMs(int ms) {
  if (ms <= 0) return;
  if (PauseClock* c = g_pPauseClock.load()) {
    c->Pause(ms);
    return;
  }
  SteadyDelayMs(ms);
}

void SteadyDelayMs(int ms) {
  if (ms <= 0) return;
  // One sleep to an absolute point on the monotonic clock (the steady clock's): it never ends early, a
  // signal only resumes it, and no time is spent spinning on the clock.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += ms / 1000;
  end.tv_nsec += long(ms % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

}  // namespace plat
