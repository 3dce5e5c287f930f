/*
 * Runs the program's main window: it finds the keyboards, shows the start page or the workspace,
 * and takes everything down in order. DoModal calls OnInitDialog, runs a local event loop until
 * WM_CLOSE and ends in DestroyWindow. Tray clicks, timer ticks and device events arrive as
 * messages in OnMessage, while hotplug notices go to OnDeviceChange, which starts a scan burst
 * whose ticks look for keyboards again. Walks over the device lists hold g_DevListLock, but a
 * removal that waits for a device's users is done outside it. The apply worker has to be idle or
 * stopped before the profile list is freed.
 */
#include "shell/mainwnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <mutex>
#include <utility>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/apply.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "device/devzykb.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/hotplug.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "shell/scalehost.h"
#include "shell/sysparam.h"
#include "shell/update.h"
#include "shell/welcome.h"
#include "sim/simulate.h"

CVarnoxDlg* g_pMainDlg = nullptr;

namespace {
// CScanBurst::Start reads this when it sets its timers, so a change counts from the next burst on.
ScanTiming g_ScanTiming;
}  // namespace

const ScanTiming& CurrentScanTiming() { return g_ScanTiming; }
// Hands back the timing that was in force, so a caller can restore it later.
ScanTiming SetScanTiming(ScanTiming t) { return std::exchange(g_ScanTiming, t); }

// ---- pieces without windows --------------------------------------------------------------------------

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Changes only a to z, one character for one, so positions found in the result also hold for the
// input.
std::u16string Upper(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return out;
}

// Four hex digits at pos; -1 when there are not four.
int Hex4(const std::u16string& s, size_t pos) {
  // An id cut off at the end of the string, such as "PID_1A", fails here instead of being read
  // past the end.
  if (pos + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int d = HexDigit(s[pos + i]);
    if (d < 0) return -1;
    // Each digit moves the earlier ones up by four bits: "1A2B" gives 0x1, 0x1A, 0x1A2, 0x1A2B.
    v = v << 4 | d;
  }
  return v;
}

// Null when the handle's object is not a widget; the box then opens without an owner.
QWidget* WidgetOf(plat::HWND h) { return qobject_cast<QWidget*>(plat::FromHandle(h)); }

// The skinned boxes the device layer shows over the main window.
void SkinnedApplyWait(plat::HWND hOwner, const std::u16string& text, plat::Event* pDone) {
  if (!pDone) return;
  // The owner window may be gone by the time the device layer asks; the default wait takes over
  // then.
  if (!plat::IsWindow(hOwner)) {
    DefaultApplyWait(hOwner, text, pDone);
    return;
  }
  ShowMsg(WidgetOf(hOwner), text, pDone);
}

void SkinnedDevMsgBox(plat::HWND hOwner, const std::u16string& text) {
  QWidget* owner = plat::IsWindow(hOwner) ? WidgetOf(hOwner) : nullptr;
  ShowMsg(owner, text);
}

}  // namespace

// Reads the ids out of a device path in upper or lower case: "usb#vid_1234&pid_5678" gives 0x1234
// and 0x5678. Both must be present with four hex digits each. On failure the outputs keep their
// old values, and either pointer may be null.
bool path_string_to_id(const std::u16string& path, int* pVid, int* pPid) {
  const std::u16string up = Upper(path);
  const size_t v = up.find(u"USB#VID_");
  const size_t p = up.find(u"PID_");
  if (v == std::u16string::npos || p == std::u16string::npos) return false;
  // The offsets 8 and 4 are the lengths of the markers searched for above, so each read starts at
  // the first digit.
  const int vid = Hex4(up, v + 8);
  const int pid = Hex4(up, p + 4);
  if (vid < 0 || pid < 0) return false;
  if (pVid) *pVid = vid;
  if (pPid) *pPid = pid;
  return true;
}

// A nonzero m_nScanTimer marks a running burst. A second start is refused and neither restarts the
// timers nor refills the count.
bool CScanBurst::Start() {
  if (m_nScanTimer) return false;
  m_nScanCount = kScanBurstScans;
  m_nScanTimer = TIMER_SCAN_DEVICE;
  m_timers.Set(TIMER_SCAN_DEVICE, g_ScanTiming.nScanMs);
  m_timers.Set(TIMER_SCAN_TIP, g_ScanTiming.nTipMs);
  return true;
}

// True exactly on the tick that ends the burst, which is when the caller closes the scanning
// message. The burst ends at the first tick that found a keyboard or when the count is used up:
// from a count of 3 with nothing found, the ticks leave 2, 1 and 0, and the third one ends it.
bool CScanBurst::OnScanTick(int nFound) {
  if (!m_nScanTimer) return false;
  --m_nScanCount;
  if (m_nScanCount > 0 && nFound <= 0) return false;
  LOG("KillTimer");
  m_timers.Kill(TIMER_SCAN_DEVICE);
  // The tip timer may still be pending at this point; the cleared mark makes OnTipTick answer
  // false when it fires.
  m_nScanTimer = 0;
  return true;
}

// The timer is killed at its first tick, so the message is offered at most once in a burst. True
// asks the caller to show it.
bool CScanBurst::OnTipTick() {
  m_timers.Kill(TIMER_SCAN_TIP);
  // After the burst ended nothing would close the message again.
  return m_nScanTimer != 0;
}

// The tip timer is killed before the running check because a burst that ended by itself leaves it
// pending. True only when scans were still running.
bool CScanBurst::Cancel() {
  m_timers.Kill(TIMER_SCAN_TIP);
  if (!m_nScanTimer) return false;
  m_timers.Kill(TIMER_SCAN_DEVICE);
  m_nScanTimer = 0;
  m_nScanCount = 0;
  return true;
}

namespace {

// The fitting factor in hundredths, rounded down so that the scaled window never exceeds the area; 100 when
// the window fits or the area is unknown.
int FitHundredths(int nAvailW, int nAvailH) {
  // Sizes of zero or less mean that the area is unknown.
  if (nAvailW <= 0 || nAvailH <= 0) return 100;
  if (nAvailW >= kMainWidth && nAvailH >= kMainHeight) return 100;
  // The tighter direction decides, and integer division rounds down. For a window of 1000 x 600 in
  // an area of 899 x 570 the factors are 89 and 95, so 89 is used. The lower bound of 1 keeps a
  // tiny area from giving a scale of zero.
  return std::max(1, std::min(nAvailW * 100 / kMainWidth, nAvailH * 100 / kMainHeight));
}

// Windows are made smaller only on a real screen; the offscreen platforms of tests and the tour keep them.
bool OnRealScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

// The scale for a restart through QT_SCALE_FACTOR. The device pixel ratio sets a floor: at a ratio
// of 1.25 the floor is 80, so a fit of 70 is raised to 0.80, and at a ratio of 1 the floor is 100,
// so the result is 1.0 and no restart follows.
double FitWindowScale(int nAvailW, int nAvailH, double dpr) {
  int hundredths = FitHundredths(nAvailW, nAvailH);
  if (hundredths >= 100) return 1.0;
  // Not below one device pixel per logical pixel (rounded up to hundredths).
  if (dpr > 0) hundredths = std::max(hundredths, int(std::ceil(100.0 / dpr - 1e-9)));
  return hundredths >= 100 ? 1.0 : hundredths / 100.0;
}

// Has no floor from the pixel ratio, unlike FitWindowScale, so CreatePages can still shrink a
// window that a restart could not make small enough.
double HostWindowScale(int nAvailW, int nAvailH) { return FitHundredths(nAvailW, nAvailH) / 100.0; }

// Replaces the process by itself with the same arguments, because Qt takes QT_SCALE_FACTOR from
// the environment when it starts. It returns only when no restart is wanted or when the restart
// failed. The QGuiApplication must exist, since the screen is asked for its size.
void RestartScaledToFit(char** argv) {
  if (!argv || !argv[0]) return;
  // A scale that is already set wins, and kFitScaledEnv keeps a restarted process from restarting
  // again.
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") || qEnvironmentVariableIsSet(kFitScaledEnv)) return;
  if (!OnRealScreen()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const double scale = FitWindowScale(avail.width(), avail.height(), screen->devicePixelRatio());
  if (scale >= 1.0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", scale);
  // execv passes the current environment on, so both variables must be set before it.
  setenv("QT_SCALE_FACTOR", text, 1);
  setenv(kFitScaledEnv, "1", 1);
  ::execv("/proc/self/exe", argv);
  unsetenv("QT_SCALE_FACTOR");  // the restart failed: run unscaled
}

std::vector<TrayMenuEntry> TrayMenuEntries() {
  std::vector<TrayMenuEntry> out;
  out.push_back({tc_config, ID_TRAY_SHOW});
  // Id 0 stands for a separator in ShowTrayMenu. It is added only while the first language entry
  // has no name.
  if (gVar.Lang[0].szName[0] == 0) out.push_back({u"", 0});
  out.push_back({tc_exit, ID_TRAY_EXIT});
  return out;
}

std::u16string NoAccessMessage() {
  const std::filesystem::path rule = g_szAppDir / "udev" / "70-kbconfig.rules";
  const std::string text =
      "A keyboard was found, but this user may not open its HID interface.\n"
      "Install the udev rule " +
      rule.string() + " (see the file for the steps), then plug the keyboard in again.";
  return plat::Utf8ToUtf16(text);
}

// ---- the window ------------------------------------------------------------------------------------------

void CVarnoxDlg::Timers::Set(std::uintptr_t id, unsigned ms) { plat::SetTimer(m_w->GetSafeHwnd(), id, ms); }
// Timers are tied to the window's handle, so their ticks reach OnMessage as WM_TIMER with the id
// in wParam.
void CVarnoxDlg::Timers::Kill(std::uintptr_t id) { plat::KillTimer(m_w->GetSafeHwnd(), id); }

CVarnoxDlg::CVarnoxDlg(int bHasArgs) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setFixedSize(kMainWidth, kMainHeight);
  setFocusPolicy(Qt::StrongFocus);
  const std::filesystem::path ico = g_szAppDir / "appico.ico";
  m_hIcon = QIcon(QString::fromStdString(ico.string()));
  // A start with arguments begins hidden behind the tray icon; OnInitDialog reverses this when
  // there is no tray.
  m_bShowWindow = bHasArgs ? 0 : 1;
  g_pMainDlg = this;
}

// DoModal has normally destroyed the window already, and the call then returns at once. It does
// the work when DoModal never ran.
CVarnoxDlg::~CVarnoxDlg() {
  DestroyWindow();
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

// Compares each pair of configured product ids once; the list ends at the first 0 or at kMaxPid
// entries. A duplicate is reported and ends the program.
int CVarnoxDlg::CheckRepeatPID() {
  for (int i = 0; i < kMaxPid && gVar.wPID[i]; ++i)
    for (int j = i + 1; j < kMaxPid && gVar.wPID[j]; ++j)
      if (gVar.wPID[i] == gVar.wPID[j]) {
        char text[64];
        std::snprintf(text, sizeof text, "Find Repeat PID: %04X", unsigned(gVar.wPID[i]));
        ShowMsgText(plat::Utf8ToUtf16(text).c_str(), this);
        // Posted, because the event loop of DoModal is not running yet during the set-up and picks
        // the message up later.
        plat::PostMessage(GetSafeHwnd(), plat::WM_CLOSE);
        return 1;
      }
  return 0;
}

// Looks for a configured keyboard in the table that RefreshHidTable fills, so that call has to
// come first. The ids alone are not enough: usage page, usage and feature length must match too. A
// hit is kept in g_nOldFwPID, which makes OnMenuShow offer the update.
int CVarnoxDlg::FindOldDev() {
  for (int i = 0; i < kMaxPid && gVar.wPID[i]; ++i)
    for (const DEVINFO& e : DevInfo) {
      if (!e.szPath[0]) continue;
      if (e.nVID == gVar.wVID && e.nPID == gVar.wPID[i] && e.nUsagePage == 0xFF00 && e.nUsage == 1 &&
          e.nFeatureLen == 1025) {
        g_nOldFwPID = gVar.wPID[i];
        LOG("FindOldDev, g_nOldFwPID=%04x", unsigned(g_nOldFwPID));
        return 1;
      }
    }
  return 0;
}

int CVarnoxDlg::FindDevice() {
  int refused = 0;
  const int n = ::FindDevice(GetSafeHwnd(), &refused);
  if (refused && !m_bNoAccessTold) {
    // Set before the box is shown: rescans meet the same refusal again and must not open another
    // box.
    m_bNoAccessTold = true;
    LOG("Exit and run as admin, bAsAdmin=%x", unsigned(IsUserAdmin()));
    // No elevated relaunch here: the user is told about the udev rule once; the program runs on. Shown
    // after the scan, so that a rescan tick during the box does not run inside this one.
    QTimer::singleShot(0, this, [this] { ShowMsgText(NoAccessMessage().c_str(), this); });
  }
  return n;
}

// The order counts: the lists exist before the scan fills them, the HID table is read before
// FindOldDev looks at it, and the pages exist before device notices can reach them. The result is
// 1 on each path; m_nStartKind tells how the start went.
int CVarnoxDlg::OnInitDialog() {
  if (m_hIcon.isNull()) {
    LOG("Load Icon err=%x", 2u);
    m_hIcon = QIcon(QString::fromStdString((g_szAppDir / "kbconfig.png").string()));
  }
  setWindowIcon(m_hIcon);
  ApplyToolTipLook();
  SetApplyWait(SkinnedApplyWait);
  // The earlier box function is kept so that DestroyWindow can put it back.
  m_pfnOldDevMsgBox = SetDevMsgBox(SkinnedDevMsgBox);

  if (CheckRepeatPID()) {
    m_nStartKind = StartKind::kClose;
    return 1;
  }
  InitDevLists();
  // The profile and macro lists own what they hold, so a pointer such as g_pCurProfile has to be
  // cleared before its list is emptied.
  g_lstProfile.m_nOwnFlag = kListOwnsPayload;
  g_lstProfile.m_pfnDelete = nullptr;
  g_lstMacro.m_nOwnFlag = kListOwnsPayload;
  g_lstMacro.m_pfnDelete = nullptr;
  setWindowTitle(QString::fromStdU16String(gVar.pszTitle()));

  RefreshHidTable();
  InitDevIniNode();
  ReadGlobalDct();

  // FindOldDev writes this only on a hit, so an old value would otherwise lead to a false update
  // question.
  g_nOldFwPID = 0;
  int n = 0;
  if (FindOldDev()) {
    // With nNoUpdate set the program shows its message and closes instead of going on to the
    // update offer.
    if (gVar.nNoUpdate) {
      ShowMsgText(tc_msg15.c_str(), this);
      plat::PostMessage(GetSafeHwnd(), plat::WM_CLOSE);
      m_nStartKind = StartKind::kClose;
      return 1;
    }
    m_nStartKind = StartKind::kOldFirmware;
  } else {
    n = FindDevice();
    LOG("OnInitDialog nNum=%d", n);
    DumpDevList();
    if (n > 0) {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      if (g_lstDev.m_pHead) g_pCurDevCell = static_cast<DEVCELL*>(g_lstDev.m_pHead->pData);
    } else if (gVar.bSuwnd && !m_bNoAccessTold) {
      // The first configured keyboard is shown without being attached.
      if (const DEVNODE* node = FindDevNode(gVar.wPID[0])) {
        // Firmware kind 0 selects CDevZYKB, any other value CDevT8KB. The object is created by
        // hand and no device is opened here.
        CHidDev* dev = node->Fw == 0 ? static_cast<CHidDev*>(new CDevZYKB()) : new CDevT8KB();
        dev->m_nVID = GetVidByPid(node->PID);
        dev->m_nPID = node->PID;
        dev->m_nFW = node->Fw;
        dev->m_pOwner = GetSafeHwnd();
        std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
        if (DEVCELL* cell = AddDevToList(dev)) {
          g_pCurDevCell = cell;
          n = 1;
        } else {
          // The list did not take the object, so it still belongs to this function.
          delete dev;
        }
      }
    }
  }
  m_nFound = n;

  // The pages come before RegisterDevNotify because a notice leads to ShowPage and ListDevices.
  CreatePages();
  RegisterDevNotify();
  m_pWelcomDlg->ListDevices();

  int count;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    count = g_lstDev.m_nCount;
  }
  if (m_nStartKind != StartKind::kOldFirmware)
    m_nStartKind = n <= 0 ? StartKind::kNoDevice : StartKind::kWorkspace;
  // The later tests win. With bSuwnd set and two keyboards in the list, the workspace is shown
  // here first and the start page then replaces it. No device and old firmware also end on the
  // start page.
  if (n == 1 || gVar.bSuwnd) ShowPage(1);
  if (count > 1) {
    ShowPage(0);
    m_nStartKind = StartKind::kStartPage;
  }
  if (m_nStartKind == StartKind::kNoDevice || m_nStartKind == StartKind::kOldFirmware) ShowPage(0);

  StartApplyThread(GetSafeHwnd());
  AddTrayIcon();
  // Without a tray there is no way to show a hidden window later.
  if (!m_bShowWindow && !plat::TrayAvailable()) m_bShowWindow = 1;
  if (m_bShowWindow)
    OnMenuShow();
  else if (m_pSettingDlg)
    m_pSettingDlg->BuildPendingPages();  // no paint to wait for

  StartUpdateThread(kUpdateDriver | kUpdateFirmware);
  // OnTimer sets this event when a burst ends, which closes the scanning message. It is made after
  // the notices are registered, hence the null tests where it is used.
  m_hScanEvent = std::make_unique<plat::Event>(false, false);
  // From here on the end of the session saves the stores. The handler holds this window's pointer,
  // so DestroyWindow removes it before anything else is taken down.
  plat::InstallSessionEndHandler([this](int sig) {
    LOG("Session end, signal %d", sig);
    OnQueryEndSession();
  });
  m_bInitDone = true;
  LOG("OnInitDialog done");
  return 1;
}

// Runs once; an existing start page means that the work is done.
void CVarnoxDlg::CreatePages() {
  if (m_pWelcome) return;
  // Used when no screen is known: the 20 extra pixels centre the window at 10, 10.
  QRect screen(0, 0, kMainWidth + 20, kMainHeight + 20);
  if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->availableGeometry();
  // Still larger than the screen at a device pixel ratio of 1: the window is shown scaled inside a host.
  const double hostScale = OnRealScreen() ? HostWindowScale(screen.width(), screen.height()) : 1.0;
  if (hostScale < 1.0) {
    LOG("Window shown at scale %.2f", hostScale);
    setGeometry(0, 0, kMainWidth, kMainHeight);
    m_pHost = std::make_unique<CScaleHost>(this, hostScale);
  }
  // With a host, Frame() is the host, so the scaled size is centred rather than the full one.
  const int w = Frame()->width(), h = Frame()->height();
  int x = (screen.width() - w) / 2;
  int y = (screen.height() - h) / 2;
  // A window as wide as the area gives x = 0 and is moved to 10, while a host stays at the edge
  // because it was scaled to fit. The same goes for y below.
  if (x <= 0 || x >= screen.width()) x = m_pHost ? 0 : 10;
  if (y <= 0 || y >= screen.height()) y = m_pHost ? 0 : 10;
  if (m_pHost)
    m_pHost->move(screen.x() + x, screen.y() + y);
  else
    setGeometry(screen.x() + x, screen.y() + y, kMainWidth, kMainHeight);

  g_pMainBkg = LoadPageBackground(u"main_nr.png");

  m_pWelcome = std::make_unique<CWelcomDlg>(this, this);
  m_pWelcomDlg = m_pWelcome.get();
  m_pWelcome->OnInitDialog();
  m_pWelcome->show();
  RegisterShellPages();
  m_pSetting = std::make_unique<CSettingDlg>(this, this);
  m_pSettingDlg = m_pSetting.get();
  m_pSetting->OnInitDialog();
  m_pSetting->hide();
}

// Page 0 is the start page and any other number the workspace. An open key tip or menu goes first,
// as it belongs to the page being left.
void CVarnoxDlg::ShowPage(int nPage) {
  if (auto fn = CurrentWorkspaceHooks().pfnHideKeyTip) fn();
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  if (!m_pWelcomDlg || !m_pSettingDlg) return;
  if (nPage == 0) {
    m_pSettingDlg->hide();
    m_pWelcomDlg->show();
    m_pWelcomDlg->raise();
    return;
  }
  m_pWelcomDlg->hide();
  m_pSettingDlg->show();
  m_pSettingDlg->raise();
  // The flag is read under the list lock and used after it, so ApplyBTLimits runs without holding
  // the lock.
  bool bt = false;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (g_pCurDevCell && g_pCurDevCell->pHidDev) {
      CHidDev* dev = g_pCurDevCell->pHidDev;
      bt = dev->m_nFW != 0 && dev->m_pDelegate && dev->m_pDelegate->m_bBT;
    }
  }
  if (bt) m_pSettingDlg->ApplyBTLimits();
}

int CVarnoxDlg::RegisterDevNotify() {
  if (m_pHotplug) return 1;
  m_pHotplug = std::make_unique<plat::HotplugMonitor>([this](const plat::HidNotice& n) { OnDeviceChange(n); });
  bool ok;
  // Under simulation only the simulated bus is watched and udev is not started.
  if (sim::SimulatedKeyboards* s = sim::ActiveSimulation()) {
    m_pHotplug->AttachSimBus(&s->Bus());
    ok = true;
  } else {
    ok = m_pHotplug->StartUdev();
  }
  if (!ok) LOG("RegisterDevNotify: no device notices");
  return ok ? 1 : 0;
}

void CVarnoxDlg::AddTrayIcon() {
  // Made also without a tray host: Qt adds the icon when a host appears later.
  if (m_pTray) return;
  m_pTray = new QSystemTrayIcon(m_hIcon, this);
  m_pTray->setToolTip(QString::fromStdU16String(gVar.pszTitle()).left(127));
  const plat::HWND self = GetSafeHwnd();
  // A single click counts like a double click. Both are posted, so they are handled from the event
  // loop and not inside the icon's signal.
  QObject::connect(m_pTray, &QSystemTrayIcon::activated, this, [self](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
      plat::PostMessage(self, plat::WM_TRAY_NOTIFY, 0, kTrayDblClk);
    else if (r == QSystemTrayIcon::Context)
      plat::PostMessage(self, plat::WM_TRAY_NOTIFY, 0, kTrayRButtonUp);
  });
  m_pTray->show();
}

plat::LRESULT CVarnoxDlg::OnTrayNotify(plat::LPARAM lParam) {
  if (lParam == kTrayDblClk)
    OnMenuShow();
  else if (lParam == kTrayRButtonUp)
    ShowTrayMenu();
  return 1;
}

void CVarnoxDlg::ShowTrayMenu() {
  // The menu is built anew for each opening, so its texts follow the current language.
  delete m_pTrayMenu;
  m_pTrayMenu = new QMenu(Frame());  // a window of its own, also beside a scaling host
  m_pTrayMenu->setStyleSheet(PopupMenuStyleSheet());
  const plat::HWND self = GetSafeHwnd();
  for (const TrayMenuEntry& e : TrayMenuEntries()) {
    if (e.id == 0) {
      m_pTrayMenu->addSeparator();
      continue;
    }
    const unsigned id = e.id;
    m_pTrayMenu->addAction(QString::fromStdU16String(e.text),
                           [self, id] { plat::PostMessage(self, plat::WM_COMMAND, id, 0); });
  }
  // popup() returns at once, so the menu must outlive this call and is kept in a member.
  m_pTrayMenu->popup(QCursor::pos());
}

// The top-level widget: the scaling host when there is one, else this window. Showing, hiding,
// moving and minimizing have to go through it, because inside a host this window is only a child.
QWidget* CVarnoxDlg::Frame() {
  if (m_pHost) return m_pHost.get();
  return this;
}

void CVarnoxDlg::OnMenuShow() {
  QWidget* frame = Frame();
  if (frame->isVisible()) {
    if (frame->isMinimized()) frame->showNormal();
    frame->raise();
    frame->activateWindow();
    return;
  }
  m_bShowWindow = 1;
  frame->show();
  frame->raise();
  frame->activateWindow();
  // Asked whenever a hidden window is shown while an old-firmware keyboard is noted; a window
  // already visible returned above. Yes leads to the kPageCfg tab, no closes the program.
  if (g_nOldFwPID) {
    if (AskYesNo(this, tc_adv_str[30])) {
      ShowPage(1);
      if (m_pSettingDlg) m_pSettingDlg->ShowTab(kPageCfg);
    } else {
      plat::PostMessage(GetSafeHwnd(), plat::WM_CLOSE);
    }
  }
}

void CVarnoxDlg::OpenWorkspace(int nPid) {
  // The switch comes first, so the workspace appears with the pages of the chosen keyboard.
  if (m_pSettingDlg) m_pSettingDlg->OnNewDevice(nPid);
  ShowPage(1);
}

void CVarnoxDlg::OpenWorkspaceWithoutDevice() {
  if (!m_pSettingDlg || !m_pSettingDlg->Page(kPageCfg)) return;
  ShowPage(1);
  m_pSettingDlg->ShowNoDevice();
  m_pSettingDlg->Page(kPageCfg)->StartDriverUpdate();
}

void CVarnoxDlg::MinimizeMain() { Frame()->showMinimized(); }

bool CVarnoxDlg::CloseHides() { return plat::TrayAvailable(); }

void CVarnoxDlg::HideMain() {
  // A hidden window without a tray could only be reached by a second start: closing quits then.
  if (CloseHides())
    Frame()->hide();
  else
    OnMenuExit();
}

void CVarnoxDlg::OnLanguageChanged() {
  if (m_pWelcomDlg) m_pWelcomDlg->Relabel();
  if (m_pSettingDlg) m_pSettingDlg->RelabelPages();
  update();
}

void CVarnoxDlg::SetWelcomeSettingsIcon(const QImage* pIcon) {
  if (!m_pWelcomDlg) return;
  m_pWelcomDlg->m_btnSettings.m_pIcon = pIcon;
  m_pWelcomDlg->m_btnSettings.m_ptIcon = QPoint(215, 8);
  m_pWelcomDlg->m_btnSettings.update();
}

// Reacts to plugging and unplugging. A notice that concerns a known keyboard or the Bluetooth
// receiver opens nothing itself: it starts a scan burst and shows the start page, and the ticks in
// OnTimer find the devices. A removal first takes dead keyboards off the list, so the start page
// does not offer them.
void CVarnoxDlg::OnDeviceChange(const plat::HidNotice& n) {
  if (DevListChanging()) {
    // A removal or a scan is waiting for a device's users: no second change may start inside it.
    m_deferred.push_back(n);
    // Only the first waiting notice starts a timer; later ones join the queue and are replayed
    // with it.
    if (m_deferred.size() == 1) QTimer::singleShot(10, this, [this] { ReplayDeferredNotices(); });
    return;
  }
  int vid = n.vid, pid = n.pid;
  if (n.kind == plat::HidNotice::kHidInterface) {
    // Of the HID interfaces only the Bluetooth receiver's counts; its ids are not looked at.
    if (n.pid != kBTReceiverPid || gVar.bDisableBT) return;
    vid = pid = 0;
  } else {
    // The path is parsed only when the notice brings no ids of its own.
    if (vid == 0 && pid == 0 && !path_string_to_id(plat::Utf8ToUtf16(n.path), &vid, &pid)) {
      LOG("Device: path_string_to_id failed");
      return;
    }
    // A keyboard is known through IsKnownDevice or through the g_DevNode table, whose end is
    // marked by a PID of 0.
    bool known = IsKnownDevice(vid, pid) != 0;
    for (int i = 0; !known && i < kMaxDevNode && g_DevNode[i].PID; ++i)
      known = g_DevNode[i].VID == vid && g_DevNode[i].PID == pid;
    if (!known) return;
  }
  const bool arrival = n.action == plat::HidNotice::kAdd;
  LOG("OnDeviceChange: Device %04x_%04x %s", unsigned(vid), unsigned(pid), arrival ? "IN" : "OUT");
  if (m_burst.IsRunning()) return;
  if (!arrival) CheckDevice();
  if (m_hScanEvent) m_hScanEvent->Reset();  // a close left over from a burst whose message never showed
  m_burst.Start();
  ShowPage(0);
  if (m_pWelcomDlg) m_pWelcomDlg->ListDevices();
}

void CVarnoxDlg::ReplayDeferredNotices() {
  if (m_deferred.empty()) return;
  if (DevListChanging()) {
    QTimer::singleShot(10, this, [this] { ReplayDeferredNotices(); });
    return;
  }
  // The queue is emptied before the replay, since OnDeviceChange may defer a notice again and
  // would otherwise grow the vector being walked.
  const std::vector<plat::HidNotice> notices = std::move(m_deferred);
  m_deferred.clear();
  for (const plat::HidNotice& n : notices) OnDeviceChange(n);
}

// Takes keyboards that no longer answer off the lists. Each pass handles one finding: a lost
// receiver is detached from its keyboard, while a lost keyboard is removed with its list entry.
// The passes end when a full walk finds nothing more; the offline list is looked at after that.
void CVarnoxDlg::CheckDevice() {
  LOG("CheckDevice");
  CDevListChange change;
  // One removal at a time: found under the list lock, done outside it (a removal waits for the device's
  // users), then the walk starts again from the head.
  for (;;) {
    CHidDev* dev = nullptr;
    LISTNODE* node = nullptr;
    bool receiverGone = false;
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      // A break leaves node on the entry to treat; a completed walk leaves it null, which ends the
      // outer loop.
      for (node = g_lstDev.m_pHead; node; node = node->pNext) {
        auto* cell = static_cast<DEVCELL*>(node->pData);
        dev = cell ? cell->pHidDev : nullptr;
        if (!dev) continue;
        CHidDev* w = dev->m_pDelegate;
        if (w && w->GetHandle() && !w->IsConnected()) {
          LOG("CheckDevice: Delete Wireless, VID_PID=%04X_%04X, Psd=%x,%x,%x,%x,%x,%x", unsigned(dev->m_nVID),
              unsigned(dev->m_nPID), w->m_Psd[0], w->m_Psd[1], w->m_Psd[2], w->m_Psd[3], w->m_Psd[4],
              w->m_Psd[5]);
          receiverGone = true;
          break;
        }
        if (dev->GetHandle() && dev->IsConnected()) continue;
        LOG("CheckDevice: Delete Wired, VID_PID=%04X_%04X, Psd=%x,%x,%x,%x,%x,%x", unsigned(dev->m_nVID),
            unsigned(dev->m_nPID), dev->m_Psd[0], dev->m_Psd[1], dev->m_Psd[2], dev->m_Psd[3], dev->m_Psd[4],
            dev->m_Psd[5]);
        // SwitchKeyboard refuses the current product id, so without this the same keyboard could
        // not be opened again after it is plugged back in.
        if (dev->m_nPID == gVar.nCurPID) gVar.nCurPID = 0;
        break;
      }
    }
    if (!node) break;
    if (receiverGone) {
      // The transport goes once no transfer runs through it; the keyboard is looked at again.
      CHidDev* w = dev->SwapDelegate(nullptr);
      // A transport that the keyboard does not own is only detached.
      if (dev->OwnsDelegate()) delete w;
      continue;
    }
    // Its system-parameter thread has ended before the device goes.
    StopSysParamThread(dev);
    RemoveDevNode(g_lstDev, node);
  }
  // An offline entry counts as gone when its path cannot be opened. It is remembered under the
  // lock and removed after it, at most one in a call.
  LISTNODE* gone = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    for (LISTNODE* node = g_lstOffline.m_pHead; node && !gone; node = node->pNext) {
      auto* cell = static_cast<DEVCELL*>(node->pData);
      CHidDev* dev = cell ? cell->pHidDev : nullptr;
      if (!dev || !dev->HasPath()) continue;
      int err = 0;
      if (!plat::GetHidBackend().Open(dev->PathUtf8(), -1, true, &err)) gone = node;
    }
  }
  if (gone) {
    RemoveDevNode(g_lstOffline, gone);
    LOG("CheckDevice: Delete offline dev");
  }
}

void CVarnoxDlg::OnTimer(std::uintptr_t id) {
  if (id == TIMER_SCAN_DEVICE) {
    // A tick already queued can still arrive after the burst has ended; it must not scan again.
    if (!m_burst.IsRunning()) {
      plat::KillTimer(GetSafeHwnd(), TIMER_SCAN_DEVICE);
      return;
    }
    LOG("Scanning device");
    // Notices were ignored while the burst ran: keyboards whose handle died since are removed here,
    // also those plugged back on the same path, which the scan then opens again.
    if (CloseDeadHandles() > 0) CheckDevice();
    RefreshHidTable();
    const int n = FindDevice();
    if (m_pWelcomDlg) m_pWelcomDlg->ListDevices();
    // OnScanTick stands on the left because it has to count each tick down, even while there is no
    // event to set.
    if (m_burst.OnScanTick(n) && m_hScanEvent) m_hScanEvent->Set();
  } else if (id == TIMER_SCAN_TIP) {
    if (m_burst.OnTipTick()) ShowMsg(this, tc_msg28, m_hScanEvent.get());
  }
}

plat::LRESULT CVarnoxDlg::OnDeviceEvent(plat::WPARAM wParam) {
  // The low byte is the kind and the next two bytes are its data: 0x016403 gives kind 0x03, d1 =
  // 0x64 and d2 = 0x01.
  const int kind = int(wParam & 0xFF);
  const uint8_t d1 = uint8_t(wParam >> 8), d2 = uint8_t(wParam >> 16);
  switch (kind) {
    case DEVEVT_LINK:
      // Any link state but 1 switches the music effect off and goes back to the start page.
      if (d1 != 1) {
        if (auto fn = CurrentWorkspaceHooks().pfnSetMusicOff) fn(1);
        ShowPage(0);
      }
      break;
    case DEVEVT_POWER:
      if (m_pSettingDlg) m_pSettingDlg->SetPower(d1, d2);
      break;
    case DEVEVT_CUSTOMKEY:
      if (g_pCurProfile && d1 < gVar.nUIKeyNum) ShowMsgText(u"检测到自定义键按下", this);
      break;
    default:
      break;
  }
  return 1;
}

void CVarnoxDlg::LoadDeviceProfiles(int nPid) {
  // No apply may still read the profiles that are freed here.
  WaitApplyIdle(5000);
  // Cleared before the list frees the profile it points to.
  g_pCurProfile = nullptr;
  g_lstProfile.RemoveAll();
  if (LoadProfiles(nPid) < 1) {
    // A keyboard without stored profiles gets three new ones, named with the numbers 1 to 3.
    for (int i = 1; i <= 3; ++i) {
      PROFILE p;
      const std::u16string name = tc_proname + plat::Utf8ToUtf16(std::to_string(i));
      NewProfile(name.c_str(), &p);
      AddProfile(&p);
    }
  }
  // The stored id selects the current profile. When no profile has that id, the first in the list
  // is taken; with an empty list the pointer stays null.
  const uint32_t id = LoadCurProfileId(nPid);
  for (LISTNODE* n = g_lstProfile.m_pHead; n && !g_pCurProfile; n = n->pNext)
    if (static_cast<PROFILE*>(n->pData)->dwID == id) g_pCurProfile = static_cast<PROFILE*>(n->pData);
  if (!g_pCurProfile && g_lstProfile.m_pHead) g_pCurProfile = static_cast<PROFILE*>(g_lstProfile.m_pHead->pData);
}

// An unknown id leaves the current profile and the pages as they are.
void CVarnoxDlg::SelectProfile(uint32_t nId) {
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    auto* p = static_cast<PROFILE*>(n->pData);
    if (p->dwID != nId) continue;
    g_pCurProfile = p;
    if (m_pSettingDlg) m_pSettingDlg->RefreshPages();
    return;
  }
}

void CVarnoxDlg::SaveStores() {
  // To the product id whose stores are loaded: after the keyboard was unplugged gVar.nCurPID is 0, and
  // its unsaved edits would otherwise be lost.
  if (m_pSettingDlg) {
    m_pSettingDlg->SaveDeviceStores();
  } else if (gVar.nCurPID) {
    SaveProfiles(gVar.nCurPID);
    SaveCurProfileId(gVar.nCurPID);
  }
}

void CVarnoxDlg::OnMenuExit() {
  if (m_bExiting) return;  // the close is already posted
  m_bExiting = true;
  // Open boxes are ended first, because a modal box with its own event loop would keep the loop of
  // DoModal from returning.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const QString t = w->windowTitle();
    if (t != QLatin1String("VarnoxMacroTopWindow") && w->objectName() != QLatin1String(kMsgDlgWindowText)) continue;
    if (auto* box = dynamic_cast<CMsgDlg*>(w))
      box->EndDialog(plat::IDCANCEL);
    else
      w->close();
  }
  if (gVar.bApplyNow) SaveStores();
  WriteGlobalDct();
  StopAllSysParamThreads();
  if (g_bUpdateing) StopUpdateThread();
  // Posted, so this handler finishes before DoModal leaves its loop and destroys the window.
  plat::PostMessage(GetSafeHwnd(), plat::WM_CLOSE);
}

// Only saves; the window stays open and no close is posted.
int CVarnoxDlg::OnQueryEndSession() {
  LOG("OnQueryEndSession");
  SaveMacros();
  SaveStores();
  return 1;
}

plat::LRESULT CVarnoxDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_CLOSE:
      // A box shown during the set-up can deliver this message before the loop exists. The flag
      // then tells DoModal not to start one.
      m_bClosed = true;
      if (m_pLoop) m_pLoop->exit(0);
      return 0;
    case plat::WM_COMMAND:
      if (wParam == ID_TRAY_SHOW)
        OnMenuShow();
      else if (wParam == ID_TRAY_EXIT)
        OnMenuExit();
      return 0;
    case plat::WM_TRAY_NOTIFY:
      return OnTrayNotify(lParam);
    case plat::WM_TIMER:
      OnTimer(std::uintptr_t(wParam));
      return 0;
    case plat::WM_DEVICE_EVENT:
      return OnDeviceEvent(wParam);
    default:
      return 0;
  }
}

int CVarnoxDlg::DoModal() {
  OnInitDialog();
  if (!m_bClosed) {
    QEventLoop loop;
    // Points to a local object, so it is cleared as soon as exec() returns.
    m_pLoop = &loop;
    // A WM_CLOSE posted during the set-up is handled by the loop.
    loop.exec();
    m_pLoop = nullptr;
  }
  DestroyWindow();
  return 1;
}

// Stops the sources of new work first, then the worker threads, and frees what they used last:
// pages, profiles, devices. Both DoModal and the destructor call it, and the flag lets only the
// first call through.
void CVarnoxDlg::DestroyWindow() {
  if (m_bDestroyed) return;
  m_bDestroyed = true;
  LOG("DestroyWindow");
  plat::RemoveSessionEndHandler();
  m_burst.Cancel();
  if (m_pHotplug) {
    m_pHotplug->Stop();
    m_pHotplug.reset();
  }
  // The workers end before the profiles and devices they work with are freed.
  StopApplyThread();
  StopUpdateThread();
  // Every system-parameter thread has ended before its device is freed.
  StopAllSysParamThreads();
  if (m_pTray) {
    m_pTray->hide();
    delete m_pTray;
    m_pTray = nullptr;
  }
  delete m_pTrayMenu;
  m_pTrayMenu = nullptr;
  // The plain pointers go before the pages they point to, so a call such as ShowPage made during
  // the teardown finds null and returns.
  m_pWelcomDlg = nullptr;
  m_pSettingDlg = nullptr;
  m_pSetting.reset();  // the pages save their stores as they go
  m_pWelcome.reset();
  // Comes after the pages are gone, since they still need the profiles for their last save.
  g_pCurProfile = nullptr;
  g_lstProfile.RemoveAll();
  g_pMainBkg.reset();
  g_pPageBkg.reset();
  {
    // The current cell lives in the device lists emptied next, so the pointer is dropped first.
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    g_pCurDevCell = nullptr;
  }
  RemoveAllDevNodes(g_lstDev);
  RemoveAllDevNodes(g_lstOffline);
  m_deferred.clear();
  m_hScanEvent.reset();
  // Each seam goes back only while it is still ours.
  if (const ApplyWaitFn wait = SetApplyWait(DefaultApplyWait); wait != SkinnedApplyWait) SetApplyWait(wait);
  if (m_pfnOldDevMsgBox) {
    // The swap returns the function that was installed. If that is not SkinnedDevMsgBox, someone
    // else has replaced it meanwhile, and theirs is put back.
    if (const DevMsgBoxFn box = SetDevMsgBox(m_pfnOldDevMsgBox); box != SkinnedDevMsgBox) SetDevMsgBox(box);
  }
  if (m_pHost) {
    m_pHost->hide();
    m_pHost->Release();
  }
  hide();
}

// The window has no title bar, so a left press on its background moves it.
void CVarnoxDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
    plat::StartWindowMove(this);
  }
  QWidget::mousePressEvent(e);
}

// An accepted key is not passed on to a parent widget; keyReleaseEvent treats the same keys alike,
// so press and release stay paired.
void CVarnoxDlg::keyPressEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void CVarnoxDlg::keyReleaseEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) {
    e->accept();
    return;
  }
  QWidget::keyReleaseEvent(e);
}

// The event is refused either way. Quitting runs through OnMenuExit and its posted WM_CLOSE, so
// that the stores are dealt with and DestroyWindow keeps its order.
void CVarnoxDlg::closeEvent(QCloseEvent* e) {
  // The window manager's close hides the window while a tray holds the program; else it quits.
  e->ignore();
  HideMain();
}
