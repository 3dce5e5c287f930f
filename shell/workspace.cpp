/*
 * Runs the configuration window for the current keyboard: a rail of tab buttons, a header with
 * title and battery, and one page per tab. Button clicks arrive through OnMessage and OnCommand
 * and mostly end in ShowTab; a new product id enters at OnNewDevice and goes to SwitchKeyboard
 * with the SwitchSteps callbacks, whose ShowNewDevice replaces the pages. Pages are made late:
 * Defer marks them in m_nPending, and BuildPendingPages makes them from the registered factories
 * and catches up on the state set meanwhile. Code that must reach a page therefore calls
 * BuildPendingPages first. Page backgrounds can be decoded ahead on worker threads, and the last
 * tab is kept in g_GlobalDct.
 */
#include "shell/workspace.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/effect.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/kbdesc.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/ui.h"
#include "shell/kbswitch.h"

// ---- page registry ----------------------------------------------------------------------------------------

namespace {

WorkspaceHooks s_hooks;

// Indexed by the page kind itself, so kLastTab needs one entry more than its value.
PageFactory s_factories[kLastTab + 1];

// The empty page: the page background and nothing else.
class PlaceholderWnd : public QWidget {
 public:
  explicit PlaceholderWnd(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (g_pPageBkg && !g_pPageBkg->isNull())
      p.drawImage(0, 0, *g_pPageBkg);
    else
      p.fillRect(rect(), QColor(18, 18, 21));
  }
};

}  // namespace

const WorkspaceHooks& CurrentWorkspaceHooks() { return s_hooks; }
// Returns the hooks that were set before, so a caller can put them back later.
WorkspaceHooks SetWorkspaceHooks(const WorkspaceHooks& hooks) { return std::exchange(s_hooks, hooks); }

// A kind outside the tabs is ignored, and a second registration replaces the first. Pages already
// made are not touched; the new factory counts from the next CreateWorkspacePage.
void RegisterPageFactory(int nKind, PageFactory factory) {
  if (!IsValidTab(nKind)) return;
  s_factories[nKind] = std::move(factory);
}

bool HasPageFactory(int nKind) { return IsValidTab(nKind) && bool(s_factories[nKind]); }

// Never returns null: with no factory, or one that gives no page or a page without a widget, an
// empty placeholder takes its place. BuildPendingPages relies on this when it uses the widget
// untested.
std::unique_ptr<CPage> CreateWorkspacePage(int nKind, QWidget* parent, CPageHost* host, const QRect& rcPage) {
  std::unique_ptr<CPage> page;
  if (HasPageFactory(nKind)) page = s_factories[nKind](parent, host, rcPage);
  if (!page || !page->Widget()) page = std::make_unique<CPlaceholderPage>(nKind, parent, rcPage);
  return page;
}

CPlaceholderPage::CPlaceholderPage(int nKind, QWidget* parent, const QRect& rcPage)
    : m_nKind(nKind), m_pWnd(new PlaceholderWnd(parent)) {
  m_pWnd->setGeometry(rcPage);
  m_pWnd->hide();
}

// The window also has a Qt parent, which would delete it too. The page must therefore go before
// the parent does; deleting a child first takes it off the parent's list.
CPlaceholderPage::~CPlaceholderPage() { delete m_pWnd; }

// Product id whose stores the workspace holds, or 0 while there is no workspace.
int PageStorePid() { return g_pSettingDlg ? g_pSettingDlg->StorePid() : 0; }

// ---- global.dct ----------------------------------------------------------------------------------------------

GLOBALDCT g_GlobalDct = {};
std::unique_ptr<QImage> g_pMainBkg;
std::unique_ptr<QImage> g_pPageBkg;
CSettingDlg* g_pSettingDlg = nullptr;

// With bRememberPage off the record stays untouched. If the file cannot be read, the record is
// zeroed and the first tab chosen, because 0 is not a tab.
void ReadGlobalDct() {
  if (!gVar.bRememberPage) return;
  std::vector<uint8_t> data;
  int err = 0;
  if (recstore::ReadWholeFile(g_szDataDir / kGlobalDctName, data, &err) != recstore::kReadOk) {
    std::memset(&g_GlobalDct, 0, sizeof(g_GlobalDct));
    g_GlobalDct.nTab = 1;
    return;
  }
  // A short file leaves the rest of the record as it was (an empty one all of it).
  if (!data.empty()) std::memcpy(&g_GlobalDct, data.data(), std::min(data.size(), sizeof(g_GlobalDct)));
  // The tab decides which page pointer is used: anything outside the tabs counts as the first.
  if (!IsValidTab(g_GlobalDct.nTab)) {
    LOG("ReadGlobalDct: tab %d out of range", int(g_GlobalDct.nTab));
    g_GlobalDct.nTab = 1;
  }
}

// Commit is reached only after the whole record was written; a failed Create or Write returns
// before it. Errors are not reported to the caller.
void WriteGlobalDct() {
  if (!gVar.bRememberPage) return;
  recstore::AtomicFile f;
  int err = 0;
  if (!f.Create(g_szDataDir / kGlobalDctName, &err)) return;
  if (!f.Write(&g_GlobalDct, sizeof(g_GlobalDct), &err)) return;
  f.Commit(&err);
}

// g_rcPage has exclusive right and bottom edges, while a QRect made of two points includes both.
// Hence the -1: left 100 and right 500 give the points 100 and 499, a width of 400.
QRect PageRect() {
  return QRect(QPoint(g_rcPage.left, g_rcPage.top), QPoint(g_rcPage.right - 1, g_rcPage.bottom - 1));
}

// ---- the workspace -------------------------------------------------------------------------------------------

const char16_t* SkinOr(const char16_t* preferred, const char16_t* fallback) {
  // Decodes the preferred skin just to see whether it exists. The fallback is returned untested,
  // and the result is one of the two pointers passed in, so it lives no longer than they do.
  return preferred && !LoadSkinImage(preferred).isNull() ? preferred : fallback;
}

namespace {

QImage DecodePageBackground(const std::u16string& name) {
  // The reader tells the pixel format before the image is decoded. Palette images are read as they
  // are and keep their 8 bits per pixel; all others go through LoadSkinImage.
  QImageReader reader(QString::fromStdString(SkinPath(name).string()));
  return reader.imageFormat() == QImage::Format_Indexed8 ? reader.read() : LoadSkinImage(name);
}

// Backgrounds being decoded on workers, by name.
std::mutex g_prefetchMutex;
// Guarded by g_prefetchMutex. An entry stays until LoadPageBackground takes it or
// DropPrefetchedBackgrounds clears the map.
std::map<std::u16string, std::future<QImage>> g_prefetch;

}  // namespace

// Starts one worker for each name not already in the map, so repeated names cost nothing. The
// worker gets its own copy of the name and does not depend on the caller's pointer.
void PrefetchPageBackgrounds(std::initializer_list<const char16_t*> names) {
  std::lock_guard<std::mutex> lk(g_prefetchMutex);
  for (const char16_t* name : names)
    if (!g_prefetch.count(name))
      g_prefetch.emplace(name, std::async(std::launch::async, DecodePageBackground, std::u16string(name)));
}

void DropPrefetchedBackgrounds() {
  std::map<std::u16string, std::future<QImage>> left;
  {
    std::lock_guard<std::mutex> lk(g_prefetchMutex);
    // Only the swap happens under the lock. The map is declared outside this block, so the waiting
    // starts after the lock is released and does not hold up other users of the map.
    left.swap(g_prefetch);
  }
  // Each future waits for its worker as it goes.
}

// Takes a prefetched image out of the map, so each prefetch serves one call; a later call for the
// same name decodes it again on the calling thread. Returns null when the image cannot be loaded.
std::unique_ptr<QImage> LoadPageBackground(const char16_t* name) {
  std::future<QImage> ready;
  {
    std::lock_guard<std::mutex> lk(g_prefetchMutex);
    if (auto it = g_prefetch.find(name); it != g_prefetch.end()) {
      ready = std::move(it->second);
      g_prefetch.erase(it);
    }
  }
  // Waits here if the worker is still decoding. The lock is already released, so other names can
  // be fetched meanwhile.
  QImage img = ready.valid() ? ready.get() : DecodePageBackground(name);
  if (img.isNull() || img.width() == 0) return nullptr;
  return std::make_unique<QImage>(std::move(img));
}

namespace {

constexpr int kWsWidth = 1500, kWsHeight = 900;
// Due pages are made at the latest this long after they became due.
constexpr int kPageBuildFallbackMs = 500;

// One row per button. The member pointer lets a static table serve whichever workspace is being
// built; a clrBk of 0 leaves the button's own background colour alone.
struct BtnDef {
  CPngBtn CSettingDlg::*btn;
  const char16_t* normal;
  const char16_t* over;
  QRect pos;
  COLORREF clrBk;
};

constexpr COLORREF kHeaderFill = RGB(20, 20, 20);
// The tab rail of the main background (the buttons fill their whole box with it; the start icon is narrower).
constexpr COLORREF kBarFill = RGB(30, 31, 36);

// For the start button and the tabs above the settings button these places are only the first
// ones: LayoutTabs moves the shown ones together. The window buttons and the settings button keep
// theirs.
const BtnDef kButtons[] = {
    {&CSettingDlg::m_btnMin, u"min_nr.png", u"min_ov.png", QRect(1383, 17, 30, 30), kHeaderFill},
    {&CSettingDlg::m_btnExit, u"exit_nr.png", u"exit_ov.png", QRect(1435, 17, 30, 30), kHeaderFill},
    {&CSettingDlg::m_btnStart, u"start_nr.png", u"start_ov.png", QRect(20, 79, 31, 36), kBarFill},
    {&CSettingDlg::m_btnKey, u"key_nr.png", u"key_ov.png", QRect(20, 154, 36, 36), kBarFill},
    {&CSettingDlg::m_btnMacro, u"macro_nr.png", u"macro_ov.png", QRect(20, 229, 36, 36), kBarFill},
    {&CSettingDlg::m_btnLight, u"light_nr.png", u"light_ov.png", QRect(20, 304, 36, 36), kBarFill},
    {&CSettingDlg::m_btnCustom, u"custom_nr.png", u"custom_ov.png", QRect(20, 379, 36, 36), kBarFill},
    {&CSettingDlg::m_btnScreen, u"screen_nr.png", u"screen_ov.png", QRect(20, 454, 36, 36), 0},
    {&CSettingDlg::m_btnSideLed, u"sideled_nr.png", u"sideled_ov.png", QRect(20, 529, 36, 36), 0},
    {&CSettingDlg::m_btnCfg, u"cfg_nr.png", u"cfg_ov.png", QRect(20, 806, 36, 36), kBarFill},
};

// Header icons of the tabs (entry 0 is the logo).
const char16_t* const kHeaderIcons[10] = {u"logo_kb.png", u"key_nr.png",     u"icon_macro.png", u"light_nr.png",
                                          u"custom_nr.png", u"cfg_nr.png",   nullptr,           u"sideled_nr.png",
                                          nullptr,       nullptr};

const char16_t* const kBadges[] = {u"index1.png", u"index2.png"};
const char16_t* const kPower[] = {u"power_empty.png", u"power_full.png", u"power_charging.png"};

// The selected tab's look: "<tab>_dn.png" beside its hover image "<tab>_ov.png".
std::u16string DownSkin(const char16_t* over) {
  // Relies on the name ending in "_ov.png", which is 7 characters. For "key_ov.png" (10
  // characters) the 3 characters from index 3 are replaced, giving "key_dn.png".
  std::u16string down(over);
  down.replace(down.size() - 7, 3, u"_dn");
  return down;
}

// Null stands for a missing or empty skin, so users test the pointer before drawing.
std::unique_ptr<QImage> LoadOwned(const char16_t* name) {
  QImage img = LoadSkinImage(name);
  if (img.isNull() || img.width() == 0) return nullptr;
  return std::make_unique<QImage>(std::move(img));
}

}  // namespace

// Names can occur twice, since several header icons are also button images. The "_dn" names are
// listed whether or not such a skin exists; CreateUI falls back to the hover image.
std::vector<std::u16string> WorkspaceSkins() {
  std::vector<std::u16string> out;
  for (const char16_t* n : kHeaderIcons)
    if (n) out.push_back(n);
  out.insert(out.end(), std::begin(kBadges), std::end(kBadges));
  out.insert(out.end(), std::begin(kPower), std::end(kPower));
  for (const BtnDef& d : kButtons) out.insert(out.end(), {d.normal, d.over, DownSkin(d.over)});
  return out;
}

CSettingDlg::CSettingDlg(QWidget* parent, CWorkspaceHost* host) : plat::MsgTarget(parent), m_pHost(host) {
  setGeometry(0, 0, kWsWidth, kWsHeight);
  setFocusPolicy(Qt::StrongFocus);
  hide();
}

CSettingDlg::~CSettingDlg() {
  // The effect store of the keyboard shown goes to its product id before the custom page is gone.
  if (m_pCustomDlg && m_nStorePid) SaveEffects(m_nStorePid);
  // The pages are deleted here, while the workspace is still whole, and not left to the base
  // class, which deletes remaining child widgets. g_pSettingDlg is cleared last, so PageStorePid
  // still answers while they go.
  m_pKeyDlg.reset();
  m_pLedDlg.reset();
  m_pCustomDlg.reset();
  m_pSideLedDlg.reset();
  m_pScreenDlg.reset();
  m_pMacroDlg.reset();
  m_pCfgDlg.reset();
  if (g_pSettingDlg == this) g_pSettingDlg = nullptr;
}

plat::HWND CSettingDlg::MainHwnd() const { return m_pHost ? m_pHost->MainHwnd() : 0; }

void CSettingDlg::OnLanguageChanged() {
  if (m_pHost)
    m_pHost->OnLanguageChanged();
  else
    RelabelPages();
}

void CSettingDlg::ExitProgram() {
  if (!m_pHost) return;
  m_pHost->HideMain();
  m_pHost->OnMenuExit();
}

void CSettingDlg::LoadDefaultScreen() {
  // The screen page may still be waiting to be made, and the call below would then be skipped.
  BuildPendingPages();
  if (m_pScreenDlg) m_pScreenDlg->LoadDefaultGif();
}

int CSettingDlg::OnInitDialog() {
  // Set before CreateUI, which may already switch to a keyboard, so that PageStorePid can find the
  // workspace during that work.
  g_pSettingDlg = this;
  CreateUI();
  MakePidFolder(gVar.nCurPID);
  return 1;
}

void CSettingDlg::MakePidFolder(int nPid) { MakePidDataFolder(nPid); }

// Needs g_pMainBkg and g_rcPage to be set already: the page background is cut from them. The macro
// and settings pages are deferred before the first OnNewDevice, which defers the keyboard's own
// pages.
void CSettingDlg::CreateUI() {
  m_rcTitle = QRect(QPoint(99, 1), QPoint(458, 60));
  // The index is the tab number, as paintEvent uses it. A tab without an icon gets a null pointer
  // and its header shows only the title.
  for (int i = 0; i < 10; ++i) m_pImg[i] = kHeaderIcons[i] ? LoadOwned(kHeaderIcons[i]) : nullptr;
  m_pBadge1 = LoadOwned(kBadges[0]);
  m_pBadge2 = LoadOwned(kBadges[1]);
  m_pPowerEmpty = LoadOwned(kPower[0]);
  m_pPowerFull = LoadOwned(kPower[1]);
  m_pPowerCharging = LoadOwned(kPower[2]);
  if (m_pPowerEmpty) m_rcPower = QRect(1290, 16, m_pPowerEmpty->width(), m_pPowerEmpty->height());

  if (g_pMainBkg && !g_pMainBkg->isNull())
    // The pages' background shares the main background's pixels.
    g_pPageBkg = std::make_unique<QImage>(ImageArea(
        *g_pMainBkg, QRect(g_rcPage.left, g_rcPage.top, g_rcPage.right - g_rcPage.left, g_rcPage.bottom - g_rcPage.top)));

  for (const BtnDef& d : kButtons) {
    CPngBtn& b = this->*d.btn;
    const QPoint at = d.pos.topLeft();
    // The selected tab has a look of its own ("<tab>_dn.png") when the skins have one; else the hover image.
    const std::u16string down = DownSkin(d.over);
    CreatePngBtn(b, d.normal, this, g_pMainBkg.get(), &at, d.over, SkinOr(down.c_str(), d.over), 0, gVar.bBtnTips,
                 nullptr, d.pos);
    if (d.clrBk && b.IsCreated()) {
      b.m_clrBk = d.clrBk;
      b.update();
    }
  }

  // The macro and settings pages live as long as the workspace.
  Defer(kPageMacro);
  Defer(kPageCfg);

  int pid = 0;
  {
    // Only the product id is copied under the lock. OnNewDevice does far more work and runs after
    // the lock is released.
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (g_pCurDevCell && g_pCurDevCell->pHidDev) pid = g_pCurDevCell->pHidDev->m_nPID;
  }
  // A connected keyboard comes first. Without one, the first configured product id is used if
  // bSuwnd is set; otherwise no keyboard is set up here.
  if (pid)
    OnNewDevice(pid);
  else if (gVar.bSuwnd && gVar.wPID[0])
    OnNewDevice(gVar.wPID[0]);
}

// Gives the owning pointer itself, so the caller can reset or replace the page. Null for a number
// that is no page.
std::unique_ptr<CPage>* CSettingDlg::Slot(int nTab) {
  switch (nTab) {
    case kPageKey: return &m_pKeyDlg;
    case kPageMacro: return &m_pMacroDlg;
    case kPageLight: return &m_pLedDlg;
    case kPageCustom: return &m_pCustomDlg;
    case kPageCfg: return &m_pCfgDlg;
    case kPageScreen: return &m_pScreenDlg;
    case kPageSideLed: return &m_pSideLedDlg;
    default: return nullptr;
  }
}

// Makes the due pages first, so a null result does not just mean that the page was still waiting.
CPage* CSettingDlg::Page(int nTab) {
  BuildPendingPages();
  return Built(nTab);
}

// Sets bit nTab in m_nPending. Only the change from empty to non-empty starts the timer; later
// pages join the same batch. The timer is bound to this object, so it does not fire once the
// workspace is gone.
void CSettingDlg::Defer(int nTab) {
  const bool first = m_nPending == 0;
  m_nPending |= 1u << nTab;
  if (!first) return;
  // Also without a paint (a start hidden in the tray, a window never exposed) the pages come soon: the
  // lighting and custom pages run the keyboard's live lighting, the settings page takes the update check.
  QTimer::singleShot(kPageBuildFallbackMs, this, [this] { BuildPendingPages(); });
}

// Queues at most one build for the event loop. If a direct BuildPendingPages comes first, the
// queued call finds an empty mask and returns.
void CSettingDlg::BuildPagesSoon() {
  if (!m_nPending || m_bBuildQueued) return;
  m_bBuildQueued = true;
  QMetaObject::invokeMethod(this, [this] { BuildPendingPages(); }, Qt::QueuedConnection);
}

void CSettingDlg::BuildPendingPages() {
  m_bBuildQueued = false;
  if (!m_nPending) return;
  // The mask is emptied before any page is made. A nested call during construction then finds
  // nothing due, and a page deferred meanwhile keeps its bit for the next round.
  const unsigned due = std::exchange(m_nPending, 0u);
  auto isDue = [due](int t) { return (due & (1u << t)) != 0; };
  // The order the pages were made in at once: the two long-lived ones, then those of the keyboard.
  const QRect rc = PageRect();
  for (int t : {kPageMacro, kPageCfg, kPageKey, kPageLight, kPageCustom, kPageSideLed, kPageScreen}) {
    if (!isDue(t)) continue;
    std::unique_ptr<CPage>& slot = *Slot(t);
    slot = CreateWorkspacePage(t, this, this, rc);
    slot->Widget()->setGeometry(rc);
    slot->Widget()->hide();
  }
  // What the keyboard switch did to the pages that existed then.
  if (m_nStorePid) {
    // Same order as in ShowNewDevice: first the page learns of the new keyboard, then it refreshes
    // from the profile. Only the pages made just now are told; the others had their calls at the
    // switch.
    if (isDue(kPageCfg)) m_pCfgDlg->OnNewDevice();
    if (isDue(kPageMacro)) m_pMacroDlg->OnNewDevice();
    for (int t : {kPageKey, kPageLight, kPageCustom, kPageSideLed, kPageCfg, kPageScreen})
      if (isDue(t)) Built(t)->RefreshFromProfile();
  }
  if (isDue(kPageCfg) && m_bNoDeviceShown) m_pCfgDlg->ShowNoDevice();
  // Until a tab is chosen the new pages stay hidden; ShowTab or ShowNoDevice shows one later.
  if (!m_bTabShown) return;
  // The page ShowTab or ShowNoDevice chose.
  if (isDue(m_nCurTab)) {
    // ShowTab skipped this page because it did not exist yet, so its show and raise are made up
    // for here.
    if (CPage* p = Built(m_nCurTab)) {
      p->Widget()->show();
      p->Widget()->raise();
    }
    if (m_nCurTab == kPageCfg && m_pCfgDlg && !m_bNoDeviceShown) m_pCfgDlg->ShowUpdateButtons(!gVar.nNoUpdate);
  }
  if (isDue(kPageScreen) && m_pScreenDlg) m_pScreenDlg->SetAutoPlay(m_nCurTab == kPageScreen);
}

CPngBtn* CSettingDlg::TabButton(int nTab) {
  switch (nTab) {
    case kPageKey: return &m_btnKey;
    case kPageMacro: return &m_btnMacro;
    case kPageLight: return &m_btnLight;
    case kPageCustom: return &m_btnCustom;
    case kPageCfg: return &m_btnCfg;
    case kPageScreen: return &m_btnScreen;
    case kPageSideLed: return &m_btnSideLed;
    default: return nullptr;
  }
}

// The screen page has no title of its own: it gets an empty string, and so do its header and its
// tip.
std::u16string CSettingDlg::TabTitle(int nTab) {
  switch (nTab) {
    case kPageKey: return CopyLangText(tc_protitle);
    case kPageMacro: return CopyLangText(tc_adv_str[6]);
    case kPageLight: return CopyLangText(tc_adv_str[7]);
    case kPageCustom: return CopyLangText(tc_adv_str[8]);
    case kPageCfg: return CopyLangText(tc_adv_str[9]);
    case kPageSideLed: return CopyLangText(tc_side_title);
    default: return {};
  }
}

// Drops and defers again the pages that depend on the keyboard. The macro and settings pages are
// kept and get OnNewDevice instead.
void CSettingDlg::RebuildDevicePages() {
  // The old pages go in the order they were made; the new ones are made when due (BuildPendingPages).
  auto rebuild = [&](int kind, bool exists) {
    Slot(kind)->reset();
    // A page still due for the previous keyboard is taken off the list first, or it would be made
    // even if the new keyboard lacks that feature.
    m_nPending &= ~(1u << kind);
    if (exists) Defer(kind);
  };
  rebuild(kPageKey, true);
  rebuild(kPageLight, gVar.bShowLED != 0);
  rebuild(kPageCustom, gVar.bShowRealTime != 0);
  rebuild(kPageSideLed, gVar.bShowSideLED != 0);
  LOG("OnNewDevice: gVar.bShowScreen=%d", int(gVar.bShowScreen));
  rebuild(kPageScreen, gVar.bShowScreen != 0);
}

// Places the shown tabs without gaps and hides the rest. The settings button is not part of the
// row and keeps its place at the bottom.
void CSettingDlg::LayoutTabs() {
  struct Slot {
    CPngBtn* btn;
    bool show;
  };
  const Slot order[] = {
      {&m_btnStart, true},
      {&m_btnKey, true},
      {&m_btnMacro, true},
      {&m_btnLight, gVar.bShowLED != 0},
      {&m_btnSideLed, gVar.bShowSideLED != 0},
      {&m_btnCustom, gVar.bShowRealTime != 0},
      {&m_btnScreen, gVar.bShowScreen != 0},
  };
  int k = 0;
  for (const Slot& s : order) {
    if (!s.btn->IsCreated()) continue;
    if (!s.show) {
      s.btn->hide();
      continue;
    }
    // k counts only the buttons shown. With light and side LED but no custom or screen tab, start,
    // key, macro, light and side LED stand at y 79, 154, 229, 304 and 379.
    s.btn->setGeometry(20, 79 + 75 * k, 36, 36);
    s.btn->show();
    ++k;
  }
  if (m_btnCfg.IsCreated()) m_btnCfg.show();
  SetTabTips();
}

void CSettingDlg::SetTabTips() {
  if (!gVar.bBtnTips) return;
  // Each icon says what it opens: the page's name (the start button: the start page's prompt).
  m_btnStart.SetTipText(CopyLangText(tc_msg16));
  for (int t = kFirstTab; t <= kLastTab; ++t)
    if (CPngBtn* b = TabButton(t); b && b->IsCreated()) b->SetTipText(TabTitle(t));
}

// Entry point for a keyboard becoming current. A foreign keyboard is ignored, and 0 or the id
// already current starts no switch; anything else goes through SwitchKeyboard.
void CSettingDlg::OnNewDevice(int nPid) {
  if (nPid == kForeignKbPid) return;
  if (nPid == 0 || nPid == gVar.nCurPID) {
    LOG("OnNewDevice exit for PID%04X", unsigned(nPid));
    // The keyboard shown was chosen again after the page was shown without one: its tabs come back.
    if (nPid && m_bNoDeviceShown) {
      // Cleared before ShowTab, which may make pages: with the flag still set, a settings page
      // made then would be told to show its no-keyboard state.
      m_bNoDeviceShown = false;
      LayoutTabs();
      if (m_pCfgDlg) m_pCfgDlg->OnNewDevice();
      RefreshPages();
      ShowTab(m_nTabBeforeNoDevice);
    }
    return;
  }
  SwitchKeyboard(nPid, m_nStorePid, m_switch);
  update();
}

void CSettingDlg::SwitchSteps::StopLivePages() {
  if (m_ws->m_pCustomDlg) m_ws->m_pCustomDlg->StopLive();
}

// The effects are saved only when the custom page exists, as in SaveDeviceStores and the
// destructor.
void CSettingDlg::SwitchSteps::SavePageStores(int nPid) {
  if (m_ws->m_pCustomDlg) SaveEffects(nPid);
}

void CSettingDlg::SwitchSteps::LoadDeviceProfiles(int nPid) {
  if (m_ws->m_pHost) m_ws->m_pHost->LoadDeviceProfiles(nPid);
}

void CSettingDlg::SwitchSteps::ShowNewDevice() {
  CSettingDlg& ws = *m_ws;
  ws.m_bPowerKnown = false;  // the reading of the keyboard shown before is not this one's
  ws.m_nPower = ws.m_nPowerState = 0;
  // Comes before the layout, refresh and tab choice below, so that none of them touches a page of
  // the previous keyboard. The replaced pages are only due at this point and get their refresh in
  // BuildPendingPages.
  ws.RebuildDevicePages();
  ws.m_bNoDeviceShown = false;
  ws.LayoutTabs();
  if (ws.m_pCfgDlg) ws.m_pCfgDlg->OnNewDevice();
  if (ws.m_pMacroDlg) ws.m_pMacroDlg->OnNewDevice();
  ws.RefreshPages();
  ws.ShowTab(gVar.bRememberPage ? g_GlobalDct.nTab : 1);
  ws.ReadPower();
}

bool CSettingDlg::SwitchSteps::AskFirmwareUpdate() { return AskYesNo(m_ws, CopyLangText(tc_update)); }

void CSettingDlg::SwitchSteps::CloseProgram() {
  // Posted, not sent, so the running keyboard switch can return before the window handles the
  // close.
  if (m_ws->MainHwnd()) plat::PostMessage(m_ws->MainHwnd(), plat::WM_CLOSE);
}

void CSettingDlg::SwitchSteps::ReportRunFailed(const std::filesystem::path& program) {
  MsgBoxInfo(m_ws, "Run failed: %s", program.string().c_str());
}

// Makes a tab current, even if its page is not made yet. A number outside the tabs, or an optional
// page this keyboard lacks, becomes tab 1.
void CSettingDlg::ShowTab(int nTab) {
  int t = IsValidTab(nTab) ? nTab : 1;
  if ((t == kPageLight || t == kPageScreen || t == kPageSideLed || t == kPageCustom) && !HasPage(t)) t = 1;
  // A hidden workspace leaves its due pages for later; they come with the state chosen here.
  if (isVisible()) BuildPendingPages();

  if (auto fn = CurrentWorkspaceHooks().pfnHideKeyTip) fn();
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();

  // A running macro recording refuses the change. This stands before anything is unchecked or
  // hidden, so the page, m_nCurTab and the remembered tab stay as they were.
  if (m_pMacroDlg && m_pMacroDlg->IsRecording()) {
    ShowMsg(this, CopyLangText(tc_macro_msg17));
    return;
  }
  // All tabs are cleared, not just m_nCurTab, since ShowNoDevice changes pages without touching
  // the check marks.
  for (int i = kFirstTab; i <= kLastTab; ++i) {
    if (CPngBtn* b = TabButton(i); b && b->GetCheck()) b->SetCheck(0);
    if (CPage* p = Built(i)) p->Widget()->hide();
  }
  if (CPngBtn* b = TabButton(t); b && b->IsCreated()) b->SetCheck(1);
  if (CPage* p = Built(t)) {
    p->Widget()->show();
    p->Widget()->raise();
  }
  if (t == kPageCfg && m_pCfgDlg) m_pCfgDlg->ShowUpdateButtons(!gVar.nNoUpdate);
  if ((t == kPageScreen || t == kPageSideLed) && Built(t)) Built(t)->Widget()->update();
  // Told on every change, so playback also stops when another tab is chosen.
  if (m_pScreenDlg) m_pScreenDlg->SetAutoPlay(t == kPageScreen);

  m_bTabShown = true;
  m_nCurTab = t;
  g_GlobalDct.nTab = t;
  // Enough for the whole header change: the title area spans x 99 to 458 and contains the tab icon
  // drawn at x 388 with a width of 58.
  update(m_rcTitle);
}

// Leaves the settings page as the only page shown; of the rail, only the start button remains. It
// does not go through ShowTab, so g_GlobalDct keeps the keyboard's last tab.
void CSettingDlg::ShowNoDevice() {
  BuildPendingPages();
  // The side-LED tab goes too: without a keyboard it would lead to an empty page.
  for (CPngBtn* b : {&m_btnKey, &m_btnMacro, &m_btnLight, &m_btnCustom, &m_btnScreen, &m_btnCfg, &m_btnSideLed})
    b->hide();
  // Every keyboard page goes, so that none stays over the settings page.
  for (int i = kFirstTab; i <= kLastTab; ++i)
    if (i != kPageCfg)
      if (CPage* p = Built(i)) p->Widget()->hide();
  if (m_pCfgDlg) {
    m_pCfgDlg->Widget()->show();
    m_pCfgDlg->Widget()->raise();
    m_pCfgDlg->ShowNoDevice();
  }
  // The header names the page shown; the tab the keyboard had comes back with it.
  if (!m_bNoDeviceShown) m_nTabBeforeNoDevice = m_nCurTab;
  // Must follow the save above, which runs on the first call only. A second call would find
  // kPageCfg here and lose the tab that OnNewDevice brings back.
  m_nCurTab = kPageCfg;
  m_bTabShown = true;
  m_bNoDeviceShown = true;
  update();
}

void CSettingDlg::ApplyBTLimits() {
  BuildPendingPages();
  m_btnCustom.hide();
  // The list is filled again first, then the music effect is swapped for the default one in the
  // profile, and only then does the page refresh, so it shows the replaced choice.
  if (m_pLedDlg) m_pLedDlg->FillEffectList(false);
  if (g_pCurProfile && g_pCurProfile->nLedIndex == kMusicLedIndex) g_pCurProfile->nLedIndex = gVar.nDefLedIndex;
  if (m_pLedDlg) m_pLedDlg->RefreshFromProfile();
  ShowTab(gVar.bRememberPage ? g_GlobalDct.nTab : 1);
}

void CSettingDlg::RelabelPages() {
  for (CPage* p : {m_pKeyDlg.get(), m_pMacroDlg.get(), m_pLedDlg.get(), m_pSideLedDlg.get(), m_pCustomDlg.get(),
                   m_pCfgDlg.get(), m_pScreenDlg.get()})
    if (p) p->RelabelTexts();
  SetTabTips();
  update();
}

// The macro page is left out here, as in BuildPendingPages; it follows a keyboard change through
// OnNewDevice.
void CSettingDlg::RefreshPages() {
  for (CPage* p : {m_pKeyDlg.get(), m_pLedDlg.get(), m_pCustomDlg.get(), m_pSideLedDlg.get(), m_pCfgDlg.get(),
                   m_pScreenDlg.get()})
    if (p) p->RefreshFromProfile();
}

// Type 1 marks the settings page and the start page's settings button, type 2 only the settings
// page. The tab button's badge follows the number of marks the settings page reports, not the type
// passed in.
void CSettingDlg::ShowUpdateBadges(int nType) {
  BuildPendingPages();
  if (!m_pCfgDlg) return;
  if (nType == 1 && m_pBadge1) {
    m_pCfgDlg->SetUpdateIcon(1, m_pBadge1.get());
    if (m_pHost) m_pHost->SetWelcomeSettingsIcon(m_pBadge1.get());
  } else if (nType == 2 && m_pBadge1) {
    m_pCfgDlg->SetUpdateIcon(2, m_pBadge1.get());
  }
  const int n = m_pCfgDlg->UpdateIconCount();
  // One mark gives the first badge, two the second. Any other count, or a missing skin, leaves the
  // button as it is.
  const QImage* badge = n == 1 ? m_pBadge1.get() : n == 2 ? m_pBadge2.get() : nullptr;
  if (!badge) return;
  // The button only borrows the image; the workspace owns both badges and must keep them as long
  // as the button may paint.
  m_btnCfg.m_pIcon = badge;
  m_btnCfg.m_ptIcon = QPoint(18, 1);
  m_btnCfg.update();
}

// Does nothing when the power display is off, no keyboard is current or the keyboard is wireless.
void CSettingDlg::ReadPower() {
  LOG("CSettingDlg::ReadPower");
  if (!gVar.bShowPower) return;
  CDevRef dev = CDevRef::Current();
  if (dev && !dev->IsWireless()) {
    LOG("CSettingDlg::ReadPower 2");
    uint8_t buf[kPsdLen] = {};
    dev->GetPassword(buf, kPsdLen);
  }
}

// Levels above 100 are cut to 100. From here on paintEvent draws the battery, until ShowNewDevice
// clears m_bPowerKnown again.
void CSettingDlg::SetPower(uint8_t nLevel, uint8_t nState) {
  m_nPower = nLevel > 100 ? 100 : nLevel;
  m_nPowerState = nState;
  m_bPowerKnown = true;
  // The area is wider and lower than the battery because the text below it reaches 50 pixels to
  // each side and 24 pixels down.
  update(m_rcPower.adjusted(-50, 0, 50, 30));
}

// Without a store id there is nothing to save under, so it returns at once.
void CSettingDlg::SaveDeviceStores() {
  if (!m_nStorePid) return;
  SaveProfiles(m_nStorePid);
  SaveCurProfileId(m_nStorePid);
  if (m_pCustomDlg) SaveEffects(m_nStorePid);
}

plat::LRESULT CSettingDlg::OnMessage(unsigned msg, plat::WPARAM, plat::LPARAM lParam) {
  if (msg == plat::WM_COMMAND) OnCommand(plat::HWND(lParam));
  return 0;
}

void CSettingDlg::OnCommand(plat::HWND h) {
  // A button that was not created may have a null handle too, and a null h would then match it.
  if (!h) return;
  if (h == m_btnMin.GetSafeHwnd()) {
    if (m_pHost) m_pHost->MinimizeMain();
  } else if (h == m_btnExit.GetSafeHwnd()) {
    // This button only hides the main window; the program is ended through ExitProgram.
    if (m_pHost) m_pHost->HideMain();
  } else if (h == m_btnStart.GetSafeHwnd()) {
    if (m_pHost) m_pHost->ShowPage(0);
  } else if (h == m_btnKey.GetSafeHwnd()) {
    ShowTab(kPageKey);
  } else if (h == m_btnMacro.GetSafeHwnd()) {
    ShowTab(kPageMacro);
  } else if (h == m_btnCfg.GetSafeHwnd()) {
    ShowTab(kPageCfg);
  } else if (h == m_btnScreen.GetSafeHwnd()) {
    ShowTab(kPageScreen);
  } else if (h == m_btnSideLed.GetSafeHwnd()) {
    ShowTab(kPageSideLed);
  } else if (h == m_btnLight.GetSafeHwnd()) {
    if (PROFILE* p = g_pCurProfile) {
      // The light and custom buttons put the profile into opposite states: this one clears
      // bRealTime, the custom button sets it. ShowTab alone changes neither.
      p->bRealTime = 0;
      if (p->nLedIndex == kMusicLedIndex) {
        if (auto fn = CurrentWorkspaceHooks().pfnSetMusicOff) fn(0);
      } else {
        plat::DelayMs(40);
        // Selects just the current group: group 3 gives 1 << 3 = 8. The & 31 keeps the shift
        // within the 32 bits of the mask.
        if (p->nLedIndex == gVar.nGaoshouIndex) p->dwGroupMask = 1u << (p->nCurGroup & 31);
      }
      if (gVar.bApplyNow) RequestApply(APPLY_LED | APPLY_KEYCOLOR);
    }
    ShowTab(kPageLight);
  } else if (h == m_btnCustom.GetSafeHwnd()) {
    if (auto fn = CurrentWorkspaceHooks().pfnSetMusicOff) fn(1);
    ShowTab(kPageCustom);
    if (g_pCurProfile) g_pCurProfile->bRealTime = 1;
  }
}

void CSettingDlg::showEvent(QShowEvent* e) {
  // ShowTab leaves due pages unmade while the window is hidden. They are made here, before the
  // window appears, with the tab chosen meanwhile.
  BuildPendingPages();
  plat::MsgTarget::showEvent(e);
}

void CSettingDlg::paintEvent(QPaintEvent*) {
  // Straight into the window's back buffer, which reaches the screen in one step; Qt clips to the area
  // repainted.
  QPainter p(this);
  // These fills lie under the main background and show where that image is missing or does not
  // cover.
  p.fillRect(rect(), QColor(5, 5, 5));
  p.fillRect(QRect(QPoint(376, 0), QPoint(width() - 1, 61)), QColor(20, 20, 20));
  p.fillRect(QRect(QPoint(0, 0), QPoint(361, 61)), QColor(0, 26, 35));
  if (g_pMainBkg && !g_pMainBkg->isNull()) p.drawImage(0, 0, *g_pMainBkg);
  if (m_pImg[0]) p.drawImage(15, 18, *m_pImg[0]);
  p.setPen(QColor(80, 80, 80));
  p.drawRect(rect().adjusted(0, 0, -1, -1));

  p.setFont(g_fntUi.Font());
  p.setPen(QColor(170, 170, 170));
  QRect rcTitle = m_rcTitle;
  plat::DrawText(p, TabTitle(m_nCurTab), rcTitle, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT |
                                                      plat::DT_END_ELLIPSIS);
  if (gVar.bDrawIco && IsValidTab(m_nCurTab) && m_pImg[m_nCurTab])
    p.drawImage(QRect(388, 2, 58, 58), *m_pImg[m_nCurTab]);

  // Nothing is drawn before the first SetPower for this keyboard, so a level of 0 is not shown for
  // an unknown one.
  if (gVar.bShowPower && m_pPowerEmpty && m_bPowerKnown) {
    const int level = m_nPower > 100 ? 100 : m_nPower;
    // 16 to 31 are the values whose upper four bits are 1. The lower four bits are tested below:
    // state 17 (16 + 1) adds the text "100%", other charging states show no text.
    const bool charging = m_nPowerState >= 16 && m_nPowerState <= 31;
    std::u16string text;
    if (!charging) {
      p.drawImage(m_rcPower, *m_pPowerEmpty);
      if (m_pPowerFull) {
        // The full image is cut, not squeezed: source and target have the same width. An image 40
        // wide at level 50 shows its left 20 pixels over the empty one.
        const int w = m_pPowerFull->width() * level / 100;
        if (w > 0)
          p.drawImage(QRect(m_rcPower.left(), m_rcPower.top(), w, m_rcPower.height()), *m_pPowerFull,
                      QRect(0, 0, w, m_rcPower.height()));
      }
      text = QString::asprintf("%d%%", level).toStdU16String();
    } else {
      if (m_pPowerCharging) p.drawImage(m_rcPower, *m_pPowerCharging);
      if ((m_nPowerState & 0x0F) == 1) text = u"100%";
    }
    if (!text.empty()) {
      // Centred under the battery: 50 pixels wider on each side and 20 rows high, starting 5 rows
      // below its last row.
      QRect rcText(QPoint(m_rcPower.left() - 50, m_rcPower.bottom() + 1 + 4),
                   QPoint(m_rcPower.right() + 50, m_rcPower.bottom() + 24));
      plat::DrawText(p, text, rcText, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER);
    }
  }
  if (gVar.nUIDebug) {
    p.setPen(QColor(255, 0, 0));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void CSettingDlg::mousePressEvent(QMouseEvent* e) {
  // Pressing anywhere on the workspace itself closes an open menu, unless the menu is busy; with
  // the left button it also starts moving the window.
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  if (e->button() == Qt::LeftButton)
    plat::StartWindowMove(this);
  plat::MsgTarget::mousePressEvent(e);
}

void CSettingDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
    case Qt::Key_F1:
      // Accepted without any action, so Qt does not pass these keys on to the parent window.
      e->accept();
      return;
    default:
      plat::MsgTarget::keyPressEvent(e);
  }
}
