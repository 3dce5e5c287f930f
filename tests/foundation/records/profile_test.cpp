/*
 * Checks how PROFILE records are built from the keyboard description in gVar, held in
 * g_lstProfile, and written to and read from pro.dct in the product's folder. Defaults flow from
 * gVar into a caller's record, AddProfile copies that into the list, and the save and load
 * functions move the list to and from disk. The load also consults gVar for replacement values, so
 * a test must set those before loading. Failure tests lower process limits to make a save fail,
 * then compare the old store byte for byte.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "store_fixture.h"

namespace {

// nSleepTime is set because a load replaces 0 with 2, which would break comparisons with the
// stored row. The first letter of the name follows the id, for example 5 gives 'F', so rows differ
// in more than their id.
PROFILE MakeRow(uint32_t id, uint32_t magic = kProfileMagic) {
  PROFILE p;
  std::memset(&p, 0, sizeof p);
  p.dwMagicNumber = magic;
  p.dwID = id;
  p.nSleepTime = 2;
  p.szName[0] = u'A' + (id % 26);
  return p;
}

std::vector<uint8_t> RowBytes(const PROFILE& p) {
  std::vector<uint8_t> v;
  AppendRecord(v, p);
  return v;
}

}  // namespace

class ProfileTest : public StoreTest {
 protected:
  // A small description: two keys on layer 0, effect rows and key groups.
  void DescribeKeyboard() {
    gVar.KeyInfo[0][0] = KEYINFO{MakeKeyFunc(2, 0), 1, 1, 1, 0, 0, 'W', 0, 0, 0};
    gVar.KeyInfo[0][1] = KEYINFO{MakeKeyFunc(2, 0), 2, 2, 2, 0, 0x20, 0, 0, 161, 0};  // right Shift
    gVar.KeyInfo[0][2] = KEYINFO{MakeKeyFunc(2, 0), 3, 3, 3, 0, 0, 'A', 0, 0, 0};
    // Index 3 stays zero, and the key group lookup stops at that first empty record, so this key
    // exists in the layer but cannot be found by a group.
    gVar.KeyInfo[0][4] = KEYINFO{MakeKeyFunc(2, 0), 5, 5, 5, 0, 0, 'D', 0, 0, 0};  // after an empty record
    gVar.KeyInfo[2][7].dwFunc = MakeKeyFunc(4, 38);
    gVar.nSpeedParam = 0x040301;   // byte 2 = 4
    gVar.nDefBri = 0x0103;         // low byte 3
    for (uint8_t i = 0; i < 5; ++i) gVar.byLightUI[i] = i;  // brightness positions 0 to 4
    gVar.nSideSpeed = 0x40004;
    // The expected side brightness is 1, taken from the low part of this word and not from the 4
    // above it.
    gVar.nSideBri = 0x40001;
    gVar.nDefDebounce = 0x0102;
    gVar.nTapRange = 0x147F0A;     // byte 2 = 20
    gVar.nDefLedIndex = 6;
    gVar.nDefSideLedIndex = 3;
    gVar.nTsDefault = 1;
    std::strcpy(gVar.szTouchWeb, "https://touch.example/");
    // LedOpt row 0: direction 2, option word 2, two colours; row 1: direction 3 (ignored), one colour.
    gVar.LedOpt[0][4] = 2;
    // Word 5 selects the option: the value 2 here yields byOption 0 in the new profile, while rows
    // with 0 in this word yield 1.
    gVar.LedOpt[0][5] = 2;
    gVar.LedOpt[0][7] = 0x000011;
    gVar.LedOpt[0][8] = 0x000022;
    gVar.LedOpt[1][4] = 3;
    // The number of non-zero words sets how many colours are copied, but copying starts at word 7.
    // Here one is counted and word 7 is 0, so clr[0] becomes 0 and 0x000033 never reaches the
    // profile.
    gVar.LedOpt[1][9] = 0x000033;  // one non-zero colour word: copied from word 7 on
    gVar.SideLedOpt[2][5] = 2;
    gVar.nGaoshouGroupNum = 2;
    gVar.clrGaoshou = 0x0000FF;
    gVar.byGaoshouKey[0][0] = 'W';
    gVar.byGaoshouKeyColor[0][0] = 2;
    gVar.byGaoshouKey[0][5] = 161;
    // Colour number 0 stands for clrGaoshou, and numbers from 1 pick from the seven default
    // colours, so the 2 used for 'W' gives 0x00FF00.
    gVar.byGaoshouKeyColor[0][5] = 0;
    gVar.byGaoshouKey[0][9] = 'D';  // behind the empty record: not found
    gVar.byGaoshouKey[1][3] = 'A';
    gVar.byGaoshouKeyColor[1][3] = 12;  // no colour of its own
  }
};

TEST_F(ProfileTest, NewProfileTakesTheDescriptionDefaults) {
  DescribeKeyboard();
  PROFILE p;
  NewProfile(u"Twenty-five characters!!", &p);
  EXPECT_EQ(p.dwMagicNumber, kProfileMagic);
  EXPECT_NE(p.dwID, 0u);
  // The name is cut to 19 units so that the terminator still fits.
  EXPECT_EQ(std::u16string(p.szName), u"Twenty-five charact");  // 19 units
  EXPECT_EQ(p.dwDirtyLayer, 15u);
  EXPECT_EQ(p.nCurLayer, 0);
  EXPECT_EQ(std::memcmp(p.KeyInfo, gVar.KeyInfo, sizeof p.KeyInfo), 0);
  EXPECT_EQ(p.bRealTime, 0);
  EXPECT_EQ(p.nLedIndex, 6);
  EXPECT_EQ(p.nSideLedIndex, 3);
  EXPECT_EQ(p.wCfgOption, 1);
  EXPECT_EQ(p.byDebounce, 2);
  EXPECT_EQ(p.byHourFormat, 1);
  EXPECT_EQ(p.bTapOff, 1);
  EXPECT_EQ(p.nTap, 20);
  EXPECT_EQ(p.reserved3, 0);
  EXPECT_EQ(p.reserved4, 60);
  EXPECT_EQ(p.nSleepTime, 2);
  EXPECT_EQ(p.byTouchKey, 1);
  EXPECT_STREQ(p.szWebUrl, "https://touch.example/");
  EXPECT_EQ(p.bUserNamed, 0);

  const COLORREF defaults[7] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  struct Row {
    int i;
    uint8_t direct, option;
    COLORREF clr0, clr1, clr2;
  } rows[] = {
      {0, 2, 0, 0x000011, 0x000022, defaults[2]},
      {1, 0, 1, 0x000000, defaults[1], defaults[2]},  // one colour word counted, copied from word 7
      {23, 0, 1, defaults[0], defaults[1], defaults[2]},
  };
  for (const Row& r : rows) {
    const LEDMODE& m = p.LedMode[r.i];
    EXPECT_EQ(m.bySpeed, 4) << r.i;
    EXPECT_EQ(m.byBright, 3) << r.i;
    EXPECT_EQ(m.byDirect, r.direct) << r.i;
    EXPECT_EQ(m.byColor, 0) << r.i;
    EXPECT_EQ(m.byOption, r.option) << r.i;
    EXPECT_EQ(m.clr[0], r.clr0) << r.i;
    EXPECT_EQ(m.clr[1], r.clr1) << r.i;
    EXPECT_EQ(m.clr[2], r.clr2) << r.i;
    EXPECT_EQ(m.clr[6], defaults[6]) << r.i;
  }
  for (int s = 0; s < kSideLedCount; ++s) {
    EXPECT_EQ(p.SideLed[s].bySpeed, 4);
    EXPECT_EQ(p.SideLed[s].byBright, 1);
    // Only SideLedOpt row 2 holds the option word 2, which again maps to 0.
    EXPECT_EQ(p.SideLed[s].byOption, s == 2 ? 0 : 1);
  }
  for (const CUSTOMROW& r : p.CustomRow) {
    EXPECT_EQ(r.byLevel, 3);
    EXPECT_EQ(r.byParam, 5);
    EXPECT_EQ(std::memcmp(r.clr, defaults, sizeof r.clr), 0);
    EXPECT_EQ(r.byOption, 1);
  }
  // With nGaoshouGroupNum at 2 the expected mask is 0xFFFFFFFB, with just bit 2 clear.
  EXPECT_EQ(p.dwGroupMask, ~(1u << 2));
}

TEST_F(ProfileTest, KeyGroupColoursFollowTheDescription) {
  DescribeKeyboard();
  PROFILE p;
  NewProfile(u"G", &p);
  EXPECT_EQ(p.GroupColor[0][0], 0x00FF00u);  // 'W', colour 2
  EXPECT_EQ(p.GroupColor[0][1], 0x0000FFu);  // right Shift found by its modifier bit, colour 0 = clrGaoshou
  EXPECT_EQ(p.GroupColor[0][4], 0u);         // 'D' lies behind the first empty record
  // The key that was not found is reported with its group, position and code, 0x44 being 'D'; its
  // colour stays 0.
  EXPECT_TRUE(Logged("Error Value: GaoshouKey[0][9]=0x44"));
  EXPECT_EQ(p.GroupColor[1][2], 0x0000FFu);  // colour number above 8: clrGaoshou
  for (int g = 2; g < kGroupCount; ++g)
    for (int k = 0; k < kKeyCount; ++k) ASSERT_EQ(p.GroupColor[g][k], 0u);
}

TEST_F(ProfileTest, InitProfileKeepsNameAndResetsTheCurrentEffect) {
  DescribeKeyboard();
  PROFILE p = MakeRow(77);
  // Ten bytes are the four UTF-16 units of the name plus its terminator.
  std::memcpy(p.szName, u"Keep", 10);
  p.bUserNamed = 1;
  p.nLedIndex = 12;
  CUSTOMEFFECT e;
  NewEffect(&e, u"E");
  e.dwTypeMask = 0xFF;
  e.nKeyUnit[5] = 3;
  e.clrKey[5] = 0x123456;
  e.UnitParam[4][3] = 77;
  // InitProfile resets the effect through g_pCurEffect, so the pointer must refer to the stored
  // record, not to the local e, before the call.
  g_pCurEffect = AddEffect(&e);
  InitProfile(&p);
  EXPECT_EQ(std::u16string(p.szName), u"Keep");
  EXPECT_EQ(p.bUserNamed, 1);
  EXPECT_EQ(p.dwID, 77u);
  EXPECT_EQ(p.nLedIndex, 6);
  EXPECT_EQ(g_pCurEffect->dwTypeMask, 0u);
  EXPECT_EQ(g_pCurEffect->nKeyUnit[5], 0);
  EXPECT_EQ(g_pCurEffect->clrKey[5], 0u);
  for (const auto& row : g_pCurEffect->UnitParam) {
    EXPECT_EQ(row[0], 3u);
    EXPECT_EQ(row[1], 5u);
    EXPECT_EQ(row[2], 0xFFFFFFu);
  }
  // Only the first three parameters of each row are reset; the fourth keeps its earlier value.
  EXPECT_EQ(g_pCurEffect->UnitParam[4][3], 77u);
}

TEST_F(ProfileTest, MissingArgumentsDoNothing) {
  PROFILE p = MakeRow(5);
  NewProfile(nullptr, &p);
  EXPECT_EQ(p.dwID, 5u);
  NewProfile(u"x", nullptr);
  InitProfile(nullptr);
  FillProfileLighting(nullptr);
  EXPECT_EQ(AddProfile(nullptr), nullptr);
  EXPECT_EQ(ListCount(g_lstProfile), 0);
}

TEST_F(ProfileTest, StoreRoundTripIsByteIdenticalAndCreatesTheFolder) {
  DescribeKeyboard();
  for (const char16_t* name : {u"One", u"Two", u"Three"}) {
    PROFILE p;
    NewProfile(name, &p);
    // A non-default value deep inside the record shows that the save writes the list's current
    // contents, not freshly built defaults.
    p.GroupColor[1][100] = 0x010203;
    ASSERT_NE(AddProfile(&p), nullptr);
  }
  // NewProfile and AddProfile touch no files, so the folder that appears below was made by
  // SaveProfiles.
  ASSERT_FALSE(std::filesystem::exists(ProductDir()));
  SaveProfiles(kPid);
  const auto first = ReadBytes(ProductDir() / "pro.dct");
  ASSERT_EQ(first.size(), 3 * sizeof(PROFILE));
  EXPECT_FALSE(std::filesystem::exists(ProductDir() / "pro.dct.tmp"));
  std::vector<uint8_t> fromList;
  for (int i = 0; i < 3; ++i) AppendRecord(fromList, *ListAt<PROFILE>(g_lstProfile, i));
  EXPECT_EQ(first, fromList);

  // Emptying the list first ensures that the three records checked next come from the file.
  ClearLists();
  ASSERT_EQ(LoadProfiles(kPid), 3);
  EXPECT_EQ(std::u16string(ListAt<PROFILE>(g_lstProfile, 2)->szName), u"Three");
  SaveProfiles(kPid);
  EXPECT_EQ(ReadBytes(ProductDir() / "pro.dct"), first);
}

TEST_F(ProfileTest, LoadKeepsWholeValidRowsOnly) {
  struct Case {
    const char* what;
    std::vector<PROFILE> rows;
    size_t tail;
    int loaded;
  } cases[] = {
      {"two rows and a tail", {MakeRow(1), MakeRow(2)}, 100, 2},
      {"row with id 0 skipped", {MakeRow(1), MakeRow(0), MakeRow(3)}, 0, 2},
      {"row with another magic skipped", {MakeRow(1, 0x12345678), MakeRow(2)}, 0, 1},
      {"only a tail", {}, 15895, 0},
  };
  for (const Case& c : cases) {
    ClearLists();
    std::vector<uint8_t> file;
    for (const PROFILE& p : c.rows) AppendRecord(file, p);
    file.insert(file.end(), c.tail, 0xA5);
    WriteBytes(ProductDir() / "pro.dct", file);
    EXPECT_EQ(LoadProfiles(kPid), c.loaded) << c.what;
    EXPECT_EQ(ListCount(g_lstProfile), c.loaded) << c.what;
  }
}

// A missing file and an empty one both return 0 and keep the records in memory, whereas LoadMacros
// clears its list when the file is missing.
TEST_F(ProfileTest, FailedLoadLeavesTheListAlone) {
  PROFILE p = MakeRow(9);
  AddProfile(&p);
  EXPECT_EQ(LoadProfiles(kPid), 0);  // no file
  EXPECT_TRUE(Logged("Open pro file err=2"));
  WriteBytes(ProductDir() / "pro.dct", {});
  EXPECT_EQ(LoadProfiles(kPid), 0);  // empty file
  EXPECT_EQ(ListCount(g_lstProfile), 1);
}

TEST_F(ProfileTest, LoadClampsIndexesAndTerminatesTexts) {
  // The defaults are non-zero, so a field reset to its configured default can be told apart from
  // one reset to 0.
  gVar.nDefLedIndex = 4;
  gVar.nDefSideLedIndex = 1;
  gVar.nDefDebounce = 1;
  PROFILE bad = MakeRow(42);
  for (auto& c : bad.szName) c = u'x';
  std::memset(bad.szWebUrl, 'h', sizeof bad.szWebUrl);
  bad.dwDirtyLayer = 0xFFFFFFFF;
  bad.nCurLayer = 9;
  // 29 lies in the gap between the ordinary effects, which end at 23, and the accepted music
  // effect 30, so it is replaced by nDefLedIndex.
  bad.nLedIndex = 29;
  bad.LedMode[3].byBright = 200;
  bad.nCurGroup = 10;
  bad.nCustomUnitItem = -1;
  bad.byDebounce = 4;
  bad.nSideLedIndex = 8;
  bad.SideLed[5].nColor = 7;
  bad.nSleepTime = 0;
  PROFILE good = MakeRow(43);
  good.nLedIndex = 30;
  good.nCurLayer = 3;
  good.nCurGroup = 9;
  good.byDebounce = 3;
  good.nSideLedIndex = 7;
  good.nSleepTime = 5;
  good.nCustomUnitItem = 8;
  // The last non-zero entry of the table sets the highest allowed brightness, so filling index 19
  // makes 19 valid for the good row, while 200 in the bad row must still come down below 20.
  gVar.byLightUI[19] = 1;  // a model with 20 brightness steps
  good.LedMode[3].byBright = 19;
  std::vector<uint8_t> file;
  AppendRecord(file, bad);
  AppendRecord(file, good);
  WriteBytes(ProductDir() / "pro.dct", file);
  ASSERT_EQ(LoadProfiles(kPid), 2);

  const PROFILE& b = *ListAt<PROFILE>(g_lstProfile, 0);
  EXPECT_EQ(std::u16string(b.szName).size(), 19u);
  // The text had no terminator, so a length of 80 shows that the load put a zero at index 80.
  EXPECT_EQ(std::strlen(b.szWebUrl), 80u);
  EXPECT_EQ(b.dwDirtyLayer, 15u);
  EXPECT_EQ(b.nCurLayer, 0);
  EXPECT_EQ(b.nLedIndex, 4);
  EXPECT_LT(b.LedMode[3].byBright, 20);
  EXPECT_EQ(b.nCurGroup, 0);
  EXPECT_EQ(b.nCustomUnitItem, 0);
  EXPECT_EQ(b.byDebounce, 1);
  EXPECT_EQ(b.nSideLedIndex, 1);
  EXPECT_EQ(b.SideLed[5].nColor, 0);
  EXPECT_EQ(b.nSleepTime, 2);
  // Values in range are kept as stored.
  EXPECT_EQ(std::memcmp(ListAt<PROFILE>(g_lstProfile, 1), &good, sizeof good), 0);
}

// Each limit at its edge: the last value in range is kept, the first one past it is replaced.
TEST_F(ProfileTest, LoadLimitsAtTheirEdges) {
  gVar.nDefLedIndex = 4;
  const uint8_t steps[] = {0, 10, 20, 30, 40};  // five brightness steps: positions 0 to 4
  // The last non-zero entry is at position 4, so a stored brightness of 5 or 20 loads as 4, while
  // 4 itself is kept.
  std::memcpy(gVar.byLightUI, steps, sizeof steps);
  struct Case {
    const char* what;
    // Each case changes one field of an otherwise valid row and reads it back as int, so a wrong
    // result points to a single limit.
    std::function<void(PROFILE&)> set;
    std::function<int(const PROFILE&)> get;
    int expect;
  } cases[] = {
      {"layer 3", [](PROFILE& p) { p.nCurLayer = 3; }, [](const PROFILE& p) { return p.nCurLayer; }, 3},
      {"layer 4", [](PROFILE& p) { p.nCurLayer = 4; }, [](const PROFILE& p) { return p.nCurLayer; }, 0},
      {"layer -1", [](PROFILE& p) { p.nCurLayer = -1; }, [](const PROFILE& p) { return p.nCurLayer; }, 0},
      {"effect 23", [](PROFILE& p) { p.nLedIndex = 23; }, [](const PROFILE& p) { return p.nLedIndex; }, 23},
      {"effect 24", [](PROFILE& p) { p.nLedIndex = 24; }, [](const PROFILE& p) { return p.nLedIndex; }, 4},
      {"music effect 30", [](PROFILE& p) { p.nLedIndex = 30; }, [](const PROFILE& p) { return p.nLedIndex; }, 30},
      {"effect 31", [](PROFILE& p) { p.nLedIndex = 31; }, [](const PROFILE& p) { return p.nLedIndex; }, 4},
      {"custom unit item 8", [](PROFILE& p) { p.nCustomUnitItem = 8; },
       [](const PROFILE& p) { return p.nCustomUnitItem; }, 8},
      {"custom unit item 9", [](PROFILE& p) { p.nCustomUnitItem = 9; },
       [](const PROFILE& p) { return p.nCustomUnitItem; }, 0},
      {"sleep time 1", [](PROFILE& p) { p.nSleepTime = 1; }, [](const PROFILE& p) { return p.nSleepTime; }, 1},
      {"sleep time 5", [](PROFILE& p) { p.nSleepTime = 5; }, [](const PROFILE& p) { return p.nSleepTime; }, 5},
      {"sleep time 6", [](PROFILE& p) { p.nSleepTime = 6; }, [](const PROFILE& p) { return p.nSleepTime; }, 2},
      {"sleep time 0", [](PROFILE& p) { p.nSleepTime = 0; }, [](const PROFILE& p) { return p.nSleepTime; }, 2},
      {"brightness at the model's last step", [](PROFILE& p) { p.LedMode[2].byBright = 4; },
       [](const PROFILE& p) { return int(p.LedMode[2].byBright); }, 4},
      {"brightness past the model's last step", [](PROFILE& p) { p.LedMode[2].byBright = 5; },
       [](const PROFILE& p) { return int(p.LedMode[2].byBright); }, 4},
      {"brightness past the table", [](PROFILE& p) { p.LedMode[2].byBright = 20; },
       [](const PROFILE& p) { return int(p.LedMode[2].byBright); }, 4},
  };
  // The list needs no clearing between cases: a successful load replaces its contents, so index 0
  // is the row just written.
  for (const Case& c : cases) {
    PROFILE row = MakeRow(77);
    c.set(row);
    WriteBytes(ProductDir() / "pro.dct", RowBytes(row));
    ASSERT_EQ(LoadProfiles(kPid), 1) << c.what;
    EXPECT_EQ(c.get(*ListAt<PROFILE>(g_lstProfile, 0)), c.expect) << c.what;
  }
}

TEST_F(ProfileTest, MusicEffectIsSavedAsTheDefaultEffect) {
  gVar.nDefLedIndex = 6;
  PROFILE p = MakeRow(1);
  p.nLedIndex = 30;
  PROFILE* rec = AddProfile(&p);
  SaveProfiles(kPid);
  // The save changes the record in the list as well as the file, so code holding rec sees the
  // default effect afterwards.
  EXPECT_EQ(rec->nLedIndex, 6);
  ASSERT_EQ(LoadProfiles(kPid), 1);
  EXPECT_EQ(ListAt<PROFILE>(g_lstProfile, 0)->nLedIndex, 6);
}

// An empty list, or one holding only a record with id 0, counts as nothing to save and must not
// erase existing profiles. SaveMacros differs: it empties its store when the list is empty.
TEST_F(ProfileTest, NothingToSaveLeavesTheStoreUntouched) {
  const std::vector<uint8_t> old = RowBytes(MakeRow(5));
  for (bool withZeroIdRecord : {false, true}) {
    WriteBytes(ProductDir() / "pro.dct", old);
    if (withZeroIdRecord) {
      PROFILE p = MakeRow(0);
      AddProfile(&p);
    }
    SaveProfiles(kPid);
    EXPECT_EQ(ReadBytes(ProductDir() / "pro.dct"), old) << withZeroIdRecord;
  }
}

TEST_F(ProfileTest, SaveThatCannotCreateKeepsTheOldStore) {
  const std::vector<uint8_t> old = RowBytes(MakeRow(5));
  WriteBytes(ProductDir() / "pro.dct", old);
  // A directory under this name would make creating a file there fail, so the final successful
  // save proves that another name is chosen.
  std::filesystem::create_directories(ProductDir() / "pro.dct.tmp");  // a fixed temporary name is not used
  PROFILE p = MakeRow(6);
  AddProfile(&p);
  // Locking comes before the free descriptor is measured, so any descriptor the lock holds is
  // already counted.
  ASSERT_TRUE(recstore::LockDataFolder());
  // No descriptor left for the temporary file: the limit stops below the lowest free one.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // The soft limit is one more than the highest descriptor allowed. If the lowest free number is
  // 7, a limit of 7 permits 0 to 6, and the next open fails with EMFILE, error 24.
  none.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  SaveProfiles(kPid);
  // The limit has to be restored before ReadBytes, which needs a descriptor of its own.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(ReadBytes(ProductDir() / "pro.dct"), old);
  EXPECT_TRUE(Logged("Save pro: CreateFile err=24"));
  ASSERT_EQ(m_notices.size(), 1u);
  EXPECT_EQ(m_notices[0].notice, recstore::kNoticeSaveFailed);
  // With descriptors available again, the same list saves normally and replaces the old row, so
  // the failure left nothing behind that blocks later saves.
  SaveProfiles(kPid);
  EXPECT_EQ(ReadBytes(ProductDir() / "pro.dct"), RowBytes(MakeRow(6)));
}

TEST_F(ProfileTest, SaveThatFailsHalfwayKeepsTheOldStore) {
  const std::vector<uint8_t> old = RowBytes(MakeRow(5));
  WriteBytes(ProductDir() / "pro.dct", old);
  for (uint32_t id = 1; id <= 3; ++id) {
    PROFILE p = MakeRow(id);
    AddProfile(&p);
  }
  // Files may not grow past 20000 bytes: the second record's write fails.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignoring it lets the
  // write fail with EFBIG, error 27, which the save can then handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // One PROFILE fits in 20000 bytes but two do not, so the failure comes after part of the new
  // file has been written.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  SaveProfiles(kPid);
  // The limit and the signal handler belong to the whole process, so both are put back before the
  // checks and before other tests run.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(Logged("Save pro: WriteFile err=27"));
  EXPECT_EQ(ReadBytes(ProductDir() / "pro.dct"), old);
  for (const auto& e : std::filesystem::directory_iterator(ProductDir()))
    EXPECT_EQ(e.path().filename(), "pro.dct") << "a temporary file stayed";
}

TEST_F(ProfileTest, RemoveProfileFreesTheFirstMatchAndForgetsTheCurrentOne) {
  PROFILE a = MakeRow(1), b = MakeRow(2), c = MakeRow(2);
  AddProfile(&a);
  // The current profile is the first of the two records with id 2, so removing it would leave
  // g_pCurProfile dangling unless it is set to null.
  g_pCurProfile = AddProfile(&b);
  PROFILE* second = AddProfile(&c);
  RemoveProfile(2);
  EXPECT_EQ(ListCount(g_lstProfile), 2);
  EXPECT_EQ(g_pCurProfile, nullptr);
  // The list holds pointers, so the address returned for the second match stays valid while its
  // position moves from 2 to 1.
  EXPECT_EQ(ListAt<PROFILE>(g_lstProfile, 1), second);
  RemoveProfile(99);
  EXPECT_EQ(ListCount(g_lstProfile), 2);
}

TEST_F(ProfileTest, CurrentProfileIdFile) {
  EXPECT_EQ(LoadCurProfileId(kPid), 0u);  // missing
  SaveCurProfileId(kPid);                 // no current profile: nothing written
  EXPECT_FALSE(std::filesystem::exists(ProductDir() / "curid.dct"));
  PROFILE p = MakeRow(0x00ABCDEF);
  g_pCurProfile = AddProfile(&p);
  SaveCurProfileId(kPid);
  // The id is stored as four bytes, lowest first: 0x00ABCDEF becomes EF CD AB 00. A shorter file
  // reads as 0, the same result as a missing one.
  EXPECT_EQ(ReadBytes(ProductDir() / "curid.dct"), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x00}));
  EXPECT_EQ(LoadCurProfileId(kPid), 0x00ABCDEFu);
  WriteBytes(ProductDir() / "curid.dct", {1, 2, 3});
  EXPECT_EQ(LoadCurProfileId(kPid), 0u);  // short
}

TEST(ProductStorePath, FourUpperCaseHexDigits) {
  // This test has no fixture, so it saves and restores the global data folder itself.
  const auto old = g_szDataDir;
  g_szDataDir = "/data";
  EXPECT_EQ(ProductStorePath(0x50a0, "pro.dct"), std::filesystem::path("/data/50A0/pro.dct"));
  EXPECT_EQ(ProductStorePath(0x12, "effect.dse"), std::filesystem::path("/data/0012/effect.dse"));
  g_szDataDir = old;
}
