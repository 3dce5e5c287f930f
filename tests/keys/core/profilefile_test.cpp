/*
 * Checks the path of a profile through its exchange file: BuildProfileFile gathers a profile and
 * the macros its keys play into one fixed-size image, WriteProfileFile and ReadProfileFile move
 * that image to and from disk, and ImportProfileFile adds its content to the global lists under
 * new ids. The fixture fills the default key table and a profile equal to it, and tests then point
 * single keys at macros or spoil single fields. Macros must be in the global list before an image
 * is built, because the builder looks them up there by id. Many checks compare whole structures
 * byte by byte, so the records are zeroed before they are filled.
 */
#include <gtest/gtest.h>

#include "tests/foundation/records/store_fixture.h"
#include "keys/profilefile.h"

namespace {

// Smallest usable macro: one key pressed and released 20 later. The zeroed record supplies the
// name's terminator and the empty events after the second, so the name must be shorter than
// szName.
MACRO MakeMacro(uint32_t id, const char16_t* name) {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.wRepeat = 1;
  std::u16string n(name);
  std::copy(n.begin(), n.end(), m.szName);
  m.Events[0] = {0x41, 1, 20};
  m.Events[1] = {0x41, 0, 0};
  return m;
}

// Only the key is changed; no macro with this id has to exist, and some tests use an id that does
// not on purpose.
void PlayMacro(KEYINFO& ki, uint32_t id) {
  ki.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(ki, id);
}

}  // namespace

class ProfileFileTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gVar.nCurPID = kPid;
    // Gives the keys defaults that are recognisable and in range. The matrix and LED numbers equal
    // the key index, letters repeat every 26 keys (key 27 gets 0x42), and the RGB number wraps at
    // 126. The range test below relies on key 10 having 10 in all three numbers.
    for (int l = 0; l < kLayerCount; ++l)
      for (int k = 0; k < kKeyCount; ++k) {
        gVar.KeyInfo[l][k].dwFunc = MakeKeyFunc(2, 0);
        gVar.KeyInfo[l][k].byKey = uint8_t(0x41 + k % 26);
        gVar.KeyInfo[l][k].byMatrix = uint8_t(k);
        gVar.KeyInfo[l][k].byLed = uint8_t(k);
        gVar.KeyInfo[l][k].byRGB = uint8_t(k % 126);
      }
    std::memset(&m_profile, 0, sizeof m_profile);
    m_profile.dwMagicNumber = kProfileMagic;
    m_profile.dwID = 0x123456;
    // The profile starts as an exact copy of the defaults, so a key that differs later was changed
    // by the test or by the code under test.
    std::memcpy(m_profile.KeyInfo, gVar.KeyInfo, sizeof m_profile.KeyInfo);
    m_profile.nSleepTime = 2;
  }

  std::filesystem::path File(const char* name) const { return m_dir / name; }

  PROFILE m_profile;
};

TEST_F(ProfileFileTest, ExportCarriesEachPlayedMacroOnceInOrderOfFirstUse) {
  PROFILEFILE image;
  EXPECT_EQ(BuildProfileFile(m_profile, kPid, &image), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
  // No key plays a macro yet, so everything from byte 15900 to the end of the image must be zero.
  EXPECT_TRUE(std::all_of(bytes + 15900, bytes + sizeof image, [](uint8_t b) { return b == 0; }));

  for (uint32_t id : {7u, 9u}) {
    MACRO m = MakeMacro(id, id == 7 ? u"seven" : u"nine");
    AddMacro(&m);
  }
  // Macro 7 was added to the list first but 9 is played first, which tells key order from list
  // order. Keys are visited layer by layer, so the uses on layer 2 come after both on layer 0.
  PlayMacro(m_profile.KeyInfo[0][5], 9);  // first use
  PlayMacro(m_profile.KeyInfo[0][6], 7);
  PlayMacro(m_profile.KeyInfo[2][1], 9);
  PlayMacro(m_profile.KeyInfo[2][2], 9);
  PlayMacro(m_profile.KeyInfo[3][3], 1234);  // no such macro: skipped, the key keeps it
  // The result counts macros that did not fit. The unknown id 1234 is not one of them, so it stays
  // 0.
  EXPECT_EQ(BuildProfileFile(m_profile, kPid, &image), 0);
  EXPECT_EQ(image.dwPid, uint32_t(kPid));
  EXPECT_EQ(std::memcmp(&image.Profile, &m_profile, sizeof m_profile), 0);
  EXPECT_EQ(uint32_t(image.Macros[0].dwID), 9u);
  EXPECT_EQ(uint32_t(image.Macros[1].dwID), 7u);
  // The three uses of 9 share a slot and 1234 takes none, so the third slot is empty, which shows
  // as id 0.
  EXPECT_EQ(uint32_t(image.Macros[2].dwID), 0u);

  ASSERT_TRUE(WriteProfileFile(File("p.zyf"), image));
  const std::vector<uint8_t> file = ReadBytes(File("p.zyf"));
  ASSERT_EQ(file.size(), sizeof image);
  // The file is the image in memory, byte for byte, with nothing before or after it.
  EXPECT_EQ(std::memcmp(file.data(), &image, sizeof image), 0);
}

TEST_F(ProfileFileTest, ExportOfMoreThanTenMacrosStopsAtTenAndCountsTheRest) {
  for (uint32_t id = 1; id <= 12; ++id) {
    MACRO m = MakeMacro(id, u"m");
    AddMacro(&m);
    PlayMacro(m_profile.KeyInfo[0][id], id);
    PlayMacro(m_profile.KeyInfo[1][id], id);  // the same macros again: counted once
  }
  PROFILEFILE image;
  // Twelve different macros against ten slots leave 2 out. Counting uses instead of macros would
  // give 24 - 10 = 14.
  EXPECT_EQ(BuildProfileFile(m_profile, kPid, &image), 2);
  for (int s = 0; s < kProfileFileMacroSlots; ++s) EXPECT_EQ(uint32_t(image.Macros[s].dwID), uint32_t(s + 1));
}

TEST_F(ProfileFileTest, RefusedFilesChangeNothing) {
  PROFILEFILE good;
  BuildProfileFile(m_profile, kPid, &good);
  auto bytesOf = [](const PROFILEFILE& f) {
    const auto* b = reinterpret_cast<const uint8_t*>(&f);
    return std::vector<uint8_t>(b, b + sizeof f);
  };
  PROFILEFILE badMagic = good;
  badMagic.Profile.dwMagicNumber = 0x12345678;
  PROFILEFILE noId = good;
  noId.Profile.dwID = 0;
  PROFILEFILE otherModel = good;
  otherModel.dwPid = 0x5001;
  // Carries two faults at once, to fix the order of the checks: a damaged profile is reported as
  // such even when the model is wrong as well.
  PROFILEFILE damagedOtherModel = otherModel;
  damagedOtherModel.Profile.dwMagicNumber = 0;
  std::vector<uint8_t> shortFile = bytesOf(good), longFile = bytesOf(good);
  // One byte too few and one too many: the size must match exactly, and extra data at the end is
  // not ignored.
  shortFile.pop_back();
  longFile.push_back(0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file
    ProfileFileCheck check;
    std::u16string message;
  } cases[] = {
      {"missing", {}, ProfileFileCheck::kOpenFailed, u"Open profile failed"},
      {"short", shortFile, ProfileFileCheck::kBadSize, u"Not a valid profile"},
      {"long", longFile, ProfileFileCheck::kBadSize, u"Not a valid profile"},
      {"magic", bytesOf(badMagic), ProfileFileCheck::kNotAProfile, u"This is not a valid profile"},
      {"id0", bytesOf(noId), ProfileFileCheck::kNotAProfile, u"This is not a valid profile"},
      {"model", bytesOf(otherModel), ProfileFileCheck::kOtherModel, u"该配置与当前键盘不匹配"},
      {"damaged", bytesOf(damagedOtherModel), ProfileFileCheck::kNotAProfile, u"This is not a valid profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = File(c.name);
    // The "missing" case has no bytes, so its file is not created and the read fails on opening.
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    PROFILEFILE read;
    EXPECT_EQ(ReadProfileFile(path, kPid, &read), c.check);
    EXPECT_EQ(ProfileFileMessage(c.check), c.message);
  }
  // Reading and checking alone must leave the global lists empty; entries are added by the import
  // step.
  EXPECT_EQ(ListCount(g_lstProfile), 0);
  EXPECT_EQ(ListCount(g_lstMacro), 0);

  PROFILEFILE highBits = good;
  highBits.dwPid = 0x10000 | kPid;  // only the low 16 bits count
  WriteBytes(File("high"), bytesOf(highBits));
  PROFILEFILE read;
  EXPECT_EQ(ReadProfileFile(File("high"), kPid, &read), ProfileFileCheck::kOk);
}

TEST_F(ProfileFileTest, ImportAddsProfileAndMacrosWithNewIdsAndLeavesTheOriginalsAlone) {
  for (uint32_t id : {7u, 9u}) {
    MACRO m = MakeMacro(id, id == 7 ? u"seven" : u"nine");
    AddMacro(&m);
  }
  PlayMacro(m_profile.KeyInfo[0][5], 9);
  PlayMacro(m_profile.KeyInfo[1][6], 7);
  PlayMacro(m_profile.KeyInfo[3][6], 9);
  PROFILE* original = AddProfile(&m_profile);
  PROFILEFILE exported;
  BuildProfileFile(*original, kPid, &exported);
  // The import gets its own copy, so that exported stays as the reference for the comparison at
  // the end.
  PROFILEFILE image = exported;

  const ProfileImport got = ImportProfileFile(image, u"A file title longer than nineteen");
  ASSERT_NE(got.pProfile, nullptr);
  ASSERT_EQ(got.macros.size(), 2u);
  EXPECT_EQ(ListCount(g_lstProfile), 2);
  EXPECT_EQ(ListCount(g_lstMacro), 4);
  EXPECT_EQ(std::u16string(got.pProfile->szName), u"A file title longer");
  // The imported macros come back in slot order, and the slots follow first use: 9 is played on
  // layer 0, 7 on layer 1.
  const uint32_t newNine = got.macros[0]->dwID, newSeven = got.macros[1]->dwID;
  // A new id must be neither 0, which marks an empty slot, nor one that is already in use by the
  // records still in the lists.
  for (uint32_t id : {got.pProfile->dwID, newNine, newSeven}) EXPECT_TRUE(id != 0 && id != 7 && id != 9 && id != 0x123456);
  EXPECT_NE(newNine, newSeven);
  EXPECT_NE(got.pProfile->dwID, newNine);
  // All keys that played 9, on layers 0 and 3, must follow it to its one new id; the key that
  // played 7 goes to the other.
  EXPECT_EQ(KeyMacroId(got.pProfile->KeyInfo[0][5]), newNine);
  EXPECT_EQ(KeyMacroId(got.pProfile->KeyInfo[3][6]), newNine);
  EXPECT_EQ(KeyMacroId(got.pProfile->KeyInfo[1][6]), newSeven);
  EXPECT_EQ(std::u16string(got.macros[0]->szName), u"nine");
  // The originals are untouched.
  EXPECT_EQ(KeyMacroId(original->KeyInfo[0][5]), 9u);
  EXPECT_NE(FindMacro(7), nullptr);
  EXPECT_NE(FindMacro(9), nullptr);

  // Exported again, the imported profile gives the same file but for its ids and name.
  PROFILEFILE again;
  EXPECT_EQ(BuildProfileFile(*got.pProfile, kPid, &again), 0);
  // Puts the old ids back on the keys, the profile and the macro slots, and the old name on the
  // profile. After that a single differing byte means the import altered something it should have
  // carried over.
  ReplaceMacroId(&again.Profile, newNine, 9);
  ReplaceMacroId(&again.Profile, newSeven, 7);
  again.Profile.dwID = exported.Profile.dwID;
  std::memcpy(again.Profile.szName, exported.Profile.szName, sizeof again.Profile.szName);
  again.Macros[0].dwID = 9;
  again.Macros[1].dwID = 7;
  EXPECT_EQ(std::memcmp(&again, &exported, sizeof again), 0);
}

TEST_F(ProfileFileTest, ImportedFieldsThatIndexTablesAreBroughtIntoRange) {
  MACRO m = MakeMacro(9, u"nine");
  m.nPlayMode = 77;
  std::fill(std::begin(m.szName), std::end(m.szName), u'x');  // no terminator
  AddMacro(&m);
  PlayMacro(m_profile.KeyInfo[0][5], 9);
  PlayMacro(m_profile.KeyInfo[0][8], 0x777777);  // a macro the file does not carry
  PROFILEFILE image;
  BuildProfileFile(m_profile, kPid, &image);
  // Macro 9 now exists in the image alone, so what the import returns cannot come from the list.
  g_lstMacro.RemoveAll();
  PROFILE& p = image.Profile;
  // Each value lies outside its range, some by one step (sleep time 6 where 5 is the highest),
  // some far off, and one below it at -1. These fields select entries in tables, so an unchecked
  // value would read outside them.
  p.nCurLayer = 4;
  p.nLedIndex = 24;
  p.nCurGroup = 10;
  p.nSideLedIndex = -1;
  p.byDebounce = 200;
  p.nCustomUnitItem = 9;
  p.nSleepTime = 6;
  p.LedMode[3].byBright = 250;
  std::fill(std::begin(p.szWebUrl), std::end(p.szWebUrl), 'w');
  p.KeyInfo[1][10].byMatrix = 250;
  p.KeyInfo[1][10].byLed = 251;
  p.KeyInfo[1][10].byRGB = 252;
  p.KeyInfo[1][11].byMode = 9;

  const ProfileImport got = ImportProfileFile(image, u"t");
  ASSERT_NE(got.pProfile, nullptr);
  const PROFILE& q = *got.pProfile;
  EXPECT_EQ(q.nCurLayer, 0);
  EXPECT_LT(q.nLedIndex, kLedModeCount);
  EXPECT_LT(q.nCurGroup, kGroupCount);
  EXPECT_GE(q.nSideLedIndex, 0);
  EXPECT_LT(q.byDebounce, sizeof gVar.byDebounceHW);
  EXPECT_LE(q.nCustomUnitItem, 8);
  EXPECT_LE(q.nSleepTime, 5);
  EXPECT_LT(q.LedMode[3].byBright, sizeof gVar.byLightHW);
  // Index 80 must hold the terminator, which leaves room for 80 characters of the address.
  EXPECT_EQ(q.szWebUrl[80], 0);
  // A key's matrix, LED and RGB numbers come back from the default table, where key 10 has 10 for
  // all three, and are not clamped to the highest valid value.
  EXPECT_EQ(q.KeyInfo[1][10].byMatrix, 10);
  EXPECT_EQ(q.KeyInfo[1][10].byLed, 10);
  EXPECT_EQ(q.KeyInfo[1][10].byRGB, 10);
  EXPECT_LE(q.KeyInfo[1][11].byMode, 3);
  // The file brings no macro 0x777777, and on this computer the id might belong to something else,
  // so the whole key returns to its default.
  EXPECT_EQ(std::memcmp(&q.KeyInfo[0][8], &gVar.KeyInfo[0][8], sizeof(KEYINFO)), 0);  // no unrelated macro
  ASSERT_EQ(got.macros.size(), 1u);
  EXPECT_LE(got.macros[0]->nPlayMode, 3);
  EXPECT_EQ(got.macros[0]->szName[39], 0);
}
