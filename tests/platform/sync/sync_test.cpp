/*
 * Checks the event, semaphore and delay primitives, first with zero timeouts on one thread, where
 * the outcome is deterministic, then with real threads and sleeps. Timed waits are held to lower
 * bounds on the steady clock, and the few upper bounds are loose so that a busy machine does not
 * fail them. The last test puts a PauseRecorder behind DelayMs, so it sees the pauses asked for
 * instead of the time spent.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/common/pause_recorder.h"

using namespace std::chrono;
using plat::Event;
using plat::Semaphore;

namespace {
// The cast truncates, so 59.9 ms counts as 59 and a lower bound of 60 is never met early.
int64_t ElapsedMs(steady_clock::time_point start) {
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}
}  // namespace

TEST(Event, AutoResetReleasesOneWaitAndReturnsToUnsignalled) {
  Event ev(false, true);
  EXPECT_TRUE(ev.Wait(0));
  // The successful wait above consumed the signal.
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  ev.Set();  // signalling twice still releases only one wait
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event ev(true, false);
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_TRUE(ev.Wait(0));
  ev.Reset();
  EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, TimedWaitTimesOutAfterItsPeriod) {
  Event ev;
  auto start = steady_clock::now();
  EXPECT_FALSE(ev.Wait(60));
  EXPECT_GE(ElapsedMs(start), 60);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  Event ev;
  // The order of Set and Wait does not matter for the result, since a signal set early stays until
  // a wait takes it.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ev.Set();
  });
  EXPECT_TRUE(ev.Wait(5000));
  t.join();
}

TEST(Event, ManualResetWakesAllWaiters) {
  Event ev(true, false);
  std::atomic<int> woken{0};
  // A successful wait adds 1 and a timeout adds 0, so the sum is 2 only if both threads were
  // released.
  std::thread a([&] { woken += ev.Wait(5000); });
  std::thread b([&] { woken += ev.Wait(5000); });
  std::this_thread::sleep_for(20ms);
  ev.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
}

TEST(Semaphore, ReleasePastMaximumIsRefusedAndChangesNothing) {
  struct Case {
    int initial, maximum, release;
    bool ok;
    int after;
  } cases[] = {
      {0, 1, 1, true, 1},   {1, 1, 1, false, 1},      {0, 1000, 1000, true, 1000},
      {999, 1000, 2, false, 999}, {5, 10, 0, false, 5}, {5, 10, -1, false, 5},
  };
  for (const Case& c : cases) {
    Semaphore sem(c.initial, c.maximum);
    // No case starts at -7, so finding the initial count here proves that Release reports it even
    // when it refuses, as for 999 + 2 > 1000.
    int previous = -7;
    EXPECT_EQ(sem.Release(c.release, &previous), c.ok) << c.initial << "/" << c.maximum << " +" << c.release;
    EXPECT_EQ(previous, c.initial);
    EXPECT_EQ(sem.Count(), c.after);
  }
}

TEST(Semaphore, WaitTakesOneUnitAndTimesOutWhenEmpty) {
  Semaphore sem(2, 3);
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_FALSE(sem.Wait(0));
  auto start = steady_clock::now();
  EXPECT_FALSE(sem.Wait(40));
  EXPECT_GE(ElapsedMs(start), 40);
  EXPECT_EQ(sem.Count(), 0);
}

TEST(Semaphore, ProducerAndConsumerHandOverEveryUnit) {
  // The maximum is below the 5000 units, so the producer can run into a full semaphore and has to
  // retry.
  Semaphore sem(0, 1000);
  constexpr int kUnits = 5000;
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    while (taken < kUnits && sem.Wait(2000)) ++taken;
  });
  for (int i = 0; i < kUnits; ++i) {
    while (!sem.Release()) std::this_thread::yield();  // full: wait for the consumer
  }
  consumer.join();
  EXPECT_EQ(taken, kUnits);
  EXPECT_EQ(sem.Count(), 0);
}

TEST(DelayMs, WaitsAtLeastTheGivenTime) {
  for (int ms : {0, 1, 5, 30}) {
    auto start = steady_clock::now();
    plat::DelayMs(ms);
    EXPECT_GE(ElapsedMs(start), ms);
    EXPECT_LT(ElapsedMs(start), ms + 500);
  }
  auto start = steady_clock::now();
  plat::DelayMs(-5);
  EXPECT_LT(ElapsedMs(start), 50);
}

TEST(DelayMs, EveryPauseGoesThroughTheInstalledClock) {
  {
    testutil::PauseRecorder rec;
    for (int ms : {15, 0, 10000, -3, 1}) plat::DelayMs(ms);
    EXPECT_EQ(rec.Take(), (std::vector<int>{15, 10000, 1}));  // nothing for a pause of 0 or less
    {
      testutil::PauseRecorder inner;
      plat::DelayMs(7);
      EXPECT_EQ(inner.Take(), std::vector<int>{7});
    }
    plat::DelayMs(3);  // the outer clock is back
    // Only the 3 is left: Take emptied the list earlier, and the 7 went to the inner recorder
    // alone.
    EXPECT_EQ(rec.Take(), std::vector<int>{3});
  }
  // Without a clock the steady clock waits again.
  const auto start = steady_clock::now();
  plat::DelayMs(20);
  EXPECT_GE(ElapsedMs(start), 20);
}
