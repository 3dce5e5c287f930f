// Pieces of the main window that need no window: device path ids, the rescan burst on a test clock,
// the tray menu, the version codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "shell/app.h"

namespace mwtest {
namespace {

TEST(PathStringToId, ReadsFourHexDigitsAfterEachMarker) {
  struct Case {
    std::u16string path;
    bool ok;
    int vid, pid;
  } cases[] = {
      {u"\\\\?\\USB#VID_1209&PID_5002#6&1a2b#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true, 0x1209, 0x5002},
      {u"\\\\?\\usb#vid_1209&pid_50a0#x", true, 0x1209, 0x50A0},  // letter case ignored
      {u"\\\\?\\USB#VID_12G9&PID_5002#x", false, 0, 0},           // not a hex digit
      {u"\\\\?\\USB#VID_1209&PID_50#", false, 0, 0},              // too short
      {u"\\\\?\\USB#VID_1209", false, 0, 0},                      // no PID_
      {u"\\\\?\\HID#VID_1209&PID_5002", false, 0, 0},             // no USB#VID_
      {u"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int vid = -1, pid = -1;
    EXPECT_EQ(path_string_to_id(c.path, &vid, &pid), c.ok) << std::string(c.path.begin(), c.path.end());
    if (c.ok) {
      EXPECT_EQ(vid, c.vid);
      EXPECT_EQ(pid, c.pid);
    }
  }
}

// Window timers on a test clock: Advance fires due timers in time order.
class ClockTimers : public IScanTimers {
 public:
  void Set(std::uintptr_t id, unsigned ms) override { due[id] = {now + ms, ms}; }
  void Kill(std::uintptr_t id) override { due.erase(id); }
  // Advances to t, calling fire(id) for each tick on the way.
  template <class Fire>
  void AdvanceTo(uint64_t t, Fire fire) {
    for (;;) {
      std::uintptr_t next = 0;
      uint64_t at = UINT64_MAX;
      for (auto& [id, d] : due)
        if (d.first <= t && d.first < at) at = d.first, next = id;
      if (!next) break;
      now = at;
      due[next].first = at + due[next].second;  // periodic until killed
      fire(next);
    }
    now = t;
  }
  uint64_t now = 0;
  std::map<std::uintptr_t, std::pair<uint64_t, unsigned>> due;
};

struct BurstLog {
  std::vector<uint64_t> scans, tips, ends;
};

// Runs a burst from a notice at time 0; scanResults[i] is what the i-th scan finds.
BurstLog RunBurst(const std::vector<int>& scanResults, const std::vector<uint64_t>& notices = {}) {
  ClockTimers clock;
  CScanBurst burst(clock);
  BurstLog log;
  EXPECT_TRUE(burst.Start());
  size_t scan = 0, notice = 0;
  for (uint64_t t = 0; t <= 10000; t += 100) {
    while (notice < notices.size() && notices[notice] <= t) {
      EXPECT_FALSE(burst.Start()) << "a notice during the burst at " << notices[notice];
      ++notice;
    }
    clock.AdvanceTo(t, [&](std::uintptr_t id) {
      if (id == TIMER_SCAN_DEVICE) {
        log.scans.push_back(clock.now);
        const int found = scan < scanResults.size() ? scanResults[scan] : 0;
        ++scan;
        if (burst.OnScanTick(found)) log.ends.push_back(clock.now);
      } else if (id == TIMER_SCAN_TIP) {
        if (burst.OnTipTick()) log.tips.push_back(clock.now);
      }
    });
  }
  EXPECT_FALSE(burst.IsRunning());
  EXPECT_TRUE(clock.due.empty()) << "a timer outlived the burst";
  return log;
}

TEST(ScanBurst, ScansUpToThreeTimesAndEndsAtTheFirstFind) {
  SetScanTiming({});
  struct Case {
    const char* name;
    std::vector<int> results;
    std::vector<uint64_t> scans;
    uint64_t end;
  } cases[] = {
      {"nothing found", {0, 0, 0}, {2000, 4000, 6000}, 6000},
      {"found at once", {1}, {2000}, 2000},
      {"found at the second scan", {0, 2}, {2000, 4000}, 4000},
      {"no access counts as nothing", {-2, 1}, {2000, 4000}, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BurstLog log = RunBurst(c.results);
    EXPECT_EQ(log.scans, c.scans);
    EXPECT_EQ(log.ends, std::vector<uint64_t>{c.end});
    EXPECT_EQ(log.tips, std::vector<uint64_t>{500});
  }
}

TEST(ScanBurst, NoticesDuringABurstStartNoSecondOne) {
  SetScanTiming({});
  const BurstLog log = RunBurst({0, 0, 0}, {100, 2500, 5900});
  EXPECT_EQ(log.scans, (std::vector<uint64_t>{2000, 4000, 6000}));
  EXPECT_EQ(log.tips.size(), 1u);
}

TEST(ScanBurst, TipAfterTheEndIsNotShownAndANewBurstCanStart) {
  ClockTimers clock;
  CScanBurst burst(clock);
  SetScanTiming({100, 500});  // the scan comes before the tip
  ASSERT_TRUE(burst.Start());
  EXPECT_TRUE(burst.OnScanTick(1));
  EXPECT_FALSE(burst.OnTipTick());  // nothing would close the message again
  EXPECT_TRUE(burst.Start());
  EXPECT_EQ(burst.ScansLeft(), kScanBurstScans);
  EXPECT_TRUE(burst.Cancel());
  EXPECT_FALSE(burst.IsRunning());
  EXPECT_TRUE(clock.due.empty());
  SetScanTiming({});
}

TEST(TrayMenu, SeparatorOnlyWithoutLanguages) {
  InitTextTable();
  tc_config = u"Show";
  tc_exit = u"Exit";
  gVar = {};
  EXPECT_EQ(TrayMenuEntries().size(), 3u);
  EXPECT_EQ(TrayMenuEntries()[1].id, 0u);
  CopyText(gVar.Lang[0].szName, u"English");
  const auto entries = TrayMenuEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, ID_TRAY_SHOW);
  EXPECT_EQ(entries[0].text, u"Show");
  EXPECT_EQ(entries[1].id, ID_TRAY_EXIT);
}

TEST(OsVersionCode, Table) {
  struct Case {
    int platform, major, minor, code;
  } cases[] = {{1, 4, 10, 1}, {1, 4, 90, 2}, {2, 5, 0, 3}, {2, 5, 1, 4}, {2, 5, 2, 4}, {2, 6, 0, 5},
               {2, 6, 1, 6}, {2, 6, 2, 7}, {2, 6, 3, 0}, {2, 10, 0, 0}, {2, 4, 0, 0}, {3, 6, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(OsVersionCode(c.platform, c.major, c.minor), c.code) << c.platform << " " << c.major << "." << c.minor;
}

// The 1500 x 900 window on a screen whose available area (logical pixels) is smaller: first a restart with one
// uniform Qt scale factor in hundredths, never below one device pixel per logical pixel; what still does not
// fit at that ratio (a 96-dpi laptop) is scaled by the host, in the logical pixels of the restarted run.
TEST(WindowScale, FitsTheAvailableArea) {
  struct Case {
    const char* name;
    int w, h;
    double dpr, scale, host;
  } cases[] = {
      {"full HD fits", 1920, 1040, 1.0, 1.0, 1.0},
      {"exactly the window", 1500, 900, 1.0, 1.0, 1.0},
      {"2x desktop on 2560x1440 (Qt reports it halved)", 1280, 688, 2.0, 0.76, 1.0},
      {"2x desktop, no panel", 1280, 720, 2.0, 0.8, 1.0},
      {"1.5x desktop on 1920x1080", 1280, 720, 1.5, 0.8, 1.0},
      {"1.25x desktop on 1536x864: not below 1/1.25, the host does the rest", 1229, 691, 1.25, 0.8, 0.95},
      {"96-dpi laptop 1366x768 with a panel: only the host", 1366, 736, 1.0, 1.0, 0.81},
      {"96-dpi laptop 1366x768 without a panel", 1366, 768, 1.0, 1.0, 0.85},
      {"96-dpi, only the width too small", 1280, 1024, 1.0, 1.0, 0.85},
      {"3x desktop, tiny area", 400, 300, 3.0, 0.34, 0.78},
      {"area unknown", 0, 0, 2.0, 1.0, 1.0},
      {"negative width", -5, 800, 2.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double s = FitWindowScale(c.w, c.h, c.dpr);
    EXPECT_DOUBLE_EQ(s, c.scale);
    EXPECT_GE(s * c.dpr, 1.0 - 1e-9);  // never below one device pixel per logical pixel
    // The restarted run sees the same device pixels in logical pixels that are 1/s as large.
    const double host = HostWindowScale(int(c.w / s), int(c.h / s));
    EXPECT_DOUBLE_EQ(host, c.host);
    EXPECT_LE(host, 1.0);
    if (c.w > 0 && c.h > 0) {
      EXPECT_LE(kMainWidth * s * host, c.w + 1e-9);
      EXPECT_LE(kMainHeight * s * host, c.h + 1e-9);
    }
  }
}

}  // namespace
}  // namespace mwtest
