#pragma once
// Shared set-up of the workspace tests: a program folder copied from the shipped data (plus descriptions
// written by a test), a private data folder, recorded boxes, a fake main window and fake keyboards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/msgdlg.h"
#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"
#include "shell/settingpage.h"
#include "shell/sysparam.h"
#include "shell/workspace.h"
#include "tests/common/fake_kb.h"
#include "tests/common/null_hid_handle.h"

namespace wstest {

namespace fs = std::filesystem;

using NullHandle = testcommon::NullHidHandle;

// A keyboard that records what the workspace asks of it; it is connected and accepts applies, password
// reads and screen parameters.
class FakeDev : public testcommon::FakeKb {
 public:
  FakeDev(int pid, int fw, bool wireless = false, bool open = true) : FakeKb(0x1209, pid, fw) {
    this->wireless = wireless ? 1 : 0;
    if (open) Open();
    connected = 1;
    applyResult = passwordResult = screenParamResult = 1;
  }
};

// The main window as the workspace sees it; profiles loaded as the main window loads them.
class FakeHost : public CWorkspaceHost {
 public:
  void LoadDeviceProfiles(int nPid) override {
    ++nLoads;
    g_pCurProfile = nullptr;
    g_lstProfile.RemoveAll();
    if (LoadProfiles(nPid) < 1) {
      for (int i = 1; i <= 3; ++i) {
        PROFILE p;
        const std::u16string name = u"Profile" + std::u16string(1, char16_t(u'0' + i));
        NewProfile(name.c_str(), &p);
        AddProfile(&p);
      }
    }
    const uint32_t id = LoadCurProfileId(nPid);
    for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext)
      if (static_cast<PROFILE*>(n->pData)->dwID == id) g_pCurProfile = static_cast<PROFILE*>(n->pData);
    if (!g_pCurProfile && g_lstProfile.m_pHead) g_pCurProfile = static_cast<PROFILE*>(g_lstProfile.m_pHead->pData);
  }
  void ShowPage(int nPage) override { pages.push_back(nPage); }
  void OpenWorkspace(int nPid) override {
    if (g_pSettingDlg) g_pSettingDlg->OnNewDevice(nPid);
    ShowPage(1);
  }
  void OpenWorkspaceWithoutDevice() override {
    if (!g_pSettingDlg) return;
    ShowPage(1);
    g_pSettingDlg->ShowNoDevice();
    if (CPage* cfg = g_pSettingDlg->Page(kPageCfg)) cfg->StartDriverUpdate();
  }
  void MinimizeMain() override { ++nMinimize; }
  void HideMain() override { ++nHide; }
  void OnMenuExit() override { ++nExit; }
  void OnLanguageChanged() override {
    ++nRelabel;
    if (g_pSettingDlg) g_pSettingDlg->RelabelPages();
  }
  void SetWelcomeSettingsIcon(const QImage* pIcon) override { welcomeIcon = pIcon; }
  plat::HWND MainHwnd() const override { return 0; }

  int nLoads = 0, nMinimize = 0, nHide = 0, nExit = 0, nRelabel = 0;
  std::vector<int> pages;
  const QImage* welcomeIcon = nullptr;
};

// Program and data folders, texts, recorded boxes; the workspace is made by MakeWorkspace.
class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    appDir = fs::path(tmp.path().toStdString()) / "app";
    dataDir = fs::path(tmp.path().toStdString()) / "data";
    fs::copy(fs::path(KBC_SOURCE_DIR) / "data", appDir, fs::copy_options::recursive);
    fs::create_directories(dataDir);
    g_szAppDir = appDir;
    g_szDataDir = dataDir;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((fs::path(tmp.path().toStdString()) / "config").string()));
    ReadCfgIni();
    InitDevIniNode();
    InitTextTable();
    LoadStartLanguage();
    InitDevLists();
    g_lstProfile.m_nOwnFlag = kListOwnsPayload;
    g_GlobalDct = {};
    g_GlobalDct.nTab = 1;
    RegisterShellPages();
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall&) {
      ++systemBoxes;
      return plat::IDOK;
    });
    SetMsgDlgHandler([this](CMsgDlg& dlg) {
      boxes.push_back(dlg.m_strText);
      return answer;
    });
  }

  void TearDown() override {
    StopApplyThread();
    StopAllSysParamThreads();
    ws.reset();
    SetWorkspaceHooks({});
    for (int k = kFirstTab; k <= kLastTab; ++k) RegisterPageFactory(k, {});
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      g_pCurDevCell = nullptr;
    }
    g_lstDev.RemoveAll();
    g_lstOffline.RemoveAll();
    g_pCurProfile = nullptr;
    g_lstProfile.RemoveAll();
    g_lstEffect.RemoveAll();
    SetMsgDlgHandler(nullptr);
    plat::SetMessageBoxHandler(nullptr);
    g_pMainBkg.reset();
    g_pPageBkg.reset();
  }

  // Writes a description Dev/<pid>/KB.ini into the program folder.
  void WriteDescription(int pid, const std::string& body) {
    char name[8];
    std::snprintf(name, sizeof name, "%04X", pid);
    fs::create_directories(appDir / "Dev" / name);
    std::ofstream(appDir / "Dev" / name / "KB.ini") << "[OPT]\n" << body;
  }

  // Plugs a fake keyboard in; current when asked.
  FakeDev* Plug(int pid, int fw, bool current = true, bool wireless = false, bool open = true) {
    auto* dev = new FakeDev(pid, fw, wireless, open);
    DEVCELL* cell = AddDevToList(dev);
    if (current) {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      g_pCurDevCell = cell;
    }
    return dev;
  }

  // Takes a keyboard out as the main window's device check does.
  void Unplug(FakeDev* dev) {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) {
      auto* cell = static_cast<DEVCELL*>(n->pData);
      if (cell->pHidDev != dev) continue;
      StopSysParamThread(dev);
      if (g_pCurDevCell == cell) g_pCurDevCell = nullptr;
      if (dev->m_nPID == gVar.nCurPID) gVar.nCurPID = 0;
      g_lstDev.RemoveNode(n);
      return;
    }
  }

  // The settings page the workspace made through the page registry.
  CCfgDlg* CfgPage() const { return ws ? dynamic_cast<CCfgDlg*>(ws->Page(kPageCfg)) : nullptr; }

  void MakeWorkspace() {
    gVar.nCurPID = 0;
    ws = std::make_unique<CSettingDlg>(&parent, &host);
    ws->OnInitDialog();
  }

  QTemporaryDir tmp;
  fs::path appDir, dataDir;
  QWidget parent;
  FakeHost host;
  std::unique_ptr<CSettingDlg> ws;
  std::vector<std::u16string> boxes;
  int answer = plat::IDCANCEL;
  int systemBoxes = 0;
};

// Runs the event loop until pred holds or ms pass.
template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    plat::DelayMs(5);
  }
  return pred();
}

}  // namespace wstest
