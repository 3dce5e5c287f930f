// The pauses the 520-byte transport asks for, per operation, as the injectable clock records them.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "t8_fixture.h"
#include "tests/common/pause_recorder.h"

using namespace t8test;

namespace {

// Keeps the fixture's short acknowledgement and poll times but runs with unscaled pauses. gVar is
// zeroed so that no configured read pause applies unless a test sets one.
class T8Pauses : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    std::memset(&gVar, 0, sizeof gVar);
    T8Timing t8 = CurrentT8Timing();
    t8.nPausePercent = T8Timing{}.nPausePercent;  // as shipped; the recorder returns at once
    SetT8Timing(t8);
  }
  LogCapture log;
};

TEST_F(T8Pauses, EachOperationPausesAsTheProtocolAsks) {
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), uint8_t(1));
  uint8_t block[128] = {};
  // Both 1000 and 600 bytes need two packages of up to 512, hence two entries each. With two
  // refused writes the list is 25 for the first try, then 50 for each retry.
  const struct {
    const char* what;
    int failWrites;
    std::function<void(CDevT8KB&)> run;
    std::vector<int> pauses;
  } cases[] = {
      {"matrix of a layer, two packages", 0, [&](CDevT8KB& d) { d.SetMatrix(data.data(), 2, 1000); }, {25, 25}},
      {"configuration block", 0, [&](CDevT8KB& d) { d.SetLED(block); }, {25}},
      {"read: before the request and before the answer", 0, [&](CDevT8KB& d) { d.GetLED(block); }, {25, 25}},
      {"write retried twice", 2, [&](CDevT8KB& d) { d.SetScreenParam(block, 14); }, {25, 50, 50}},
      {"real-time frame with the caller's delay", 0, [&](CDevT8KB& d) { d.SetRealData(data.data(), 600, 0, 7); },
       {7, 7}},
      {"real-time frame without delay", 0, [&](CDevT8KB& d) { d.SetRealData(data.data(), 600, 0, 0); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kbs.clear();
    dev.reset();
    sim::SimT8Kb& kb = AddKb();
    testutil::PauseRecorder rec;
    ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
    // Take also empties the record, so the 15 from opening does not show up again in the check
    // after the operation.
    EXPECT_EQ(rec.Take(), std::vector<int>{15});  // after taking the interface
    // Set after opening, so the refused writes fall on the tested operation.
    sim::T8KbFaults f;
    f.nFailWrite = c.failWrites;
    kb.SetFaults(f);
    c.run(*dev);
    EXPECT_EQ(rec.Take(), c.pauses);
  }
}

TEST_F(T8Pauses, ReadPauseComesFromTheConfiguration) {
  AddKb();
  testutil::PauseRecorder rec;
  ASSERT_TRUE(OpenDev(Node(0x5002, 1)));
  rec.Take();
  // Replaces only the pause before the answer; the one before the request stays 25. With 0 here
  // both are 25, as the table above shows.
  gVar.nAccessInter = 40;
  uint8_t block[128] = {};
  dev->GetLED(block);
  EXPECT_EQ(rec.Take(), (std::vector<int>{25, 40}));
}

}  // namespace
