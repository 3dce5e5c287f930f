#include <gtest/gtest.h>

#include "tests/foundation/records/store_fixture.h"
#include "keys/macroevents.h"

namespace {

constexpr uint32_t kA = 0x41, kB = 0x42;
constexpr uint32_t kFixed50 = 50 << 8 | kDelayFixed;

MacroItem Down(uint32_t c) { return {kItemKeyDown, c}; }
MacroItem Up(uint32_t c) { return {kItemKeyUp, c}; }
MacroItem Delay(uint32_t ms, bool merged = false) { return {kItemDelay, ms, merged}; }

}  // namespace

class MacroEventsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gVar.nMacroBufferSize = 1024;
    gVar.nDefDelay = 15;
    gVar.bMacroHasMsKey = 0x1F;
  }
};

TEST_F(MacroEventsTest, RecordingTakesDelaysFromTheEventTimes) {
  struct Case {
    const char* name;
    uint32_t delayWord;
    MacroItems expected;
  } cases[] = {
      {"recorded", kDelayRecorded, {Down(kA), Delay(120), Up(kA), Delay(7), Down(kB)}},
      {"fixed", kFixed50, {Down(kA), Delay(50), Up(kA), Delay(50), Down(kB)}},
      {"none", kDelayNone, {Down(kA), Up(kA), Down(kB)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMacroRecorder rec;
    MacroItems list;
    EXPECT_EQ(rec.OnRecordKey(list, kA, 0, 1000, c.delayWord), CMacroRecorder::kAdded);
    EXPECT_EQ(rec.OnRecordKey(list, kA, 0, 1030, c.delayWord), CMacroRecorder::kRepeat);  // auto-repeat
    EXPECT_EQ(rec.OnRecordKey(list, kA, 0x80, 1120, c.delayWord), CMacroRecorder::kAdded);
    EXPECT_EQ(rec.OnRecordKey(list, kB, 0, 1127, c.delayWord), CMacroRecorder::kAdded);
    EXPECT_EQ(list, c.expected);
  }
  // Two events at the same moment get no delay between them.
  CMacroRecorder rec;
  MacroItems list;
  rec.OnRecordKey(list, kA, 0, 500, kDelayRecorded);
  rec.OnRecordKey(list, kB, 0, 500, kDelayRecorded);
  EXPECT_EQ(list, (MacroItems{Down(kA), Down(kB)}));
}

TEST_F(MacroEventsTest, RecordingStopsAtTheBufferAndAtTheRecordSize) {
  struct Case {
    int bufferSize;
    int keysAccepted;
  } cases[] = {{192, 64}, {3000, kMacroEventCount}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    gVar.nMacroBufferSize = c.bufferSize;
    CMacroRecorder rec;
    MacroItems list;
    int added = 0;
    CMacroRecorder::Result r = CMacroRecorder::kAdded;
    for (int i = 0; i < 200 && r == CMacroRecorder::kAdded; ++i) {
      r = rec.OnRecordKey(list, kA + i % 2, (i / 2) % 2 ? 0x80 : 0, i * 10, kDelayNone);
      added += r == CMacroRecorder::kAdded;
    }
    EXPECT_EQ(r, CMacroRecorder::kFull);
    EXPECT_EQ(added, c.keysAccepted);
    EXPECT_EQ(MacroListKeyItems(list), c.keysAccepted);
    bool full = false;
    EXPECT_EQ(InsertMacroEvents(list, 1, kA, -1, false, &full), 0);
    EXPECT_TRUE(full);
  }
}

TEST_F(MacroEventsTest, InsertingPutsDownDelayUpAtTheChosenPlace) {
  MacroItems list{Down(kA), Up(kA)};
  EXPECT_EQ(InsertMacroEvents(list, 2, 0xF0, 0, false), 3);  // left click after the first event
  EXPECT_EQ(list, (MacroItems{Down(kA), Down(0xF0), Delay(30), Up(0xF0), Up(kA)}));
  EXPECT_EQ(InsertMacroEvents(list, 3, 80, 0, true), 1);
  EXPECT_EQ(list.front(), Delay(80));
  EXPECT_EQ(InsertMacroEvents(list, 1, kB, -1, true), 3);  // nothing selected: appended
  EXPECT_EQ(list.back(), Up(kB));
  EXPECT_EQ(InsertMacroEvents(list, 3, 0, 0, true), 0);
  EXPECT_EQ(MacroItemText(Delay(30)), u"30");
  EXPECT_EQ(MacroItemText(Delay(50, true)), u"50 ms");
}

TEST_F(MacroEventsTest, SavingMergesDelaysAndFillsTheRecord) {
  MacroItems list{Delay(5), Up(kB), Down(kA), Delay(20), Delay(30), Up(kA), Up(kA), Down(kB), Up(kB)};
  MACRO m;
  std::memset(&m, 0xEE, sizeof m);
  EXPECT_EQ(EventsFromList(list, &m), 4);
  EXPECT_EQ(list, (MacroItems{Down(kA), Delay(50, true), Up(kA), Down(kB), Up(kB)}));
  const MACROEVENT expected[] = {{0x41, 1, 50}, {0x41, 0, 15}, {0x42, 1, 15}, {0x42, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Events[i].wVk, expected[i].wVk);
    EXPECT_EQ(m.Events[i].wDown, expected[i].wDown);
    EXPECT_EQ(uint32_t(m.Events[i].dwDelay), uint32_t(expected[i].dwDelay));
  }
  EXPECT_EQ(m.Events[90].wVk, 0);

  m.dwDelayMode = kDelayRecorded;
  EXPECT_EQ(FillEventList(m), (MacroItems{Down(kA), Delay(50), Up(kA), Delay(15), Down(kB), Delay(15), Up(kB)}));
  m.dwDelayMode = kDelayNone;
  EXPECT_EQ(FillEventList(m), (MacroItems{Down(kA), Up(kA), Down(kB), Up(kB)}));

  // More key items than a record holds: the first 91 are written.
  MacroItems many;
  for (int i = 0; i < 100; ++i) many.push_back(i % 2 ? Up(kA) : Down(kA));
  EXPECT_EQ(EventsFromList(many, &m), kMacroEventCount);
}

TEST_F(MacroEventsTest, DeviceSizeAndMouseKeys) {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  EXPECT_EQ(GetMacroDeviceSize(m), 4);
  m.Events[0] = {kA, 1, 128};  // long delay, followed: +4
  m.Events[1] = {kA, 0, 127};
  m.Events[2] = {0xF5, 1, 500};  // last: its delay is free
  EXPECT_EQ(GetMacroDeviceSize(m), 4 + 3 * 2 + 4);
  gVar.nMacroBufferSize = 14;
  EXPECT_TRUE(IsMacroTooLarge(m));
  gVar.nMacroBufferSize = 15;
  EXPECT_FALSE(IsMacroTooLarge(m));
  EXPECT_TRUE(HasUnsupportedKey(m, 0x1F));  // wheel up needs 0x20
  EXPECT_FALSE(HasUnsupportedKey(m, 0x20));
}
