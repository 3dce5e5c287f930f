#include "platform/pulse_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace plat {

namespace {

// libpulse marks a time on its monotonic clock (pa_rtclock_now) with this bit of tv_usec; other times
// are wall-clock times. No wall time has it: tv_usec stays below one million.
constexpr long kRtClockBit = 1L << 30;

using Clock = PulseLoop::Clock;

Clock::time_point DueTime(const timeval& tv) {
  using namespace std::chrono;
  if (tv.tv_usec & kRtClockBit) {
    // The steady clock is CLOCK_MONOTONIC, the clock libpulse's rtclock reads.
    return Clock::time_point(seconds(tv.tv_sec) + microseconds(tv.tv_usec & ~kRtClockBit));
  }
  const auto wall = system_clock::time_point(seconds(tv.tv_sec) + microseconds(tv.tv_usec));
  return Clock::now() + duration_cast<Clock::duration>(wall - system_clock::now());
}

short PollEvents(pa_io_event_flags_t f) {
  return short((f & PA_IO_EVENT_INPUT ? POLLIN : 0) | (f & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
               (f & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (f & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t IoFlags(short revents) {
  return pa_io_event_flags_t((revents & POLLIN ? PA_IO_EVENT_INPUT : 0) | (revents & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                             (revents & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                             (revents & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

}  // namespace

struct PulseLoop::Impl {
  struct Io {
    Impl* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t cb;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
  };
  struct Timer {
    Impl* loop;
    bool enabled = false;
    timeval tv{};  // as given: handed back to the callback
    Clock::time_point due;
    pa_time_event_cb_t cb;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
  };
  struct Defer {
    Impl* loop;
    bool enabled = true;
    pa_defer_event_cb_t cb;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
  };

  pa_mainloop_api api{};
  int wakeFd = -1;  // Wake adds to its count, Drain reads it back to zero: each is one atomic call
  // Events are owned here and handed to libpulse as opaque pointers; a freed one is only marked while
  // callbacks run and is destroyed after the round.
  std::vector<std::unique_ptr<Io>> ios;
  std::vector<std::unique_ptr<Timer>> timers;
  std::vector<std::unique_ptr<Defer>> defers;
  int dispatching = 0;
  bool anyDead = false;
  std::vector<pollfd> fds;
  std::vector<Io*> fdIos;

  static Impl* Of(pa_mainloop_api* a) { return static_cast<Impl*>(a->userdata); }
  static Io* Cast(pa_io_event* e) { return reinterpret_cast<Io*>(e); }
  static Timer* Cast(pa_time_event* e) { return reinterpret_cast<Timer*>(e); }
  static Defer* Cast(pa_defer_event* e) { return reinterpret_cast<Defer*>(e); }

  // ---- the interface libpulse calls ----
  static pa_io_event* IoNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void* ud) {
    Impl* self = Of(a);
    self->ios.push_back(std::make_unique<Io>(Io{self, fd, events, cb, ud}));
    return reinterpret_cast<pa_io_event*>(self->ios.back().get());
  }
  static void IoEnable(pa_io_event* e, pa_io_event_flags_t events) { Cast(e)->events = events; }
  static void IoFree(pa_io_event* e) { Cast(e)->loop->Free(Cast(e)); }
  static void IoSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { Cast(e)->destroy = cb; }

  static pa_time_event* TimeNew(pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* ud) {
    Impl* self = Of(a);
    self->timers.push_back(std::make_unique<Timer>(Timer{self, false, {}, {}, cb, ud}));
    Timer* t = self->timers.back().get();
    Restart(t, tv);
    return reinterpret_cast<pa_time_event*>(t);
  }
  static void Restart(Timer* t, const timeval* tv) {
    t->enabled = tv != nullptr;
    if (tv) {
      t->tv = *tv;
      t->due = DueTime(*tv);
    }
  }
  static void TimeRestart(pa_time_event* e, const timeval* tv) { Restart(Cast(e), tv); }
  static void TimeFree(pa_time_event* e) { Cast(e)->loop->Free(Cast(e)); }
  static void TimeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { Cast(e)->destroy = cb; }

  static pa_defer_event* DeferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* ud) {
    Impl* self = Of(a);
    self->defers.push_back(std::make_unique<Defer>(Defer{self, true, cb, ud}));
    return reinterpret_cast<pa_defer_event*>(self->defers.back().get());
  }
  static void DeferEnable(pa_defer_event* e, int b) { Cast(e)->enabled = b != 0; }
  static void DeferFree(pa_defer_event* e) { Cast(e)->loop->Free(Cast(e)); }
  static void DeferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { Cast(e)->destroy = cb; }

  static void Quit(pa_mainloop_api*, int) {}  // nobody runs this loop to its end: the owner iterates it

  // ---- freeing ----
  template <class Event>
  void Free(Event* e) {
    e->dead = true;
    anyDead = true;
    Collect();
  }
  // Takes the dead events (every one with all) out of list, then calls their destroy callbacks: one may
  // free further events.
  template <class Handle, class Event>
  void CollectOf(std::vector<std::unique_ptr<Event>>& list, bool all) {
    std::vector<std::unique_ptr<Event>> gone;
    auto keep = std::stable_partition(list.begin(), list.end(), [&](const auto& e) { return !(all || e->dead); });
    std::move(keep, list.end(), std::back_inserter(gone));
    list.erase(keep, list.end());
    for (auto& e : gone)
      if (e->destroy) e->destroy(&api, reinterpret_cast<Handle*>(e.get()), e->userdata);
  }
  void Collect(bool all = false) {
    if (!all && (dispatching || !anyDead)) return;
    anyDead = false;
    CollectOf<pa_io_event>(ios, all);
    CollectOf<pa_time_event>(timers, all);
    CollectOf<pa_defer_event>(defers, all);
  }

  // Polls until the given point (never when it has passed); the poll's result.
  int PollUntil(pollfd* set, size_t n, Clock::time_point until) {
    using namespace std::chrono;
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    const auto s = duration_cast<seconds>(left);
    const timespec ts{time_t(s.count()), long(duration_cast<nanoseconds>(left - s).count())};
    return ::ppoll(set, nfds_t(n), &ts, nullptr);
  }

  int Iterate(Clock::time_point until) {
    const auto now = Clock::now();
    bool deferDue = false;
    for (const auto& d : defers) deferDue |= d->enabled && !d->dead;
    if (deferDue) until = now;
    for (const auto& t : timers)
      if (t->enabled && !t->dead) until = std::min(until, t->due);

    fds.clear();
    fdIos.clear();
    fds.push_back(pollfd{wakeFd, POLLIN, 0});
    for (const auto& e : ios)
      if (!e->dead) {
        fds.push_back(pollfd{e->fd, PollEvents(e->events), 0});
        fdIos.push_back(e.get());
      }
    if (PollUntil(fds.data(), fds.size(), until) < 0 && errno != EINTR) return -1;

    int ran = 0;
    ++dispatching;
    // Indexes, not iterators: a callback may add events (they wait for the next round).
    for (size_t i = 0, n = defers.size(); i < n; ++i) {
      Defer* d = defers[i].get();
      if (d->enabled && !d->dead) {
        d->cb(&api, reinterpret_cast<pa_defer_event*>(d), d->userdata);
        ++ran;
      }
    }
    const auto at = Clock::now();
    for (size_t i = 0, n = timers.size(); i < n; ++i) {
      Timer* t = timers[i].get();
      if (t->enabled && !t->dead && t->due <= at) {
        t->enabled = false;
        t->cb(&api, reinterpret_cast<pa_time_event*>(t), &t->tv, t->userdata);
        ++ran;
      }
    }
    for (size_t i = 0; i < fdIos.size(); ++i) {
      Io* e = fdIos[i];
      const short rev = fds[i + 1].revents;
      if (!rev || e->dead) continue;
      e->cb(&api, reinterpret_cast<pa_io_event*>(e), e->fd, IoFlags(rev), e->userdata);
      ++ran;
    }
    --dispatching;
    Collect();
    return ran;
  }
};

PulseLoop::PulseLoop() : m(std::make_unique<Impl>()) {
  m->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pa_mainloop_api& a = m->api;
  a.userdata = m.get();
  a.io_new = &Impl::IoNew;
  a.io_enable = &Impl::IoEnable;
  a.io_free = &Impl::IoFree;
  a.io_set_destroy = &Impl::IoSetDestroy;
  a.time_new = &Impl::TimeNew;
  a.time_restart = &Impl::TimeRestart;
  a.time_free = &Impl::TimeFree;
  a.time_set_destroy = &Impl::TimeSetDestroy;
  a.defer_new = &Impl::DeferNew;
  a.defer_enable = &Impl::DeferEnable;
  a.defer_free = &Impl::DeferFree;
  a.defer_set_destroy = &Impl::DeferSetDestroy;
  a.quit = &Impl::Quit;
}

PulseLoop::~PulseLoop() {
  m->Collect(true);
  if (m->wakeFd >= 0) ::close(m->wakeFd);
}

bool PulseLoop::Good() const { return m->wakeFd >= 0; }

pa_mainloop_api* PulseLoop::Api() { return &m->api; }

int PulseLoop::Iterate(Clock::time_point until) { return m->Iterate(until); }

bool PulseLoop::Sleep(Clock::time_point until) {
  pollfd p{m->wakeFd, POLLIN, 0};
  for (;;) {
    const int r = m->PollUntil(&p, 1, until);
    if (r > 0) return false;
    if (r == 0 || errno != EINTR) return true;
  }
}

void PulseLoop::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m->wakeFd, &one, sizeof one);
}

void PulseLoop::Drain() {
  uint64_t v = 0;
  [[maybe_unused]] const ssize_t n = ::read(m->wakeFd, &v, sizeof v);
}

}  // namespace plat
