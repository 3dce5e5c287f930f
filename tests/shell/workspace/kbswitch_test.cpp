// The keyboard switch without windows: what it leaves alone, and that a running apply has ended before
// the switch saves the stores and rewrites gVar's keyboard part.
#include <QTimer>

#include "fixture.h"
#include "platform/sync.h"
#include "foundation/effect.h"
#include "shell/kbswitch.h"

namespace wstest {
namespace {

// The workspace's side of a switch, as a list of what was asked.
class RecordingSwitchHost : public CKbSwitchHost {
 public:
  void StopLivePages() override { Add("stop"); }
  void SavePageStores(int nPid) override { Add("save " + Hex(nPid)); }
  void LoadDeviceProfiles(int nPid) override { Add("load " + Hex(nPid)); }
  void ShowNewDevice() override { Add("show"); }
  bool AskFirmwareUpdate() override {
    Add("ask");
    return false;
  }
  void CloseProgram() override { Add("close"); }
  void ReportRunFailed(const std::filesystem::path&) override { Add("failed"); }

  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lk(mu);
    steps.push_back(step);
  }
  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> lk(mu);
    return steps;
  }
  static std::string Hex(int v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", unsigned(v));
    return s;
  }

  std::mutex mu;
  std::vector<std::string> steps;
};

// A keyboard whose apply waits for a go and then reads what an encoder reads of gVar.
class SlowApplyDev : public FakeDev {
 public:
  SlowApplyDev(int pid, RecordingSwitchHost& host) : FakeDev(pid, 1), m_host(host) {}
  int ApplySetting(PROFILE*, plat::HWND, unsigned, int, int) override {
    entered = true;
    go.Wait(5000);
    seenPid = gVar.nCurPID;
    seenKeys = gVar.nUIKeyNum;
    m_host.Add("apply done");
    return 1;
  }
  std::atomic<bool> entered{false};
  plat::Event go{true, false};
  std::atomic<int> seenPid{0}, seenKeys{0};

 private:
  RecordingSwitchHost& m_host;
};

class KbSwitch : public WorkspaceFixture {};

TEST_F(KbSwitch, NothingForTheForeignKeyboardNoneOrTheCurrentOne) {
  RecordingSwitchHost host;
  int store = 0;
  ASSERT_TRUE(SwitchKeyboard(0x5002, store, host));
  ASSERT_EQ(gVar.nCurPID, 0x5002);
  host.steps.clear();
  for (int pid : {kForeignKbPid, 0, 0x5002}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(SwitchKeyboard(pid, store, host));
    EXPECT_EQ(store, 0x5002);
    EXPECT_EQ(gVar.nCurPID, 0x5002);
    EXPECT_TRUE(host.Steps().empty());
  }
}

TEST_F(KbSwitch, RunningApplyEndsBeforeStoresAndKeyboardDataChange) {
  RecordingSwitchHost host;
  auto* dev = new SlowApplyDev(0x5002, host);
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    g_pCurDevCell = AddDevToList(dev);
  }
  int store = 0;
  ASSERT_TRUE(SwitchKeyboard(0x5002, store, host));
  const int oldKeys = gVar.nUIKeyNum;
  host.steps.clear();

  StartApplyThread(0);
  RequestApply(APPLY_LED);
  ASSERT_TRUE(WaitFor([&] { return dev->entered.load(); }));
  // The apply goes on only once the UI thread handles events, which the switch does while it waits for
  // the worker: had the keyboard data changed before that wait, the apply would read the new keyboard.
  QTimer::singleShot(0, [dev] { dev->go.Set(); });
  ASSERT_TRUE(SwitchKeyboard(0x5003, store, host));

  EXPECT_EQ(dev->seenPid.load(), 0x5002);
  EXPECT_EQ(dev->seenKeys.load(), oldKeys);
  EXPECT_EQ(host.Steps(), (std::vector<std::string>{"stop", "apply done", "save 5002", "load 5003", "show"}));
  EXPECT_EQ(store, 0x5003);
  EXPECT_EQ(gVar.nCurPID, 0x5003);
}

// The effects of the old keyboard go with the switch, and the current effect with them: the new
// keyboard's profiles are made while it is looked at.
TEST_F(KbSwitch, CurrentEffectGoesWithTheOldEffects) {
  RecordingSwitchHost host;
  int store = 0;
  ASSERT_TRUE(SwitchKeyboard(0x5002, store, host));
  CUSTOMEFFECT e;
  NewEffect(&e, u"old");
  g_pCurEffect = AddEffect(&e);
  ASSERT_NE(g_pCurEffect, nullptr);
  ASSERT_TRUE(SwitchKeyboard(0x5003, store, host));
  EXPECT_EQ(g_pCurEffect, nullptr);
  EXPECT_EQ(g_lstEffect.m_nCount, 0);
}

}  // namespace
}  // namespace wstest
