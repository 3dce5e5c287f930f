#pragma once
// Shared set-up of the main window tests: a program folder copied from the shipped data, a private data
// folder, recorded boxes, simulated keyboards and a main window made on demand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controls/msgdlg.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"
#include "platform/sync.h"
#include "shell/mainwnd.h"
#include "shell/sysparam.h"
#include "shell/update.h"
#include "shell/welcome.h"
#include "shell/workspace.h"
#include "sim/simulate.h"

namespace mwtest {

namespace fs = std::filesystem;

class MainFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    base = fs::path(tmp.path().toStdString());
    appDir = base / "app";
    fs::copy(fs::path(KBC_SOURCE_DIR) / "data", appDir, fs::copy_options::recursive);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((base / "data").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((base / "config").string()));
    g_szAppDir = appDir;
    SetScanTiming({40, 10});
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      systemBoxes.push_back(c.text);
      return int(plat::IDOK);
    });
    SetMsgDlgHandler([this](CMsgDlg& box) {
      boxes.push_back(box.m_strText);
      return box.m_hEvent ? -1 : answer;  // a box tied to an event waits for it
    });
  }

  void TearDown() override {
    dlg.reset();
    sim::StopSimulation();
    SetMsgDlgHandler(nullptr);
    plat::SetMessageBoxHandler(nullptr);
    SetScanTiming({});
    g_nOldFwPID = 0;
    SetWorkspaceHooks({});
  }

  // Reads the configuration (after the test changed cfg.ini), with updates off unless asked.
  void LoadConfig(bool updates = false) {
    InitTextTable();
    ReadCfgIni();
    MakeDataDir();
    LoadStartLanguage();
    if (!updates) gVar.nNoUpdate = 1;
  }

  // Replaces or adds a key of cfg.ini's OPT section.
  void SetCfg(const std::string& key, const std::string& value) {
    std::ifstream in(appDir / "cfg.ini");
    std::string text, line;
    bool done = false;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) {
        line = key + "=" + value;
        done = true;
      }
      text += line + "\n";
    }
    if (!done) text += key + "=" + value + "\n";
    std::ofstream(appDir / "cfg.ini") << text;
  }

  // The main window over the simulated keyboards of list, initialised.
  CVarnoxDlg& Start(const std::string& list, bool updates = false) {
    LoadConfig(updates);
    sim::StartSimulation(list);
    dlg = std::make_unique<CVarnoxDlg>(0);
    dlg->OnInitDialog();
    return *dlg;
  }

  bool StartPageShown() const { return dlg && dlg->m_pWelcomDlg && dlg->m_pWelcomDlg->isVisibleTo(dlg.get()); }
  bool WorkspaceShown() const {
    return dlg && dlg->m_pSettingDlg && dlg->m_pSettingDlg->isVisibleTo(dlg.get());
  }
  int CurrentPid() const {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    return g_pCurDevCell && g_pCurDevCell->pHidDev ? g_pCurDevCell->pHidDev->m_nPID : 0;
  }
  std::vector<int> OnlinePids() const {
    std::vector<int> out;
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) out.push_back(static_cast<DEVCELL*>(n->pData)->pHidDev->m_nPID);
    return out;
  }
  bool HasBox(const std::u16string& text) const {
    for (const auto& b : boxes)
      if (b == text) return true;
    return false;
  }

  QTemporaryDir tmp;
  fs::path base, appDir;
  std::unique_ptr<CVarnoxDlg> dlg;
  std::vector<std::u16string> boxes, systemBoxes;
  int answer = plat::IDCANCEL;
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

inline void Pump(int ms) {
  WaitFor([] { return false; }, ms);
}

}  // namespace mwtest
