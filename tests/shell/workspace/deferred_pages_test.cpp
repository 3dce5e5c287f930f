// The workspace makes its pages when they are due (shown, needed, or the start-up has painted), in the
// order and with the calls they had when they were made at once.
#include <QImage>

#include "fixture.h"

namespace wstest {
namespace {

// What happened to the pages, in order: "new <tab>", "device <tab>", "refresh <tab>".
struct PageLog {
  std::vector<std::string> events;
  int Count(const std::string& e) const { return int(std::count(events.begin(), events.end(), e)); }
};

class LoggedPage : public CPage {
 public:
  LoggedPage(int kind, QWidget* parent, PageLog* log) : m_kind(kind), m_log(log), m_w(new QWidget(parent)) {
    Log("new");
  }
  ~LoggedPage() override { delete m_w; }
  QWidget* Widget() override { return m_w; }
  void RefreshFromProfile() override { Log("refresh"); }
  void OnNewDevice() override { Log("device"); }
  void SetAutoPlay(bool on) override { Log(on ? "play" : "still"); }
  void LoadDefaultGif() override { Log("gif"); }
  void SetUpdateIcon(int, const QImage*) override { Log("badge"); }

 private:
  void Log(const char* what) { m_log->events.push_back(std::string(what) + " " + std::to_string(m_kind)); }
  int m_kind;
  PageLog* m_log;
  QWidget* m_w;
};

class DeferredPages : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    for (int k = kFirstTab; k <= kLastTab; ++k)
      RegisterPageFactory(k, [this, k](QWidget* parent, CPageHost*, const QRect&) {
        return std::make_unique<LoggedPage>(k, parent, &log);
      });
  }
  // The keyboard 0x5003 has a lighting, custom and screen page, no side-LED page.
  void Open() {
    Plug(0x5003, 1);
    MakeWorkspace();
  }
  PageLog log;
};

TEST_F(DeferredPages, AHiddenWorkspaceMakesItsPagesWhenTheStartHasPainted) {
  Open();
  EXPECT_TRUE(ws->HasPendingPages());
  EXPECT_TRUE(log.events.empty());
  // Tab choices and repaints before the pages exist are kept for them.
  ws->ShowTab(kPageLight);
  EXPECT_EQ(ws->m_nCurTab, kPageLight);
  EXPECT_TRUE(ws->m_btnLight.GetCheck());
  ws->BuildPagesSoon();
  ws->BuildPagesSoon();  // asked twice, made once
  EXPECT_TRUE(log.events.empty()) << "made before the event loop turned";
  ASSERT_TRUE(WaitFor([&] { return !ws->HasPendingPages(); }, 200));
  // Made in the order they were made at once (macro and settings first), then what the keyboard switch did
  // to each.
  EXPECT_EQ(log.events, (std::vector<std::string>{"new 2", "new 5", "new 1", "new 3", "new 4", "new 6", "device 5",
                                                  "device 2", "refresh 1", "refresh 3", "refresh 4", "refresh 5",
                                                  "refresh 6", "still 6"}));
  // Only the chosen page is shown.
  for (int t = kFirstTab; t <= kLastTab; ++t) {
    if (CPage* p = ws->Page(t)) {
      EXPECT_EQ(p->Widget()->isHidden(), t != kPageLight) << t;
    }
  }
}

TEST_F(DeferredPages, EveryUseOfAPageMakesThePagesFirst) {
  struct Case {
    const char* name;
    std::function<void(CSettingDlg&)> use;
    std::string seen;  // an event the use leaves on a page
  } cases[] = {
      {"Page", [](CSettingDlg& w) { ASSERT_NE(w.Page(kPageKey), nullptr); }, "new 1"},
      {"ShowNoDevice", [](CSettingDlg& w) { w.ShowNoDevice(); }, "new 5"},
      {"ShowUpdateBadges", [](CSettingDlg& w) { w.ShowUpdateBadges(1); }, "badge 5"},
      {"LoadDefaultScreen", [](CSettingDlg& w) { w.LoadDefaultScreen(); }, "gif 6"},
      {"ApplyBTLimits", [](CSettingDlg& w) { w.ApplyBTLimits(); }, "new 3"},
      {"show", [this](CSettingDlg& w) {
         parent.show();
         w.show();
       },
       "new 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.events.clear();
    ws.reset();
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      g_pCurDevCell = nullptr;
      g_lstDev.RemoveAll();
    }
    Open();
    ASSERT_TRUE(ws->HasPendingPages());
    c.use(*ws);
    EXPECT_FALSE(ws->HasPendingPages());
    EXPECT_EQ(log.Count(c.seen), 1);
    parent.hide();
  }
}

TEST_F(DeferredPages, AShownWorkspaceShowsTheTabChosenBeforeItsPagesExisted) {
  Open();
  ws->ShowTab(kPageScreen);
  parent.show();
  ws->show();
  EXPECT_FALSE(ws->HasPendingPages());
  ASSERT_NE(ws->Page(kPageScreen), nullptr);
  EXPECT_TRUE(ws->Page(kPageScreen)->Widget()->isVisible());
  EXPECT_TRUE(ws->Page(kPageKey)->Widget()->isHidden());
  EXPECT_EQ(log.Count("play 6"), 1);
  // Once shown, a keyboard switch makes the new pages at once.
  log.events.clear();
  ws->OnNewDevice(0x5001);
  EXPECT_FALSE(ws->HasPendingPages());
  EXPECT_EQ(log.Count("new 1"), 1);
  EXPECT_FALSE(ws->Page(kPageKey)->Widget()->isHidden());
}

TEST_F(DeferredPages, KeyboardSwitchesBeforeThePagesAreDueMakeThemOnceForTheLastKeyboard) {
  Open();
  ws->OnNewDevice(0x5001);
  ws->OnNewDevice(0x5003);
  EXPECT_TRUE(log.events.empty());
  ws->BuildPendingPages();
  EXPECT_EQ(log.Count("new 1"), 1);
  EXPECT_EQ(log.Count("new 6"), 1);  // 0x5003 has a screen page, 0x5001 has none
  EXPECT_EQ(log.Count("device 5"), 1);
  EXPECT_EQ(host.nLoads, 3);
}

TEST_F(DeferredPages, PagesComeWithoutAPaintToo) {
  Open();
  // A start hidden in the tray paints nothing: the lighting pages still run soon after the start.
  ASSERT_TRUE(WaitFor([&] { return !ws->HasPendingPages(); }, 3000));
  EXPECT_EQ(log.Count("new 3"), 1);
}

TEST_F(DeferredPages, EffectsOfAKeyboardWhoseCustomPageWasNeverMadeAreNotWrittenOver) {
  // The custom page loads the effect store: a switch before it was made leaves the store alone.
  RegisterPageFactory(kPageCustom, {});
  Open();
  const fs::path store = dataDir / "5003" / "effect.dse";
  fs::create_directories(store.parent_path());
  std::ofstream(store, std::ios::binary) << std::string(64, 'x');
  const auto before = fs::file_size(store);
  ws->OnNewDevice(0x5001);
  EXPECT_EQ(fs::file_size(store), before);
}

}  // namespace
}  // namespace wstest
