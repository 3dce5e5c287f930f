/*
 * Checks how custom effects are created, kept in a list and stored in a file per product. The file
 * starts with the four-byte id of the current effect, and the effect records follow it. Loading
 * fills g_lstEffect and points g_pCurEffect at the entry with that id, and saving writes both
 * back. The tests build expected files by hand and compare whole byte sequences. List and pointer
 * are globals, so the order of adding, saving, clearing and loading matters within a test.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

// Clears the record with memset because it is later compared byte for byte. The id picks which key
// is set and gives it a unit type from 1 to 8, so id 7 sets key 7 to type 8, a value that loading
// leaves alone.
CUSTOMEFFECT MakeEffect(uint32_t id, uint32_t magic = kEffectMagic) {
  CUSTOMEFFECT e;
  std::memset(&e, 0, sizeof e);
  e.dwMagicNumber = magic;
  e.dwID = id;
  e.nKeyUnit[id % kKeyCount] = 1 + id % 8;
  e.clrKey[id % kKeyCount] = 0x00102030;
  return e;
}

// The tail adds filler bytes after the last record, to imitate a file that ends in an incomplete
// one.
std::vector<uint8_t> EffectFile(uint32_t curId, const std::vector<CUSTOMEFFECT>& rows, size_t tail = 0) {
  std::vector<uint8_t> f(4);
  std::memcpy(f.data(), &curId, 4);
  for (const CUSTOMEFFECT& e : rows) AppendRecord(f, e);
  f.insert(f.end(), tail, 0x77);
  return f;
}

}  // namespace

class EffectTest : public StoreTest {
 protected:
  std::filesystem::path Store() const { return ProductDir() / "effect.dse"; }
};

TEST_F(EffectTest, NewEffectDefaults) {
  CUSTOMEFFECT e;
  // Filled with a non-zero pattern first, so a field that NewEffect forgets to set does not pass
  // as 0.
  std::memset(&e, 0xEE, sizeof e);
  NewEffect(&e, u"An effect name that is long");
  EXPECT_EQ(e.dwMagicNumber, kEffectMagic);
  EXPECT_NE(e.dwID, 0u);
  EXPECT_EQ(m_sleeps, 20);
  // The name is cut to 19 units, which leaves one unit of the field for the terminator.
  EXPECT_EQ(std::u16string(e.szName), u"An effect name that");
  EXPECT_EQ(e.dwTypeMask, 0u);
  // The OR is 0 only when both the unit type and the colour are 0. ASSERT stops at the first bad
  // key instead of reporting each one.
  for (int k = 0; k < kKeyCount; ++k) ASSERT_EQ(e.nKeyUnit[k] | int32_t(e.clrKey[k]), 0);
  for (const auto& row : e.UnitParam) {
    EXPECT_EQ(row[0], 3u);
    EXPECT_EQ(row[1], 4u);
    EXPECT_EQ(row[2], 0xFFFFFFu);
    EXPECT_EQ(row[3], 0u);
  }
  EXPECT_EQ(e.bUserNamed, 0);
}

// Records with id 0 or a foreign magic number are dropped, and the expected position counts only
// those kept: id 9 is third in its file but first in the list. An incomplete record at the end is
// ignored.
TEST_F(EffectTest, LoadPicksTheCurrentEffectByTheLeadingId) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int loaded;
    int current;  // list position of g_pCurEffect, -1 for none
  } cases[] = {
      {"leading id names the second", EffectFile(8, {MakeEffect(7), MakeEffect(8)}), 2, 1},
      {"leading id matches none", EffectFile(99, {MakeEffect(7), MakeEffect(8)}), 2, -1},
      {"two records and a 7-byte tail", EffectFile(7, {MakeEffect(7), MakeEffect(8)}, 7), 2, 0},
      {"id 0 and another magic skipped",
       EffectFile(9, {MakeEffect(0), MakeEffect(8, 0xA0A19998), MakeEffect(9)}), 1, 0},
      {"only the leading id", EffectFile(7, {}), 0, -1},
  };
  // The lists are not cleared between cases, so each load has to replace the previous entries and
  // reset the pointer when no id matches.
  for (const Case& c : cases) {
    WriteBytes(Store(), c.file);
    EXPECT_EQ(LoadEffects(kPid), c.loaded) << c.what;
    EXPECT_EQ(ListCount(g_lstEffect), c.loaded) << c.what;
    EXPECT_EQ(g_pCurEffect, c.current < 0 ? nullptr : ListAt<CUSTOMEFFECT>(g_lstEffect, c.current)) << c.what;
  }
}

// A file shorter than the leading id counts as unreadable and leaves the list and the current
// effect as they were. A file holding just the id is valid and empties the list.
TEST_F(EffectTest, TooShortOrMissingFileLoadsNothingAndKeepsTheList) {
  CUSTOMEFFECT e = MakeEffect(3);
  g_pCurEffect = AddEffect(&e);
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3}}) {
    WriteBytes(Store(), bytes);
    EXPECT_EQ(LoadEffects(kPid), 0) << bytes.size();
    EXPECT_EQ(ListCount(g_lstEffect), 1);
    EXPECT_NE(g_pCurEffect, nullptr);
  }
  std::filesystem::remove(Store());
  EXPECT_EQ(LoadEffects(kPid), 0);
  EXPECT_TRUE(Logged("Open pro file err=2"));
  EXPECT_EQ(ListCount(g_lstEffect), 1);
}

// The first comparison fixes the format, and the second save shows that loading loses nothing. The
// lists are cleared in between so that the data can come only from the file.
TEST_F(EffectTest, RoundTripIsByteIdentical) {
  CUSTOMEFFECT a = MakeEffect(0x111), b = MakeEffect(0x222), none = MakeEffect(0);
  AddEffect(&a);
  g_pCurEffect = AddEffect(&b);
  AddEffect(&none);  // a row without id is not written
  SaveEffects(kPid);
  const auto saved = ReadBytes(Store());
  EXPECT_EQ(saved, EffectFile(0x222, {a, b}));
  ClearLists();
  ASSERT_EQ(LoadEffects(kPid), 2);
  ASSERT_NE(g_pCurEffect, nullptr);
  EXPECT_EQ(g_pCurEffect->dwID, 0x222u);
  SaveEffects(kPid);
  EXPECT_EQ(ReadBytes(Store()), saved);

  g_pCurEffect = nullptr;  // no current effect: leading id 0
  SaveEffects(kPid);
  EXPECT_EQ(ReadBytes(Store()), EffectFile(0, {a, b}));
}

// Saving an empty list does not write a file with a bare leading id; the earlier contents stay.
TEST_F(EffectTest, EmptyListLeavesTheStoreUntouched) {
  const auto old = EffectFile(5, {MakeEffect(5)});
  WriteBytes(Store(), old);
  SaveEffects(kPid);
  EXPECT_EQ(ReadBytes(Store()), old);
}

// Unit types 0 to 9 are kept, and a value outside that range becomes 0 rather than the nearest
// limit: 10 turns into 0, not 9. A name without a terminator loses its last unit to one, leaving
// 19.
TEST_F(EffectTest, LoadClampsUnitTypesAndTerminatesTheName) {
  // Id 40 puts the helper's own unit type at key 40, away from keys 0 to 4 set below.
  CUSTOMEFFECT bad = MakeEffect(40);
  for (auto& c : bad.szName) c = u'e';
  bad.nKeyUnit[0] = -1;
  bad.nKeyUnit[1] = 10;
  bad.nKeyUnit[2] = 1000000;
  bad.nKeyUnit[3] = 9;
  bad.nKeyUnit[4] = 8;
  WriteBytes(Store(), EffectFile(40, {bad}));
  ASSERT_EQ(LoadEffects(kPid), 1);
  const CUSTOMEFFECT& e = *g_pCurEffect;
  EXPECT_EQ(std::u16string(e.szName).size(), 19u);
  EXPECT_EQ(e.nKeyUnit[0], 0);
  EXPECT_EQ(e.nKeyUnit[1], 0);
  EXPECT_EQ(e.nKeyUnit[2], 0);
  EXPECT_EQ(e.nKeyUnit[3], 9);
  EXPECT_EQ(e.nKeyUnit[4], 8);
}

// Removing another effect leaves the pointer alone, but removing the current one must clear it, as
// its list entry is gone.
TEST_F(EffectTest, RemoveEffectForgetsTheCurrentOne) {
  CUSTOMEFFECT a = MakeEffect(1), b = MakeEffect(2);
  AddEffect(&a);
  g_pCurEffect = AddEffect(&b);
  RemoveEffect(1);
  EXPECT_NE(g_pCurEffect, nullptr);
  RemoveEffect(2);
  EXPECT_EQ(g_pCurEffect, nullptr);
  EXPECT_EQ(ListCount(g_lstEffect), 0);
}
