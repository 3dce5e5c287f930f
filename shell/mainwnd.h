#pragma once
// The main window: a borderless 1500 x 900 window that holds the start page and the device workspace
// (one of them visible), the tray icon and its menu, the device notices and the rescans that follow
// them, and the keyboard events of the device service threads.
#include <QEventLoop>
#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/msgwnd.h"
#include "platform/sync.h"
#include "shell/workspace.h"

class CScaleHost;
class CWelcomDlg;
class QMenu;
class QSystemTrayIcon;

namespace plat {
class HotplugMonitor;
}

inline constexpr unsigned ID_TRAY_SHOW = 25600;
inline constexpr unsigned ID_TRAY_EXIT = 25601;
inline constexpr std::uintptr_t TIMER_SCAN_DEVICE = 2116;
inline constexpr std::uintptr_t TIMER_SCAN_TIP = 2117;
inline constexpr int kScanBurstScans = 3;
inline constexpr plat::LPARAM kTrayDblClk = 0x203;  // WM_LBUTTONDBLCLK
inline constexpr plat::LPARAM kTrayRButtonUp = 0x205;
inline constexpr int kMainWidth = 1500, kMainHeight = 900;

// ---- window scale ----
// The scale factor (QT_SCALE_FACTOR) that makes the kMainWidth x kMainHeight window fit an available screen
// area given in logical pixels, on a screen whose device pixel ratio (the desktop's own scale factor) is dpr:
// 1 when the window fits or the area is unknown; else the largest factor in hundredths that fits, but never
// so small that a logical pixel becomes smaller than a device pixel (Qt's widgets do not paint below a ratio
// of 1), so a 96-dpi screen smaller than the window is not scaled.
double FitWindowScale(int nAvailW, int nAvailH, double dpr);
// The factor by which the window is shown inside a scaling host (CScaleHost) when it still does not fit an
// available area given in the current logical pixels (a ratio below 1 is left to the host): 1 when it fits or
// the area is unknown, else the largest factor in hundredths that fits.
double HostWindowScale(int nAvailW, int nAvailH);
// Marker of a run that was started scaled, so that it is not started again.
inline constexpr char kFitScaledEnv[] = "KBCONFIG_FIT_SCALED";
// Once, after the application object exists and before any window: when the window does not fit the primary
// screen and no scale was chosen (QT_SCALE_FACTOR set by the user, or an earlier fit), the program starts
// itself again with QT_SCALE_FACTOR = FitWindowScale, so that Qt scales every window, popup and box alike,
// and does not return. Returns when nothing is to be done (also on the offscreen platform) or the restart
// failed.
void RestartScaledToFit(char** argv);

// Pauses of a rescan burst; tests shorten them.
struct ScanTiming {
  unsigned nScanMs = 2000;  // rescan period
  unsigned nTipMs = 500;    // the scanning message after the notice
};
// The timing in force; the setter returns the previous one.
const ScanTiming& CurrentScanTiming();
ScanTiming SetScanTiming(ScanTiming t);

// ---- pieces without windows --------------------------------------------------------------------------

// "USB#VID_xxxx" and "PID_xxxx" (letter case ignored) of a device path, each with exactly four hex digits.
bool path_string_to_id(const std::u16string& path, int* pVid, int* pPid);

// The window timers a burst uses, behind a seam so that a burst runs on a test clock.
class IScanTimers {
 public:
  virtual ~IScanTimers() = default;
  virtual void Set(std::uintptr_t id, unsigned ms) = 0;
  virtual void Kill(std::uintptr_t id) = 0;
};

// The rescans after a device notice: up to three scans one period apart, ending early when a scan
// finds a keyboard; the scanning message after the tip pause while the burst still runs.
class CScanBurst {
 public:
  explicit CScanBurst(IScanTimers& timers) : m_timers(timers) {}
  // A relevant notice: false (ignored) while a burst runs, else the burst starts.
  bool Start();
  // The rescan timer fired and the scan found nFound keyboards: true when the burst ended now.
  bool OnScanTick(int nFound);
  // The tip timer fired: stops it; true when the scanning message is to be shown.
  bool OnTipTick();
  // Ends a running burst (exit); true when one ran.
  bool Cancel();
  bool IsRunning() const { return m_nScanTimer != 0; }
  int ScansLeft() const { return m_nScanCount; }

 private:
  IScanTimers& m_timers;
  int m_nScanCount = 0;
  std::uintptr_t m_nScanTimer = 0;
};

// What start-up does after discovery.
enum class StartKind {
  kClose,        // a message was shown; the program ends
  kNoDevice,     // the start page without a keyboard
  kWorkspace,    // exactly one keyboard (or the first configured one): the workspace
  kStartPage,    // several keyboards: the start page
  kOldFirmware,  // a keyboard with old firmware: no discovery, the update is offered when shown
};

// Entries of the tray menu: (text, command id), a separator as id 0.
struct TrayMenuEntry {
  std::u16string text;
  unsigned id;
};
std::vector<TrayMenuEntry> TrayMenuEntries();

// Message shown when a configured keyboard is present but its HID node may not be opened.
std::u16string NoAccessMessage();

class CVarnoxDlg : public plat::MsgTarget, public CWorkspaceHost {
 public:
  // bHasArgs: started with an argument (hidden in the tray).
  explicit CVarnoxDlg(int bHasArgs);
  ~CVarnoxDlg() override;

  // The start-up of the window; returns 1. A fatal start posts WM_CLOSE to itself.
  int OnInitDialog();
  // OnInitDialog, then the window's loop until it is closed, then DestroyWindow. Returns 1.
  int DoModal();
  // Releases everything the window started (workers, pages, device lists, tray, notices).
  void DestroyWindow();
  bool IsClosed() const { return m_bClosed; }

  // Set-up steps (also used by the pages).
  void CreatePages();
  int RegisterDevNotify();
  void AddTrayIcon();
  int CheckRepeatPID();
  int FindOldDev();
  void CheckDevice();
  // Discovery; tells the user once about the udev rule when a keyboard may not be opened.
  int FindDevice();

  // CWorkspaceHost
  void LoadDeviceProfiles(int nPid) override;
  void ShowPage(int nPage) override;
  void OpenWorkspace(int nPid) override;
  void OpenWorkspaceWithoutDevice() override;
  void MinimizeMain() override;
  // The close buttons and the window manager's close: hide while a tray holds the program, else quit.
  void HideMain() override;
  static bool CloseHides();
  void OnMenuExit() override;
  void OnLanguageChanged() override;
  void SetWelcomeSettingsIcon(const QImage* pIcon) override;
  plat::HWND MainHwnd() const override { return GetSafeHwnd(); }

  void SelectProfile(uint32_t nId);

  // Handlers.
  void OnDeviceChange(const plat::HidNotice& n);
  plat::LRESULT OnTrayNotify(plat::LPARAM lParam);
  void OnMenuShow();
  // The saves of a session end (SIGTERM, SIGHUP, the session manager): macros, profiles, current id.
  int OnQueryEndSession();
  void OnTimer(std::uintptr_t id);
  plat::LRESULT OnDeviceEvent(plat::WPARAM wParam);
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // ---- state ----
  CWelcomDlg* m_pWelcomDlg = nullptr;
  CSettingDlg* m_pSettingDlg = nullptr;
  QIcon m_hIcon;
  int m_bShowWindow = 1;
  int ScansLeft() const { return m_burst.ScansLeft(); }
  bool IsScanning() const { return m_burst.IsRunning(); }
  std::unique_ptr<plat::Event> m_hScanEvent;
  StartKind m_nStartKind = StartKind::kNoDevice;
  int m_nFound = 0;  // discovery's result at start-up
  bool m_bNoAccessTold = false;  // the udev-rule message was shown
  QSystemTrayIcon* m_pTray = nullptr;
  QMenu* TrayMenu() const { return m_pTrayMenu; }  // the last tray menu shown
  // The window the user sees: the scaling host on a screen smaller than the window, else the window.
  QWidget* Frame();
  CScaleHost* ScaleHost() const { return m_pHost.get(); }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  class Timers : public IScanTimers {
   public:
    explicit Timers(CVarnoxDlg* w) : m_w(w) {}
    void Set(std::uintptr_t id, unsigned ms) override;
    void Kill(std::uintptr_t id) override;

   private:
    CVarnoxDlg* m_w;
  };
  void ShowTrayMenu();
  void SaveStores();
  // Notices that came while a device-list change waited; replayed once no change runs.
  void ReplayDeferredNotices();
  std::vector<plat::HidNotice> m_deferred;

  Timers m_timers{this};
  CScanBurst m_burst{m_timers};
  std::unique_ptr<CWelcomDlg> m_pWelcome;
  std::unique_ptr<CSettingDlg> m_pSetting;
  std::unique_ptr<plat::HotplugMonitor> m_pHotplug;
  std::unique_ptr<CScaleHost> m_pHost;
  QMenu* m_pTrayMenu = nullptr;
  QEventLoop* m_pLoop = nullptr;
  bool m_bClosed = false;
  bool m_bExiting = false;
  bool m_bDestroyed = false;
  bool m_bInitDone = false;
  void (*m_pfnOldDevMsgBox)(plat::HWND, const std::u16string&) = nullptr;
};

// The main window while it exists.
extern CVarnoxDlg* g_pMainDlg;
