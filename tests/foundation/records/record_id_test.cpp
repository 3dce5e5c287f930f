/*
 * Checks how record ids are packed from a time of day and how MakeRecordId draws again until an id
 * is non-zero and free. A scripted clock supplies the times and adds up the requested pauses, so
 * no test waits for real time. Ids count as taken when the profile, macro or effect list holds
 * them or when the caller's predicate refuses them. Scripts must therefore be set before ids are
 * made, and records must be added before the next id can avoid them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "store_fixture.h"

TEST(RecordIdFromTime, PacksHourModSixteenMinuteSecondAndMillisecondLowByte) {
  struct Case {
    RecordIdTime t;
    uint32_t id;
  } cases[] = {
      {{5, 5, 7, 123}, ((5u << 12 | 5u << 6 | 7u) << 8) | 123u},
      {{21, 5, 7, 123}, ((5u << 12 | 5u << 6 | 7u) << 8) | 123u},  // 21 & 15 == 5
      {{13, 5, 7, 123}, ((13u << 12 | 5u << 6 | 7u) << 8) | 123u},
      {{23, 59, 59, 999}, ((7u << 12 | 59u << 6 | 59u) << 8) | (999u & 255)},
      {{0, 0, 0, 256}, 0},  // midnight with a millisecond count whose low byte is 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordIdFromTime(c.t), c.id) << c.t.hour << ":" << c.t.minute << ":" << c.t.second << "." << c.t.millisecond;
    EXPECT_LT(RecordIdFromTime(c.t), 1u << 24);
  }
}

class MakeRecordIdTest : public StoreTest {
 protected:
  // Clock that returns the scripted times in turn, then repeats the last.
  void Script(std::vector<RecordIdTime> times) {
    // Each script starts again at its first time, while m_sleeps keeps adding up across draws. The
    // list must not be empty, since the last entry is repeated.
    m_script = std::move(times);
    m_at = 0;
    SetRecordIdClock({[this] { return m_script[std::min(m_at++, m_script.size() - 1)]; },
                      [this](int ms) { m_sleeps += ms; }});
  }
  std::vector<RecordIdTime> m_script;
  size_t m_at = 0;
};

TEST_F(MakeRecordIdTest, PausesTwentyMillisecondsBeforeReadingTheClock) {
  Script({{13, 5, 7, 123}});
  EXPECT_EQ(MakeRecordId(), RecordIdFromTime({13, 5, 7, 123}));
  EXPECT_EQ(m_sleeps, 20);
}

TEST_F(MakeRecordIdTest, ZeroIdIsDrawnAgain) {
  // The second time also packs to 0, because 16 & 15 and 256 & 255 are both 0. Three draws at 20
  // ms each give the 60 below.
  Script({{0, 0, 0, 0}, {16, 0, 0, 256}, {0, 0, 0, 21}});
  EXPECT_EQ(MakeRecordId(), 21u);
  EXPECT_EQ(m_sleeps, 60);
}

TEST_F(MakeRecordIdTest, IdHeldInAStoreIsDrawnAgain) {
  // 05:05:07.123 and 21:05:07.123 give the same id; the second draw must not repeat the first.
  const uint32_t taken = RecordIdFromTime({5, 5, 7, 123});
  PROFILE p{};
  p.dwID = taken;
  ASSERT_NE(AddProfile(&p), nullptr);
  MACRO m{};
  // Each of the three lists holds one of the consecutive ids, so reaching 126 requires all of them
  // to be consulted.
  m.dwID = RecordIdFromTime({5, 5, 7, 124});
  ASSERT_EQ(AddMacro(&m), 1);
  CUSTOMEFFECT e{};
  e.dwID = RecordIdFromTime({5, 5, 7, 125});
  ASSERT_NE(AddEffect(&e), nullptr);
  Script({{21, 5, 7, 123}, {21, 5, 7, 124}, {21, 5, 7, 125}, {21, 5, 7, 126}});
  EXPECT_EQ(MakeRecordId(), RecordIdFromTime({5, 5, 7, 126}));
}

TEST_F(MakeRecordIdTest, CallerPredicateRejectsIds) {
  Script({{1, 2, 3, 4}, {1, 2, 3, 5}});
  const uint32_t first = RecordIdFromTime({1, 2, 3, 4});
  EXPECT_EQ(MakeRecordId([&](uint32_t id) { return id == first; }), RecordIdFromTime({1, 2, 3, 5}));
}

TEST_F(MakeRecordIdTest, StuckClockStillYieldsAFreeId) {
  Script({{1, 2, 3, 4}});
  // The id one above the stuck value is refused too, so a single step past it is not enough.
  std::set<uint32_t> used = {RecordIdFromTime({1, 2, 3, 4}), RecordIdFromTime({1, 2, 3, 5})};
  const uint32_t id = MakeRecordId([&](uint32_t v) { return used.count(v) > 0; });
  EXPECT_NE(id, 0u);
  EXPECT_EQ(used.count(id), 0u);
  EXPECT_LT(id, 1u << 24);
}

TEST_F(MakeRecordIdTest, RecordsMadeInARowGetDistinctIds) {
  Script({{9, 9, 9, 9}});  // a clock that does not move between calls
  std::set<uint32_t> ids;
  for (int i = 0; i < 5; ++i) {
    PROFILE p;
    NewProfile(u"P", &p);
    // NewProfile only fills p; the id counts as taken once the record is in the list, so it must
    // be added before the next round.
    ASSERT_NE(AddProfile(&p), nullptr);
    ids.insert(p.dwID);
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(MakeRecordIdTest, StoresChangedBetweenIdsAreSeenByTheNext) {
  const uint32_t a = RecordIdFromTime({3, 3, 3, 1}), b = RecordIdFromTime({3, 3, 3, 2});
  auto holder = [](uint32_t id) {
    MACRO m{};
    m.dwID = id;
    return m;
  };
  // The steps build on each other's list contents, so their order matters.
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t expect;  // the id made afterwards from a clock that gives a, then b
  } steps[] = {
      {"nothing held", [] {}, a},
      {"a appended", [&] { MACRO m = holder(a); AddMacro(&m); }, b},
      {"a removed again", [&] { RemoveMacro(a); }, a},
      {"cleared and refilled to the same count, now with a",
       [&] {
         MACRO m = holder(b);
         AddMacro(&m);
         g_lstMacro.RemoveAll();
         m = holder(a);
         AddMacro(&m);
       },
       b},
      {"a removed, two others held", [&] {
         RemoveMacro(a);
         for (uint32_t id : {0x10u, 0x11u}) {
           MACRO m = holder(id);
           AddMacro(&m);
         }
       },
       a},
      {"a inserted between them", [&] {
         // InsertAfter stores the pointer itself, so the record must outlive this lambda.
         // Inserting after index 0 puts it between 0x10 and 0x11 without going through AddMacro,
         // and the next id must still notice it.
         auto* rec = static_cast<MACRO*>(std::malloc(sizeof(MACRO)));
         *rec = holder(a);
         ASSERT_EQ(g_lstMacro.InsertAfter(0, rec), 1);
       },
       b},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    Script({{3, 3, 3, 1}, {3, 3, 3, 2}});
    EXPECT_EQ(MakeRecordId(), s.expect);
  }
  g_lstMacro.RemoveAll();
}
