#pragma once
// A main loop for one libpulse connection, run by the thread that iterates it. Unlike libpulse's own loop
// it needs no wake-up pipe for what its callbacks enable and disable on that thread (libpulse's writes to
// the pipe and reads it back around most packets); only Wake, from another thread, writes to an eventfd.
//
// Threads: everything but Wake and Drain belongs to the thread that iterates the loop.
#include <pulse/mainloop-api.h>

#include <chrono>
#include <memory>
#include <vector>

namespace plat {

class PulseLoop {
 public:
  using Clock = std::chrono::steady_clock;

  PulseLoop();
  // Every event still registered is destroyed (its destroy callback runs): free the connection first.
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // False when the wake-up descriptor could not be made (the loop is then unusable).
  bool Good() const;
  pa_mainloop_api* Api();

  // One round: waits until `until` (not at all when a deferred event is enabled or a timer is due sooner,
  // then only until that timer) for the registered descriptors or Wake, then runs the enabled deferred
  // events, the expired timers and the callbacks of descriptors with events. The number of callbacks
  // run; -1 when polling failed.
  int Iterate(Clock::time_point until);
  // Waits until `until` for Wake alone, touching nothing else: false when woken (or already woken).
  bool Sleep(Clock::time_point until);

  // Any thread: ends the current wait and makes every later one end at once, until Drain.
  void Wake();
  void Drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace plat
