#include "platform/pulse_loop.h"

#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

using plat::PulseLoop;
using namespace std::chrono;
using namespace std::chrono_literals;

// What the callbacks saw, in order.
struct Trace {
  std::vector<std::string> calls;
  pa_mainloop_api* api = nullptr;
};

PulseLoop::Clock::time_point Soon(milliseconds d = 200ms) { return PulseLoop::Clock::now() + d; }

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

TEST(PulseLoop, DescriptorsAndDeferredEvents) {
  PulseLoop loop;
  ASSERT_TRUE(loop.Good());
  pa_mainloop_api* a = loop.Api();
  Pipe p;
  Trace t;
  auto onIo = [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t f, void* ud) {
    char c = 0;
    if (f & PA_IO_EVENT_INPUT) {
      EXPECT_EQ(::read(fd, &c, 1), 1);
    }
    static_cast<Trace*>(ud)->calls.push_back(std::string("io ") + c);
  };
  pa_io_event* io = a->io_new(a, p.fd[0], PA_IO_EVENT_INPUT, onIo, &t);
  auto onDefer = [](pa_mainloop_api*, pa_defer_event*, void* ud) { static_cast<Trace*>(ud)->calls.push_back("defer"); };
  pa_defer_event* d = a->defer_new(a, onDefer, &t);

  // An enabled deferred event runs every round and makes the round not wait.
  const auto t0 = PulseLoop::Clock::now();
  EXPECT_EQ(loop.Iterate(Soon(2s)), 1);
  EXPECT_LT(PulseLoop::Clock::now() - t0, 1s);
  a->defer_enable(d, 0);
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  EXPECT_EQ(loop.Iterate(Soon()), 1);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"defer", "io x"}));

  // A descriptor switched off is not reported; back on, it is.
  a->io_enable(io, PA_IO_EVENT_NULL);
  ASSERT_EQ(::write(p.fd[1], "y", 1), 1);
  EXPECT_EQ(loop.Iterate(Soon(20ms)), 0);
  a->io_enable(io, PA_IO_EVENT_INPUT);
  EXPECT_EQ(loop.Iterate(Soon()), 1);
  EXPECT_EQ(t.calls.back(), "io y");
  a->io_free(io);
  a->defer_free(d);
  ASSERT_EQ(::write(p.fd[1], "z", 1), 1);
  EXPECT_EQ(loop.Iterate(Soon(20ms)), 0);
}

TEST(PulseLoop, TimersOnBothClocksNeverEarly) {
  PulseLoop loop;
  pa_mainloop_api* a = loop.Api();
  struct Fired {
    PulseLoop::Clock::time_point at{};
    int count = 0;
  };
  auto onTime = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
    auto* f = static_cast<Fired*>(ud);
    f->at = PulseLoop::Clock::now();
    ++f->count;
  };
  Fired rt, wall, off;
  // libpulse names times on its monotonic clock its own way: a context (never connected) makes them.
  pa_context* ctx = pa_context_new(a, "test");
  ASSERT_NE(ctx, nullptr);
  const auto start = PulseLoop::Clock::now();
  pa_time_event* rtEvent = pa_context_rttime_new(ctx, pa_rtclock_now() + 30000, onTime, &rt);
  timeval wtv{};
  pa_gettimeofday(&wtv);
  pa_timeval_add(&wtv, 60000);
  a->time_new(a, &wtv, onTime, &wall);
  pa_time_event* never = a->time_new(a, nullptr, onTime, &off);
  while ((rt.count == 0 || wall.count == 0) && PulseLoop::Clock::now() - start < 5s) loop.Iterate(Soon(1s));
  ASSERT_EQ(rt.count, 1);
  ASSERT_EQ(wall.count, 1);
  EXPECT_GE(rt.at - start, 30ms);
  EXPECT_GE(wall.at - start, 59ms);  // the wall clock is read twice: a microsecond apart at most
  EXPECT_EQ(off.count, 0);
  // A timer fires once; restarted (here to a time past), it fires again.
  pa_context_rttime_restart(ctx, rtEvent, pa_rtclock_now() - 1000);
  loop.Iterate(Soon());
  EXPECT_EQ(rt.count, 2);
  timeval past{};
  pa_gettimeofday(&past);
  a->time_restart(never, &past);
  loop.Iterate(Soon());
  EXPECT_EQ(off.count, 1);
  loop.Iterate(Soon(20ms));
  EXPECT_EQ(off.count + rt.count + wall.count, 4);
  a->time_free(rtEvent);
  pa_context_unref(ctx);
}

TEST(PulseLoop, EventsFreedWhileCallbacksRun) {
  PulseLoop loop;
  pa_mainloop_api* a = loop.Api();
  struct State {
    pa_mainloop_api* a;
    pa_defer_event* other = nullptr;
    int selfRuns = 0, otherRuns = 0, destroyed = 0;
  } s{a};
  auto destroy = [](pa_mainloop_api*, pa_defer_event*, void* ud) { ++static_cast<State*>(ud)->destroyed; };
  // The first frees itself and the second before the second's turn: the second must not run.
  pa_defer_event* self = a->defer_new(
      a,
      [](pa_mainloop_api* api, pa_defer_event* e, void* ud) {
        auto* st = static_cast<State*>(ud);
        ++st->selfRuns;
        api->defer_free(st->other);
        api->defer_free(e);
        // One made now waits for the next round.
        api->defer_new(api, [](pa_mainloop_api*, pa_defer_event*, void* u) { ++static_cast<State*>(u)->otherRuns; }, ud);
      },
      &s);
  s.other = a->defer_new(a, [](pa_mainloop_api*, pa_defer_event*, void* ud) { ++static_cast<State*>(ud)->otherRuns; }, &s);
  a->defer_set_destroy(self, destroy);
  a->defer_set_destroy(s.other, destroy);
  EXPECT_EQ(loop.Iterate(Soon()), 1);
  EXPECT_EQ(s.selfRuns, 1);
  EXPECT_EQ(s.otherRuns, 0);
  EXPECT_EQ(s.destroyed, 2);  // both destroyed after the round
  EXPECT_EQ(loop.Iterate(Soon()), 1);
  EXPECT_EQ(s.otherRuns, 1);
}

TEST(PulseLoop, DestroyCallbacksRunWhenTheLoopGoes) {
  int destroyed = 0;
  Pipe p;
  {
    PulseLoop loop;
    pa_mainloop_api* a = loop.Api();
    pa_io_event* io = a->io_new(a, p.fd[0], PA_IO_EVENT_INPUT, [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void*) {}, nullptr);
    a->io_set_destroy(io, [](pa_mainloop_api*, pa_io_event*, void*) {});
    pa_time_event* t = a->time_new(a, nullptr, [](pa_mainloop_api*, pa_time_event*, const timeval*, void*) {}, &destroyed);
    a->time_set_destroy(t, [](pa_mainloop_api*, pa_time_event*, void* ud) { ++*static_cast<int*>(ud); });
    pa_defer_event* d = a->defer_new(a, [](pa_mainloop_api*, pa_defer_event*, void*) {}, &destroyed);
    a->defer_set_destroy(d, [](pa_mainloop_api*, pa_defer_event*, void* ud) { ++*static_cast<int*>(ud); });
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(PulseLoop, WakeFromAnotherThread) {
  PulseLoop loop;
  Pipe p;
  pa_mainloop_api* a = loop.Api();
  a->io_new(a, p.fd[0], PA_IO_EVENT_INPUT, [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void*) {}, nullptr);
  // A wait that would last a minute ends when woken; so does a sleep, and every later one until Drain.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    loop.Wake();
  });
  const auto t0 = PulseLoop::Clock::now();
  EXPECT_EQ(loop.Iterate(Soon(60s)), 0);
  waker.join();
  EXPECT_LT(PulseLoop::Clock::now() - t0, 30s);
  EXPECT_FALSE(loop.Sleep(Soon(60s)));
  loop.Drain();
  EXPECT_TRUE(loop.Sleep(Soon(20ms)));
  std::thread sleeper([&] { EXPECT_FALSE(loop.Sleep(Soon(60s))); });
  std::this_thread::sleep_for(20ms);
  loop.Wake();
  sleeper.join();
}

}  // namespace
