// Effect units: step cadence, fades, phases, the stream's starts, key-group scripts and built-in tables,
// the colour functions, and the scripts each example model ships.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"
#include "platform/msgbox.h"

namespace {

// Units are built by type and level, then rendered call by call, and the tests look at when they
// step, which brightness they give key 0 and how their groups start. RenderEffectUnit is called
// once per timer tick and sets a bit in its changed mask only on a tick that steps. Key groups
// come from a script under "Dev/<product id>/ET" in the application directory, or else from a
// built-in table for the layout size. SetUp points the directory at a temporary one and records
// message boxes, so script errors can be counted without a dialog.
class EffectUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&gVar, 0, sizeof gVar);
    gVar.nUIKeyNum = 10;
    m_oldDir = g_szAppDir;
    g_szAppDir = std::filesystem::temp_directory_path() / ("kbc_eu_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_szAppDir);
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      m_boxes.push_back(c.text);
      return plat::IDOK;
    });
    // Key i has code 'A' + i.
    for (int i = 0; i < kKbViewKeys; ++i) m_view.m_Keys[i].nCode = i < 26 ? uint32_t('A' + i) : 0;
  }
  void TearDown() override {
    // The handler captures this fixture, so it must be gone before the fixture is.
    plat::SetMessageBoxHandler(nullptr);
    std::filesystem::remove_all(g_szAppDir);
    g_szAppDir = m_oldDir;
    g_lstEffectUnit.RemoveAll();
  }
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const auto p = g_szAppDir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Values of key 0 over calls, one per step.
  std::vector<int> Steps(EFFECTUNIT& u, int steps) {
    std::vector<int> out;
    // Ticks without a step leave the mask at 0 and are skipped. The loop ends only after the
    // requested number of steps, so the unit must be one that does step.
    while (int(out.size()) < steps) {
      uint8_t frame[kUnitFrameLen] = {};
      uint32_t changed = 0;
      RenderEffectUnit(&u, &changed, frame, &m_view);
      if (changed) out.push_back(frame[0]);
    }
    return out;
  }
  CKbKeyMap m_view;
  std::filesystem::path m_oldDir;
  std::vector<std::u16string> m_boxes;
};

TEST_F(EffectUnitTest, StepCadenceByTypeAndLevel) {
  struct Case {
    // The number of calls is period / 10 + 1 in each row: a period of 80 steps on call 9, then on
    // 18 and 27, and a period of 300 on call 31.
    int type, level, period, callsPerStep;
  } cases[] = {
      {1, 0, 300, 31}, {2, 1, 80, 9}, {2, 5, 40, 5}, {3, 1, 100, 11}, {3, 5, 30, 4},
      {4, 3, 50, 6},   {5, 3, 20, 3}, {6, 1, 40, 5}, {7, 2, 20, 3},   {8, 5, 20, 3},
  };
  for (const Case& c : cases) {
    EFFECTUNIT u;
    InitEffectUnit(&u, c.type, c.level, &m_view);
    EXPECT_EQ(u.nSize, kEffectUnitSizeTag);
    EXPECT_EQ(u.nPeriod, c.period) << c.type;
    std::vector<int> stepAt;
    for (int call = 1; call <= 3 * c.callsPerStep; ++call) {
      uint8_t frame[kUnitFrameLen] = {};
      uint32_t changed = 0;
      RenderEffectUnit(&u, &changed, frame, &m_view);
      if (changed) {
        // The bit is the type less one, so type 4 reports 8.
        EXPECT_EQ(changed, 1u << (c.type - 1));
        stepAt.push_back(call);
      }
    }
    EXPECT_EQ(stepAt, (std::vector<int>{c.callsPerStep, 2 * c.callsPerStep, 3 * c.callsPerStep})) << c.type;
  }
}

TEST_F(EffectUnitTest, HoldFadeParametersAndOutOfRangeLevels) {
  struct Case {
    // The fade lasts three times the hold, and its step count is the fade divided by the unit's
    // period: type 6 at level 1 holds 200 and fades 600, which at a period of 40 makes 15 steps.
    int type, level, hold, fade, fadeSteps, stops;
  } cases[] = {
      {5, 3, 60, 180, 9, 5}, {6, 1, 200, 600, 15, 3}, {7, 5, 20, 60, 3, 7}, {8, 2, 80, 240, 12, 4},
      {5, 0, 100, 300, 15, 5}, {5, 9, 20, 60, 3, 5},  // clamped to 1 and 5
  };
  for (const Case& c : cases) {
    EFFECTUNIT u;
    InitEffectUnit(&u, c.type, c.level, nullptr);
    EXPECT_EQ(u.nHold, c.hold) << c.type << "/" << c.level;
    EXPECT_EQ(u.nFade, c.fade);
    EXPECT_EQ(u.nFadeSteps, c.fadeSteps);
    EXPECT_EQ(u.nStops, c.stops);
    EXPECT_EQ(u.dwStop[0], 0u);
    EXPECT_EQ(u.dwStop[1], 255u);
    EXPECT_EQ(u.dwStop[2], 0u);
  }
}

TEST_F(EffectUnitTest, FlowerHoldThenFadeWithNineSteps) {
  Write("flower.txt", "A\n");
  // The id is written as hexadecimal digits in the directory name, so 0x5999 looks in
  // "Dev/5999/ET".
  gVar.nCurPID = 0x5999;
  std::filesystem::create_directories(g_szAppDir / "Dev" / "5999" / "ET");
  std::filesystem::rename(g_szAppDir / "flower.txt", g_szAppDir / "Dev" / "5999" / "ET" / "flower.txt");
  EFFECTUNIT u;
  InitFlowerUnit(&u, 3);  // hold 60 (3 steps), fade 180 (9 steps), stops off, on, off, off, off
  ASSERT_EQ(u.Group[0].dwVk[0], uint32_t('A'));
  const std::vector<int> v = Steps(u, 3 + 9 + 3 + 9 + 3);
  // A fade begins with its starting value, so 0 appears four times before 28. Each of the nine
  // steps adds 255 / 9 and the result is truncated. On the way down the exact values 170 and 85
  // come out as 169 and 84, so this row is not a mirror of the rising one.
  const std::vector<int> want = {0, 0, 0,                                  // hold of stop 0
                                 0, 28, 56, 85, 113, 141, 170, 198, 226,   // fade 0 -> 255
                                 255, 255, 255,                            // hold of stop 1
                                 255, 226, 198, 169, 141, 113, 84, 56, 28,  // fade 255 -> 0
                                 0, 0, 0};
  EXPECT_EQ(v, want);
}

TEST_F(EffectUnitTest, StartingPhasesByType) {
  // Four one-key groups from a script for each type.
  gVar.nCurPID = 0x5998;
  const auto et = g_szAppDir / "Dev" / "5998" / "ET";
  std::filesystem::create_directories(et);
  for (const char* n : {"flower.txt", "stream_h.txt", "wheel_unit.txt", "paoma_unit.txt"})
    std::ofstream(et / n) << "A\nB\nC\nD\n";
  // D is hold plus fade, the time spent on one stop. At level 3 that is 60 + 180 = 240, so the
  // flower's groups start 120 apart and the wheel's 60 apart. Type 8 has 4 stops, a cycle of 960,
  // and its four groups divide that into shares of 240, counted down to 0.
  struct Case {
    int type, level;
    std::vector<int> phases;
  } cases[] = {
      {5, 3, {0, 120, 240, 360}},   // D 240, D/2 apart
      {6, 5, {0, 80, 160, 240}},    // D 160, D/2 apart
      {7, 3, {0, 60, 120, 180}},    // D/4 apart
      {8, 3, {720, 480, 240, 0}},   // cycle 960 spread, the last group at 0
  };
  for (const Case& c : cases) {
    EFFECTUNIT u;
    InitEffectUnit(&u, c.type, c.level, nullptr);
    std::vector<int> got;
    for (int g = 0; g < 4; ++g) got.push_back(u.Group[g].nPhase);
    EXPECT_EQ(got, c.phases) << c.type;
  }
}

TEST_F(EffectUnitTest, StreamStartsAllButTwoIdleGroups) {
  for (int groups : {2, 3, 5}) {
    EFFECTUNIT u;
    std::memset(&u, 0, sizeof u);
    u.nType = kUnitStream;
    u.nPeriod = 0;  // steps on every call
    for (int g = 0; g < groups; ++g) {
      u.Group[g].dwVk[0] = 'A' + g;
      u.Group[g].nKeys = 1;
      // A position of -1 marks an idle group and 0 one that has just started, which is what the
      // count after rendering relies on.
      u.Group[g].nPos = -1;
    }
    u.nGroups = groups;
    uint8_t frame[kUnitFrameLen] = {};
    // The mask pointer may be null when the caller does not need to know about the step.
    RenderEffectUnit(&u, nullptr, frame, &m_view);
    int started = 0;
    for (int g = 0; g < groups; ++g) started += u.Group[g].nPos == 0;
    if (groups <= 2)
      EXPECT_EQ(started, 0);
    else
      EXPECT_GE(started, 1);  // m - 2 picks, the same group may be picked twice
    EXPECT_LE(started, std::max(0, groups - 2));
  }
}

TEST_F(EffectUnitTest, BreathingFallsAndRises) {
  EFFECTUNIT u;
  InitBreathUnit(&u, 1);
  u.nLevel = 9;
  // The level moves by 4 a step: 9 falls to 5 and 1, then turns, because another step down would
  // go below 0, and rises through 5 and 9 to 13.
  EXPECT_EQ(Steps(u, 5), (std::vector<int>{5, 1, 5, 9, 13}));
}

TEST_F(EffectUnitTest, TwinkleAndSteadyWithoutKeysStayDark) {
  gVar.nUIKeyNum = 0;
  EFFECTUNIT u;
  InitTwinkleUnit(&u, 3);
  EXPECT_EQ(Steps(u, 2), (std::vector<int>{0, 0}));  // no division by a zero key count
}

TEST_F(EffectUnitTest, ScriptParser) {
  uint32_t g[kScriptGroups][kGroupKeys] = {};
  // Comments and blank lines make no group, and neither does a line whose only name is unknown, so
  // the result is 1. The empty piece between the two commas is skipped without leaving a gap,
  // which puts tab (9) directly after f1 (112).
  EXPECT_EQ(LoadKeyGroupScript(Write("a.txt", "; comment\n\nesc,f1,,tab\n;x,y\nbogus\n"), g), 1);
  EXPECT_EQ(g[0][0], 27u);
  EXPECT_EQ(g[0][1], 112u);
  EXPECT_EQ(g[0][2], 9u);
  EXPECT_EQ(g[0][3], 0u);
  ASSERT_EQ(m_boxes.size(), 1u);  // the unknown name was reported
  EXPECT_NE(m_boxes[0].find(u"bogus"), std::u16string::npos);

  std::string many, wide;
  for (int i = 0; i < 40; ++i) many += "a,b\n";
  // The letters start again after z, so piece 29 is 'a' + 29 % 26, which is d. Its key code is
  // that of the capital letter.
  for (int i = 0; i < 35; ++i) wide += std::string(i ? "," : "") + char('a' + i % 26);
  std::memset(g, 0, sizeof g);
  EXPECT_EQ(LoadKeyGroupScript(Write("many.txt", many), g), 30);
  std::memset(g, 0, sizeof g);
  EXPECT_EQ(LoadKeyGroupScript(Write("wide.txt", wide + "\r\n"), g), 1);
  EXPECT_EQ(g[0][29], uint32_t('D'));  // the 30th piece is kept, the rest dropped
  EXPECT_EQ(LoadKeyGroupScript("", g), 0);
  EXPECT_EQ(LoadKeyGroupScript(g_szAppDir / "missing.txt", g), 0);
  EXPECT_EQ(LoadKeyGroupScript(Write("empty.txt", ";only\n\n"), g), 0);

  // A unit takes 28 of the 30 groups.
  gVar.nCurPID = 0x5997;
  std::filesystem::create_directories(g_szAppDir / "Dev" / "5997" / "ET");
  std::filesystem::copy_file(g_szAppDir / "many.txt", g_szAppDir / "Dev" / "5997" / "ET" / "flower.txt");
  EFFECTUNIT u;
  InitFlowerUnit(&u, 2);
  // The script offers 40 lines, the parser keeps 30 and the unit 28, so index 27 is the last group
  // and must be filled.
  EXPECT_NE(u.Group[27].dwVk[0], 0u);
}

TEST_F(EffectUnitTest, BuiltinTablesByLayoutSize) {
  auto groups = [](int type, int layout) {
    EFFECTUNIT u;
    // LoadBuiltinGroups is called without one of the Init functions, so the unit is cleared here
    // first.
    std::memset(&u, 0, sizeof u);
    const int n = LoadBuiltinGroups(&u, type, layout);
    std::vector<uint32_t> first;
    for (int g = 0; g < n; ++g) first.push_back(u.Group[g].dwVk[0]);
    return first;
  };
  for (int layout : {61, 68, 84, 90, 100, 104, 111})
    for (int type : {3, 5, 7, 8}) EXPECT_GT(groups(type, layout).size(), 10u) << type << "/" << layout;
  // Sizes 61 and 68 give the same wheel of type 8 groups, and 100 and 104 the same type 3 groups,
  // while 75 has no table at all.
  EXPECT_EQ(groups(8, 61), groups(8, 68));
  EXPECT_EQ(groups(3, 104), groups(3, 100));
  EXPECT_EQ(groups(5, 90)[0], uint32_t('O'));  // the flower opens from O
  for (int type : {3, 5, 7, 8}) EXPECT_TRUE(groups(type, 75).empty());
  // Without a script or table a unit has no groups and stays dark.
  gVar.nLayoutKeyNum = 75;
  EFFECTUNIT u;
  InitStreamUnit(&u, 2);
  EXPECT_EQ(u.nGroups, 0);
  InitWheelUnit(&u, 2);
  EXPECT_EQ(u.Group[0].dwVk[0], 0u);
}

TEST_F(EffectUnitTest, ColourFunctions) {
  EXPECT_EQ(ScaleColor255(0xFFFFFF, 0), 0u);
  EXPECT_EQ(ScaleColor255(0xFFFFFF, 255), 0xFFFFFFu);
  // Each channel is scaled on its own: 255 * 128 / 255 is 0x80, and 128 * 128 / 255 is 64, or
  // 0x40.
  EXPECT_EQ(ScaleColor255(0x0080FF, 128), 0x004080u);
  EXPECT_EQ(ScaleColor10(0x0A1414, 5), 0x050A0Au);
  const COLORREF rgb[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  EXPECT_EQ(GradientColor(3, rgb, 100, 50), 0x00FF00u);
  // With three colours over a length of 100 the middle one sits at 50, so 25 is halfway between
  // red and green and each gives 127 (0x7F).
  EXPECT_EQ(GradientColor(3, rgb, 100, 25), 0x007F7Fu);
  EXPECT_EQ(BlendColor(0x000000, 0xFFFFFF, 0, 3), 0u);  // no steps: no division by zero
  // The last argument counts the steps still to go: with 1 of 9 left, 8 / 9 of 255 is 226 after
  // truncation.
  EXPECT_EQ(FadeValue(0, 255, 9, 1), 226);
}

// The "ET" scripts of every example model: every name is a key name, and the units take their groups.
TEST_F(EffectUnitTest, ShippedScriptsParse) {
  for (const char* pid : {"5001", "5002", "5003", "5004", "5005", "5006", "5007"}) {
    for (const char* n :
         {"stream_h.txt", "flower.txt", "paoma_unit.txt", "wheel_unit.txt", "audiobar.txt", "happy.txt"}) {
      const auto p = std::filesystem::path(KBC_SOURCE_DIR) / "data" / "Dev" / pid / "ET" / n;
      uint32_t g[kScriptGroups][kGroupKeys] = {};
      EXPECT_GT(LoadKeyGroupScript(p, g), 3) << p;
    }
  }
  // An unknown key name raises a message box, so an empty list means that the names in these
  // scripts were all recognised.
  EXPECT_TRUE(m_boxes.empty());
}

}  // namespace
