// Profile apply end to end: a profile edited in memory, written by ApplySetting into the simulated
// keyboard, read back from the keyboard's decoded state.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "device/encode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "platform/msgtarget.h"
#include "platform/text.h"
#include "t8_fixture.h"
#include "tests/common/seam.h"

using namespace t8test;
namespace fs = std::filesystem;

namespace {

// Builds a simulated keyboard from the same device description the program loads, opens it as dev,
// and lets each test edit a profile and pass it to ApplySetting. The flag bits choose the parts to
// write; the tests then compare the simulator's state and transfer counts with the return value
// and the profile's dirty marks. Faults set in the simulator and keys without a code show where an
// apply stops and what it leaves marked. The suite runs for two product ids, whose firmware types
// differ in block layout and colour table, so some expectations depend on fw.
constexpr int kAll = APPLY_KEYS | APPLY_LED | APPLY_RGBTAB;
constexpr unsigned kProgressMsg = 1067;

// Collects the progress values an apply posts to its window. They travel as messages, so a test
// has to wait for them and cannot read them right after ApplySetting returns.
class ProgressSink : public plat::MsgObject {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM) override {
    if (msg == kProgressMsg) got.push_back(int(w));
    return 0;
  }
  std::vector<int> got;
};

// Index of the first layer-0 description key that produces vk, -1 when none.
int KeyOf(int vk) {
  // The modifier check passes over a description key that sends vk together with a modifier.
  for (int k = 0; k < gVar.nUIKeyNum; ++k)
    if (gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}
// The simulator is asked by matrix position, not by key index. The key must be a real index:
// KeyOf's -1 would read before the table.
int Pos(int key) { return gVar.KeyInfo[0][key].byMatrix; }

class T8Apply : public SimBusTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    // gVar is shared by the whole program. Without clearing it, switches set by one test, such as
    // bCmdReset or bGoWithNoDev, could change the course of the next.
    std::memset(&gVar, 0, sizeof gVar);
    gVar.wVID = 0x1209;
    gVar.wPID[0] = 0x5002;
    gVar.wPID[1] = 0x5003;
    {
      // The inner scope ends this recorder before a test installs its own message box handler.
      BoxRecorder quiet;
      InitDevIniNode();
    }
    pid = GetParam();
    const DEVNODE* n = FindDevNode(pid);
    ASSERT_NE(n, nullptr);
    node = *n;
    InitKBSeting(pid, &node);
    gVar.nLedModeNum = 19;  // set by the lighting page from its effect list
    fw = node.Fw;
    sim::T8KbConfig cfg;
    cfg.pid = uint16_t(pid);
    cfg.nFwType = fw;
    // A screen flag of 2 makes the keyboard bring its separate screen interface with the same psd.
    cfg.bScreenInterface = node.ShowScreen == 2;
    std::memcpy(cfg.psd, node.Psd, sizeof node.Psd);
    std::memcpy(cfg.screenPsd, node.Psd, sizeof node.Psd);
    std::memcpy(cfg.rgbOrder, gVar.byRGBIndex, 3);
    std::memcpy(cfg.planeOrder, gVar.byGameRGBIndex, 3);
    // Two equal entries cannot be a colour order, as with a description that leaves it zero; the
    // simulator then uses the plain order 0, 1, 2.
    if (cfg.planeOrder[0] == cfg.planeOrder[1]) std::memcpy(cfg.planeOrder, "\0\1\2", 3);
    kb = &AddKb(cfg);
    ASSERT_TRUE(OpenDev(node));
    NewProfile(u"Test", &profile);
    // ApplySetting refuses a profile with id 0, so without this check the tests could fail for the
    // wrong reason.
    ASSERT_NE(profile.dwID, 0u);
  }
  // Mode number of effect e in the keyboard's block.
  int ModeOf(int e) const { return int(gVar.LedOpt[e][0]); }

  int pid = 0, fw = 0;
  DEVNODE node{};
  sim::SimT8Kb* kb = nullptr;
  PROFILE profile;
  LogCapture log;
  // A fixed clock makes record ids repeatable. As a member it is already in place when SetUp
  // creates the profile.
  testutil::ScopedSeam<RecordIdClock, RecordIdClock> m_clock{
      &SetRecordIdClock, {[] { return RecordIdTime{10, 20, 30, 40}; }, [](int) {}}};
};

TEST_P(T8Apply, EditedProfileEndsUpInTheKeyboard) {
  const int kA = KeyOf(65), kB = KeyOf(66), kC = KeyOf(67), kEsc = KeyOf(27), kD = KeyOf(68);
  ASSERT_GE(std::min({kA, kB, kC, kEsc, kD}), 0);
  MACRO m1 = MakeMacro(0x301, u"Copy", {{17, 1, 10}, {67, 1, 20}, {67, 0, 5}, {17, 0, 0}});
  MACRO m2 = MakeMacro(0x302, u"Click", {{0xF0, 1, 0}, {0xF0, 0, 100}});
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2), 2);
  profile.KeyInfo[0][kA] = ComboKey(0x03, 65);
  profile.KeyInfo[1][kB] = FuncKey(4, 38);
  // The same macro is put on two layers with different play settings: mode 0 with 3 repeats here,
  // mode 2 on layer 3. The settings belong to the key, so the keyboard needs the macro only once.
  profile.KeyInfo[2][kC] = MacroKey(0x301, 0, 3);
  profile.KeyInfo[3][kC] = MacroKey(0x301, 2);
  profile.KeyInfo[3][kD] = MacroKey(0x302, 1);
  const int effect = 3;  // Breathing
  LEDMODE& lm = profile.LedMode[effect];
  lm.byBright = 1;
  lm.bySpeed = 2;
  lm.byOption = 0;
  lm.byColor = 4;
  for (int c = 0; c < 7; ++c) lm.clr[c] = RGB(uint8_t(10 + c), 0x80, uint8_t(200 - c));
  profile.nLedIndex = effect;
  profile.nSleepTime = 3;
  profile.dwGroupMask = 0;

  ProgressSink sink;
  ASSERT_EQ(dev->ApplySetting(&profile, sink.GetSafeHwnd(), kProgressMsg, kAll, 0), 1);

  // Keys of every layer.
  const sim::T8HwCode combo = kb->Key(0, Pos(kA));
  EXPECT_EQ(combo.kind, 0);
  EXPECT_EQ(combo.b1, 0x03);
  EXPECT_EQ(combo.b3, 0x04);
  EXPECT_EQ(kb->Key(0, Pos(kEsc)).b3, 0x29);  // unedited keys keep the description's function
  EXPECT_EQ(kb->MatrixCode(1, Pos(kB)), 0xE9000002u);
  sim::T8Macro played;
  ASSERT_TRUE(kb->MacroOfKey(2, Pos(kC), &played));
  EXPECT_EQ(played.name, u"Copy");
  // Traced from m1: key 17 (Ctrl) becomes a modifier event, kind 1, with usage 0xE0, and 67 (C) an
  // ordinary one, kind 0, with usage 0x06. The flag is true for a release, and the delays stay
  // with their events.
  const std::vector<sim::T8MacroEvent> copy = {{1, false, 10, 0xE0}, {0, false, 20, 0x06}, {0, true, 5, 0x06},
                                               {1, true, 0, 0xE0}};
  EXPECT_EQ(played.events, copy);
  EXPECT_EQ(kb->Key(2, Pos(kC)).b1, 1);  // played the key's 3 times
  EXPECT_EQ(kb->Key(2, Pos(kC)).b2, 3);
  ASSERT_TRUE(kb->MacroOfKey(3, Pos(kC), &played));
  EXPECT_EQ(played.name, u"Copy");
  EXPECT_EQ(kb->Key(3, Pos(kC)).b1, 4);
  ASSERT_TRUE(kb->MacroOfKey(3, Pos(kD), &played));
  EXPECT_EQ(played.name, u"Click");
  EXPECT_EQ(played.events, (std::vector<sim::T8MacroEvent>{{2, false, 0, 1}, {2, true, 100, 1}}));
  // Three keys play macros, but two of them share 0x301.
  EXPECT_EQ(kb->Macros().size(), 2u);
  // A new profile starts with its four layers marked (15), and each mark goes once its layer is
  // written.
  EXPECT_EQ(profile.dwDirtyLayer, 0u);

  // Lighting.
  EXPECT_EQ(kb->EffectMode(), ModeOf(effect));
  const sim::T8ModeSetting s = kb->Mode(ModeOf(effect));
  // The profile stores a brightness step, here 1; the keyboard gets the table value for that step.
  EXPECT_EQ(s.bright, gVar.byLightHW[1]);
  EXPECT_EQ(s.speed, 2);
  EXPECT_EQ(s.colour, 4);
  EXPECT_EQ(kb->SleepByte(), 40);
  // Type 2 finds colours by the effect's mode number, type 1 by its index plus one, which gives
  // entry 4 for effect 3.
  const int entry = fw == 2 ? ModeOf(effect) : effect + 1;
  for (int c = 0; c < 7; ++c) EXPECT_EQ(kb->TableColour(entry, c), lm.clr[c]) << c;
  const std::vector<uint8_t> cfg = kb->Cfg();
  // The two trailer bytes must survive the change of the block, since a block without them is not
  // accepted when it is read back.
  EXPECT_EQ(cfg[126], 0x5A);
  EXPECT_EQ(cfg[127], 0xA5);

  ASSERT_TRUE(WaitFor([&] { return sink.got.size() >= 3; }));
  EXPECT_EQ(sink.got, (std::vector<int>{20, 40, 100}));
  EXPECT_EQ(dev->m_bBusy, 0);
}

TEST_P(T8Apply, KeyGroupColours) {
  profile.nLedIndex = gVar.nGaoshouIndex;
  // Bits 1 and 2 ask for groups 1 and 2 only, so group 0 must not arrive. The mask is cleared once
  // they are written.
  profile.dwGroupMask = 0b0110;
  const int kA = KeyOf(65);
  profile.GroupColor[1][kA] = RGB(0x12, 0x34, 0x56);
  profile.GroupColor[2][kA] = RGB(0xAB, 0xCD, 0xEF);
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_LED | APPLY_KEYCOLOR | APPLY_RGBTAB, 0),
            1);
  EXPECT_FALSE(kb->HasGroup(0));
  ASSERT_TRUE(kb->HasGroup(1));
  ASSERT_TRUE(kb->HasGroup(2));
  // Colours are stored in the profile by key index but in the keyboard by LED number, hence byLed.
  EXPECT_EQ(kb->GroupColour(1, gVar.KeyInfo[0][kA].byLed), RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(kb->GroupColour(2, gVar.KeyInfo[0][kA].byLed), RGB(0xAB, 0xCD, 0xEF));
  EXPECT_EQ(profile.dwGroupMask, 0u);
  EXPECT_EQ(kb->Transfers(T8CMD_RGBTAB), 0);  // no colour table for the key-group effect
  // Byte 9 is the key-group switch in the type 1 block only; type 2 keeps its sleep time there.
  if (fw == 1) {
    EXPECT_EQ(kb->Cfg()[9], 1);
  }
}

TEST_P(T8Apply, OneDirtyLayerWithoutMacrosSendsOneReport) {
  MACRO m1 = MakeMacro(0x301, u"M", {{65, 1, 0}});
  ASSERT_EQ(AddMacro(&m1), 1);
  profile.KeyInfo[0][KeyOf(66)] = MacroKey(0x301);  // layer 0 has a macro, but is clean
  profile.KeyInfo[2][KeyOf(65)] = FuncKey(4, 40);
  profile.dwDirtyLayer = 0b0100;
  kb->ClearLog();
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_KEYS, 0), 1);
  EXPECT_EQ(kb->Transfers(T8CMD_SETMATRIX), 1);
  EXPECT_EQ(kb->Transfers(T8CMD_MACRO), 0);
  ASSERT_FALSE(kb->Packages().empty());
  // The value of a matrix package is its layer number, so this shows that the one report was for
  // layer 2.
  EXPECT_EQ(kb->Packages().back().value, 2);
  EXPECT_EQ(kb->MatrixCode(2, Pos(KeyOf(65))), 0xE2000002u);
}

TEST_P(T8Apply, NewMacroPositionsRewriteEveryLayerWithMacroKeys) {
  MACRO m1 = MakeMacro(0x301, u"One", {{65, 1, 0}});
  MACRO m2 = MakeMacro(0x302, u"Two", {{66, 1, 0}});
  ASSERT_EQ(AddMacro(&m1) + AddMacro(&m2), 2);
  profile.KeyInfo[0][KeyOf(65)] = MacroKey(0x301);
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_KEYS, 0), 1);
  // The current layer is clean; a macro key added on layer 1 puts its own macro first.
  profile.nCurLayer = 0;
  profile.KeyInfo[0][KeyOf(65)] = MacroKey(0x301);
  profile.KeyInfo[1][KeyOf(66)] = MacroKey(0x302);
  // Only layer 1 is marked, yet two reports are expected. When Two takes the first entry, One
  // moves to another, and layer 0's unchanged key would play the wrong macro if its old code
  // stayed in the keyboard.
  profile.dwDirtyLayer = 0b0010;
  kb->ClearLog();
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_KEYS, 0), 1);
  EXPECT_EQ(kb->Transfers(T8CMD_SETMATRIX), 2);
  sim::T8Macro m;
  ASSERT_TRUE(kb->MacroOfKey(0, Pos(KeyOf(65)), &m));
  EXPECT_EQ(m.name, u"One");
  ASSERT_TRUE(kb->MacroOfKey(1, Pos(KeyOf(66)), &m));
  EXPECT_EQ(m.name, u"Two");
}

TEST_P(T8Apply, ResetCommandIsTheOnlyTransfer) {
  // With this switch a reset goes out as a command, and the other requested parts are left out
  // even though their flags are set.
  gVar.bCmdReset = 1;
  kb->ClearLog();
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, kAll | APPLY_RESET | APPLY_KEYCOLOR, 0), 1);
  EXPECT_EQ(kb->ResetCount(), 1);
  ASSERT_EQ(kb->Packages().size(), 1u);
  EXPECT_EQ(kb->Packages()[0].cmd, T8CMD_RESET);
  EXPECT_TRUE(log.HasPart("Reset using cmd"));
}

TEST_P(T8Apply, BlockWithoutTrailerIsReadAgain) {
  const struct {
    // The block is read at most five times. Two bad answers cost 2 + 1 = 3 reads and then one
    // write; four still succeed on the fifth read; five use up the attempts, so the apply fails
    // without writing.
    int bad, result, reads, writes;
  } cases[] = {{2, 1, 3, 1}, {4, 1, 5, 1}, {5, 0, 5, 0}};
  for (const auto& c : cases) {
    kb->ClearLog();
    sim::T8KbFaults f;
    f.nBadTrailer = c.bad;
    kb->SetFaults(f);
    EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_LED, 0), c.result) << c.bad;
    EXPECT_EQ(kb->Transfers(T8CMD_GETLED), c.reads) << c.bad;
    EXPECT_EQ(kb->Transfers(T8CMD_SETLED), c.writes) << c.bad;  // never a block that was not read whole
  }
  EXPECT_TRUE(log.HasPart("!!!Get wrong led profile data, retry now."));
  EXPECT_TRUE(log.HasPart("!!!Failed, Get wrong led profile data."));
}

TEST_P(T8Apply, InvalidKeyFailsTheWholeApply) {
  BoxRecorder boxes;
  // The bad key is on the last layer, and still no layer is sent: the codes of all layers are
  // worked out before the first transfer. The marks stay at 15, so a later apply can write
  // everything.
  profile.KeyInfo[3][KeyOf(65)] = MacroKey(0x999);
  kb->ClearLog();
  EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, kAll, 0), 0);
  EXPECT_EQ(kb->Transfers(T8CMD_SETMATRIX), 0);
  EXPECT_EQ(kb->Transfers(T8CMD_SETLED), 0);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].caption, u"Info");
  EXPECT_EQ(profile.dwDirtyLayer, 15u);
  EXPECT_EQ(dev->m_bBusy, 0);
}

TEST_P(T8Apply, InvalidKeyBoxNamesTheKeyAndItsPosition) {
  const int kA = KeyOf(65);
  ASSERT_GE(kA, 0);
  const int pos = Pos(kA);
  struct Case {
    // The key fails for two different reasons: a macro that does not exist at a good position, and
    // a good function at a position outside the matrix.
    KEYINFO key;
    int matrix;
    std::string text;
  } cases[] = {
      {MacroKey(0x999), pos, "Get Invaild keycode, key index=" + std::to_string(kA) + ", MatrixInx=" + std::to_string(pos)},
      {ComboKey(0, 65), 132, "Get Invaild keycode, key index=" + std::to_string(kA) + ", MatrixInx=132"},
  };
  for (const Case& c : cases) {
    BoxRecorder boxes;
    profile.KeyInfo[3][kA] = c.key;
    gVar.KeyInfo[0][kA].byMatrix = uint8_t(c.matrix);
    EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_KEYS, 0), 0);
    ASSERT_EQ(boxes.calls.size(), 1u) << c.text;
    EXPECT_EQ(boxes.calls[0].text, plat::Utf8ToUtf16(c.text));
    EXPECT_EQ(boxes.calls[0].caption, u"Info");
    // The description is shared by the cases, so the real position is put back before the next
    // one.
    gVar.KeyInfo[0][kA].byMatrix = uint8_t(pos);
  }
}

TEST_P(T8Apply, BoxOfAnApplyOnAWorkerComesAfterItsTransferLock) {
  // The worker's box is shown on the UI thread, which may itself be waiting for this keyboard's
  // transfer lock: the worker must not hold it while it waits for the box.
  std::atomic<int> boxes{0}, lockFreeAtBox{0};
  plat::SetMessageBoxHandler([&](const plat::MessageBoxCall&) {
    ++boxes;
    // The probe needs its own thread. The handler runs on the worker, and a try_lock by a thread
    // that already owns the lock tells nothing about whether others can take it.
    std::thread probe([&] {
      if (dev->m_TransferLock.try_lock()) {
        ++lockFreeAtBox;
        dev->m_TransferLock.unlock();
      }
    });
    probe.join();
    return int(plat::CallOnUiThread([] { return plat::LRESULT(plat::IDOK); }));
  });
  profile.KeyInfo[3][KeyOf(65)] = MacroKey(0x999);
  std::atomic<int> result{-1};
  std::thread worker([&] { result = dev->ApplySetting(&profile, 0, 0, kAll, 0); });
  // Waiting comes before join because the handler calls back to the UI thread, which is this one;
  // joining first would leave both threads waiting for each other.
  EXPECT_TRUE(WaitFor([&] { return result != -1; }, 10000));
  worker.join();
  // The handler refers to locals of this test and must be gone before they are.
  plat::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(lockFreeAtBox, 1);
}

TEST_P(T8Apply, TransferFailureEndsTheApplyUnlessToldToGoOn) {
  sim::T8KbFaults f;
  f.nFailWrite = 3;  // the first matrix report
  kb->SetFaults(f);
  EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, kAll, 0), 0);
  EXPECT_TRUE(log.HasPart("SetMatrix Err, layer=0"));
  EXPECT_EQ(profile.dwDirtyLayer & 1, 1u);  // not written, still dirty
  EXPECT_EQ(kb->Transfers(T8CMD_SETLED), 0);

  // With this switch a failed report no longer ends the apply. Layer 0 fails and keeps its mark,
  // layers 1 to 3 are written, so 15 becomes 1, and the lighting block still follows.
  gVar.bGoWithNoDev = 1;
  profile.dwDirtyLayer = 15;
  // Set again so that the failure falls on the first matrix report of this second apply too.
  kb->SetFaults(f);
  EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, kAll, 0), 1);
  EXPECT_EQ(profile.dwDirtyLayer, 1u);
  EXPECT_EQ(kb->Transfers(T8CMD_SETLED), 1);
}

TEST_P(T8Apply, WebKeySendsTheAddress) {
  // The third argument is the key's code and reaches the matrix unchanged; the address travels
  // separately as text.
  profile.KeyInfo[0][KeyOf(65)] = FuncKey(11, 0, 0x00AB0002);
  std::strcpy(profile.szWebUrl, "https://example.org/");
  ASSERT_EQ(dev->ApplySetting(&profile, 0, 0, APPLY_KEYS, 0), 1);
  EXPECT_EQ(kb->WebText(), "https://example.org/");
  EXPECT_EQ(kb->MatrixCode(0, Pos(KeyOf(65))), 0x00AB0002u);
}

TEST_P(T8Apply, AsleepKeyboardGetsAMessageInstead) {
  // Static, so that the lambda can use it without a capture.
  static std::u16string shown;
  // The dash stands for no message yet, which also tells a message with empty text from none.
  shown = u"-";
  {
    testutil::ScopedSeam box(&SetDevMsgBox, [](plat::HWND, const std::u16string& t) { shown = t; });
    auto* receiver = new CHidDev;
    receiver->m_bSleep = 1;
    dev->m_pDelegate = receiver;  // owned: deleted with the keyboard
    kb->ClearLog();
    // A sleeping keyboard is reported to the user and counts as handled: the result is 1 although
    // no package was sent.
    EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, kAll, 0), 1);
    EXPECT_NE(shown, u"-");
    EXPECT_TRUE(kb->Packages().empty());
  }
  // A null profile, or one without an id, gives 0 and not the 1 of the sleeping keyboard.
  EXPECT_EQ(dev->ApplySetting(nullptr, 0, 0, kAll, 0), 0);
  profile.dwID = 0;
  EXPECT_EQ(dev->ApplySetting(&profile, 0, 0, kAll, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, T8Apply, ::testing::Values(0x5002, 0x5003),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0x5002 ? "Type1" : "Type2"; });

}  // namespace
