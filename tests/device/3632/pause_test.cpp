// The pauses the 20-byte receiver transport and the 65-byte protocol ask for, with the shipped
// timings, as the injectable clock records them.
#include <gtest/gtest.h>

#include <functional>

#include "device/devinfo.h"
#include "device/devzykb.h"
#include "foundation/devnode.h"
#include "helpers.h"
#include "sim/sim_zykb.h"
#include "tests/common/pause_recorder.h"
#include "tests/common/seam.h"

using namespace t3632;

namespace {

// Runs the receiver transport with its real pauses but short answer waits. The pauses are recorded
// by a clock, so the test compares lists of milliseconds instead of measuring time.
class ReceiverPauses : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    // The shipped pauses; the waits for answers stay short.
    const Dev3632Timing shipped;
    // Starts from the fast timing the base class installed and restores only the two fields that
    // govern pauses.
    Dev3632Timing t3632 = CurrentDev3632Timing();
    t3632.nWriteRetryMs = shipped.nWriteRetryMs;
    t3632.nPausePercent = shipped.nPausePercent;
    SetDev3632Timing(t3632);
  }
};

TEST_F(ReceiverPauses, EachOperationPausesAsTheProtocolAsks) {
  // 128 bytes are nine packages of 14 and one of 2, hence ten pauses; the 28-byte frame makes two.
  const std::vector<uint8_t> block = Pattern(128);
  const std::vector<uint8_t> frame = Pattern(28);
  const struct {
    const char* what;
    int writeTimeouts;
    std::function<int(CDev3632&)> run;
    std::vector<int> pauses;
  } cases[] = {
      {"configuration block: ten packages", 0, [&](CDev3632& d) { return d.SetLED(block.data()); },
       std::vector<int>(10, 15)},
      {"a write that timed out is tried again after its pause", 1,
       [&](CDev3632& d) { return d.SetScreenParam(block.data(), 14); }, {15, 10}},
      {"real-time frame with the caller's delay", 0,
       [&](CDev3632& d) { return d.SetRealData(frame.data(), 28, 0, 5); }, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Sim3632 s(bus, sim::Receiver24Config());
    auto d = Open(s);
    ASSERT_TRUE(d);
    sim::Sim3632Faults f;
    f.nWriteTimeout = c.writeTimeouts;
    s.SetFaults(f);
    // Created after the device is open, so that pauses made while opening it are not in the list.
    testutil::PauseRecorder rec;
    EXPECT_EQ(c.run(*d), 1);
    EXPECT_EQ(rec.Take(), c.pauses);
    // Ends the service thread while the recorder and the simulator still exist.
    d.reset();
  }
}

class OlderProtocolPauses : public SimBusTest {
 private:
  testutil::ScopedSeam<ZYKBTiming, ZYKBTiming> m_timing{&SetZYKBTiming, ZYKBTiming{}};  // the shipped pauses
};

TEST_F(OlderProtocolPauses, EveryReportIsFollowedByThePackagePause) {
  sim::SimZyKb kb(bus);
  RefreshHidTable();
  DEVNODE node{};
  node.VID = 0x1209;
  node.PID = 0x5001;
  CDevZYKB dev;
  ASSERT_EQ(dev.FindHIDDevice(&node), 1);
  // 191 bytes at 62 per report: three full reports and one with 5 bytes, so four pauses.
  const std::vector<uint8_t> stream = Pattern(3 * 62 + 5);
  testutil::PauseRecorder rec;
  ASSERT_EQ(dev.WriteDevice(stream.data(), int(stream.size())), 1);
  EXPECT_EQ(rec.Take(), std::vector<int>(4, 8));
  // An empty stream succeeds without a report. Take also empties the record, so the four pauses
  // from before do not show up again.
  ASSERT_EQ(dev.WriteDevice(stream.data(), 0), 1);
  EXPECT_EQ(rec.Take(), std::vector<int>{});
}

}  // namespace
