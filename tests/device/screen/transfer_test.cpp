// Screen frames and animation announcements of the 520-byte keyboards, against the simulated screen
// keyboard: pages and their acknowledgements, resends, cancel and unplug, checksums, write tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/common/pause_recorder.h"
#include "tests/device/t8/t8_fixture.h"

using namespace t8test;

namespace {

// Fills a buffer with a repeatable pattern. Since 13 * 512 is a multiple of 256, the first two
// terms alone would give every 512-byte package the same bytes; i >> 9 adds one per package, so
// swapped or repeated packages show. With seed 1, byte 0 is 5 and byte 512 is 6.
std::vector<uint8_t> Bytes(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + size_t(seed) * 5 + (i >> 9));
  return v;
}

// Computes the checksum the tests expect: 0xFF minus the byte sum modulo 256. For 0xF0 and 0x20
// the sum 0x110 wraps to 0x10, which gives 0xEF; no bytes at all give 0xFF.
uint8_t Crc(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = uint8_t(s + p[i]);
  return uint8_t(0xFF - s);
}

class ScreenTransfer : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    std::memset(&gVar, 0, sizeof gVar);
  }
  // A keyboard with its own screen interface, opened; the description's page size and checksum setting.
  sim::SimT8Kb& OpenScreenKb(int descPage = 512, int kbPage = 512, bool crc = true, bool screenIface = true) {
    sim::T8KbConfig cfg;
    cfg.pid = 0x5003;
    cfg.nFwType = 2;
    cfg.bScreenInterface = screenIface;
    cfg.screenPageSize = kbPage;
    cfg.bScreenCRC = crc;
    sim::SimT8Kb& kb = AddKb(cfg);
    // The host takes its page size and checksum setting from gVar while the simulated keyboard has
    // its own in cfg, so a case can make the two differ, as with descPage 0 against kbPage 512.
    gVar.nDataUnitSize = descPage;
    gVar.bScreenCRC = crc ? 1 : 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // must return the keyboard.
    EXPECT_TRUE(OpenDev(Node(0x5003, 2, screenIface ? 2 : 0)));
    // Drops the packages exchanged while opening, so that tests count only their own traffic.
    kb.ClearLog();
    return kb;
  }
  // Screen pages (command 12) the keyboard received.
  static std::vector<sim::T8Package> Pages(const sim::SimT8Kb& kb) {
    std::vector<sim::T8Package> out;
    for (const sim::T8Package& p : kb.Packages())
      if (p.cmd == 12) out.push_back(p);
    return out;
  }
  // One field of the keyboard family's timing changed, the others kept.
  static void SetTiming(int T8Timing::*field, int value) {
    // Starts from the timing in force, so changes made by earlier calls to other fields survive.
    T8Timing t = CurrentT8Timing();
    t.*field = value;
    SetT8Timing(t);
  }
  LogCapture log;
};

TEST_F(ScreenTransfer, FramesGoOutInAcknowledgedPages) {
  // A package carries at most 512 bytes, and a page is the unit that is acknowledged and resent.
  // With 1024-byte pages, 1300 bytes go as packages 0 and 1 in one page and 2 in the next, so one
  // refusal repeats both 0 and 1.
  const struct Case {
    const char* what;
    int descPage, kbPage;
    bool crc;
    size_t len;
    int refusals;
    std::vector<int> numbers, lens, progress;  // empty: not compared
  } cases[] = {
      {"three pages of 512, 512 and 276 bytes", 512, 512, true, 1300, 0, {0, 1, 2}, {512, 512, 276},
       {512, 1024, 1300}},
      {"a page of two packages acknowledged once", 1024, 1024, true, 1300, 0, {0, 1, 2}, {512, 512, 276},
       {512, 1024, 1300}},
      {"no page size in the description: 512", 0, 512, true, 1300, 0, {0, 1, 2}, {512, 512, 276}, {}},
      {"pages shorter than a package", 256, 256, true, 1300, 0, {0, 1, 2, 3, 4, 5}, {256, 256, 256, 256, 256, 20},
       {256, 512, 768, 1024, 1280, 1300}},
      {"checksum off", 512, 512, false, 1300, 0, {0, 1, 2}, {512, 512, 276}, {}},
      {"a refused page goes again with the same numbers and the progress drops back", 1024, 1024, true, 1300, 1,
       {0, 1, 0, 1, 2}, {512, 512, 512, 512, 276}, {512, 1024, 0, 512, 1024, 1300}},
      {"more than 256 packages: the numbers wrap", 512, 512, true, 300 * 512 + 8, 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the previous keyboard and device; OpenScreenKb then makes new ones.
    kbs.clear();
    dev.reset();
    sim::SimT8Kb& kb = OpenScreenKb(c.descPage, c.kbPage, c.crc);
    sim::T8KbFaults f;
    f.nRefuseAck = c.refusals;
    kb.SetFaults(f);
    const std::vector<uint8_t> data = Bytes(c.len, int(c.len));
    // The log runs through all cases, so retries are counted as a difference from this value.
    const int retries = log.CountPart("AccessData_Page retry this page");
    std::vector<int> progress;
    const int r = dev->WriteBitmap(data.data(), int(data.size()), 3, [&](int frame, int len, int sent) {
      EXPECT_EQ(frame, 3);
      EXPECT_EQ(len, int(c.len));
      progress.push_back(sent);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(kb.ScreenFrame(3), data);
    const std::vector<sim::T8Package> pages = Pages(kb);
    std::vector<int> numbers, lens;
    size_t at = 0;  // where the package's data starts in the frame
    // Walks the packages in arrival order and keeps track of the frame offset. When numbers 0, 1
    // are followed by 0, the step back is 1, so the last two lengths are taken off and the offset
    // falls from 1024 to 0. The wrap from 255 to 0 is a step of 255, beyond the limit of 128, and
    // counts as going on.
    for (const sim::T8Package& p : pages) {
      // A small step back in the numbers is a resend: its data starts where that package's did.
      if (!numbers.empty() && p.count <= numbers.back() && numbers.back() - p.count < 128)
        for (int back = numbers.back() - p.count + 1; back > 0; --back) at -= size_t(lens[lens.size() - size_t(back)]);
      EXPECT_TRUE(p.bScreen);
      EXPECT_EQ(p.reportId, kT8ScreenReportId);
      EXPECT_EQ(p.value, 0);
      EXPECT_EQ(p.b3, 3);  // the frame index
      numbers.push_back(p.count);
      lens.push_back(p.len);
      // Byte 5: the package's checksum, or 0 with the checksum off.
      EXPECT_EQ(p.index, c.crc ? Crc(data.data() + at, p.len) : 0) << "package " << numbers.size() - 1;
      at += p.len;
    }
    if (!c.numbers.empty()) {
      EXPECT_EQ(numbers, c.numbers);
      EXPECT_EQ(lens, c.lens);
    } else {
      // 300 full packages and one of 8 bytes make 301; the last has index 300, sent as 300 - 256 =
      // 44.
      ASSERT_EQ(numbers.size(), 301u);
      EXPECT_EQ(numbers[255], 255);
      EXPECT_EQ(numbers[256], 0);
      EXPECT_EQ(numbers[300], 44);
    }
    if (!c.progress.empty()) {
      EXPECT_EQ(progress, c.progress);
    }
    // Fatal, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), int(c.len));
    EXPECT_EQ(log.CountPart("AccessData_Page retry this page") - retries, c.refusals);
  }
}

TEST_F(ScreenTransfer, CancelInTheSecondPageEndsAfterTheCurrentPackage) {
  sim::SimT8Kb& kb = OpenScreenKb(1024, 1024);
  dev->m_hCancelWnd = 1;
  const std::vector<uint8_t> data = Bytes(3000, 1);
  std::vector<int> progress;
  const int r = dev->WriteBitmap(data.data(), int(data.size()), 0, [&](int, int, int sent) {
    progress.push_back(sent);
    // The third package brings the total to 1536, the first value above 1024, so the cancel falls
    // in the middle of page 2 and its other package is never sent.
    if (sent > 1024) dev->Cancel();  // the first package of page 2
  });
  // A cancelled transfer also returns 1; IsCancelled is what tells it from a finished one.
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(dev->IsCancelled());
  EXPECT_EQ(progress, (std::vector<int>{512, 1024, 1536}));
  EXPECT_EQ(Pages(kb).size(), 3u);
  EXPECT_FALSE(log.HasPart("AccessData_Page timeout"));
}

// A keyboard that refuses every page: only the cancel or the keyboard's going ends the frame, at once, and
// the progress never counts the refused page as sent.
TEST_F(ScreenTransfer, PageRefusedAgainAndAgainEndsOnCancelOrUnplug) {
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "cancelled");
    kbs.clear();
    dev.reset();
    sim::SimT8Kb& kb = OpenScreenKb();
    dev->m_hCancelWnd = 1;
    dev->ResetCancel();
    sim::T8KbFaults f;
    // So many refusals that they never run out within the test.
    f.nRefuseAck = 1 << 30;
    f.nUnplugAfter = unplug ? 40 : 0;
    kb.SetFaults(f);
    const std::vector<uint8_t> data = Bytes(1300, 2);
    int calls = 0, most = 0;
    const int r = dev->WriteBitmap(data.data(), int(data.size()), 0, [&](int, int, int sent) {
      most = std::max(most, sent);
      // Going back after a refusal reports 0, which the sent > 0 test leaves out, so the cancel
      // comes at exactly the 30th package.
      if (sent > 0 && ++calls == 30 && !unplug) dev->Cancel();  // a package, not a page taken back
    });
    EXPECT_EQ(r, unplug ? 0 : 1);
    // One page is 512 bytes here, so a higher total would mean that a refused page had been
    // counted.
    EXPECT_LE(most, 512);
    const std::vector<sim::T8Package> pages = Pages(kb);
    EXPECT_EQ(int(pages.size()), unplug ? 39 : 30);  // none after the cancel or the unplug
    for (const sim::T8Package& p : pages) EXPECT_EQ(p.count, 0);
    if (unplug) {
      EXPECT_TRUE(dev->m_bPlugOut);
    }
  }
}

// An acknowledgement that never comes: the wait ends as soon as the user cancels or the keyboard goes.
TEST_F(ScreenTransfer, WaitForAnAcknowledgementEndsOnCancelOrUnplug) {
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "cancelled");
    kbs.clear();
    dev.reset();
    sim::SimT8Kb& kb = OpenScreenKb();
    // Two minutes, far longer than the test should take, so a wait that ignored the cancel or the
    // unplug would stand out.
    SetTiming(&T8Timing::nAckWaitMs, 120000);
    dev->m_hCancelWnd = 1;
    dev->ResetCancel();
    sim::T8KbFaults f;
    f.nNoAck = 1 << 30;
    kb.SetFaults(f);
    std::atomic<bool> sent{false};
    // WriteBitmap blocks this thread, so a second one has to interrupt it. It waits for the first
    // progress call and then 20 ms more, giving the transfer time to enter its wait for the
    // acknowledgement.
    std::thread other([&] {
      while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (unplug) kb.Unplug();
      else dev->Cancel();
    });
    const std::vector<uint8_t> data = Bytes(1300, 3);
    const int r = dev->WriteBitmap(data.data(), int(data.size()), 0, [&](int, int, int) { sent = true; });
    // Joined before any check, as the thread uses locals of this round by reference.
    other.join();
    EXPECT_EQ(r, unplug ? 0 : 1);
    EXPECT_EQ(Pages(kb).size(), 1u);
    // Only the unplugged keyboard leaves the timeout line; a cancel ends the wait without it.
    EXPECT_EQ(log.HasPart("AccessData_Page timeout"), unplug);
    // Shortened again before the next round opens its keyboard.
    SetTiming(&T8Timing::nAckWaitMs, 300);
  }
}

TEST_F(ScreenTransfer, PackageWriteTries) {
  SetTiming(&T8Timing::nPausePercent, T8Timing{}.nPausePercent);  // as shipped; the recorder returns at once
  // A package gets three tries with 100 ms between them. No pause follows the last failure, so two
  // and three failures both record {100, 100} and only the result differs. A wrong report id is
  // not tried again.
  const struct {
    const char* what;
    int failWrites, invalid;
    int result;
    std::vector<int> pauses;
    const char* line;
  } cases[] = {
      {"two failed tries, then through", 2, 0, 1, {100, 100}, nullptr},
      {"three failed tries", 3, 0, 0, {100, 100}, "CDevT8KB::AccessData_Page err="},
      {"refused as a wrong report id: at once", 0, 1, 0, {},
       "CDevT8KB::AccessData_Page write err=1, hDev="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kbs.clear();
    dev.reset();
    testutil::PauseRecorder rec;
    sim::SimT8Kb& kb = OpenScreenKb();
    // Throws away the pauses recorded while opening, leaving those of the write alone.
    rec.Take();
    sim::T8KbFaults f;
    f.nFailWrite = c.failWrites;
    f.nInvalidFunction = c.invalid;
    kb.SetFaults(f);
    // 700 bytes make two packages, 512 and 188; the second goes through at the first try and adds
    // no pause.
    const std::vector<uint8_t> data = Bytes(700, 4);
    EXPECT_EQ(dev->WriteBitmap(data.data(), int(data.size()), 0, {}), c.result);
    EXPECT_EQ(rec.Take(), c.pauses);
    if (c.line) {
      EXPECT_TRUE(log.HasPart(c.line));
    }
    if (c.invalid) {
      EXPECT_TRUE(log.HasPart("maybe report_id(0x09) is wrong"));
    }
  }
  EXPECT_EQ(dev->WriteBitmap(nullptr, 10, 0, {}), 0);
  EXPECT_EQ(dev->AccessData_Page(reinterpret_cast<const uint8_t*>("x"), dev->m_hScreen, 0, 512, 0, {}), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData_Page Param err"));
}

TEST_F(ScreenTransfer, AnnouncementGoesToBothInterfacesHeldToItsWireWidths) {
  SetTiming(&T8Timing::nPausePercent, T8Timing{}.nPausePercent);
  testutil::PauseRecorder rec;
  sim::SimT8Kb& kb = OpenScreenKb();
  rec.Take();
  // Values too big for their fields: 65 arrives as 1 and 7 as 3, while 70000 is held at 65535
  // instead of wrapping to 4464, and -5 becomes 0. The log line keeps the numbers as they were
  // passed.
  EXPECT_EQ(dev->SetGIFParam(65, 70000, -5, 7), 1);
  EXPECT_EQ(rec.Take(), (std::vector<int>{25, 25}));  // one report on each interface
  EXPECT_EQ(kb.Screen().params,
            (std::vector<sim::T8GifParam>{{false, 1, 3, 65535, 0}, {true, 1, 3, 65535, 0}}));
  EXPECT_TRUE(log.HasPart("SetGIFParam: nGifIndex=65, nFrameNum=70000, nGifDelay=-5"));

  // A missing acknowledgement gives -1, apart from the 0 of a refusal or a failed write. All cases
  // share one keyboard, so the unplug has to come last.
  const struct {
    const char* what;
    int refuse, noAck;
    bool unplug;
    int result;
    const char* line;
  } cases[] = {
      {"refused", 1, 0, false, 0, "SetGIFParam: respond unmatch"},
      {"no acknowledgement", 0, 1, false, -1, "SetGIFParam: timeout m_bPlugOut=0"},
      {"keyboard gone", 0, 0, true, 0, "SetGIFParam failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::T8KbFaults f;
    f.nRefuseAck = c.refuse;
    f.nNoAck = c.noAck;
    kb.SetFaults(f);
    if (c.unplug) kb.Unplug();
    EXPECT_EQ(dev->SetGIFParam(0, 2, 40, 1), c.result);
    EXPECT_TRUE(log.HasPart(c.line));
    EXPECT_EQ(kb.Screen().params.size(), 1u) << "the screen is told only after the keyboard";
  }
  // A device that was never opened is turned away by the parameter check.
  CDevT8KB closed;
  EXPECT_EQ(closed.SetGIFParam(0, 1, 0, 1), 0);
  EXPECT_TRUE(log.HasPart("CDevT8KB::AccessData Param err"));
}

// A page cancelled after its package is still acknowledged, late and refused, on the screen interface: the
// closing announcement on the keyboard's interface waits for its own acknowledgement, not that one.
TEST_F(ScreenTransfer, AnnouncementAfterACancelledPageTakesItsOwnAcknowledgement) {
  sim::SimT8Kb& kb = OpenScreenKb();
  dev->m_hCancelWnd = 1;
  // Sent before the faults are set, so the single refusal is left for the page.
  ASSERT_EQ(dev->SetGIFParam(0, 1, 40, 1), 1);
  sim::T8KbFaults f;
  f.nRefuseAck = 1;
  f.nLateAckMs = 30;
  kb.SetFaults(f);
  const std::vector<uint8_t> data = Bytes(1300, 6);
  // The cancel comes with the first package, so the call returns before the acknowledgement, 30 ms
  // late, is in.
  EXPECT_EQ(dev->WriteBitmap(data.data(), int(data.size()), 0, [&](int, int, int) { dev->Cancel(); }), 1);
  // Taking the page's late refusal for its own answer would make this return 0.
  EXPECT_EQ(dev->SetGIFParam(0, 1, 40, 2), 1);
  EXPECT_EQ(kb.Screen().params,
            (std::vector<sim::T8GifParam>{{false, 0, 1, 1, 40}, {true, 0, 1, 1, 40}, {false, 0, 2, 1, 40},
                                          {true, 0, 2, 1, 40}}));
  kb.SetFaults({});
}

TEST_F(ScreenTransfer, ScreenOnTheKeyboardsOwnInterface) {
  sim::SimT8Kb& kb = OpenScreenKb(512, 512, true, false);
  // With no separate screen handle, pages and announcement share the keyboard's interface and its
  // report id, and the announcement goes out once instead of twice.
  ASSERT_FALSE(dev->m_hScreen);
  EXPECT_EQ(dev->SetGIFParam(2, 1, 30, 1), 1);
  const std::vector<uint8_t> data = Bytes(1300, 5);
  EXPECT_EQ(dev->WriteBitmap(data.data(), int(data.size()), 0, {}), 1);
  EXPECT_EQ(kb.Screen().params, (std::vector<sim::T8GifParam>{{false, 2, 1, 1, 30}}));
  EXPECT_EQ(kb.ScreenFrame(0), data);
  for (const sim::T8Package& p : Pages(kb)) {
    EXPECT_FALSE(p.bScreen);
    EXPECT_EQ(p.reportId, kb.Config().reportId);
  }
}

}  // namespace
