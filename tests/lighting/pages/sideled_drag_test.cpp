// The side-LED page's handlers x "apply now" on the keyboard with side lights, and slider drags on both
// lighting pages: a drag through the whole range requests one apply, as the last value alone does.
#include <QApplication>
#include <QMouseEvent>
#include <functional>

#include "lighting/colorpanel.h"
#include "lighting/ledpage.h"
#include "lighting/sideledpage.h"
#include "tests/lighting/core/helpers.h"
#include "tests/lighting/pages/fixture.h"

namespace pagetest {
namespace {

using lighttest::Mouse;

// The side row as the keyboard decoded it (configuration block of the first protocol).
struct SideState {
  // The five values stand in the same order as configuration bytes 27 to 31. The defaulted
  // comparison lets one EXPECT_EQ check the whole side row.
  int direct, mode, colour, bright, speed;
  bool operator==(const SideState&) const = default;
};
// The block must hold at least 32 bytes, because operator[] does no range check.
SideState SideOf(const std::vector<uint8_t>& cfg) { return {cfg[27], cfg[28], cfg[29], cfg[30], cfg[31]}; }

// Says when a handler must store the profile: on each change, or only in the runs with "apply now"
// on. HandlersTimesApplyNow combines it with the current setting to get the expected Saved()
// value.
enum Save { kSavedAlways, kSavedWhenNow };

// Holds references only, so the page and the profile must outlive it. Each pass of the test builds
// its own.
struct SideCtx {
  CSideLedDlg& page;
  PROFILE& p;
};

// act drives one handler. check then looks at what the handler left in the profile and the page,
// and runs with "apply now" both on and off.
struct SideRow {
  const char* name;
  std::function<void(SideCtx&)> act;
  Save save;
  std::function<void(SideCtx&)> check;
};

const SideRow kSideRows[] = {
    {"effect", [](SideCtx& c) {
       // Selecting the tree entry and telling the page about it are two steps here, so the test
       // calls the selection handler itself.
       ASSERT_TRUE(c.page.m_tree.SelectByData(2));
       c.page.OnEffectSelect();
     },
     kSavedAlways, [](SideCtx& c) { EXPECT_EQ(c.p.nSideLedIndex, 2); }},
    {"speed released", [](SideCtx& c) {
       // The slider is moved first and the message then carries the same position, 2, so control
       // and notification agree.
       c.page.m_sldSpeed.SetPos(2);
       c.page.OnMessage(plat::WM_SLIDER_SETPOS, 2, kSideSpeedSliderId);
     },
     kSavedWhenNow, [](SideCtx& c) { EXPECT_EQ(c.p.SideLed[c.p.nSideLedIndex].bySpeed, 2); }},
    {"blue swatch", [](SideCtx& c) { c.page.OnMessage(plat::WM_CLRBTN_CHECK, 1, 2); }, kSavedAlways,
     [](SideCtx& c) {
       // The test starts effect 0 with colour 5, so finding 2 here proves that the click was
       // stored. The loop then expects swatch 2 alone to be checked.
       const SIDELED& sl = c.p.SideLed[c.p.nSideLedIndex];
       EXPECT_EQ(sl.nColor, 2);
       EXPECT_EQ(sl.byOption, 0);
       for (int i = 0; i < kSideColours; ++i) EXPECT_EQ(c.page.m_pSwatch[i]->m_bChecked, i == 2 ? 1 : 0);
     }},
    {"right direction", [](SideCtx& c) { c.page.OnCommand(c.page.m_btnRight.GetSafeHwnd()); }, kSavedWhenNow,
     [](SideCtx& c) {
       EXPECT_EQ(c.p.SideLed[c.p.nSideLedIndex].byDirect, 1);
       EXPECT_EQ(c.page.m_btnLeft.GetCheck(), 0);
     }},
    {"option", [](SideCtx& c) { c.page.OnCommand(c.page.m_chkOption.GetSafeHwnd()); }, kSavedWhenNow,
     [](SideCtx& c) { EXPECT_EQ(c.p.SideLed[c.p.nSideLedIndex].byOption, 1); }},
};

class SideLedPage : public PageFixture {
 protected:
  std::unique_ptr<CSideLedDlg> MakePage() {
    return std::make_unique<CSideLedDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr);
  }
};

TEST_F(SideLedPage, HandlersTimesApplyNow) {
  ASSERT_NE(Open("5002"), 0);
  ASSERT_TRUE(gVar.bShowSideLED);
  for (const SideRow& row : kSideRows) {
    for (int now : {1, 0}) {
      SCOPED_TRACE(std::string(row.name) + (now ? ", apply now" : ", apply later"));
      PROFILE& p = *g_pCurProfile;
      // Every pass starts from the same profile. Row 2 is cleared as well as row 0, because the
      // "effect" case switches to it.
      p.nSideLedIndex = 0;
      p.SideLed[0] = {};
      p.SideLed[2] = {};
      p.SideLed[0].nColor = 5;
      auto page = MakePage();
      page->RefreshFromProfile();
      // The switch is set after the page has loaded. The store, the configuration and the length
      // of the request log are also noted only now, so the page's own setup does not count as the
      // handler's work.
      gVar.bApplyNow = now;
      ForgetStore();
      const std::vector<uint8_t> before = probe->Cfg();
      const size_t n = log->Flags().size();
      SideCtx c{*page, p};
      row.act(c);
      const std::vector<int> got = RequestsSince(n, now != 0);
      EXPECT_EQ(got, now ? std::vector<int>{APPLY_LED} : std::vector<int>{});
      // A kSavedWhenNow case with "apply now" off must leave the store alone. The other three
      // combinations must save.
      EXPECT_EQ(Saved(), row.save == kSavedAlways || now);
      row.check(c);
      // The index is read again after the handler, since the "effect" case has moved it from 0 to
      // 2.
      const SIDELED& sl = p.SideLed[p.nSideLedIndex];
      if (now) {
        // The expected mode is the low byte of the effect's first option word, not the effect
        // index. With byOption set, colour 7 is expected whatever nColor holds.
        const SideState want{sl.byDirect, int(gVar.SideLedOpt[p.nSideLedIndex][0] & 0xFF),
                             sl.byOption ? 7 : sl.nColor, sl.byBright, sl.bySpeed};
        EXPECT_EQ(SideOf(probe->Cfg()), want);
      } else {
        // Without "apply now" the whole configuration block must stay as it was, not just the side
        // row.
        EXPECT_EQ(probe->Cfg(), before);
      }
    }
  }
}

TEST_F(SideLedPage, RowsShowTheirControlsAndColour) {
  ASSERT_NE(Open("5002"), 0);
  PROFILE& p = *g_pCurProfile;
  const uint32_t opt[] = {3, 3, 1, 1, 0, 0, 1};
  // Overwrites the first seven option words of effect 1, so which controls the page shows does not
  // depend on what Open loaded.
  std::memcpy(gVar.SideLedOpt[1], opt, sizeof opt);
  p.SideLed[1] = {};
  p.SideLed[1].nColor = 3;
  p.SideLed[1].byDirect = 2;
  auto page = MakePage();
  page->LoadFromProfile(&p, 1);
  EXPECT_FALSE(page->m_sldSpeed.isHidden());
  EXPECT_FALSE(page->m_sldBright.isHidden());
  EXPECT_FALSE(page->m_pSwatch[0]->isHidden());
  EXPECT_TRUE(page->m_btnLeft.isHidden());
  EXPECT_TRUE(page->m_chkOption.isHidden());
  EXPECT_EQ(page->m_pSwatch[3]->m_bChecked, 1);  // yellow
  // Direction 2 checks neither button and is stored back as 1 at the next change.
  EXPECT_EQ(page->m_btnLeft.GetCheck(), 0);
  EXPECT_EQ(page->m_btnRight.GetCheck(), 0);
  // LoadFromProfile was given row 1 directly, while changes go to the row nSideLedIndex names, so
  // the index has to point at 1 as well.
  p.nSideLedIndex = 1;
  gVar.bApplyNow = 0;
  page->OnMessage(plat::WM_CLRBTN_CHECK, 1, 2);
  EXPECT_EQ(p.SideLed[1].nColor, 2);
  EXPECT_EQ(p.SideLed[1].byDirect, 1);
  // A stored side effect outside the rows changes nothing and reads nothing past them.
  p.nSideLedIndex = 200;
  page->RefreshFromProfile();
  page->OnMessage(plat::WM_CLRBTN_CHECK, 1, 4);
  page->OnMessage(plat::WM_CLRBTN_CHECK, 1, 9);  // no such swatch
  // Still 2: neither the valid swatch 4 nor the missing swatch 9 reached row 1 while the index was
  // 200.
  EXPECT_EQ(p.SideLed[1].nColor, 2);
}

// ---- slider drags ----

// Drags a bar's thumb from its left end through every pixel to its right end, then releases it.
void DragThroughRange(CPngSliderBar& bar) {
  CPngSlider& t = bar.m_Slider;
  const QPoint grip(t.width() / 2, t.height() / 2);
  // The thumb must be at the left end before the press, or the drag would not cover the whole
  // range.
  bar.SetPos(bar.m_nMin);
  Mouse(&t, QEvent::MouseButtonPress, grip);
  // Mouse takes positions relative to the thumb, which moves during the drag, so t.pos() is read
  // anew for each event. With the thumb at 30, bar position 31 becomes 1.
  for (int x = 0; x <= bar.width(); ++x) Mouse(&t, QEvent::MouseMove, QPoint(x, grip.y()) - t.pos());
  Mouse(&t, QEvent::MouseButtonRelease, QPoint(bar.width(), grip.y()) - t.pos());
}

struct DragFigures {
  size_t dragRequests, dragReports, oneRequests, oneReports;
};

class SliderDrag : public PageFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // The requests and reports of a full drag, and of setting the last value alone.
  DragFigures Measure(CPngSliderBar& bar, const std::function<void()>& pump) {
    DragFigures f{};
    gVar.bApplyNow = 1;
    size_t n = log->Flags().size();
    // The result is dropped. The log length is taken again below, so requests left from the page's
    // setup stay out of the drag's figures.
    RequestsSince(n, false);
    probe->ClearLog();
    n = log->Flags().size();
    DragThroughRange(bar);
    pump();
    f.dragRequests = RequestsSince(n, true).size();
    f.dragReports = probe->Reports();
    // Back to the left end, so that setting the maximum is a real change. The logs are cut only
    // afterwards.
    bar.SetPos(bar.m_nMin);
    probe->ClearLog();
    n = log->Flags().size();
    bar.SetPos(bar.m_nMax);
    plat::SendMessage(plat::HandleOf(bar.parentWidget()), plat::WM_SLIDER_SETPOS, plat::WPARAM(bar.m_nMax),
                      bar.m_nNotifyId);
    f.oneRequests = RequestsSince(n, true).size();
    f.oneReports = probe->Reports();
    return f;
  }
};

TEST_P(SliderDrag, FullDragSendsWhatTheLastValueNeeds) {
  ASSERT_NE(Open(GetParam()), 0);
  auto page = std::make_unique<CLedDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr);
  page->RefreshFromProfile();
  // Takes the first effect, other than nGaoshouIndex, whose option words 0 and 3 are both set. If
  // none qualifies, -1 becomes 0xFFFFFFFF in the selection below.
  int effect = -1;
  for (int i = 0; i < kLedModeCount && effect < 0; ++i)
    if (i != gVar.nGaoshouIndex && gVar.LedOpt[i][0] && gVar.LedOpt[i][3]) effect = i;
  ASSERT_TRUE(page->m_tree.SelectByData(uint32_t(effect)));
  page->OnEffectSelect();
  ASSERT_TRUE(page->m_sldBright.IsCreated());
  const DragFigures f = Measure(page->m_sldBright, [] { QCoreApplication::processEvents(); });
  std::printf("[ figures  ] %s brightness drag over %d positions: %zu request(s), %zu reports; last value "
              "alone: %zu request(s), %zu reports\n",
              GetParam(), page->m_sldBright.m_nMax - page->m_sldBright.m_nMin + 1, f.dragRequests, f.dragReports,
              f.oneRequests, f.oneReports);
  EXPECT_EQ(f.dragRequests, 1u);
  EXPECT_EQ(f.dragReports, f.oneReports);
  EXPECT_EQ(g_pCurProfile->LedMode[effect].byBright, page->m_sldBright.m_nMax);
  // The keyboard is expected to hold the byLightHW entry for the last position, while the profile
  // holds the position itself.
  EXPECT_EQ(probe->Bright(effect), gVar.byLightHW[page->m_sldBright.m_nMax]);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SliderDrag, ::testing::Values("5002", "5003", "5004"));

}  // namespace
}  // namespace pagetest
