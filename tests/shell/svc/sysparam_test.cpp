// System-parameter packet and thread, against a device that records what it is sent.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "shell/sysparam.h"
#include "tests/common/fake_kb.h"

namespace {

using Packet = std::array<uint8_t, 14>;

// Records the packets it is sent (the first 14 bytes of each).
class RecordingDev : public testcommon::FakeKb {
 public:
  RecordingDev() { screenParamResult = 1; }
  // Shorter packets are padded with zeros and longer ones cut, so the sizes have to be checked
  // separately through ScreenParams().
  std::vector<Packet> Sent() {
    std::vector<Packet> out;
    for (const std::vector<uint8_t>& p : calls->ScreenParams()) {
      Packet pkt{};
      for (size_t i = 0; i < p.size() && i < pkt.size(); ++i) pkt[i] = p[i];
      out.push_back(pkt);
    }
    return out;
  }
};

// tm counts years from 1900 and months from 0, while the packet carries the full year and months
// from 1. Year 2024 is 0x07E8 and is sent low byte first as E8 07; month 2 here becomes 3.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 59;
  t.tm_wday = 6;  // Saturday
  return t;
}

// Scripted sources: the volume of cycle n is g_volumes[n] (the last one repeats); a hook runs first.
std::vector<int> g_volumes;
// Atomic because the parameter thread counts it up while the test polls it. The volumes and the
// hook are plain variables and are set before a thread starts.
std::atomic<int> g_cycle{0};
std::function<void(int)> g_hook;
// Runs on the parameter thread, once per cycle. The hook comes before the volume is chosen, so it
// can set up the device for the same cycle. With {30, 30, 30, 50}, cycles 0 to 2 give 30 and each
// later one 50.
int ScriptVolume(int* v) {
  int n = g_cycle++;
  if (g_hook) g_hook(n);
  *v = g_volumes.empty() ? 0 : g_volumes[size_t(std::min<int>(n, int(g_volumes.size()) - 1))];
  return 1;
}
int FixedMem() { return 61; }
void FixedNow(std::tm& t) { t = FixedTime(); }

class SysParamThread : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = gVar;
    gVar.nSendSysParam = 5;
    // All three groups of fields: time (1), processor and memory (2), volume (4).
    gVar.nSysParamMask = 7;
    gVar.bSendOnlyDataChanged = 0;
    gVar.bNoSyncTimeForWireless = 0;
    g_volumes = {25};
    g_cycle = 0;
    g_hook = nullptr;
    SysParamSources src;
    src.pfnVolume = &ScriptVolume;
    src.pfnMem = &FixedMem;
    src.pfnNow = &FixedNow;
    SetSysParamSources(src);  // processor load stays the real sampler
    cell.pHidDev = &dev;
  }
  void TearDown() override {
    // The thread calls the sources and the hook and uses dev, so it has to end before these are
    // reset or destroyed.
    StopSysParamThread(&dev);
    SetSysParamSources({});
    g_hook = nullptr;
    gVar = saved;
  }
  // Runs the thread until it made at least `cycles` cycles, then stops it.
  void RunCycles(int cycles) {
    // Polls the cycle counter for at most ten seconds. More cycles than asked for may run before
    // the stop takes effect, so tests script volumes whose last value can repeat without changing
    // the outcome.
    ASSERT_EQ(StartSysParamThread(&cell), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_cycle < cycles && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    StopSysParamThread(&dev);
    ASSERT_GE(g_cycle.load(), cycles);
  }
  GVAR saved;
  RecordingDev dev;
  DEVCELL cell{};
};

}  // namespace

// Bit 1 fills the time in bytes 3 to 10, bit 2 processor and memory in bytes 1 and 2, and bit 4
// the volume in byte 0. Mask 6 is therefore 55, 33, 77 with no time, and the last three bytes stay
// zero throughout.
TEST(SysParamPacket, FieldsPerMask) {
  const std::tm t = FixedTime();
  struct Case {
    int mask;
    Packet expect;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0xE8, 0x07, 3, 9, 14, 5, 59, 6, 0, 0, 0}},
      {2, {0, 33, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, {55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {6, {55, 33, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {7, {55, 33, 77, 0xE8, 0x07, 3, 9, 14, 5, 59, 6, 0, 0, 0}},
      {0xF8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // unknown bits fill nothing
  };
  for (const auto& c : cases) {
    SYSPARAMPKT p = BuildSysParamPacket(c.mask, 55, 33, 77, t);
    Packet got;
    // Compared as raw bytes, so a changed field order or padding in the structure shows up here.
    std::memcpy(got.data(), &p, 14);
    EXPECT_EQ(got, c.expect) << "mask " << c.mask;
  }
}

TEST(SysParamPacket, PercentagesAreClampedAndTimeOnlyPacketLeavesLoadsEmpty) {
  SYSPARAMPKT p = BuildSysParamPacket(7, 150, -3, 101, FixedTime());
  EXPECT_EQ(p.byVolume, 100);
  EXPECT_EQ(p.byCpu, 0);
  EXPECT_EQ(p.byMem, 100);
  SYSPARAMPKT t = BuildTimePacket(FixedTime());
  // The OR of the fields is zero just when each of them is zero.
  EXPECT_EQ(t.byVolume | t.byCpu | t.byMem, 0);
  EXPECT_EQ(t.byYearLo, 0xE8);
  EXPECT_EQ(t.byWeekDay, 6);
  EXPECT_EQ(t.byReserved[0] | t.byReserved[1] | t.byReserved[2], 0);
}

// A load needs two samples. The first call has nothing to compare with, so it gives 0 and clears
// bFirst; the second measures the time since then.
TEST(SysParamPacket, ProcessorSamplerStartsAtZero) {
  CPUUSAGESTATE st;
  EXPECT_EQ(GetCpuUsage(st), 0);
  EXPECT_FALSE(st.bFirst);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int v = GetCpuUsage(st);
  EXPECT_GE(v, 0);
  EXPECT_LE(v, 100);
}

TEST_F(SysParamThread, SendsEveryCycleWithFirstProcessorLoadZero) {
  RunCycles(4);
  auto sent = dev.Sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0][0], 25);  // volume
  EXPECT_EQ(sent[0][1], 0);   // processor load of the first cycle
  EXPECT_EQ(sent[0][2], 61);  // memory
  EXPECT_EQ(sent[0][3], 0xE8);
  for (const auto& p : dev.calls->ScreenParams()) EXPECT_EQ(p.size(), 14u);
  // After a stop the device is no longer registered and its event handle is cleared, so a new
  // thread could be started for it.
  EXPECT_FALSE(HasSysParamThread(&dev));
  EXPECT_FALSE(dev.m_hSysParamEvent);
}

// The volume turns to 40 at cycle 3 and back to 0 at cycle 6, which makes two packets. Processor
// load may vary between cycles, but it does not trigger a packet.
TEST_F(SysParamThread, OnlyVolumeChangesAreSent) {
  gVar.bSendOnlyDataChanged = 1;
  g_volumes = {0, 0, 0, 40, 40, 40, 0, 0};
  RunCycles(10);
  auto sent = dev.Sent();
  ASSERT_EQ(sent.size(), 2u);  // silence from the start sends nothing; each change sends once
  EXPECT_EQ(sent[0][0], 40);
  EXPECT_EQ(sent[1][0], 0);
}

// Cycle 0 finds the device busy and sends nothing, yet 30 is remembered. Cycles 1 and 2 then see
// no change, and the first packet goes out with 50 at cycle 3.
TEST_F(SysParamThread, BusyDeviceMissesTheCycleButItsVolumeCountsAsSent) {
  gVar.bSendOnlyDataChanged = 1;
  g_volumes = {30, 30, 30, 50};
  g_hook = [this](int n) { dev.m_bBusy = (n == 0) ? 1 : 0; };
  RunCycles(6);
  auto sent = dev.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 50);
}

// Just the pair wireless and no sync stops the sending. All mask bits are set here, so the whole
// packet is held back and not the time alone. Each case uses a fresh device, so packets of an
// earlier case are not counted.
TEST_F(SysParamThread, WirelessKeyboardWithNoSyncGetsNothing) {
  struct Case {
    int wireless, noSync;
    bool expectSent;
  } cases[] = {{1, 1, false}, {1, 0, true}, {0, 1, true}};
  for (const auto& c : cases) {
    RecordingDev d;
    d.wireless = c.wireless;
    gVar.bNoSyncTimeForWireless = uint8_t(c.noSync);
    DEVCELL cl{&d};
    g_cycle = 0;
    ASSERT_EQ(StartSysParamThread(&cl), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_cycle < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    StopSysParamThread(&d);
    EXPECT_EQ(!d.Sent().empty(), c.expectSent) << c.wireless << c.noSync;
  }
}

// A period of 0 switches the feature off, and a null cell or a second start for the same keyboard
// is refused with 0.
TEST_F(SysParamThread, StartConditionsAndStopBeforeDelete) {
  gVar.nSendSysParam = 0;
  EXPECT_EQ(StartSysParamThread(&cell), 0);
  EXPECT_EQ(StartSysParamThread(nullptr), 0);
  gVar.nSendSysParam = 1000;
  ASSERT_EQ(StartSysParamThread(&cell), 1);
  EXPECT_EQ(StartSysParamThread(&cell), 0);  // the same keyboard again: no second thread
  // A long period does not delay the stop, and the device can go right after it.
  auto* heap = new RecordingDev;
  DEVCELL hc{heap};
  ASSERT_EQ(StartSysParamThread(&hc), 1);
  auto t0 = std::chrono::steady_clock::now();
  StopSysParamThread(heap);
  delete heap;
  StopAllSysParamThreads();
  // Below the period of 1000, so the stop has to interrupt the wait of a thread instead of sitting
  // it out. The bound covers both stops.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_FALSE(HasSysParamThread(&dev));
  EXPECT_TRUE(dev.Sent().empty());
}

TEST_F(SysParamThread, HoldsItsDeviceUntilTheDeviceIsDeleted) {
  InitDevLists();
  auto* heap = new RecordingDev;
  DEVCELL* listed = AddDevToList(heap);
  ASSERT_NE(listed, nullptr);
  g_cycle = 0;
  ASSERT_EQ(StartSysParamThread(listed), 1);
  // Being in the list does not count as a use, so the single reference here is the one the thread
  // took.
  EXPECT_EQ(heap->UseCount(), 1);  // the thread's own reference
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_cycle < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Deleting the device through its list ends the thread first, then frees the device.
  g_lstDev.RemoveNode(g_lstDev.m_pHead);
  EXPECT_FALSE(HasSysParamThread(heap));
  EXPECT_EQ(g_lstDev.m_nCount, 0);
}
