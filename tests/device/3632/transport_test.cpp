// The 20-byte transport against the simulated receivers and the wired type-3 keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/devinfo.h"
#include "foundation/devnode.h"
#include "helpers.h"

using namespace t3632;
using sim::Sim3632;
using sim::Sim3632Faults;

namespace {

using Transport = SimBusTest;

// Packages of one command among the received reports.
std::vector<std::array<uint8_t, 20>> OfCmd(const Sim3632& s, uint8_t cmd) {
  // Keeps the order of arrival and includes repeated sends, so callers can count resends as well
  // as packages.
  std::vector<std::array<uint8_t, 20>> out;
  for (const auto& r : s.Received())
    if (r[1] == cmd) out.push_back(r);
  return out;
}

}  // namespace

// Sends each length through AccessData and takes the received packages apart byte by byte, then
// joins their data again and compares it with the input.
TEST_F(Transport, WritesAreCutIntoPackagesOfFourteenWithValueLengthAndChecksum) {
  struct Case {
    uint8_t cmd;
    int value, len;
    int packages;
    int lastLen;
  } cases[] = {
      {4, 0, 128, 10, 2},    // configuration block: nine of 14 and one of 2
      {1, 3, 504, 36, 0},    // a layer's matrix: 36 full packages
      {2, 9, 378, 27, 0},    // key-group planes of group 9
      {11, 0, 14, 1, 14},    // system packet: one full package
      {18, 0, 15, 2, 1},
      {3, 7, 512, 37, 8},    // the largest single transfer
  };
  Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  for (const Case& c : cases) {
    s.ClearLog();
    // The command number is the seed, so every case has its own data and the checks after the loop
    // can rebuild it.
    const std::vector<uint8_t> data = Pattern(c.len, c.cmd);
    ASSERT_EQ(d->AccessData(data.data(), nullptr, c.cmd, c.value, c.len, 1, 15), 1) << int(c.cmd);
    const auto pk = OfCmd(s, c.cmd);
    ASSERT_EQ(int(pk.size()), c.packages) << int(c.cmd);
    std::vector<uint8_t> joined;
    for (int i = 0; i < c.packages; ++i) {
      const auto& r = pk[size_t(i)];
      // A lastLen of 0 stands for a length that divides evenly, as 504 = 36 * 14 does; the last
      // package is then full.
      const int n = i + 1 < c.packages ? 14 : (c.lastLen ? c.lastLen : 14);
      // Layout of a package: report id, command, number of packages, package index, value with
      // length, 14 data bytes, checksum.
      EXPECT_EQ(r[0], 0x13);
      EXPECT_EQ(r[2], c.packages);
      EXPECT_EQ(r[3], i);
      // The value takes the high four bits and the data length the low four. Value 3 with 14 bytes
      // gives 3 * 16 + 14 = 0x3E.
      EXPECT_EQ(r[4], uint8_t(c.value * 16 | n)) << "cmd " << int(c.cmd) << " package " << i;
      EXPECT_EQ(r[19], sim::Sim3632Checksum(r.data()));
      for (int b = n; b < 14; ++b) EXPECT_EQ(r[size_t(5 + b)], 0) << "unused data bytes are 0";
      // Takes only the bytes the length announces, so padding cannot slip into the comparison.
      joined.insert(joined.end(), r.begin() + 5, r.begin() + 5 + n);
    }
    EXPECT_EQ(joined, data) << int(c.cmd);
    EXPECT_EQ(s.Transfers(c.cmd), 1) << int(c.cmd);
  }
  EXPECT_EQ(s.Cfg(), Pattern(128, 4));
  EXPECT_EQ(s.Planes(9), Pattern(378, 2));
}

// One transfer carries at most 512 bytes. The 525 bytes go out as 37 packages for the first 512
// and a single package for the remaining 13.
TEST_F(Transport, ColourTableLongerThanOneTransferGoesOutInBlocks) {
  Sim3632 s(bus, sim::Receiver24Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  const std::vector<uint8_t> tab = Pattern(25 * 21, 5);  // 24 effects + entry 0: 525 bytes
  ASSERT_EQ(d->AccessData(tab.data(), nullptr, 9, 0, int(tab.size()), 1, 15), 1);
  const auto pk = OfCmd(s, 9);
  ASSERT_EQ(pk.size(), 37u + 1u);
  // For this command the value field numbers the blocks, which is how the receiver knows where the
  // second one belongs.
  EXPECT_EQ(pk.front()[4] >> 4, 0);
  EXPECT_EQ(pk.back()[4], 1 * 16 | 13) << "second block: value 1, 13 bytes";
  EXPECT_EQ(pk.back()[2], 1);
  EXPECT_EQ(s.RgbTab(), tab);
}

// A zero length, a null source and a device without a handle each return 0 before anything reaches
// the bus.
TEST_F(Transport, BadParametersFailWithoutSending) {
  LogRecorder log;
  Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  uint8_t b[16] = {};
  EXPECT_EQ(d->AccessData(b, nullptr, 4, 0, 0, 1, 0), 0);
  EXPECT_EQ(d->AccessData(nullptr, nullptr, 4, 0, 5, 1, 0), 0);
  EXPECT_TRUE(s.Received().empty());
  CDev3632 closed;
  EXPECT_EQ(closed.AccessData(b, nullptr, 4, 0, 5, 1, 0), 0);
  EXPECT_TRUE(log.Has("CDev3632::AccessData param err, m_hDev=0, nBytesToWrite=5"));
  EXPECT_EQ(closed.SendCMD(7, b, 1), 0);
}

// Walks through the limits of the retry logic for one configuration block. A package is sent once
// and repeated up to five times, so five lost echoes still succeed and the sixth fails. Foreign
// reports have their own limit: 19 may precede the echo, the twentieth ends the wait.
TEST_F(Transport, EchoFaultsResendOrFail) {
  struct Case {
    const char* name;
    Sim3632Faults f;
    int resend;
    int expected;
    // Counts what the simulator received. A write that timed out never arrives, so three of them
    // followed by a good one count as 1, and four count as 0.
    int sendsOfPackage0;
    const char* line;  // logged on failure
  } cases[] = {
      {"five lost echoes are resent", {.nNoEcho = 5}, 1, 1, 6, nullptr},
      {"the sixth lost echo fails", {.nNoEcho = 6}, 1, 0, 6, "!! CDev3632::AccessData: timeout err, cmd=0x4, package=0"},
      {"without resend one lost echo fails", {.nNoEcho = 1}, 0, 0, 1,
       "!! CDev3632::AccessData: timeout err, cmd=0x4, package=0"},
      {"flagged echoes are resent", {.nCrcEcho = 2}, 1, 1, 3, nullptr},
      {"without resend a flagged echo fails", {.nCrcEcho = 1}, 0, 0, 1,
       "!! CDev3632::AccessData: crc err, cmd=0x4, package=0"},
      {"nineteen foreign reports are skipped", {.nForeign = 19, .nForeignTimes = 1}, 1, 1, 1, nullptr},
      {"the twentieth foreign report fails", {.nForeign = 20, .nForeignTimes = 1}, 1, 0, 1,
       "!! CDev3632::AccessData: read err, cmd=0x4, nRet=-1, package index=0"},
      {"three timed-out writes are tried again", {.nWriteTimeout = 3}, 1, 1, 1, nullptr},
      {"four timed-out writes fail", {.nWriteTimeout = 4}, 1, 0, 0, "!! CDev3632::AccessData: send package 0 err"},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    Sim3632 s(bus, sim::Wired5004Config());
    auto d = Open(s);
    ASSERT_TRUE(d);
    s.SetFaults(c.f);
    const std::vector<uint8_t> block = Pattern(128, 9);
    EXPECT_EQ(d->AccessData(block.data(), nullptr, 4, 0, 128, c.resend, 15), c.expected) << c.name;
    int sends0 = 0;
    // Byte 3 is the package index, so this counts the first package together with its resends.
    for (const auto& r : OfCmd(s, 4)) sends0 += r[3] == 0;
    EXPECT_EQ(sends0, c.sendsOfPackage0) << c.name;
    if (c.expected) { EXPECT_EQ(s.Cfg(), block) << c.name; }
    if (c.line) { EXPECT_TRUE(log.Has(c.line)) << c.name; }
  }
}

// Real-time frames and the reset command are sent without waiting for an echo.
TEST_F(Transport, WritesWithoutEchoDoNotWait) {
  Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  Dev3632Timing t3632 = CurrentDev3632Timing();
  // Longer than the limit checked below, so even one wait for an echo would break the test.
  t3632.nEchoMs = 2000;
  SetDev3632Timing(t3632);
  s.SetFaults({.nNoEcho = 100});
  const std::vector<uint8_t> frame = Pattern(378, 3);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->SetRealData(frame.data(), int(frame.size()), 2, 0), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  // With no echo to wait for, the call may return before the simulator has taken in the whole
  // frame, so the result is polled.
  EXPECT_TRUE(WaitFor([&] { return s.RealData() == frame; }));
  EXPECT_EQ(s.RealIndex(), 2);
  EXPECT_EQ(d->ResetDevice(), 1);
  EXPECT_TRUE(WaitFor([&] { return s.ResetCount() == 1; }));
}

// While m_bBusy is set the frame is not sent at all, yet the call returns 1, so a running apply is
// not disturbed and the caller sees no error.
TEST_F(Transport, RealTimeFramesWaitWhileBusy) {
  Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  d->m_bBusy = 1;
  const std::vector<uint8_t> frame = Pattern(126);
  EXPECT_EQ(d->SetRealData(frame.data(), 126, 0, 0), 1);
  EXPECT_TRUE(s.Received().empty());
}

// A 128-byte read comes back as ten packages, which SendCMD has to put together whatever their
// order. Missing packages or a missing reply make it ask again, with three requests at most.
TEST_F(Transport, ReadRequestsCollectReplyPackages) {
  struct Case {
    const char* name;
    // Whether the last package claims a full 14 bytes or its true 2. With padding, ten packages
    // announce 140 bytes, so losing one leaves the 126 named in the log line below.
    bool padded;
    Sim3632Faults f;
    int expected;
    const char* line;
  } cases[] = {
      {"whole reply", true, {}, 1, nullptr},
      {"whole reply with the true last length", false, {}, 1, nullptr},
      {"a duplicate package is dropped", true, {.nDuplicate = 1}, 1, "!! SendCMD ignore package(0) for cmd(0x44)"},
      {"a lost package asks again", true, {.nLeak = 1}, 1,
       "!! SendCMD: package leak, cmd=0x44, pkLen=126, nPackages=10, retry"},
      {"the last package first asks again", false, {.nReverse = 1}, 1, nullptr},
      {"two lost replies are asked again", true, {.nNoReply = 2}, 1, nullptr},
      {"three lost replies fail", true, {.nNoReply = 3}, 0, "!! SendCMD: timeout, hDev=%x, cmd=0x44"},
      {"three leaking replies fail", true, {.nLeak = 3}, 0, nullptr},
      {"foreign reports between are skipped", true, {.nForeign = 5, .nForeignTimes = 1}, 1, nullptr},
      {"a flagged reply waits for the next one", true, {.nCrcReply = 1}, 1, nullptr},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    Sim3632 s(bus, sim::Wired5004Config());
    s.SetPaddedReplies(c.padded);
    const std::vector<uint8_t> cfg = Pattern(128, 77);
    s.SetCfg(cfg);
    auto d = Open(s);
    ASSERT_TRUE(d);
    s.SetFaults(c.f);
    // Filled with 0xEE, so bytes the reply did not reach stand out in the comparison.
    std::vector<uint8_t> out(128, 0xEE);
    EXPECT_EQ(d->SendCMD(0x44, out.data(), 128), c.expected) << c.name;
    if (c.expected) { EXPECT_EQ(out, cfg) << c.name; }
    // A line containing %x stands for one with a handle value that differs from run to run, so
    // only its beginning is checked further down.
    if (c.line && std::string(c.line).find("%x") == std::string::npos) { EXPECT_TRUE(log.Has(c.line)) << c.name; }
    if (c.line && std::string(c.line).find("%x") != std::string::npos) {
      EXPECT_EQ(log.CountPrefix("!! SendCMD: timeout, hDev="), 1) << c.name;
    }
    int requests = 0;
    for (const auto& r : s.Received()) requests += r[1] == 0x44;
    EXPECT_LE(requests, 3) << c.name << ": at most two resends";
  }
}

// The reply may announce more bytes than the caller asked for, either through padding or because
// the block is longer. Only the requested number may be copied.
TEST_F(Transport, ShortRepliesNeverPassTheCallersBuffer) {
  Sim3632 s(bus, sim::Wired5004Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  s.SetBattery(55, 1);
  for (bool padded : {true, false}) {
    s.SetPaddedReplies(padded);
    int level = -1, state = -1;
    EXPECT_EQ(d->GetPower(&level, &state), 1) << padded;
    EXPECT_EQ(level, 55);
    EXPECT_EQ(state, 1);
    // A 128-byte answer into a 5-byte request: only 5 bytes are written.
    uint8_t small[8] = {1, 1, 1, 1, 1, 0xC3, 0xC3, 0xC3};
    EXPECT_EQ(d->SendCMD(0x44, small, 5), 1) << padded;
    // The bytes after the fifth keep their marker, which shows that the copy stopped at the
    // requested length.
    EXPECT_EQ(small[5], 0xC3);
    EXPECT_EQ(small[7], 0xC3);
  }
}

// SendCMD_3632 reads its replies directly from the handle, without the reply ring. It returns 1
// for an answer, -2 when the replies stay away, and 0 for other failures.
TEST_F(Transport, RawRequestsBeforeTheServiceThread) {
  struct Case {
    const char* name;
    sim::Sim3632Config cfg;
    bool on;
    Sim3632Faults f;
    // Repeats after the first request: with 2, three requests go out, so two lost replies succeed
    // and three give -2.
    int retries;
    int expected;
  } cases[] = {
      {"psd of the 2.4 GHz receiver", sim::Receiver24Config(), true, {}, 2, 1},
      {"the 2.4 GHz receiver keeps the pairing while the keyboard is off", sim::Receiver24Config(), false, {}, 2, 1},
      {"the Bluetooth receiver times out while the keyboard is off", sim::ReceiverBTConfig(), false, {}, 2, -2},
      {"a flagged reply asks again", sim::Receiver24Config(), true, {.nCrcReply = 1}, 2, 1},
      {"flagged replies use up the retries", sim::Receiver24Config(), true, {.nCrcReply = 3}, 2, 0},
      {"lost replies within the retries", sim::Receiver24Config(), true, {.nNoReply = 2}, 2, 1},
      {"lost replies past the retries", sim::Receiver24Config(), true, {.nNoReply = 3}, 2, -2},
      {"twenty foreign reports", sim::Receiver24Config(), true, {.nForeign = 20, .nForeignTimes = 1}, 2, 0},
      {"a duplicate package", sim::Receiver24Config(), true, {.nDuplicate = 1}, 2, 1},
  };
  for (const Case& c : cases) {
    Sim3632 s(bus, c.cfg);
    s.SetKeyboardOn(c.on, false);
    auto h = RawHandle(s);
    ASSERT_TRUE(h);
    s.SetFaults(c.f);
    uint8_t psd[6] = {};
    EXPECT_EQ(SendCMD_3632(h.get(), 5, 6, psd, 6, c.retries), c.expected) << c.name;
    if (c.expected == 1) { EXPECT_EQ(0, std::memcmp(psd, c.cfg.psd, 6)) << c.name; }
  }
  uint8_t b[1];
  EXPECT_EQ(SendCMD_3632(nullptr, 5, 6, b, 1, 2), 0);
}

// The raw query has three results: 1 for online, 0 for offline and -1 for no answer.
TEST_F(Transport, OnlineByteOnTheRawHandle) {
  Sim3632 s(bus, sim::Receiver24Config());
  auto h = RawHandle(s);
  ASSERT_TRUE(h);
  EXPECT_EQ(GetOnline_3632(h.get()), 1);
  s.SetKeyboardOn(false, false);
  EXPECT_EQ(GetOnline_3632(h.get()), 0);
  s.SetFaults({.nNoReply = 6});
  EXPECT_EQ(GetOnline_3632(h.get()), -1) << "five time-out retries, then failure";
  // One lost reply fewer: the sixth request is answered, and the 0 is the true state of the
  // switched-off keyboard rather than a failure.
  s.SetFaults({.nNoReply = 5});
  EXPECT_EQ(GetOnline_3632(h.get()), 0);
}

// A timeout, a report and a vanished device have to be told apart, since a reader goes on after
// the first two and must stop after the last.
TEST_F(Transport, GetDataResults) {
  Sim3632 s(bus, sim::Receiver24Config());
  auto h = RawHandle(s);
  ASSERT_TRUE(h);
  uint8_t r[20];
  EXPECT_EQ(GetData_3632(h.get(), r), kGet3632Timeout);
  s.PostEvent(5, 0x1064);
  EXPECT_EQ(GetData_3632(h.get(), r), kGet3632Ok);
  EXPECT_EQ(r[0], 0x13);
  EXPECT_EQ(r[1], 0x0A);
  s.Unplug();
  EXPECT_EQ(GetData_3632(h.get(), r), kGet3632Gone);
}

// Pulls the device while a transfer is waiting. The wait has to end because of that and not
// because its time ran out.
TEST_F(Transport, UnplugDuringAWaitEndsItAtOnce) {
  struct Case {
    const char* name;
    bool read;  // a read request, else a write waiting for its echo
  } cases[] = {{"write waiting for an echo", false}, {"read waiting for its reply", true}};
  for (const Case& c : cases) {
    Dev3632Timing t3632 = CurrentDev3632Timing();
    // Both waits are well above the 1500 ms checked below, so running into either of them would
    // fail the test.
    t3632.nEchoMs = 4000;
    t3632.nReplyMs = 3000;
    SetDev3632Timing(t3632);
    Sim3632 s(bus, sim::Receiver24Config());
    auto d = Open(s);
    ASSERT_TRUE(d);
    s.SetFaults({.nNoEcho = 10, .nNoReply = 10});
    std::thread pull([&] {
      // The short delay lets the main thread send its request and start waiting before the device
      // goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.Unplug();
    });
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t block[128] = {};
    const int rc = c.read ? d->SendCMD(0x44, block, 128) : d->AccessData(block, nullptr, 4, 0, 128, 1, 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    pull.join();
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name;
    EXPECT_EQ(d->m_bPlugOut, 1) << c.name;
    uint8_t r[20];
    // The earlier wait must not use up the gone state: a new wait reports -4 as well, not the -2
    // of an ordinary timeout.
    EXPECT_EQ(WaitReply3632(d.get(), 10, r, 4), -4) << c.name << ": later waits see the device gone too";
  }
}

TEST_F(Transport, WaitReplyResults) {
  Sim3632 s(bus, sim::Wired5004Config());
  // Opened without the service thread, so the ring holds only what the test puts in.
  auto d = Open(s, false);
  ASSERT_TRUE(d);
  uint8_t r[20];
  // Builds a full 20-byte report from its first bytes, with zeros for the rest, and queues it as
  // the service thread would.
  auto put = [&](std::initializer_list<uint8_t> head) {
    uint8_t rep[20] = {};
    std::copy(head.begin(), head.end(), rep);
    d->m_Ring.Write(rep, 20);
  };
  EXPECT_EQ(WaitReply3632(d.get(), 10, nullptr, 4), -3);
  EXPECT_EQ(WaitReply3632(d.get(), 10, r, 4), -2);
  // 0x81 is a package count of 1 with the top bit set; that bit marks a flagged reply and gives
  // -3.
  put({0x13, 0x04, 0x81});
  EXPECT_EQ(WaitReply3632(d.get(), 10, r, 4), -3);
  // A reply to another command lies in front; the wait has to skip it and still find the one for
  // command 4.
  put({0x13, 0x07, 0x01});
  put({0x13, 0x04, 0x01});
  EXPECT_EQ(WaitReply3632(d.get(), 10, r, 4), 0);
  EXPECT_EQ(r[1], 4);
  // A first byte of 0xFF is the marker for a device that is gone, and it wakes the waiting call
  // with -4.
  put({0xFF});
  EXPECT_EQ(WaitReply3632(d.get(), 10, r, 4), -4);
}

// Event reports go to the owner window as messages. Those of kind 2 also switch m_bSleep, while
// the other kinds in the table leave it alone.
TEST_F(Transport, ServiceThreadPostsEventsAndFollowsTheLink) {
  EventWindow wnd;
  Sim3632 s(bus, sim::Receiver24Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  d->m_pOwner = wnd.GetSafeHwnd();
  struct Case {
    uint8_t kind;
    uint16_t data;
    int sleepAfter;
  } cases[] = {
      {2, 0x0000, 1},  // link down: asleep
      {5, 0x1064, 1},  // battery does not touch the link
      {2, 0x0001, 0},  // link up
      {8, 0x0203, 0},
  };
  for (const Case& c : cases) {
    const size_t before = wnd.events.size();
    s.PostEvent(c.kind, c.data);
    ASSERT_TRUE(WaitFor([&] { return wnd.events.size() == before + 1; })) << int(c.kind);
    // The kind is in the low byte and the data above it: kind 5 with 0x1064 arrives as 0x106405.
    EXPECT_EQ(wnd.events.back(), plat::WPARAM(c.kind | unsigned(c.data) << 8));
    // Read as soon as the message is there, so the service thread has to set the flag before it
    // posts.
    EXPECT_EQ(d->m_bSleep, c.sleepAfter) << int(c.kind);
  }
  EXPECT_EQ(d->m_Ring.Count(), 0) << "events never reach the reply ring";
}

TEST_F(Transport, SmallOperations) {
  Sim3632 s(bus, sim::Receiver24Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetOnline(), 1);
  EXPECT_EQ(d->m_bSleep, 0);
  s.SetKeyboardOn(false, false);
  EXPECT_EQ(d->GetOnline(), 0);
  // GetOnline also updates the sleep flag, so asking is enough to notice a keyboard that was
  // switched off.
  EXPECT_EQ(d->m_bSleep, 1);
  s.SetKeyboardOn(true, false);
  // The psd is read while the service thread runs: the reply is not lost to it.
  uint8_t psd[6] = {};
  EXPECT_EQ(d->GetPassword(psd, 6), 1);
  EXPECT_EQ(0, std::memcmp(psd, s.Config().psd, 6));
  const uint8_t sys[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(d->SetScreenParam(sys, 14), 1);
  EXPECT_EQ(s.ScreenParam(), std::vector<uint8_t>(sys, sys + 14));
  // Leaving the key-group mode clears byte 9 of the block and keeps the rest.
  std::vector<uint8_t> cfg = Pattern(128, 1);
  // The byte that ExitGaoshouMode must clear. It is set beforehand, so a call that did nothing
  // would be noticed.
  cfg[9] = 1;
  cfg[126] = 0x5A;
  cfg[127] = 0xA5;
  s.SetCfg(cfg);
  EXPECT_EQ(d->ExitGaoshouMode(0), 1);
  cfg[9] = 0;
  EXPECT_EQ(s.Cfg(), cfg);
  // A block without its trailer is not written back.
  std::vector<uint8_t> bad = Pattern(128, 2);
  // The plain pattern has 0x68 and 0x75 in its last two bytes, not the trailer 5A A5.
  s.SetCfg(bad);
  // Drops the earlier write from the log, so the count below covers only the refused block.
  s.ClearLog();
  EXPECT_EQ(d->ExitGaoshouMode(0), 0);
  EXPECT_EQ(s.Transfers(4), 0);
}

// With the keyboard off the answer is still 1 and no request is sent, so for this receiver the
// result says nothing about the keyboard.
TEST_F(Transport, BluetoothReceiverIsOnlineWithoutAsking) {
  Sim3632 s(bus, sim::ReceiverBTConfig());
  auto d = Open(s);
  ASSERT_TRUE(d);
  s.SetKeyboardOn(false, false);
  EXPECT_EQ(d->GetOnline(), 1);
  EXPECT_TRUE(s.Received().empty());
}

// 1300 bytes make three blocks of 512, 512 and 276 bytes. Each block that succeeds logs its index,
// so the last line is number 2.
TEST_F(Transport, MacroDataGoesOutInBlocks) {
  LogRecorder log;
  Sim3632 s(bus, sim::Receiver24Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  const std::vector<uint8_t> buf = Pattern(1300, 4);
  EXPECT_EQ(WriteMacroData(int(buf.size()), d.get(), buf.data()), 1);
  EXPECT_EQ(s.MacroBuffer(), buf);
  EXPECT_EQ(s.Transfers(3), 3);
  EXPECT_TRUE(log.Has("WriteMacroData 2"));
  // A block that fails stops the rest.
  LogRecorder failing;
  s.ClearLog();
  // Enough lost echoes for six sends of 40 packages, more than the 37 in a full block, so the
  // first block cannot recover.
  s.SetFaults({.nNoEcho = 6 * 40});
  EXPECT_EQ(WriteMacroData(int(buf.size()), d.get(), buf.data()), 0);
  EXPECT_FALSE(failing.Has("WriteMacroData 0"));
  // The high four bits carry the block number; anything but 0 would mean the loop went on after
  // the failure.
  for (const auto& r : s.Received()) EXPECT_EQ(r[4] >> 4, 0) << "no block after the failing one";
}

// The search needs only the ids and firmware type in the node, and uses the table refreshed after
// the simulator joined the bus. A product id that is not on the bus gives 0.
TEST_F(Transport, FindsTheWiredKeyboardsVendorInterface) {
  Sim3632 s(bus, sim::Wired5004Config());
  RefreshHidTable();
  DEVNODE node{};
  node.VID = 0x1209;
  node.PID = 0x5004;
  node.Fw = 3;
  CDev3632 d;
  ASSERT_EQ(d.FindHIDDevice(&node), 1);
  EXPECT_EQ(d.PathUtf8(), s.VendorPath());
  EXPECT_EQ(d.m_nVer, 0x0103);
  EXPECT_EQ(d.m_bPlugOut, 0);
  EXPECT_EQ(d.IsConnected(), 1);
  node.PID = 0x5005;
  CDev3632 none;
  EXPECT_EQ(none.FindHIDDevice(&node), 0);
}

// Destroys the device while events are arriving, five times over, as a clash between thread and
// destructor would not show on every run.
TEST_F(Transport, ServiceThreadEndsBeforeTheObjectGoes) {
  for (int i = 0; i < 5; ++i) {
    Sim3632 s(bus, sim::Receiver24Config());
    auto d = Open(s);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->ServiceRunning());
    s.PostEvent(5, 1);
    d.reset();  // the destructor joins the thread while reports still arrive
    s.PostEvent(5, 2);
  }
  Sim3632 s(bus, sim::Receiver24Config());
  auto d = Open(s);
  ASSERT_TRUE(d);
  // Stopping by hand must leave the object usable: InitialDriver starts a new thread on the same
  // handle.
  d->UnInitialDriver();
  EXPECT_FALSE(d->ServiceRunning());
  EXPECT_EQ(d->InitialDriver(0), 1);
  EXPECT_EQ(d->GetOnline(), 1) << "a restarted service thread reads again";
}

TEST_F(Transport, ServiceThreadEndsOnAHandleItCannotRead) {
  // A handle that does not read (opened without access) ends the thread at once and wakes a waiting
  // transfer with the device-gone marker, instead of failing reads in a loop.
  Sim3632 s(bus, sim::Receiver24Config());
  LogRecorder log;
  for (const plat::HidInterfaceInfo& i : bus.Enumerate()) {
    if (i.path != s.VendorPath() || i.usage_page != 0xFF02) continue;
    int err = 0;
    // The second argument is false here, unlike in the fixture's helpers, so the handle opens
    // without access and its reads fail.
    std::shared_ptr<plat::HidHandle> h = bus.Open(i, false, &err);
    ASSERT_TRUE(h);
    CDev3632 d;
    d.m_hDev = h;
    d.m_nVID = i.vid;
    d.m_nPID = i.pid;
    d.InitialDriver(0);
    uint8_t r[20];
    EXPECT_EQ(WaitReply3632(&d, 1000, r, 7), -4);
    EXPECT_TRUE(WaitFor([&] { return log.Has("ServiceThread_3632 Exit"); }));
    // Gives a thread that wrongly kept going time to log more errors, which the count of exactly
    // one would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.CountPrefix("ServiceThread_3632 Err="), 1);
    // Only the matching interface is tested; reaching the end of the loop means it was not found,
    // and that is a failure.
    return;
  }
  FAIL() << "no vendor interface";
}
