// The 65-byte protocol of firmware type 0 against the simulated keyboard 5001.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/devinfo.h"
#include "device/devzykb.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "helpers.h"
#include "platform/msgbox.h"
#include "sim/sim_zykb.h"
#include "tests/common/macro_key.h"
#include "tests/common/seam.h"

using namespace t3632;
namespace fs = std::filesystem;

namespace {

// Fields not passed in stay zero because k is value-initialised; type and value are packed into
// dwFunc.
KEYINFO Key(uint32_t type, uint32_t value, uint8_t mod = 0, uint8_t key = 0, uint8_t key2 = 0, uint32_t extra = 0) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(type, value);
  k.byModifier = mod;
  k.byKey = key;
  k.byKey2 = key2;
  k.dwExtra = extra;
  return k;
}

using testcommon::MacroKey;

// One macro step: down is 1 for a press and 0 for a release, though the wheel case passes 3; delay
// is in milliseconds.
struct Ev {
  uint16_t vk, down;
  uint32_t delay;
};

// Copies the events in order from index 0 and leaves the rest of the array zero, so the caller
// must keep the list within the size of Events.
MACRO MakeMacro(uint32_t id, std::initializer_list<Ev> events, int playMode = 0, uint16_t repeat = 1) {
  MACRO m{};
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.nPlayMode = playMode;
  m.wRepeat = repeat;
  int i = 0;
  for (const Ev& e : events) {
    MACROEVENT me{e.vk, e.down, e.delay};
    m.Events[i++] = me;
  }
  return m;
}

// Quiet, recorded message boxes.
struct Boxes {
  Boxes() { Install(); }
  // The handler captures this, so the object must stay in place while installed. Installing again
  // takes the handler back from another Boxes.
  void Install() {
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      std::lock_guard<std::mutex> lk(m);
      calls.push_back(c);
      return plat::IDOK;
    });
  }
  // Clears the handler instead of restoring the one before it: after a nested Boxes ends, the
  // outer one has to call Install again.
  ~Boxes() { plat::SetMessageBoxHandler(nullptr); }
  // Returns a copy made under the lock, so the caller can read it while more boxes arrive.
  std::vector<plat::MessageBoxCall> Calls() {
    std::lock_guard<std::mutex> lk(m);
    return calls;
  }
  std::mutex m;
  std::vector<plat::MessageBoxCall> calls;
};

// Loads the description of a product id into gVar.
void LoadDescription(int pid) {
  g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
  // Wipes what an earlier test left in gVar, so a test's own changes to gVar must come after this
  // call.
  std::memset(&gVar, 0, sizeof gVar);
  gVar.wVID = 0x1209;
  const uint16_t pids[] = {0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006};
  std::copy(std::begin(pids), std::end(pids), gVar.wPID);
  {
    // Answers OK to boxes raised while the nodes are loaded. The scope ends before InitKBSeting,
    // which runs with no handler.
    Boxes quiet;
    InitDevIniNode();
  }
  InitKBSeting(pid, FindDevNode(pid));
}

// Returns the first layer 0 key whose function is plain vk without a modifier, or -1. The result
// indexes KeyInfo; it is neither a matrix position nor a lamp number.
int KeyOf(int vk) {
  for (int k = 0; k < kKeyCount; ++k)
    if (gVar.KeyInfo[0][k].dwFunc && gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}
// Needs a valid index: KeyOf's -1 would read in front of the table.
int Pos(int key) { return gVar.KeyInfo[0][key].byMatrix; }

// Connects a CDevZYKB to a simulated keyboard, so a test sends through dev and reads back through
// kb what arrived. The macro list starts empty and gVar holds the description of 5001.
class ZyKb : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    ZYKBTiming zy = CurrentZYKBTiming();
    zy.nPackageMs = 0;
    zy.nSleepPercent = 0;
    SetZYKBTiming(zy);
    LoadDescription(0x5001);
    g_lstMacro.RemoveAll();
    // The keyboard joins the bus before the table is refreshed, and the table is filled before
    // FindHIDDevice searches; in another order the assertion below would fail.
    kb = std::make_unique<sim::SimZyKb>(bus);
    RefreshHidTable();
    dev = std::make_unique<CDevZYKB>();
    DEVNODE node = *FindDevNode(0x5001);
    ASSERT_EQ(dev->FindHIDDevice(&node), 1);
    NewProfile(u"Zy", &profile);
    boxes.Install();  // after the description's own quiet boxes
  }
  void TearDown() override {
    // The device goes before the simulated keyboard it talks to, and both go before the base class
    // cleans up.
    dev.reset();
    kb.reset();
    g_lstMacro.RemoveAll();
    SimBusTest::TearDown();
  }

  std::unique_ptr<sim::SimZyKb> kb;
  std::unique_ptr<CDevZYKB> dev;
  PROFILE profile{};
  Boxes boxes;

 private:
  // Initialised before SetUp runs, so it is given the timing from before the zeros.
  testutil::ScopedSeam<ZYKBTiming, ZYKBTiming> m_timing{&SetZYKBTiming, CurrentZYKBTiming()};
  // A fixed time and a wait that does nothing make record ids independent of the real clock.
  testutil::ScopedSeam<RecordIdClock, RecordIdClock> m_clock{
      &SetRecordIdClock, {[] { return RecordIdTime{9, 8, 7, 6}; }, [](int) {}}};
};

}  // namespace

TEST_F(ZyKb, HardwareCodes) {
  // Mode 2 and repeat 3 differ from those of the macro keys below, so the code shows which side
  // they came from.
  MACRO m = MakeMacro(0x00A1B2C3, {{65, 1, 0}}, 2, 3);
  ASSERT_EQ(AddMacro(&m), 1);
  struct Case {
    const char* name;
    KEYINFO key;
    uint8_t showMacroOption;
    // A keyboard code has the modifier in bits 8-15, the usage in 16-23 and a second usage in
    // 24-31, so Ctrl+A is 0x00040100. A macro code has 2 in the low byte, then the slot counted
    // from 0, the play mode and the repeat. Modes 1, 2 and 3 become 2, 4 and 0, so mode 2 with
    // repeat 3 in the first slot gives 0x03040002.
    uint32_t code;
  } cases[] = {
      {"special 17", Key(1, 17), 0, 0xF003},
      {"special 21", Key(1, 21), 0, 0xF303},
      {"special without code", Key(1, 22), 0, kZYNoCode},
      {"Ctrl+A", Key(2, 0, 0x01, 65), 0, 0x00040100},
      {"A then B: second usage in byte 3", Key(2, 0, 0, 65, 66), 0, 0x05040000},
      {"Fn without modifier", Key(2, 0, 0, 250), 0, 0x00B00000},
      {"special key code takes dwExtra", Key(2, 0, 0, 3, 0, 0x12345678), 0, 0x12345678},
      {"fixed media key", Key(2, 0, 0, 141), 0, 0xE9000001},
      {"fixed shortcut 217", Key(2, 0, 0, 217), 0, 0x00040100},
      {"media 33", Key(3, 33), 0, 0x83010001},
      {"media 57 of type 4", Key(4, 57), 0, 0x2A020001},
      {"media without code", Key(3, 43), 0, kZYNoCode},
      {"shortcut 80", Key(6, 80), 0, 0x002B0400},
      {"shortcut 85 of type 7", Key(7, 85), 0, 0x00070800},
      {"shortcut without code", Key(6, 67), 0, kZYNoCode},
      {"type 8 is 0", Key(8, 164), 0, 0},
      {"type 9 value 1 reverses dwExtra", Key(9, 1, 0, 0, 0, 0x11223344), 0, 0x44332211},
      {"type 9 value 0 keeps dwExtra", Key(9, 0, 0, 0, 0, 0x11223344), 0, 0x11223344},
      {"macro with its own mode and repeat", MacroKey(0x00A1B2C3, 0, 9), 0, 0x03040002},
      {"macro with the key's mode and repeat", MacroKey(0x00A1B2C3, 1, 9), 1, 0x09020002},
      {"macro mode 3 plays code 0", MacroKey(0x00A1B2C3, 3, 2), 1, 0x02000002},
      {"missing macro", MacroKey(0x0BADBAD), 0, kZYNoCode},
      {"unknown type", Key(12, 1), 0, kZYNoCode},
  };
  for (const Case& c : cases) {
    // With 1 the play mode and repeat come from the key, with 0 from the macro, which is why the
    // first macro case yields repeat 3 and not the key's 9.
    gVar.nShowMacroOption = c.showMacroOption;
    EXPECT_EQ(dev->keyinfo_to_hardware_code(&profile, &c.key), c.code) << c.name;
  }
}

// A report carries three header bytes and 62 of payload. The 126 codes of 4 bytes make 504, more
// than the 496 that eight reports hold, so a ninth is needed. As 62 is no multiple of 4, some
// codes are split across two reports and match only if the halves join correctly.
TEST_F(ZyKb, MatrixStreamGoesOutAsNineReportsWithTheLastCodeWhole) {
  uint32_t matrix[kKeyCount] = {};
  for (int p = 0; p < kKeyCount; ++p) matrix[p] = 0xA0B0C0D0u + uint32_t(p);
  const std::vector<uint8_t> s = CDevZYKB::MatrixStream(matrix, false);
  ASSERT_EQ(dev->WriteDevice(s.data(), int(s.size())), 1);
  const auto reports = kb->Received();
  ASSERT_EQ(reports.size(), 9u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i][0], 10);
    // Byte 1 is the number of packages in the transfer and byte 2 the package's own number,
    // counted from 1.
    EXPECT_EQ(reports[i][1], 9);
    EXPECT_EQ(reports[i][2], i + 1);
  }
  for (int p = 0; p < 126; ++p) EXPECT_EQ(kb->MatrixCode(false, p), matrix[p]) << "position " << p;
  // The stream was built for layer 0, so the Fn layer must stay untouched.
  EXPECT_EQ(kb->MatrixCode(true, 0), 0u);
  EXPECT_EQ(dev->WriteDevice(nullptr, 0), 1) << "an empty transfer succeeds at once";
}

TEST_F(ZyKb, WriteFailureNamesThePackage) {
  LogRecorder log;
  // 130 bytes fill two packages of 62 and put 6 in a third, so a failure at the first leaves two
  // that must not be sent.
  const std::vector<uint8_t> s(130, 1);
  kb->SetFaults({.nFailWrite = 1});
  EXPECT_EQ(dev->WriteDevice(s.data(), int(s.size())), 0);
  EXPECT_TRUE(log.Has("CDevZYKB::WriteDevice, err=0x5, PakageIndex=1"));
  EXPECT_EQ(kb->Received().size(), 0u) << "no report after the failing one";
}

TEST_F(ZyKb, LightingStream) {
  struct Case {
    int bRGBKb;
    // A sleep time of 4 goes out as 5; the other values here go out unchanged.
    int sleep, sentSleep;
  } cases[] = {{1, 4, 5}, {1, 2, 2}, {0, 1, 1}, {0, 5, 5}};
  for (const Case& c : cases) {
    gVar.bRGBKb = c.bRGBKb;
    // byRGBIndex gives the places of red, green and blue in the triple: 2, 0, 1 sends the colour
    // 11 22 33 as 22 33 11.
    gVar.byRGBIndex[0] = 2;
    gVar.byRGBIndex[1] = 0;
    gVar.byRGBIndex[2] = 1;
    // byBright 3 picks this entry, so the keyboard receives 0x44 and not 3.
    gVar.byLightHW[3] = 0x44;
    profile.nLedIndex = 6;
    LEDMODE& lm = profile.LedMode[6];
    lm.bySpeed = 2;
    lm.byBright = 3;
    lm.byOption = 1;
    lm.clr[0] = RGB(0x11, 0x22, 0x33);
    profile.nSleepTime = c.sleep;
    const std::vector<uint8_t> s = CDevZYKB::LightStream(&profile);
    ASSERT_EQ(s.size(), 60u);
    ASSERT_EQ(dev->WriteDevice(s.data(), 60), 1);
    const sim::ZyLight l = kb->Light();
    EXPECT_EQ(l.effect, 6);
    EXPECT_EQ(l.speed, 2);
    EXPECT_EQ(l.bright, 0x44);
    EXPECT_EQ(l.sleep, c.sentSleep) << "sleep " << c.sleep;
    if (c.bRGBKb) {
      EXPECT_EQ(l.rgb[2], 0x11) << "red at position byRGBIndex[0]";
      EXPECT_EQ(l.rgb[0], 0x22);
      EXPECT_EQ(l.rgb[1], 0x33);
      EXPECT_EQ(l.option, 1);
    } else {
      // Without RGB neither colour nor option is sent; the OR is 0 only if all four bytes are.
      EXPECT_EQ(l.rgb[0] | l.rgb[1] | l.rgb[2] | l.option, 0);
    }
  }
  // The music effect has no settings record: nothing is read past the table.
  profile.nLedIndex = kMusicLedIndex;
  EXPECT_EQ(CDevZYKB::LightStream(&profile)[2], kMusicLedIndex + 1);
}

TEST_F(ZyKb, KeyGroupStream) {
  const int kQ = KeyOf('Q'), kW = KeyOf('W');
  ASSERT_GE(std::min(kQ, kW), 0);
  struct Case {
    int bRGBKb;
    int group, groupByte;
    // Three bytes come ahead of 126 lamps: with RGB that is 3 + 126 * 3 = 381, without it one byte
    // per lamp gives 3 + 126 = 129. Groups 0 and 2 go out as 1 and 3, but 9 goes out as 0.
    size_t len;
  } cases[] = {{1, 2, 3, 381}, {0, 2, 3, 129}, {0, 9, 0, 129}, {1, 0, 1, 381}};
  for (const Case& c : cases) {
    gVar.bRGBKb = c.bRGBKb;
    gVar.byRGBIndex[0] = 0;
    gVar.byRGBIndex[1] = 1;
    gVar.byRGBIndex[2] = 2;
    // Removes the colours of the round before, so only Q is coloured and W can stand for an unlit
    // key.
    std::memset(profile.GroupColor, 0, sizeof profile.GroupColor);
    profile.nCurGroup = uint16_t(c.group);
    profile.GroupColor[c.group][kQ] = RGB(1, 2, 3);
    const std::vector<uint8_t> s = CDevZYKB::GroupStream(&profile);
    ASSERT_EQ(s.size(), c.len);
    ASSERT_EQ(dev->WriteDevice(s.data(), int(s.size())), 1);
    EXPECT_EQ(kb->GroupNumber(), c.groupByte);
    // The stream is ordered by lamp number, not by key index.
    const int ledQ = gVar.KeyInfo[0][kQ].byLed, ledW = gVar.KeyInfo[0][kW].byLed;
    if (c.bRGBKb) {
      EXPECT_EQ(kb->GroupLed(ledQ), (std::array<uint8_t, 3>{1, 2, 3}));
    } else {
      EXPECT_EQ(kb->GroupLed(ledQ)[0], 7) << "a coloured key carries 7";
    }
    EXPECT_EQ(kb->GroupLed(ledW)[0], 0);
  }
}

TEST_F(ZyKb, MacroSlotForm) {
  // StMacro_To_HdMacro fills and returns this whole size, however short the macro is.
  gVar.nMacroBufferSize = 192;
  struct Case {
    const char* name;
    Ev ev;
    // Byte 0 has bit 7 set for a release and the low 7 bits of the delay in units of 10 ms; byte 1
    // has the higher bits. 3860 ms is 386 units, 3 * 128 + 2, so 02 03. The limit is 2047 units,
    // 15 * 128 + 127, so 7F 0F. Byte 2 is the key's usage or the button code; when byte 1 is F0 it
    // is a modifier bit.
    std::vector<uint8_t> bytes;  // empty: the event is left out
  } cases[] = {
      {"key press", {65, 1, 0}, {0x00, 0x00, 0x04}},
      {"key release after 50 ms", {65, 0, 50}, {0x85, 0x00, 0x04}},
      {"delay in the high bits", {66, 1, 1280 * 3 + 20}, {0x02, 0x03, 0x05}},
      {"longest delay", {66, 1, 20470}, {0x7F, 0x0F, 0x05}},
      {"longer delays are held at the longest", {66, 1, 30000}, {0x7F, 0x0F, 0x05}},
      {"left shift", {160, 1, 0}, {0x00, 0xF0, 0x02}},
      {"control release", {17, 0, 10}, {0x81, 0xF0, 0x01}},
      {"alt", {164, 1, 0}, {0x00, 0xF0, 0x04}},
      {"win", {91, 1, 0}, {0x00, 0xF0, 0x08}},
      {"middle button", {0xF2, 1, 0}, {0x00, 0x00, 0xF2}},
      {"wheel has no slot code", {0xF5, 3, 0}, {}},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    const MACRO m = MakeMacro(1, {c.ev});
    // Prefilled with 0xEE, so a zero in the result must have been written by the conversion.
    std::vector<uint8_t> out(192, 0xEE);
    EXPECT_EQ(dev->StMacro_To_HdMacro(&m, out.data()), 192) << c.name;
    if (c.bytes.empty()) {
      EXPECT_EQ(out[0] | out[1] | out[2], 0) << c.name;
      EXPECT_TRUE(log.Has("StMacro_To_HdMacro: get wrong hid")) << c.name;
    } else {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), c.bytes) << c.name;
    }
    EXPECT_EQ(out[3], 0) << c.name << ": the rest of the slot is zero";
  }
}

TEST_F(ZyKb, LongMacroStopsAtTheSlotsEnd) {
  MACRO m{};
  for (int i = 0; i < kMacroEventCount; ++i) m.Events[i] = MACROEVENT{65, uint16_t(i & 1), 10};
  for (int size : {192, 100, 50}) {
    gVar.nMacroBufferSize = size;
    // Eight bytes beyond the slot serve as a guard area.
    std::vector<uint8_t> out(size_t(size) + 8, 0xEE);
    EXPECT_EQ(dev->StMacro_To_HdMacro(&m, out.data()), size);
    // 100 bytes hold 33 events in 99 bytes and 50 hold 16 in 48; the bytes left over must be zero.
    // With 192 nothing is left over.
    const int whole = size / 3 * 3;
    EXPECT_EQ(out[size_t(whole - 1)], 0x04) << size << ": the last whole event is there";
    for (int i = whole; i < size; ++i) EXPECT_EQ(out[size_t(i)], 0) << size << ": no partial event";
    for (size_t i = size_t(size); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << size << ": nothing past the slot";
  }
}

TEST_F(ZyKb, ApplyWritesKeysMacrosLightAndColours) {
  const int kA = KeyOf('A'), kS = KeyOf('S'), kD = KeyOf('D'), kF = KeyOf('F'), kEsc = KeyOf(27);
  ASSERT_GE(std::min({kA, kS, kD, kF, kEsc}), 0);
  MACRO m1 = MakeMacro(0x501, {{17, 1, 10}, {67, 1, 20}, {67, 0, 30}, {17, 0, 40}});
  MACRO m2 = MakeMacro(0x502, {{0xF0, 1, 0}, {0xF0, 0, 100}});
  MACRO m3 = MakeMacro(0x503, {{66, 1, 0}, {66, 0, 5000}});
  m3.nDevSlot = 7;  // left from elsewhere: the apply numbers afresh
  // AddMacro returns 1 for a macro it has added, so a sum of 3 means that none was refused.
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2) + AddMacro(&m3), 3);
  profile.KeyInfo[0][kA] = MacroKey(0x501);
  profile.KeyInfo[0][kS] = MacroKey(0x502);
  profile.KeyInfo[1][kD] = MacroKey(0x501);  // the same macro on the Fn layer shares slot 1
  profile.KeyInfo[1][kF] = MacroKey(0x503);
  profile.KeyInfo[0][kD] = Key(2, 0, 0x02, 'X');
  profile.nLedIndex = gVar.nGaoshouIndex;
  profile.nCurGroup = 1;
  profile.GroupColor[1][kEsc] = RGB(9, 8, 7);
  profile.nSleepTime = 4;

  EventWindow progress;
  // 0x01 writes the macros and both key layers, 0x02 the light and 0x04 the group colours.
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, 0x01 | 0x02 | 0x04, 0), 1);
  EXPECT_EQ(dev->m_bBusy, 0);

  // From the top: repeat 1, 1 for play mode 0, slot index 0 and 2 for a macro. Key codes count
  // slots from 0, while SlotEvents counts from 1.
  EXPECT_EQ(kb->MatrixCode(false, Pos(kA)), 0x01010002u) << "slot 1";
  EXPECT_EQ(kb->MatrixCode(false, Pos(kS)), 0x01010102u) << "slot 2";
  EXPECT_EQ(kb->MatrixCode(true, Pos(kD)), 0x01010002u) << "shares slot 1";
  EXPECT_EQ(kb->MatrixCode(true, Pos(kF)), 0x01010202u) << "slot 3, not the stale 7";
  EXPECT_EQ(kb->MatrixCode(false, Pos(kD)), 0x001B0200u) << "Shift+X";
  EXPECT_EQ(kb->MatrixCode(false, Pos(kEsc)), 0x00290000u) << "unedited keys keep the description's function";
  // Release, delay in ms, modifier or not, and code: Ctrl comes back as modifier bit 1 and C as
  // usage 6.
  const std::vector<sim::ZyMacroEvent> e1 = {
      {false, 10, true, 1}, {false, 20, false, 0x06}, {true, 30, false, 0x06}, {true, 40, true, 1}};
  EXPECT_EQ(kb->SlotEvents(1), e1);
  EXPECT_EQ(kb->SlotEvents(2), (std::vector<sim::ZyMacroEvent>{{false, 0, false, 0xF0}, {true, 100, false, 0xF0}}));
  EXPECT_EQ(kb->SlotEvents(3), (std::vector<sim::ZyMacroEvent>{{false, 0, false, 0x05}, {true, 5000, false, 0x05}}));
  EXPECT_TRUE(kb->SlotEvents(4).empty());
  EXPECT_EQ(kb->Light().effect, gVar.nGaoshouIndex);
  EXPECT_EQ(kb->Light().sleep, 5);
  EXPECT_EQ(kb->GroupNumber(), 2);
  EXPECT_EQ(kb->GroupLed(gVar.KeyInfo[0][kEsc].byLed), (std::array<uint8_t, 3>{9, 8, 7}));
  // m3 entered with 7, so finding 0 here shows that the apply leaves no slot number behind.
  for (LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext) {
    const int32_t slot = static_cast<MACRO*>(n->pData)->nDevSlot;
    EXPECT_EQ(slot, 0) << "slots are numbered afresh by every apply";
  }
  // Order of the streams: colours, light, macros, layer 0, Fn layer.
  std::vector<uint8_t> order;
  // Only reports numbered 1 are taken, as they open a stream; their first payload byte, at index
  // 3, tells the kind of stream.
  for (const auto& r : kb->Received())
    if (r[2] == 1) order.push_back(r[3]);
  EXPECT_EQ(order, (std::vector<uint8_t>{0x03, 0x02, 0x04, 0x01, 0x10}));
}

TEST_F(ZyKb, MacroKeysWithoutASlotPlayNothing) {
  // Two slots for three macros, so the third key gets 0. A slot index of 0 in its code would play
  // the first macro instead.
  gVar.nMacroBufferNum = 2;
  const int keys[] = {KeyOf('A'), KeyOf('S'), KeyOf('D')};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(keys[i], 0);
    MACRO m = MakeMacro(0x600 + uint32_t(i), {{65, 1, 0}});
    ASSERT_EQ(AddMacro(&m), 1);
    profile.KeyInfo[0][keys[i]] = MacroKey(0x600 + uint32_t(i));
  }
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, 0x01, 0), 1);
  EXPECT_EQ(kb->MatrixCode(false, Pos(keys[0])), 0x01010002u);
  EXPECT_EQ(kb->MatrixCode(false, Pos(keys[1])), 0x01010102u);
  EXPECT_EQ(kb->MatrixCode(false, Pos(keys[2])), 0u) << "not the macro of slot 1";
}

TEST_F(ZyKb, SlotsBeyondTheAreaAreNotUsed) {
  // The area limits the slots as well as nMacroBufferNum does: a third slot of 700 would end at
  // 2100, past 1920.
  gVar.nMacroBufferSize = 700;  // only two slots fit in 1920 bytes
  gVar.nMacroBufferNum = 10;
  const int keys[] = {KeyOf('A'), KeyOf('S'), KeyOf('D')};
  for (int i = 0; i < 3; ++i) {
    MACRO m = MakeMacro(0x700 + uint32_t(i), {{65, 1, 0}});
    ASSERT_EQ(AddMacro(&m), 1);
    profile.KeyInfo[0][keys[i]] = MacroKey(0x700 + uint32_t(i));
  }
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, 0x01, 0), 1);
  EXPECT_EQ(kb->MatrixCode(false, Pos(keys[1])), 0x01010102u);
  EXPECT_EQ(kb->MatrixCode(false, Pos(keys[2])), 0u);
}

TEST_F(ZyKb, InvalidKeyCodeIsShownAndLeftOut) {
  const int kA = KeyOf('A');
  // Media 43 has no hardware code, so the key causes a box and is written as 0, while the apply as
  // a whole still succeeds.
  profile.KeyInfo[0][kA] = Key(3, 43);
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, 0x01, 0), 1);
  EXPECT_EQ(kb->MatrixCode(false, Pos(kA)), 0u);
  const auto calls = boxes.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, u"Invaild key code");
  EXPECT_EQ(calls[0].caption, u"Error");
}

TEST_F(ZyKb, WriteFailureEndsTheApplyUnlessToldToGoOn) {
  struct Case {
    int goOn;
    int expected;
    int matrixStreams;
  } cases[] = {{0, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    gVar.bGoWithNoDev = c.goOn;
    gVar.bShow10FNLayer = 0;
    // Empties the record, so Streams counts this round alone.
    kb->ClearLog();
    kb->SetFaults({.nFailWrite = 1});  // the lighting stream fails
    EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, 0x01 | 0x02, 0), c.expected) << c.goOn;
    // The busy mark must drop after a failure too, or SetRealData would go on refusing frames.
    EXPECT_EQ(dev->m_bBusy, 0);
    EXPECT_EQ(kb->Streams(0x01), c.matrixStreams) << c.goOn;
  }
}

TEST_F(ZyKb, MusicFrames) {
  const std::vector<uint8_t> frame = Pattern(126, 3);
  EXPECT_EQ(dev->SetRealData(frame.data(), 126, 1, 0), 1);
  EXPECT_TRUE(kb->MusicHasColour());
  const std::vector<uint8_t> got = kb->MusicFrame();
  // 2 + 126 bytes need three packages of 62. The simulator returns those 186 bytes less the
  // header, so padding follows the frame and only the first 126 bytes are compared.
  ASSERT_EQ(got.size(), 62u * 3 - 2) << "header 06 00, then the frame";
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 126), frame);
  EXPECT_EQ(dev->SetRealData(frame.data(), 126, 0, 0), 1);
  EXPECT_FALSE(kb->MusicHasColour());
  kb->ClearLog();
  // Stands for an apply in progress, during which a frame is refused with 0 and no package goes
  // out.
  dev->m_bBusy = 1;
  EXPECT_EQ(dev->SetRealData(frame.data(), 126, 0, 0), 0);
  EXPECT_TRUE(kb->Received().empty());
}
