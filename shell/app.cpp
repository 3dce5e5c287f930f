#include "shell/app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/store.h"
#include "keys/keypage.h"
#include "keys/keytip.h"
#include "keys/macropage.h"
#include "lighting/audio_engine.h"
#include "lighting/pages.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "screen/screenpage.h"
#include "shell/mainwnd.h"
#include "shell/page.h"
#include "shell/welcome.h"
#include "shell/workspace.h"
#include "sim/simulate.h"

CVarnoxApp* g_pApp = nullptr;

int OsVersionCode(int platformId, int major, int minor) {
  if (platformId == 1 && major == 4) return minor < 90 ? 1 : 2;
  if (platformId != 2) return 0;
  if (major == 5) return minor == 0 ? 3 : 4;
  if (major == 6) {
    switch (minor) {
      case 0: return 5;
      case 1: return 6;
      case 2: return 7;
      default: return 0;
    }
  }
  return 0;
}

int GetOsVersionCode() { return 0; }

namespace {

// A session end before the main window has its own handler (a start-up box may be open) ends every
// event loop that runs from then on, so that start-up winds down and the program exits in order.
std::atomic<bool> g_bEndDuringStart{false};
QTimer* g_pEndTimer = nullptr;

void InstallStartupSessionEndHandler() {
  plat::InstallSessionEndHandler([](int sig) {
    LOG("Session end during start-up, signal %d", sig);
    g_bEndDuringStart = true;
    if (g_pEndTimer || !QCoreApplication::instance()) return;
    g_pEndTimer = new QTimer(QCoreApplication::instance());
    QObject::connect(g_pEndTimer, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    g_pEndTimer->start(50);
  });
}

void StopEndTimer() {
  delete g_pEndTimer;
  g_pEndTimer = nullptr;
}

}  // namespace

void RegisterProgramPages() {
  RegisterPageFactory(kPageMacro, &MakeMacroPage);
  RegisterPageFactory(kPageKey, &MakeKeyPage);
  RegisterPageFactory(kPageLight, &MakeLedPage);
  RegisterPageFactory(kPageSideLed, &MakeSideLedPage);
  RegisterPageFactory(kPageCustom, &MakeCustomPage);
  WorkspaceHooks hooks = CurrentWorkspaceHooks();
  hooks.pfnHideKeyTip = &HideKeyTip;
  FillLightingHooks(hooks);
  SetWorkspaceHooks(hooks);
  RegisterAudioMusicEngine();
  RegisterPageFactory(kPageScreen, &MakeScreenPage);
}

int CVarnoxApp::InitInstance(int argc, char** /*argv*/) {
  g_pApp = this;
  InstallStartupSessionEndHandler();
  m_bHasArgs = argc > 1 ? 1 : 0;
  g_szAppDir = plat::ProgramDir();
  // The two full-window backgrounds and the skins of the start page and the workspace decode, and the
  // UI faces are measured, while the start-up goes on.
  PrefetchPageBackgrounds({u"main_nr.png", u"welcome.png"});
  std::vector<std::u16string> skins = StartPageSkins();
  for (std::u16string& n : WorkspaceSkins()) skins.push_back(std::move(n));
  PrefetchSkins(skins);
  m_bFontsMade = 0;
  InitTextTable();
  ReadCfgIni();  // also sets up logging
  std::vector<LogFontSpec> faces = UiFontSpecs();
  faces.push_back(PngBtnFontSpec());
  PrepareLogFonts(std::move(faces));
  MakeDataDir();
  LoadStartLanguage();

  const std::u16string title = gVar.pszTitle();
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  LOG("%s", std::string(50, '-').c_str());
  LOG("Launch %04d-%d-%d:%dH, Title=%s, Ver=%x", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
      plat::Utf16ToUtf8(title).c_str(), unsigned(gVar.nVer));
  LoadMenuEx();

  if (!m_hMutex.Acquire(title)) {
    // The running instance was asked to show its window.
    LOG("ERROR_ALREADY_EXISTS");
    m_bSecond = true;
    DropPrefetchedBackgrounds();
    WaitSkinPrefetch();
    return 0;
  }
  m_nOsCode = GetOsVersionCode();
  CreateUiFonts();
  m_bFontsMade = 1;
  // What the stores have to tell the user comes in the program's own box.
  recstore::SetNoticeHandler([](recstore::Notice n, const std::filesystem::path& store,
                                const std::filesystem::path& aside) {
    ShowMsg(nullptr, recstore::NoticeText(n, store, aside));
  });
  // Stores are written only while this copy holds the data folder.
  if (!recstore::LockDataFolder()) recstore::ReportLocked();
  RegisterProgramPages();

  // Simulated keyboards take the place of the hidraw nodes when KBCONFIG_SIMULATE names some.
  sim::StartSimulationFromEnv();
  if (!g_bEndDuringStart) {
    CVarnoxDlg dlg(m_bHasArgs);
    m_hMutex.SetWakeTarget(dlg.GetSafeHwnd());
    dlg.DoModal();
    StopEndTimer();
    m_hMutex.SetWakeTarget(0);
  }
  StopEndTimer();
  DropPrefetchedBackgrounds();
  WaitSkinPrefetch();
  sim::StopSimulation();
  return 0;
}

void CVarnoxApp::CloseMutex() { m_hMutex.Release(); }

int CVarnoxApp::ExitInstance() {
  CloseMutex();
  recstore::UnlockDataFolder();
  recstore::SetNoticeHandler(nullptr);
  LOG("Driver exit");
  WaitLogFontWork();
  if (m_bFontsMade) RemoveUiFonts();
  m_bFontsMade = 0;
  if (g_pApp == this) g_pApp = nullptr;
  return 0;
}

int RunVarnoxApp(int argc, char** argv) {
  CVarnoxApp app;
  app.InitInstance(argc, argv);
  return app.ExitInstance();
}
