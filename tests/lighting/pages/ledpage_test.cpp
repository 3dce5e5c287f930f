// The lighting page's handlers x "apply now", on the simulated keyboard of each protocol type: the flags
// each edit requests, whether the profile store is saved, and what the keyboard holds afterwards.
#include <functional>

#include "lighting/ledpage.h"
#include "lighting/colorpanel.h"
#include "lighting/pages.h"
#include "shell/app.h"
#include "tests/common/seam.h"
#include "tests/lighting/pages/fixture.h"

namespace pagetest {
namespace {

// Selecting an effect whose option is off, or giving it a colour, is expected to request both
// flags together. With the option on, the expected request is APPLY_LED alone.
constexpr int kRgbTab = APPLY_LED | APPLY_RGBTAB;

// The test resolves these per pass: kSavedWhenNow means the store file exists after the "apply
// now" pass and is absent after the "apply later" pass.
enum Save { kSavedAlways, kSavedWhenNow, kNeverSaved };

// Built anew for each pass of a row, but the references reach a profile and a keyboard probe that
// are shared by all rows. The applied field is false during setup and act; the test sets it just
// before check, so only check may branch on it.
struct Ctx {
  CLedDlg& page;
  PROFILE& p;
  KbProbe& kb;
  int effect;  // a built-in effect with brightness that is not the key-group effect
  int group;   // the key-group effect
  bool applied;
};

// One edit and its expected outcome. The setup function may be null and is tested for that; act
// and check are called unconditionally, so a row must supply both.
struct Row {
  const char* name;
  std::function<void(Ctx&)> setup;  // runs before the counted action (its requests are waited for)
  std::function<void(Ctx&)> act;
  int flags;  // requested when "apply now" is on; 0: nothing requested
  Save save;
  std::function<void(Ctx&)> check;
};

// Moves the list selection and then runs the page's handler directly. A failed ASSERT in this void
// helper leaves only the helper: the handler is not run, but the calling test goes on.
void Select(CLedDlg& page, int n) {
  ASSERT_TRUE(page.m_tree.SelectByData(uint32_t(n))) << "no list entry " << n;
  page.OnEffectSelect();
}

// Calls the page's message handler synchronously, so the handler has finished when this returns. A
// lighting request it made may still be waiting for the apply worker.
void Post(CLedDlg& page, unsigned msg, plat::WPARAM w, plat::LPARAM l = 0) { page.OnMessage(msg, w, l); }

// Rows run in this order on one profile, so edits from earlier rows and passes persist. A row that
// depends on a profile field should set it in its setup.
const Row kRows[] = {
    {"effect, option off", [](Ctx& c) { c.p.LedMode[c.effect].byOption = 0; },
     [](Ctx& c) { Select(c.page, c.effect); }, kRgbTab, kSavedAlways,
     [](Ctx& c) {
       EXPECT_EQ(c.p.nLedIndex, c.effect);
       // EffectOf turns the list index into the number this protocol reports: the index itself on
       // the older protocol, otherwise the low byte of the effect's LedOpt entry.
       if (c.applied) {
         EXPECT_EQ(c.kb.Effect(), c.kb.EffectOf(c.effect));
       }
     }},
    {"effect, option on", [](Ctx& c) { c.p.LedMode[c.effect].byOption = 1; },
     [](Ctx& c) { Select(c.page, c.effect); }, APPLY_LED, kSavedAlways,
     [](Ctx& c) {
       if (c.applied) {
         EXPECT_EQ(c.kb.Effect(), c.kb.EffectOf(c.effect));
       }
     }},
    {"key-group effect",
     [](Ctx& c) {
       // A group other than 0 shows that the selected group is the one sent: the pending mask must
       // be 1 << 2 = 4, and the older protocol must report group number 3.
       c.p.nCurGroup = 2;
       c.p.LedMode[c.group].byOption = 0;
     },
     [](Ctx& c) { Select(c.page, c.group); }, kRgbTab | APPLY_KEYCOLOR, kSavedAlways,
     [](Ctx& c) {
       // The mask names the group until the keyboard took it.
       if (c.applied) {
         EXPECT_TRUE(c.kb.HasGroup(2));
       }
       else EXPECT_EQ(c.p.dwGroupMask, 1u << 2);
       EXPECT_FALSE(c.page.m_pView->isHidden());
       // Every example model's row "2,0,1,0,0,1": brightness and colour, no speed, no option.
       EXPECT_FALSE(c.page.m_sldBright.isHidden());
       EXPECT_TRUE(c.page.m_sldSpeed.isHidden());
       EXPECT_TRUE(c.page.m_chkOption.isHidden());
       EXPECT_FALSE(c.page.m_pPanel->isHidden());
       if (c.applied) {
         EXPECT_EQ(c.kb.Effect(), c.kb.EffectOf(c.group));
       }
     }},
    {"music entry", nullptr, [](Ctx& c) { Select(c.page, kMusicLedIndex); }, 0, kNeverSaved,
     [](Ctx& c) {
       EXPECT_EQ(c.p.nLedIndex, kMusicLedIndex);
       EXPECT_EQ(g_AudioDct.bMusicOff, 0);
       EXPECT_TRUE(c.page.MusicOn());
     }},
    {"brightness released", [](Ctx& c) { Select(c.page, c.effect); },
     [](Ctx& c) {
       // Moving the slider and reporting the move are separate steps. The message carries the
       // slider's id, which tells brightness from speed.
       c.page.m_sldBright.SetPos(1);
       Post(c.page, plat::WM_SLIDER_SETPOS, 1, kBrightSliderId);
     },
     APPLY_LED, kSavedWhenNow,
     [](Ctx& c) {
       // The profile stores the slider step, here 1, while the keyboard receives the hardware
       // level that gVar.byLightHW gives for that step.
       EXPECT_EQ(c.p.LedMode[c.effect].byBright, 1);
       if (c.applied) {
         EXPECT_EQ(c.kb.Bright(c.effect), gVar.byLightHW[1]);
       }
     }},
    {"colour from the panel", [](Ctx& c) { Select(c.page, c.effect); },
     [](Ctx& c) { Post(c.page, plat::WM_CLRPANEL_COLOR, 0x123456); }, kRgbTab, kSavedAlways,
     [](Ctx& c) {
       EXPECT_EQ(c.p.LedMode[c.effect].clr[0], 0x123456u);
       // A picked colour leaves the option off, which agrees with the two flags requested: the
       // same pair as for selecting an effect with its option off.
       EXPECT_EQ(c.p.LedMode[c.effect].byOption, 0);
     }},
    {"colour on the key-group effect", [](Ctx& c) { Select(c.page, c.group); },
     [](Ctx& c) { Post(c.page, plat::WM_CLRBTN_COLOR, 0x0A0B0C); }, 0, kNeverSaved,
     [](Ctx& c) {
       EXPECT_EQ(c.page.m_clrCur, 0x0A0B0Cu);  // only the brush
       EXPECT_NE(c.p.LedMode[c.group].clr[0], 0x0A0B0Cu);
     }},
    {"key click",
     [](Ctx& c) {
       Select(c.page, c.group);
       c.page.OnColorPicked(0x00A0B0);
       // The profile keeps what the previous pass painted, so the view's key 3 is set back to no
       // colour before the click.
       c.page.m_pView->m_Keys[3].clrKey = 0;
     },
     [](Ctx& c) { Post(c.page, plat::WM_KB_KEYCLICK, 3); }, APPLY_KEYCOLOR, kSavedAlways,
     [](Ctx& c) {
       const int g = c.p.nCurGroup;
       // On an RGB keyboard the key takes the picked brush colour; on others it takes the fixed
       // clrGaoshou, whatever the brush is.
       EXPECT_EQ(c.p.GroupColor[g][3], gVar.bRGBKb ? 0x00A0B0u : gVar.clrGaoshou);
       if (!c.applied) {
         // Without a request the group's bit stays pending in the mask; for group 2 that is bit
         // value 4.
         EXPECT_NE(c.p.dwGroupMask & (1u << g), 0u);
       }
       if (c.applied && c.kb.ColourGroups()) {
         // The profile indexes colours by key and the keyboard by LED, so the key number goes
         // through KeyInfo before the two are compared.
         EXPECT_EQ(c.kb.Group(g, gVar.KeyInfo[0][3].byLed), c.p.GroupColor[g][3]);
       }
       if (c.applied && !c.kb.ColourGroups()) {
         // The older protocol's probe has no LED colours to compare. Group returns 1 when the last
         // group stream was for g, and the LED argument is ignored.
         EXPECT_EQ(c.kb.Group(g, 0), 1u);
       }
     }},
    {"rubber band",
     [](Ctx& c) {
       Select(c.page, c.group);
       c.page.OnColorPicked(0x0000C0);
       // The band is larger than the page, so it takes in every key with an area. It must be
       // caught before the selection message, which paints the keys it caught.
       c.page.m_pView->CatchBand({0, 0, 2000, 2000});
     },
     [](Ctx& c) { Post(c.page, plat::WM_KB_SELECTED, 0); }, APPLY_KEYCOLOR, kSavedAlways,
     [](Ctx& c) {
       const int g = c.p.nCurGroup;
       // Table entries with an empty or inverted width have no area for the band to catch, so
       // their colours are not checked.
       for (int k = 0; k < gVar.nUIKeyNum; ++k)
         if (gVar.rcKey[k].right > gVar.rcKey[k].left) {
           EXPECT_EQ(c.p.GroupColor[g][k], 0x0000C0u) << k;
         }
       if (c.applied && c.kb.ColourGroups()) {
         EXPECT_EQ(c.kb.Group(g, gVar.KeyInfo[0][0].byLed), 0x0000C0u);
       }
     }},
    {"group selector",
     [](Ctx& c) {
       if (gVar.nGameGroupNum < 2) GTEST_SKIP() << "one group";
       Select(c.page, c.group);
     },
     [](Ctx& c) {
       // The command names the control by its window handle, so the combo box must already hold
       // the new value when OnCommand runs.
       c.page.m_cmbGroup.SelectByValue(1);
       c.page.OnCommand(c.page.m_cmbGroup.GetSafeHwnd());
     },
     APPLY_KEYCOLOR, kSavedWhenNow,
     [](Ctx& c) {
       EXPECT_EQ(c.p.nCurGroup, 1);
       if (c.applied) {
         EXPECT_TRUE(c.kb.HasGroup(1));
       }
       else EXPECT_EQ(c.p.dwGroupMask, 2u);
     }},
    {"option check on",
     [](Ctx& c) {
       // The option starts at 0 in both passes, so a single command must end at 1. Without this
       // the second pass would begin with the 1 left by the first.
       c.p.LedMode[c.effect].byOption = 0;
       Select(c.page, c.effect);
     },
     [](Ctx& c) { c.page.OnCommand(c.page.m_chkOption.GetSafeHwnd()); }, APPLY_LED, kSavedWhenNow,
     [](Ctx& c) { EXPECT_EQ(c.p.LedMode[c.effect].byOption, 1); }},
    {"music mode", [](Ctx& c) { Select(c.page, kMusicLedIndex); },
     [](Ctx& c) {
       c.page.m_cmbMusicMode.SelectByValue(2);
       c.page.OnCommand(c.page.m_cmbMusicMode.GetSafeHwnd());
     },
     0, kNeverSaved, [](Ctx&) { EXPECT_EQ(g_AudioDct.nMusicMode, 2); }},
    {"automatic gain off", [](Ctx& c) { Select(c.page, kMusicLedIndex); },
     [](Ctx& c) { c.page.OnCommand(c.page.m_chkAutoGain.GetSafeHwnd()); }, 0, kNeverSaved,
     [](Ctx& c) {
       // Music settings are reset before each pass, so one command ends with automatic gain off
       // both times. The manual sensitivity slider must then be visible.
       EXPECT_EQ(g_AudioDct.bAutoGain, 0);
       EXPECT_FALSE(c.page.m_sldSens.isHidden());
     }},
    {"music idle", [](Ctx& c) { Select(c.page, kMusicLedIndex); },
     [](Ctx& c) { Post(c.page, plat::WM_MUSIC_IDLE, 0); }, APPLY_LED, kSavedAlways,
     [](Ctx& c) {
       // When music goes idle the page falls back to the default effect. Unlike choosing the music
       // entry, this saves the profile and requests an apply.
       EXPECT_EQ(c.p.nLedIndex, gVar.nDefLedIndex);
       EXPECT_EQ(g_AudioDct.bMusicOff, 1);
       EXPECT_FALSE(c.page.MusicOn());
       if (c.applied) {
         EXPECT_EQ(c.kb.Effect(), c.kb.EffectOf(gVar.nDefLedIndex));
       }
     }},
};

struct Model {
  const char* token;
};

// Holds the helpers for both suites. GetParam may be used only in TEST_P bodies, since the plain
// tests below have no parameter.
class LedPageRoad : public PageFixture, public ::testing::WithParamInterface<Model> {
 protected:
  std::unique_ptr<CLedDlg> MakePage() {
    return std::make_unique<CLedDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr);
  }
  // A built-in effect with a brightness slider that is not the key-group effect.
  static int PlainEffect() {
    // Needs the current keyboard's tables, so call it after Open. Names are shifted by one against
    // the option rows: effect 4 qualifies only if tc_led_mode[5] is not empty. With no match the
    // result is -1, which callers must not select.
    for (int i = 0; i < kLedModeCount; ++i)
      if (i != gVar.nGaoshouIndex && i != gVar.nRGBOFFIndex && gVar.LedOpt[i][0] && gVar.LedOpt[i][3] &&
          !tc_led_mode[i + 1].empty())
        return i;
    return -1;
  }
};

// Runs each row with "apply now" on and then off. Every pass gets a new page, while the profile,
// the simulated keyboard and the request log carry over.
TEST_P(LedPageRoad, HandlersTimesApplyNow) {
  ASSERT_NE(Open(GetParam().token), 0);
  for (const Row& row : kRows) {
    for (int now : {1, 0}) {
      SCOPED_TRACE(std::string(row.name) + (now ? ", apply now" : ", apply later"));
      g_pCurProfile->nLedIndex = 0;
      ResetMusicSettings();
      // The file is reset along with the memory copy, because it outlives the page and would
      // otherwise bring a previous row's music state back.
      WriteAudioDct();
      std::unique_ptr<CLedDlg> page = MakePage();
      page->RefreshFromProfile();
      const int effect = PlainEffect();
      ASSERT_GE(effect, 0);
      Ctx c{*page, *g_pCurProfile, *probe, effect, gVar.nGaoshouIndex, false};
      // Setup runs with "apply now" on in both passes, so the keyboard already holds the starting
      // state when the counted action begins.
      gVar.bApplyNow = 1;
      if (row.setup) {
        const size_t n = log->Flags().size();
        row.setup(c);
        // GTEST_SKIP inside a setup function returns only from that function, so the skip has to
        // be noticed here to leave the test body.
        if (::testing::Test::IsSkipped()) return;
        // Lets the worker finish setup's requests. Otherwise they could be logged after the next
        // count is taken and be blamed on the action.
        RequestsSince(n, false);
      }
      gVar.bApplyNow = now;
      // Setup may itself have saved the profile. Removing the file afterwards makes its existence
      // evidence about the action alone.
      ForgetStore();
      const std::vector<uint8_t> before = probe->Raw();
      const size_t n = log->Flags().size();
      row.act(c);
      // A row with flags 0, such as the music entry, expects no request in either pass.
      const bool expectApply = now && row.flags != 0;
      const std::vector<int> got = RequestsSince(n, expectApply);
      if (expectApply) {
        // The whole list is compared, so a second logged request fails the check even if its flags
        // are right.
        EXPECT_EQ(got, std::vector<int>{row.flags});
      }
      else
        EXPECT_EQ(got, std::vector<int>{});
      const bool saved = row.save == kSavedAlways || (row.save == kSavedWhenNow && now);
      EXPECT_EQ(Saved(), saved);
      if (!expectApply) {
        EXPECT_EQ(probe->Raw(), before) << "the keyboard changed without a request";
      }
      // Set before check, which reads keyboard state only when a request was expected to reach it.
      c.applied = expectApply;
      row.check(c);
      // Destroying the page must stop the music thread and the capture, so both are checked only
      // after this.
      page.reset();
      EXPECT_FALSE(music.threadRunning);
      EXPECT_FALSE(music.capturing);
    }
  }
  EXPECT_EQ(boxes, std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(Protocols, LedPageRoad,
                         ::testing::Values(Model{"5001"}, Model{"5002"}, Model{"5003"}, Model{"5004"}, Model{"50A0"}),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string("t") + i.param.token; });

// GoogleTest does not allow TEST_F and TEST_P in one suite, so the plain tests use this derived
// fixture to share the helpers.
class LedPage : public LedPageRoad {};

TEST_F(LedPage, EffectSelectionWaitsBeforeItsRequest) {
  ASSERT_NE(Open("5002"), 0);
  auto page = MakePage();
  page->RefreshFromProfile();
  // Drops pauses recorded while the page was loading. The two selections below must then add
  // exactly one: the built-in effect waits, the music entry does not.
  pauses.clear();
  Select(*page, PlainEffect());
  Select(*page, kMusicLedIndex);
  EXPECT_EQ(pauses, std::vector<int>{kEffectApplyPauseMs});
  EXPECT_EQ(gVar.nLedModeNum, page->m_nEffectCount);
  EXPECT_GT(gVar.nLedModeNum, 0);
}

TEST_F(LedPage, MusicSwitchStartsAndStopsCapture) {
  ASSERT_NE(Open("5002"), 0);
  {
    auto page = MakePage();
    // The thread and the peak meter come with the page's construction; capture waits until the
    // music entry is selected.
    EXPECT_EQ(music.threadStarts, 1);
    EXPECT_EQ(music.meters, 1);
    page->RefreshFromProfile();
    Select(*page, kMusicLedIndex);
    EXPECT_TRUE(music.capturing);
    EXPECT_EQ(music.clockRestarts, 1);
    Select(*page, kMusicLedIndex);  // already capturing: not started twice
    EXPECT_EQ(music.captureStarts, 1);
    Select(*page, PlainEffect());
    EXPECT_FALSE(music.capturing);
    EXPECT_EQ(g_AudioDct.bMusicOff, 1);
    Select(*page, kMusicLedIndex);
  }
  // The page went with music on: thread and capture stopped while the view was still there, and the file
  // keeps bMusicOff 0 so that music comes back on the next start.
  EXPECT_EQ(music.threadStops, 1);
  // The recorder starts at -1, so this value proves that the engine was given a view and could
  // still read it when the thread stopped.
  EXPECT_EQ(music.keyCountAtStop, kKbViewKeys);
  EXPECT_FALSE(music.capturing);
  // The memory copy is set to the opposite value first, so the 0 checked below can come only from
  // the file.
  g_AudioDct.bMusicOff = 1;
  ReadAudioDct();
  EXPECT_EQ(g_AudioDct.bMusicOff, 0);
}

TEST_F(LedPage, MusicResumesAfterARestartWhenRemembered) {
  ASSERT_NE(Open("5002"), 0);
  gVar.bRememberPage = 1;
  g_AudioDct.bMusicOff = 0;
  WriteAudioDct();
  auto page = MakePage();
  page->RefreshFromProfile();
  // Loading the profile does not select music at once; the resume happens in the timer handler
  // called next.
  EXPECT_NE(page->SelectedEffect(), kMusicLedIndex);
  page->OnTimer(kTimerMusicResume);  // what the 3000-ms timer does
  EXPECT_EQ(page->SelectedEffect(), kMusicLedIndex);
  EXPECT_TRUE(music.capturing);
  EXPECT_NE(g_pCurProfile->nLedIndex, kMusicLedIndex);  // the profile keeps its effect
}

TEST_F(LedPage, MusicOnTheBluetoothReceiverIsRefused) {
  ASSERT_NE(Open("FA07"), 0);
  auto page = MakePage();
  page->RefreshFromProfile();
  const int before = g_pCurProfile->nLedIndex;
  ForgetStore();
  Select(*page, kMusicLedIndex);
  EXPECT_EQ(boxes, std::vector<std::u16string>{tc_msg28});
  // The refusal must leave the profile's effect alone as well as show the box, with no capture
  // started and nothing saved.
  EXPECT_EQ(g_pCurProfile->nLedIndex, before);
  EXPECT_FALSE(music.capturing);
  EXPECT_FALSE(Saved());
}

TEST_F(LedPage, StoredIndexesOutsideTheTablesAreHarmless) {
  ASSERT_NE(Open("5002"), 0);
  PROFILE& p = *g_pCurProfile;
  // A stored or imported profile with values no table has.
  p.nLedIndex = 77;
  p.nCurGroup = 500;
  for (LEDMODE& lm : p.LedMode) lm.byBright = 250;
  p.nSleepTime = -4;
  auto page = MakePage();
  page->RefreshFromProfile();
  page->SaveToProfile();  // no row 77: nothing written
  Post(*page, plat::WM_SLIDER_SETPOS, 1, kSpeedSliderId);
  page->OnCommand(page->m_chkOption.GetSafeHwnd());
  Select(*page, gVar.nGaoshouIndex);  // group 500 counts as group 0
  Post(*page, plat::WM_KB_KEYCLICK, 200);  // beyond the table
  Post(*page, plat::WM_KB_KEYCLICK, 2);
  // The click on key 200 must be ignored without blocking the next one, and key 2 must be painted
  // in group 0 in place of group 500.
  EXPECT_NE(p.GroupColor[0][2], 0u);
  WaitApplyIdle(5000);
}

TEST_F(LedPage, NoGroupsAndNoKeys) {
  ASSERT_NE(Open("5002"), 0);
  // These overrides follow Open, which makes the keyboard current, and precede the page, so the
  // page is built with no groups or keys.
  gVar.nGameGroupNum = 0;
  gVar.nUIKeyNum = 0;
  gVar.bApplyNow = 0;
  auto page = MakePage();
  page->RefreshFromProfile();
  Select(*page, gVar.nGaoshouIndex);
  EXPECT_EQ(page->m_cmbGroup.GetCount(), 0);
  EXPECT_TRUE(page->m_cmbGroup.isHidden());
  const KbRectF b = page->m_pView->GetKeysBounds();
  EXPECT_EQ(b.w, 0);
  EXPECT_EQ(b.h, 0);
  page->OnCommand(page->m_cmbGroup.GetSafeHwnd());  // no group chosen: group 0
  // Group 0 gives the mask 1 << 0 = 1, and it stays pending because "apply now" is off.
  EXPECT_EQ(g_pCurProfile->dwGroupMask, 1u);
  page->m_pView->CatchBand({0, 0, 5000, 5000});
  Post(*page, plat::WM_KB_SELECTED, 0);
  // With no keys in the table even a band of 5000 by 5000 catches nothing, so no colour in the
  // group may change from 0.
  for (int k = 0; k < kKbViewKeys; ++k) EXPECT_EQ(g_pCurProfile->GroupColor[0][k], 0u) << k;
}

TEST_F(LedPage, ResetAndMusicOffHooks) {
  WorkspaceHooks hooks;
  FillLightingHooks(hooks);
  ASSERT_TRUE(hooks.pfnSetMusicOff && hooks.pfnResetMusicSettings);
  hooks.pfnSetMusicOff(0);
  EXPECT_EQ(g_AudioDct.bMusicOff, 0);
  g_AudioDct.nMusicMode = 6;
  // A marker value: the reset must restore the mode and the music switch but leave the reserved
  // bytes as they were.
  g_AudioDct.reserved[0] = 9;
  hooks.pfnResetMusicSettings();
  EXPECT_EQ(g_AudioDct.nMusicMode, 0);
  EXPECT_EQ(g_AudioDct.bMusicOff, 1);
  EXPECT_EQ(g_AudioDct.reserved[0], 9);
}

TEST_F(LedPage, RegisteredWithTheWorkspace) {
  testutil::ScopedSeam hooks(&SetWorkspaceHooks, WorkspaceHooks{});
  RegisterProgramPages();
  EXPECT_TRUE(HasPageFactory(kPageLight));
  EXPECT_TRUE(HasPageFactory(kPageSideLed));
  EXPECT_TRUE(CurrentWorkspaceHooks().pfnSetMusicOff && CurrentWorkspaceHooks().pfnResetMusicSettings);
  // A keyboard without side lights gets no side-LED page (the workspace shows its placeholder).
  ASSERT_NE(Open("5004"), 0);
  // Declared before the pages so that it is destroyed after them. A Qt parent deletes its
  // remaining children, which the owning pointers would then delete again.
  QWidget parent;
  auto side = CreateWorkspacePage(kPageSideLed, &parent, nullptr, QRect(81, 64, 1417, 835));
  EXPECT_NE(dynamic_cast<CPlaceholderPage*>(side.get()), nullptr);
  auto led = CreateWorkspacePage(kPageLight, &parent, nullptr, QRect(81, 64, 1417, 835));
  EXPECT_NE(dynamic_cast<CLedDlg*>(led.get()), nullptr);
  led.reset();
  // Registrations outlast the test body, so both are replaced with empty factories, after the
  // lighting page made from one of them is gone.
  RegisterPageFactory(kPageLight, {});
  RegisterPageFactory(kPageSideLed, {});
}

}  // namespace
}  // namespace pagetest
