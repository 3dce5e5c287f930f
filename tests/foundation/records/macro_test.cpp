/*
 * Builds MACRO records in memory, passes them through mac.dct or the shared list g_lstMacro, and
 * checks what LoadMacros and SaveMacros keep, repair or drop. Loading replaces the list contents,
 * even when no file is found, while AddMacro stores a copy that FindMacro can later return by id.
 * Record bytes are compared whole, so the helper zeroes each record before setting fields. Tests
 * that load crafted rows must write the store before calling LoadMacros.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

// The zeroed tail acts as the end marker for MacroEventCount, so events = 2 gives a count of 2.
// The argument may not exceed the 91 entries of Events; at 91 no zero entry remains.
MACRO MakeMacro(uint32_t id, int events, uint32_t magic = kMacroMagic) {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = magic;
  m.dwID = id;
  m.wRepeat = 1;
  m.dwDelayMode = 0x0A00;
  for (int i = 0; i < events; ++i) {
    // Key codes cycle through A to Z and even indexes are presses: event 27 gets key 0x42, wDown 0
    // and delay 37. The delay starts at 10, so no filled event can look like an all-zero end
    // marker.
    m.Events[i].wVk = static_cast<uint16_t>(0x41 + i % 26);
    m.Events[i].wDown = i % 2 == 0;
    m.Events[i].dwDelay = 10 + i;
  }
  return m;
}

}  // namespace

class MacroTest : public StoreTest {
 protected:
  std::filesystem::path Store() const { return m_dir / "mac.dct"; }
};

TEST_F(MacroTest, NewMacroDefaults) {
  MACRO m;
  // The 0xEE fill makes any field that NewMacro leaves unset fail the zero and default checks
  // below.
  std::memset(&m, 0xEE, sizeof m);
  ASSERT_EQ(NewMacro(u"A name of forty-five characters, far too long", &m), 1);
  EXPECT_EQ(m.dwMagicNumber, kMacroMagic);
  EXPECT_NE(m.dwID, 0u);
  EXPECT_EQ(m.dwFlags, 0u);
  EXPECT_EQ(m.dwDelayMode, 0x0A00u);
  EXPECT_EQ(m.nPlayMode, 0);
  EXPECT_EQ(std::u16string(m.szName), u"A name of forty-five characters, far to");  // 39 units
  EXPECT_EQ(std::u16string(m.szName).size(), 39u);
  EXPECT_EQ(m.nDevSlot, 0);
  EXPECT_EQ(m.wRepeat, 1);
  EXPECT_EQ(MacroEventCount(m), 0);
  // OR-ing the three fields gives 0 only if each of them is 0.
  for (const MACROEVENT& e : m.Events) ASSERT_EQ(e.wVk | e.wDown | e.dwDelay, 0u);
  EXPECT_EQ(NewMacro(nullptr, &m), 0);
  EXPECT_EQ(NewMacro(u"x", nullptr), 0);
}

TEST_F(MacroTest, LoadKeepsWholeRowsWithAnIdWhateverTheirMagic) {
  std::vector<uint8_t> file;
  AppendRecord(file, MakeMacro(1, 2));
  AppendRecord(file, MakeMacro(0, 2));              // empty row: skipped
  AppendRecord(file, MakeMacro(3, 2, 0x11111111));  // another magic: kept
  AppendRecord(file, MakeMacro(4, 1));
  file.insert(file.end(), 10, 0x5A);                // tail ignored
  WriteBytes(Store(), file);
  LoadMacros();
  ASSERT_EQ(ListCount(g_lstMacro), 3);
  EXPECT_EQ(ListAt<MACRO>(g_lstMacro, 0)->dwID, 1u);
  EXPECT_EQ(ListAt<MACRO>(g_lstMacro, 1)->dwID, 3u);
  EXPECT_EQ(ListAt<MACRO>(g_lstMacro, 2)->dwID, 4u);
  EXPECT_NE(FindMacro(3), nullptr);
  EXPECT_EQ(FindMacro(0), nullptr);
  EXPECT_EQ(FindMacro(2), nullptr);
}

TEST_F(MacroTest, MissingStoreGivesAnEmptyListAndALogLine) {
  // The list holds one macro beforehand, so the count of 0 shows that a failed open still clears
  // it. Error 2 is ENOENT.
  MACRO m = MakeMacro(1, 1);
  AddMacro(&m);
  LoadMacros();
  EXPECT_EQ(ListCount(g_lstMacro), 0);
  EXPECT_TRUE(Logged("Open file err=2"));
}

TEST_F(MacroTest, RoundTripIsByteIdenticalAndMacrosWithoutEventsAreDropped) {
  MACRO a = MakeMacro(11, 91);  // all 91 events: no end marker
  // Placed between two macros with events, so the file comparison also shows that a dropped record
  // leaves no gap.
  MACRO empty = MakeMacro(12, 0);
  MACRO b = MakeMacro(13, 3);
  b.nDevSlot = 2;
  b.dwFlags = 0x80000000;
  for (const MACRO* m : {&a, &empty, &b}) ASSERT_EQ(AddMacro(m), 1);
  SaveMacros();
  std::vector<uint8_t> want;
  AppendRecord(want, a);
  AppendRecord(want, b);
  const auto saved = ReadBytes(Store());
  EXPECT_EQ(saved, want);
  EXPECT_EQ(MacroEventCount(a), 91);

  LoadMacros();
  ASSERT_EQ(ListCount(g_lstMacro), 2);
  EXPECT_EQ(MacroEventCount(*FindMacro(11)), 91);
  EXPECT_EQ(FindMacro(12), nullptr);
  SaveMacros();
  EXPECT_EQ(ReadBytes(Store()), saved);
}

TEST_F(MacroTest, DeletingTheLastMacroEmptiesTheStore) {
  std::vector<uint8_t> file;
  AppendRecord(file, MakeMacro(21, 2));
  WriteBytes(Store(), file);
  LoadMacros();
  ASSERT_EQ(ListCount(g_lstMacro), 1);
  RemoveMacro(21);
  EXPECT_EQ(ListCount(g_lstMacro), 0);
  SaveMacros();
  EXPECT_TRUE(std::filesystem::exists(Store()));
  // Saving an empty list truncates the store to 0 bytes; otherwise the next load would bring macro
  // 21 back.
  EXPECT_EQ(std::filesystem::file_size(Store()), 0u);
  LoadMacros();
  EXPECT_EQ(ListCount(g_lstMacro), 0);
}

TEST_F(MacroTest, LoadClampsFieldsAndTerminatesTheName) {
  MACRO bad = MakeMacro(31, 1);
  // Every unit is filled, so the name has no terminator until the load cuts it to 39 units.
  for (auto& c : bad.szName) c = u'm';
  bad.nPlayMode = 7;
  bad.dwDelayMode = 0x1405;  // option 5 does not exist; the fixed delay 0x14 stays
  bad.wRepeat = 0;
  bad.nDevSlot = -3;
  MACRO good = MakeMacro(32, 1);
  good.nPlayMode = 3;
  good.dwDelayMode = 0x1402;
  good.wRepeat = 9;
  good.nDevSlot = 4;
  std::vector<uint8_t> file;
  AppendRecord(file, bad);
  AppendRecord(file, good);
  WriteBytes(Store(), file);
  LoadMacros();
  const MACRO& b = *FindMacro(31);
  EXPECT_EQ(std::u16string(b.szName).size(), 39u);
  EXPECT_EQ(b.nPlayMode, 0);
  EXPECT_EQ(b.dwDelayMode, 0x1400u);
  EXPECT_EQ(b.wRepeat, 1);
  EXPECT_EQ(b.nDevSlot, 0);
  // Comparing the whole record shows that values within range pass through the load unchanged.
  EXPECT_EQ(std::memcmp(FindMacro(32), &good, sizeof good), 0);
}

TEST_F(MacroTest, PlayModeAtItsEdges) {
  const struct {
    int32_t stored, loaded;
  } cases[] = {{0, 0}, {3, 3}, {4, 0}, {-1, 0}};
  for (const auto& c : cases) {
    MACRO m = MakeMacro(40, 1);
    m.nPlayMode = c.stored;
    std::vector<uint8_t> file;
    AppendRecord(file, m);
    WriteBytes(Store(), file);
    LoadMacros();
    ASSERT_NE(FindMacro(40), nullptr);
    EXPECT_EQ(FindMacro(40)->nPlayMode, c.loaded) << c.stored;
  }
}

TEST_F(MacroTest, FreeSlotIsTheLowestUnused) {
  struct Case {
    int slots;
    std::vector<int> taken;
    int free;
  } cases[] = {
      {4, {1, 3}, 2}, {4, {3, 1}, 2}, {4, {1, 2, 3, 4}, -1}, {4, {4, 2, 1}, 3},
      {4, {}, 1},     {0, {}, -1},    {-2, {}, -1},          {2, {5, 0}, 1},
  };
  for (const Case& c : cases) {
    ClearLists();
    gVar.nMacroBufferNum = c.slots;
    uint32_t id = 1;
    for (int s : c.taken) {
      MACRO m = MakeMacro(id++, 1);
      m.nDevSlot = s;
      AddMacro(&m);
    }
    EXPECT_EQ(GetFreeMacroSlot(), c.free) << c.slots << " slots, " << c.taken.size() << " taken";
  }
}

TEST_F(MacroTest, RemoveMacroRemovesTheFirstMatchOnly) {
  // The two records share an id but differ in event count, so the remaining count of 2 identifies
  // the second.
  MACRO a = MakeMacro(5, 1), b = MakeMacro(5, 2);
  AddMacro(&a);
  AddMacro(&b);
  RemoveMacro(5);
  ASSERT_EQ(ListCount(g_lstMacro), 1);
  EXPECT_EQ(MacroEventCount(*FindMacro(5)), 2);
}
