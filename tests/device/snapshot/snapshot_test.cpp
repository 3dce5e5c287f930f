// The copies an apply works on: the macros it plays, and the dirty marks it gives back to the profile.
#include "device/applysnapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "foundation/config.h"
#include "foundation/macro.h"
#include "foundation/profile.h"

namespace {

// Takes a CMacroSet from a hand-built profile, changes the shared macro list or the current
// profile, and checks what the set and WriteBackApplyMarks make of the difference. No keyboard or
// worker thread takes part: an edit made during an apply is played by a plain change between
// taking the copy and giving it back. The macro list is global, so the tests empty it before they
// fill it and again at the end.
constexpr uint32_t kM1 = 0x0A0B01, kM2 = 0x0A0B02, kMissing = 0x0A0BFF;

MACRO Macro(uint32_t id, uint16_t vk, int32_t slot = 0) {
  MACRO m{};
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.wRepeat = 1;
  m.szName[0] = u'M';
  m.nDevSlot = slot;
  m.Events[0] = {vk, 1, 10};
  m.Events[1] = {vk, 0, 0};
  return m;
}

KEYINFO MacroKey(uint32_t id) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(k, id);
  return k;
}

KEYINFO Letter(uint8_t vk) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  k.byKey = vk;
  return k;
}

class MacroSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lstMacro.RemoveAll();
    m_slots = gVar.nMacroBufferNum;
    // With three slots the free one can be worked out by hand in the slot test. The real value is
    // put back in TearDown because gVar outlives the test.
    gVar.nMacroBufferNum = 3;
  }
  void TearDown() override {
    g_lstMacro.RemoveAll();
    gVar.nMacroBufferNum = m_slots;
  }
  int m_slots = 0;
};

TEST_F(MacroSetTest, CopiesEachMacroTheKeysPlayOnce) {
  MACRO m1 = Macro(kM1, 'A'), m2 = Macro(kM2, 'B'), unused = Macro(0x0A0B03, 'C');
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2) + AddMacro(&unused), 3);
  PROFILE p{};
  p.KeyInfo[0][1] = MacroKey(kM1);
  p.KeyInfo[3][7] = MacroKey(kM1);
  p.KeyInfo[2][5] = MacroKey(kM2);
  // A key may name a macro that is not in the list; the set then holds no entry for it, and Find
  // gives null.
  p.KeyInfo[1][2] = MacroKey(kMissing);
  p.KeyInfo[1][3] = Letter('C');
  CMacroSet s = CMacroSet::Of(&p);
  ASSERT_NE(s.Find(kM1), nullptr);
  ASSERT_NE(s.Find(kM2), nullptr);
  EXPECT_EQ(s.Find(0x0A0B03), nullptr) << "no key plays it";
  EXPECT_EQ(s.Find(kMissing), nullptr);
  EXPECT_EQ(CMacroSet::Of(nullptr).Find(kM1), nullptr);
  EXPECT_NE(CMacroSet::Of(p.KeyInfo[2][5]).Find(kM2), nullptr);
  EXPECT_EQ(CMacroSet::Of(p.KeyInfo[1][3]).Find(kM1), nullptr);

  // The copies stay as they were taken whatever the list does afterwards.
  FindMacro(kM1)->Events[0].wVk = 'Z';
  // After this the list has no record for kM2, so the Find below succeeds only because the set
  // holds copies and not pointers into the list.
  RemoveMacro(kM2);
  EXPECT_EQ(s.Find(kM1)->Events[0].wVk, 'A');
  EXPECT_EQ(s.Find(kM2)->Events[0].wVk, 'B');
  EXPECT_FALSE(s.UnchangedInList(kM1));
  EXPECT_FALSE(s.UnchangedInList(kM2));
  // Absent from both the set and the list counts as unchanged, so a key with a missing macro does
  // not mark its layer again until such a macro appears.
  EXPECT_TRUE(s.UnchangedInList(kMissing)) << "in neither";
}

TEST_F(MacroSetTest, SlotsAreNumberedInTheCopiesAndGoBackUnlessChangedMeanwhile) {
  MACRO m1 = Macro(kM1, 'A', 2), m2 = Macro(kM2, 'B', 3);  // slots left from elsewhere
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2), 2);
  PROFILE p{};
  p.KeyInfo[0][1] = MacroKey(kM1);
  p.KeyInfo[0][2] = MacroKey(kM2);
  CMacroSet s = CMacroSet::Of(&p);
  // Slots 2 and 3 are taken by the copies, leaving 1. Once kM2 moves to 1, slot 3 is free; once
  // kM1 moves to 3, slot 2 is.
  EXPECT_EQ(s.FreeSlot(), 1);
  s.Find(kM2)->nDevSlot = 1;
  EXPECT_EQ(s.FreeSlot(), 3);
  s.Find(kM1)->nDevSlot = 3;
  EXPECT_EQ(s.FreeSlot(), 2);
  EXPECT_EQ(FindMacro(kM1)->nDevSlot, 2) << "the list is not touched";
  EXPECT_TRUE(s.SlotsChanged());

  s.ResetSlots();
  // The copy was taken when this slot was 2. The list now says 4, so the write-back leaves it
  // alone, while kM2 still has the 3 it was copied with and receives the reset 0.
  FindMacro(kM1)->nDevSlot = 4;  // changed in the list meanwhile
  s.WriteBackSlots();
  EXPECT_EQ(FindMacro(kM1)->nDevSlot, 4);
  EXPECT_EQ(FindMacro(kM2)->nDevSlot, 0) << "reset by the apply";

  CMacroSet again = CMacroSet::Of(&p);
  EXPECT_FALSE(again.SlotsChanged());
}

// A profile whose four layers and three groups were dirty and written, and what an edit made while
// the apply ran does to the marks given back.
TEST(WriteBackMarks, EditsMadeDuringTheApplyKeepTheirMarks) {
  g_lstMacro.RemoveAll();
  PROFILE before{};
  before.dwID = 7;
  for (int l = 0; l < kLayerCount; ++l) before.KeyInfo[l][10] = Letter(uint8_t('A' + l));
  // Both macro keys sit on layer 2, so a change to either macro is expected as mark 0b0100.
  before.KeyInfo[2][11] = MacroKey(kM1);
  before.KeyInfo[2][12] = MacroKey(kMissing);
  before.dwDirtyLayer = 0b1111 | 1u << 9;  // a mark past the layers goes with the written ones
  before.dwGroupMask = 0b111;
  for (int g = 0; g < 3; ++g) before.GroupColor[g][10] = RGB(g, 2, 3);
  const MACRO m1 = Macro(kM1, 'Q');

  // The expected marks are those the apply left in its copy plus the layers and groups whose
  // content differs from before. Setting a mark without changing content therefore leaves nothing
  // behind.
  struct Case {
    const char* what;
    std::function<void(PROFILE&)> edit;
    uint32_t afterLayers, afterGroups;  // marks the apply left in its copy (not written)
    uint32_t layers, groups;            // marks of the profile afterwards
  } cases[] = {
      {"nothing edited", [](PROFILE&) {}, 0, 0, 0, 0},
      {"a write failed", [](PROFILE&) {}, 0b0100, 0b010, 0b0100, 0b010},
      {"key of layer 1", [](PROFILE& p) { p.KeyInfo[1][10] = Letter('Z'); }, 0, 0, 0b0010, 0},
      {"macro key added on layer 3", [](PROFILE& p) { p.KeyInfo[3][20] = MacroKey(kM1); }, 0, 0, 0b1000, 0},
      {"macro events", [](PROFILE&) { FindMacro(kM1)->Events[1].dwDelay = 99; }, 0, 0, 0b0100, 0},
      {"macro name", [](PROFILE&) { FindMacro(kM1)->szName[1] = u'x'; }, 0, 0, 0b0100, 0},
      {"macro play mode", [](PROFILE&) { FindMacro(kM1)->nPlayMode = 2; }, 0, 0, 0b0100, 0},
      {"macro deleted", [](PROFILE&) { RemoveMacro(kM1); }, 0, 0, 0b0100, 0},
      {"missing macro now there",
       [](PROFILE&) {
         MACRO m = Macro(kMissing, 'W');
         AddMacro(&m);
       },
       0, 0, 0b0100, 0},
      {"macro marks and delay option only",
       [](PROFILE&) {
         // These fields are not part of what the keyboard plays, so changing them asks for no new
         // write.
         FindMacro(kM1)->dwFlags = kMacroFlagChanged;
         FindMacro(kM1)->dwDelayMode = 0x1402;
       },
       0, 0, 0, 0},
      {"group 1 colour", [](PROFILE& p) { p.GroupColor[1][10] = RGB(9, 9, 9); }, 0, 0, 0, 0b010},
      {"layer 1 marked anew, unchanged", [](PROFILE& p) { p.dwDirtyLayer |= 0b0010; }, 0, 0, 0, 0},
      {"lighting", [](PROFILE& p) { p.nLedIndex = 5; }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_lstMacro.RemoveAll();
    ASSERT_EQ(AddMacro(&m1), 1);
    // Must be taken before the edit runs, since several edits change the macro list itself and the
    // set has to show the macros as they were written.
    const CMacroSet played = CMacroSet::Of(&before);
    PROFILE after = before;
    after.dwDirtyLayer = c.afterLayers;
    after.dwGroupMask = c.afterGroups;
    PROFILE cur = before;
    c.edit(cur);
    PROFILE edited = cur;
    WriteBackApplyMarks(&cur, before, after, played);
    EXPECT_EQ(cur.dwDirtyLayer, c.layers);
    EXPECT_EQ(cur.dwGroupMask, c.groups);
    // Taking over the two mark fields lets memcmp compare the whole remaining record.
    edited.dwDirtyLayer = cur.dwDirtyLayer;
    edited.dwGroupMask = cur.dwGroupMask;
    EXPECT_EQ(std::memcmp(&cur, &edited, sizeof cur), 0) << "nothing but the marks changes";
  }
  WriteBackApplyMarks(nullptr, before, before, CMacroSet());  // the profile is gone: nothing
  g_lstMacro.RemoveAll();
}

}  // namespace
