#pragma once
// Thread synchronisation in the shape the program's workers expect: events with auto or manual reset,
// a bounded counting semaphore and the pauses of the transports.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

inline constexpr int kWaitInfinite = -1;

// An event object. An auto-reset event releases one waiter and returns to unsignalled; a manual-reset
// event stays signalled until Reset.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled within ms milliseconds (an auto-reset event is then taken);
  // false on time-out. ms < 0 waits without limit, ms == 0 only tests.
  bool Wait(int ms);
  bool IsSet() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bManual;
  bool m_bSignalled;
};

// A counting semaphore with a maximum. A release that would take the count past the maximum is refused
// and changes nothing.
class Semaphore {
 public:
  Semaphore(int initial, int maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds n (> 0) to the count. False, count unchanged, when n <= 0 or the count would exceed the maximum.
  // previous receives the count before the call when given.
  bool Release(int n = 1, int* previous = nullptr);
  // Takes one unit; true when one was available within ms milliseconds, false on time-out.
  // ms < 0 waits without limit, ms == 0 only tests.
  bool Wait(int ms);
  int Count() const;
  int Maximum() const { return m_nMax; }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_nCount;
  int m_nMax;
};

// Where every pause goes. The default waits on the steady clock; tests install one that records the
// pauses asked for and returns at once.
class PauseClock {
 public:
  virtual ~PauseClock() = default;
  // Pauses the calling thread at least ms (> 0) milliseconds.
  virtual void Pause(int ms) = 0;
};
// Installs clock for every thread (nullptr: the steady clock again); returns the previous one.
PauseClock* SetPauseClock(PauseClock* clock);

// Pauses at least ms milliseconds through the installed clock; nothing for ms <= 0.
void DelayMs(int ms);
// The steady clock's pause: one sleep to a point ms milliseconds ahead; never ends early.
void SteadyDelayMs(int ms);

}  // namespace plat
