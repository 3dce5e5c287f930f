#pragma once
// The device workspace: the second full-size page of the main window, with the header band (logo, page
// title, battery, minimise and close), the tab bar on the left and one page at a time in g_rcPage.
#include <QImage>
#include <QRect>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "controls/pngbtn.h"
#include "platform/msgwnd.h"
#include "shell/kbswitch.h"
#include "shell/page.h"

// "global.dct" in the data folder: the last tab shown.
struct GLOBALDCT {
  int32_t nTab;  // 1 to 7
  uint8_t reserved[400];
};
static_assert(sizeof(GLOBALDCT) == 404);
extern GLOBALDCT g_GlobalDct;
inline constexpr char kGlobalDctName[] = "global.dct";

// Both only with gVar.bRememberPage. Read: a missing file gives tab 1; a short file leaves the rest of
// the record as it was; a tab outside 1 to 7 becomes 1. Write: the 404 bytes through a temporary file;
// failures are skipped silently.
void ReadGlobalDct();
void WriteGlobalDct();

// What the start page and the workspace need of the main window.
class CWorkspaceHost {
 public:
  virtual ~CWorkspaceHost() = default;
  virtual void LoadDeviceProfiles(int nPid) = 0;
  virtual void ShowPage(int nPage) = 0;  // 0 start page, 1 workspace
  // The start page's pick: the workspace switches to the keyboard of the product id and is shown.
  virtual void OpenWorkspace(int nPid) = 0;
  // The start page's settings button: the workspace without a keyboard, when it has its settings page,
  // which starts the driver update check (the button says "Update driver").
  virtual void OpenWorkspaceWithoutDevice() = 0;
  virtual void MinimizeMain() = 0;
  virtual void HideMain() = 0;
  // The Exit command (saves, then closes the program).
  virtual void OnMenuExit() = 0;
  // Relabels the start page and calls RelabelPages.
  virtual void OnLanguageChanged() = 0;
  // Icon of the start page's settings button (an update badge), null for none.
  virtual void SetWelcomeSettingsIcon(const QImage* pIcon) = 0;
  virtual plat::HWND MainHwnd() const = 0;
};

// The skin file preferred when the skins folder has it, else fallback.
const char16_t* SkinOr(const char16_t* preferred, const char16_t* fallback);
// A full-window background of the skins folder (null when it cannot be read). A palette file stays 8 bits
// a pixel, a quarter of the memory of 32-bit pixels; drawing only the area repainted keeps it cheap. Other
// files come as every skin (LoadSkinImage).
// Takes the picture PrefetchPageBackgrounds decoded when there is one.
std::unique_ptr<QImage> LoadPageBackground(const char16_t* name);
// Decodes backgrounds on workers while the start-up does other things (waits for keyboards).
void PrefetchPageBackgrounds(std::initializer_list<const char16_t*> names);
// Waits for the workers of backgrounds never taken and drops their pictures.
void DropPrefetchedBackgrounds();
// The skins the workspace decodes when it is made (its header, tab bar and badges).
std::vector<std::u16string> WorkspaceSkins();

class CSettingDlg : public plat::MsgTarget, public CPageHost {
 public:
  // A hidden child of parent at 0,0, 1500 x 900; OnInitDialog builds it.
  CSettingDlg(QWidget* parent, CWorkspaceHost* host);
  ~CSettingDlg() override;

  // CreateUI, MakePidFolder(gVar.nCurPID). Returns 1.
  int OnInitDialog();
  void CreateUI();

  // Switches to the keyboard of product id p (also called by the start page when one is chosen).
  void OnNewDevice(int nPid);
  void ShowTab(int nTab) override;
  void ShowNoDevice();
  // Tooltips of the tab buttons (with gVar.bBtnTips): the page names of the current language.
  void SetTabTips();
  void ApplyBTLimits();
  void RelabelPages();
  void RefreshPages() override;
  // 1 a newer driver, 2 a newer firmware.
  void ShowUpdateBadges(int nType) override;
  void ReadPower();
  // Battery event (DEVEVT_POWER data bytes 1 and 2): stores them (level clamped to 100) and repaints
  // the battery.
  void SetPower(uint8_t nLevel, uint8_t nState);
  static void MakePidFolder(int nPid);

  // Saves the profile store, current-profile id and effect store of the product id whose stores are
  // loaded (also after that keyboard was unplugged); nothing when none is loaded.
  void SaveDeviceStores();

  // CPageHost
  int StorePid() const override { return m_nStorePid; }
  const QImage* PageBackground() const override { return g_pPageBkg.get(); }
  plat::HWND WorkspaceHwnd() const override { return GetSafeHwnd(); }
  plat::HWND MainHwnd() const override;
  void OnLanguageChanged() override;
  void ExitProgram() override;
  void LoadDefaultScreen() override;

  // The page of a tab; builds the pages that are due first. Null when the tab has no page.
  CPage* Page(int nTab);
  // Pages are made when the workspace is first shown, when something needs one, or when the start-up has
  // painted (BuildPagesSoon), whichever comes first; each in the order and with the calls it had before.
  void BuildPendingPages();
  // Builds the due pages at the next turn of the event loop (after the paint that is under way).
  void BuildPagesSoon();
  bool HasPendingPages() const { return m_nPending != 0; }
  CWorkspaceHost* Host() const { return m_pHost; }
  // The header title of a tab (UI text), empty for none.
  static std::u16string TabTitle(int nTab);
  CPngBtn* TabButton(int nTab);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // ---- state (the order of the window's members) ----
  std::array<std::unique_ptr<QImage>, 10> m_pImg;
  CPngBtn m_btnMin, m_btnExit, m_btnStart;
  CPngBtn m_btnKey, m_btnMacro, m_btnLight, m_btnCustom;
  CPngBtn m_btnCfg;
  CPngBtn m_btnScreen, m_btnSideLed;
  QRect m_rcTitle;  // x, y, w, h
  int m_nCurTab = 1;
  std::unique_ptr<QImage> m_pBadge1, m_pBadge2;
  std::unique_ptr<CPage> m_pKeyDlg, m_pMacroDlg, m_pLedDlg, m_pSideLedDlg, m_pCustomDlg, m_pCfgDlg, m_pScreenDlg;
  uint8_t m_nPower = 0;
  uint8_t m_nPowerState = 0;
  bool m_bPowerKnown = false;  // a battery report of the shown keyboard arrived; no reading before it
  QRect m_rcPower;
  std::unique_ptr<QImage> m_pPowerEmpty, m_pPowerFull, m_pPowerCharging;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // The window part of a keyboard switch (SwitchKeyboard).
  class SwitchSteps : public CKbSwitchHost {
   public:
    explicit SwitchSteps(CSettingDlg* ws) : m_ws(ws) {}
    void StopLivePages() override;
    void SavePageStores(int nPid) override;
    void LoadDeviceProfiles(int nPid) override;
    void ShowNewDevice() override;
    bool AskFirmwareUpdate() override;
    void CloseProgram() override;
    void ReportRunFailed(const std::filesystem::path& program) override;

   private:
    CSettingDlg* m_ws;
  };

  void OnCommand(plat::HWND hBtn);
  void LayoutTabs();
  void RebuildDevicePages();
  // The page slot of a tab as it stands (no build); whether the tab has a page, made or due.
  std::unique_ptr<CPage>* Slot(int nTab);
  CPage* Built(int nTab) { auto* s = Slot(nTab); return s ? s->get() : nullptr; }
  bool HasPage(int nTab) { return Built(nTab) || (m_nPending & (1u << nTab)); }
  // Marks a tab's page as due (made by BuildPendingPages).
  void Defer(int nTab);

  CWorkspaceHost* m_pHost;
  SwitchSteps m_switch{this};
  int m_nStorePid = 0;          // product id whose stores are loaded
  bool m_bNoDeviceShown = false;  // ShowNoDevice hid the tab buttons
  int m_nTabBeforeNoDevice = 1;   // the tab shown before, back when the keyboard is chosen again
  unsigned m_nPending = 0;        // bit t: the page of tab t is due
  bool m_bTabShown = false;       // ShowTab or ShowNoDevice chose the page of m_nCurTab to be shown
  bool m_bBuildQueued = false;    // BuildPagesSoon is waiting for the event loop
};

extern CSettingDlg* g_pSettingDlg;

// The page rectangle as a QRect (x, y, w, h).
QRect PageRect();
