/*
 * Draws the start page and turns a click on it into a current keyboard and an open workspace.
 * InitUI creates the device buttons hidden; ListDevices then takes a snapshot of the online and
 * offline lists and fills, places and shows one button per entry. Clicks arrive in OnMessage with
 * the button's handle and go through OnCommand to OnDeviceButton, menu picks go to OnSelectDevice.
 * The two lists and g_pCurDevCell are touched here only under g_DevListLock, which is released
 * before a workspace opens, a program starts or a message shows.
 */
#include "shell/welcome.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/sys.h"
#include "platform/ui.h"
#include "shell/workspace.h"

namespace {

constexpr int kPageW = 1500, kPageH = 900;

// A single line, vertically centred, with an end ellipsis.
constexpr unsigned kLineFmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_END_ELLIPSIS | plat::DT_NOPREFIX;

// Null stands for a picture that did not load, so users test the pointer and never meet an empty
// image.
std::unique_ptr<QImage> LoadOwned(const char16_t* name) {
  QImage img = LoadSkinImage(name);
  if (img.isNull() || img.width() == 0) return nullptr;
  return std::make_unique<QImage>(std::move(img));
}

// The entry j of the lists now: the j-th online cell, else the offline entry j minus the online count.
CHidDev* EntryAt(int j, DEVCELL** pCell) {
  *pCell = nullptr;
  if (j < 0) return nullptr;
  int k = 0;
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext, ++k)
    if (k == j) {
      auto* cell = static_cast<DEVCELL*>(n->pData);
      *pCell = cell;
      return cell ? cell->pHidDev : nullptr;
    }
  // k carries on from the online loop: with two online cells, j = 3 stops at the second offline
  // node. *pCell stays null here, which tells the caller that the entry is offline. The caller
  // holds g_DevListLock for the whole walk.
  for (LISTNODE* n = g_lstOffline.m_pHead; n; n = n->pNext, ++k)
    if (k == j) {
      auto* cell = static_cast<DEVCELL*>(n->pData);
      return cell ? cell->pHidDev : nullptr;
    }
  return nullptr;
}

// Compares addresses and never reads through pCell, so a pointer to a cell that is already deleted
// may be passed. Offline cells do not count as listed. Call it with g_DevListLock held, and keep
// the lock while the answer is used.
bool IsListedCell(const DEVCELL* pCell) {
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext)
    if (n->pData == pCell) return true;
  return false;
}

}  // namespace

// Used for press and release alike, so a key held back on the way down does not surface on the way
// up.
bool IsSwallowedKey(int qtKey) {
  return qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter || qtKey == Qt::Key_Escape || qtKey == Qt::Key_Space ||
         qtKey == Qt::Key_F1;
}

// Counts list nodes without the kWelcomeButtons cap, so the number can be higher than the entries
// BuildWelcomeEntries returns.
int CountWelcomeEntries() {
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  return g_lstDev.m_nCount + g_lstOffline.m_nCount;
}

// Online entries come first, and both loops stop at kWelcomeButtons. The lock ends with the call,
// so the result is a snapshot: ListDevices takes text and flags from it and tests pCell only for
// null.
std::vector<WelcomeEntry> BuildWelcomeEntries() {
  std::vector<WelcomeEntry> out;
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  for (LISTNODE* n = g_lstDev.m_pHead; n && int(out.size()) < kWelcomeButtons; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    if (!cell || !cell->pHidDev) continue;
    CHidDev* dev = cell->pHidDev;
    WelcomeEntry e;
    e.pDev = dev;
    e.pCell = cell;
    e.bCurrent = cell == g_pCurDevCell;
    // The name is empty for a product id that is not in the table; the caption is then just the
    // suffix, if one applies.
    e.text = CWelcomDlg::GetDevName(dev->m_nPID, dev->m_nVID);
    if (dev->IsWireless())
      // A keyboard behind the Bluetooth receiver is not on 2.4 GHz.
      e.text += dev->m_pDelegate && dev->m_pDelegate->m_bBT ? u" (BT)" : u" (2.4G)";
    else if (gVar.bShowUSBSuffix)
      e.text += u" (USB)";
    out.push_back(std::move(e));
  }
  // Offline receivers; numbered per kind when there is more than one entry.
  int nOffline = 0;
  // Counted before the captions are made, because the first one already depends on the total.
  // Entries beyond the button limit count too.
  for (LISTNODE* n = g_lstOffline.m_pHead; n; n = n->pNext)
    if (n->pData && static_cast<DEVCELL*>(n->pData)->pHidDev) ++nOffline;
  int nBT = 0, n24 = 0;
  for (LISTNODE* n = g_lstOffline.m_pHead; n && int(out.size()) < kWelcomeButtons; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    if (!cell || !cell->pHidDev) continue;
    CHidDev* dev = cell->pHidDev;
    const bool bt = dev->m_bBT != 0;
    const std::u16string& name = bt ? tc_msg27 : tc_msg26;
    WelcomeEntry e;
    e.pDev = dev;
    if (nOffline == 1) {
      e.text = name;
    } else {
      // Each kind has its own counter: two 2.4 GHz receivers and one Bluetooth receiver become 1,
      // 2 and 1.
      const int num = bt ? ++nBT : ++n24;
      e.text = name + u" " + std::u16string(QString::number(num).toStdU16String());
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Centres a column of n pitches on the page. With n = 0 on a page 900 high, row 0 starts at y =
// 450; paintEvent relies on that place for its message when no button is shown.
QRect WelcomeButtonRect(int i, int n, int nPageW, int nPageH) {
  const int x0 = (nPageW - kWelcomeBtnW) / 2;
  const int y0 = (nPageH - kWelcomeBtnPitch * n) / 2;
  return QRect(x0, y0 + kWelcomeBtnPitch * i, kWelcomeBtnW, kWelcomeBtnH);
}

// ---- the page ---------------------------------------------------------------------------------------------

CWelcomDlg::CWelcomDlg(QWidget* parent, CWorkspaceHost* host) : m_pHost(host) {
  setParent(parent);
  setGeometry(0, 0, kPageW, kPageH);
  // Qt no longer clears the area before a repaint, so paintEvent has to cover every dirty pixel
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

CWelcomDlg::~CWelcomDlg() = default;

int CWelcomDlg::OnInitDialog() {
  InitUI();
  return 1;
}

// Null when neither picture exists; paintEvent tests for that.
const QImage* CWelcomDlg::Background() const { return m_pBkg ? m_pBkg.get() : g_pMainBkg.get(); }

namespace {

// The window buttons: home, minimise, exit.
struct WinBtn {
  const char16_t* normal;
  const char16_t* over;
  QRect pos;
  bool fill;
};
// The order must match winBtns in InitUI, which pairs rows and buttons by index. An added row
// needs a button there too, or the loop reads past the end of that array.
const WinBtn kWinBtns[] = {
    {u"home_nr.png", u"home_ov.png", QRect(1336, 17, 30, 30), false},
    {u"bigmin_nr.png", u"bigmin_ov.png", QRect(1383, 17, 30, 30), true},
    {u"bigexit_nr.png", u"bigexit_ov.png", QRect(1435, 17, 30, 30), true},
};
const char16_t* const kLogo = u"logo.png";
const char16_t* const kDevBtn[] = {u"btn_nr.png", u"btn_ov.png", u"btn_dn.png"};

}  // namespace

// Built from the same tables InitUI uses, so a changed button skin shows up here without a second
// edit. The background "welcome.png" is not in the list.
std::vector<std::u16string> StartPageSkins() {
  std::vector<std::u16string> out{kLogo};
  for (const WinBtn& w : kWinBtns) out.insert(out.end(), {w.normal, w.over});
  out.insert(out.end(), std::begin(kDevBtn), std::end(kDevBtn));
  return out;
}

void CWelcomDlg::InitUI() {
  m_pLogo = LoadOwned(kLogo);
  // Loaded before Background() is asked, so that the buttons get this page's own picture and not
  // the fallback.
  m_pBkg = LoadPageBackground(u"welcome.png");
  const QImage* bk = Background();
  const int tips = gVar.bBtnTips;

  CPngBtn* const winBtns[] = {&m_btnHome, &m_btnMin, &m_btnExit};
  for (size_t i = 0; i < std::size(kWinBtns); ++i) {
    const WinBtn& w = kWinBtns[i];
    CPngBtn* btn = winBtns[i];
    const QPoint at = w.pos.topLeft();
    CreatePngBtn(*btn, w.normal, this, bk, &at, w.over, w.over, 0, tips, nullptr, w.pos);
    // The same grey as the 75 pixel top strip that paintEvent fills; these buttons lie inside it,
    // at y 17 to 46.
    if (w.fill && btn->IsCreated()) {
      btn->m_clrBk = RGB(20, 20, 20);
      btn->update();
    }
  }
  if (tips) {
    m_btnHome.SetTipText(tc_web);
    m_btnMin.SetTipText(u"Minimise");
    m_btnExit.SetTipText(u"Hide");
  }
  // Without an address the button would have nothing to open.
  if (tc_web.empty()) m_btnHome.hide();

  // Only a starting place: ListDevices moves each button before it shows it.
  const QRect first(625, 406, kWelcomeBtnW, kWelcomeBtnH);
  for (CPngBtn& b : m_btnDev) {
    const QPoint at = first.topLeft();
    // Hover and the chosen keyboard look different: "btn_dn.png" when the skins have it.
    CreatePngBtn(b, kDevBtn[0], this, bk, &at, kDevBtn[1], SkinOr(kDevBtn[2], kDevBtn[1]), 0, 0, nullptr, first);
    if (!b.IsCreated()) b.Create(this, first);  // without its skin the button still carries its text
    b.m_clrTextNormal = gVar.clrBtnTxtNr;
    b.m_clrTextOver = gVar.clrBtnTxtOv;
    // The selected keyboard: the accent-hover caption, readable (above 4.5:1) on the dark button fill,
    // where the pressed-key accent is not.
    b.m_clrTextDown = RGB(255, 122, 26);
    if (g_fntUi.IsMade()) b.m_pFont = &g_fntUi;
    b.hide();
  }

  InitPngTextBtn(m_btnSettings, tc_adv_str[22].c_str(), this, QRect(1200, 850, 245, 34));
  if (gVar.nNoUpdate) m_btnSettings.hide();
}

// The captions of offline receivers come from the language texts, so the list is rebuilt as well.
// The texts painted on the page itself follow through the update() at the end of ListDevices.
void CWelcomDlg::Relabel() {
  m_btnSettings.SetText(tc_adv_str[22], 0, 0);
  m_btnSettings.update();
  ListDevices();
}

std::u16string CWelcomDlg::GetDevName(int nPid, int nVid) {
  // Tested before the table, so this pair keeps its name even if the table has the same product
  // id. For all other devices the vendor id plays no part, and the first row with the product id
  // wins.
  if (gVar.bSupportOutDev && nVid == kOtherKbVid && nPid == kOtherKbPid) return u"ZY48";
  for (const DEVNAMEITEM& d : gVar.DevName)
    if (int(d.dwPid) == nPid) return std::u16string(d.szName);
  return {};
}

void CWelcomDlg::ListDevices() {
  const std::vector<WelcomeEntry> entries = BuildWelcomeEntries();
  const int n = int(entries.size());
  // Falls back to the design size while the widget has no size yet.
  const int W = width() > 0 ? width() : kPageW;
  const int H = height() > 0 ? height() : kPageH;
  for (int i = 0; i < kWelcomeButtons; ++i) {
    CPngBtn& b = m_btnDev[size_t(i)];
    // Done for hidden buttons too: paintEvent places its message above the first button's geometry
    // even when there are no entries.
    b.setGeometry(WelcomeButtonRect(i, n, W, H));
    if (i >= n) {
      b.hide();
      continue;
    }
    const WelcomeEntry& e = entries[size_t(i)];
    // Setting only a changed caption spares the other buttons a repaint on each refresh.
    if (b.GetText() != e.text) {
      b.SetText(e.text, 0, 0);
      b.update();
    }
    b.SetCheck(e.pCell && e.bCurrent ? 1 : 0);
    b.show();
  }
  m_nShown = n;
  if (n > 0) m_btnSettings.hide();
  update();
}

// Clears every other check first, so one button at most stays highlighted. An index out of range
// leaves the old highlight.
void CWelcomDlg::HighlightDevice(int nIndex) {
  if (nIndex < 0 || nIndex >= kWelcomeButtons) return;
  for (CPngBtn& b : m_btnDev)
    if (b.GetCheck()) b.SetCheck(0);
  m_btnDev[size_t(nIndex)].SetCheck(1);
}

// WM_COMMAND carries the button's handle in lParam, WM_MENU_PICK a cell's address in wParam. That
// address may be stale on arrival; OnSelectDevice looks it up before reading from it.
plat::LRESULT CWelcomDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == plat::WM_COMMAND) {
    OnCommand(plat::HWND(lParam));
    return 0;
  }
  if (msg == plat::WM_MENU_PICK) {
    OnSelectDevice(reinterpret_cast<DEVCELL*>(wParam));
    return 1;
  }
  return 0;
}

void CWelcomDlg::OnSelectDevice(DEVCELL* pCell) {
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  int pid = 0;
  {
    // A pick that names a cell no longer listed (the keyboard went meanwhile) changes nothing.
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    // The order matters: the list lookup has to succeed before pHidDev is read through the
    // pointer.
    if (!pCell || !IsListedCell(pCell) || !pCell->pHidDev) return;
    g_pCurDevCell = pCell;
    // Copied under the lock, so OpenWorkspace can run without it and without touching the cell
    // again.
    pid = pCell->pHidDev->m_nPID;
  }
  // The workspace follows the keyboard made current (and brings back the tabs a visit without a
  // keyboard hid).
  if (m_pHost) m_pHost->OpenWorkspace(pid);
}

void CWelcomDlg::OnCommand(plat::HWND h) {
  // A zero handle would match any button whose own handle is zero.
  if (!h) return;
  if (h == m_btnMin.GetSafeHwnd()) {
    if (m_pHost) m_pHost->MinimizeMain();
    return;
  }
  if (h == m_btnExit.GetSafeHwnd()) {
    if (m_pHost) m_pHost->HideMain();
    return;
  }
  if (h == m_btnHome.GetSafeHwnd()) {
    // Only a web address is handed on: the text comes from a language file.
    if (!plat::OpenWebAddress(tc_web)) LOG("Home: not a web address, ignored");
    return;
  }
  if (h == m_btnSettings.GetSafeHwnd()) {
    if (m_pHost) m_pHost->OpenWorkspaceWithoutDevice();
    return;
  }
  for (int j = 0; j < kWelcomeButtons; ++j)
    if (h == m_btnDev[size_t(j)].GetSafeHwnd()) {
      OnDeviceButton(j);
      return;
    }
}

void CWelcomDlg::OnDeviceButton(int j) {
  DEVCELL* cell = nullptr;
  CDevRef dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    CHidDev* p = EntryAt(j, &cell);
    if (!p) return;
    // Taken while the lock still keeps the entry listed; the steps below then use the device
    // without holding up the lists.
    dev = CDevRef(p);
  }
  // Such a keyboard has a program of its own, in a folder named after its ids: vendor 0x1A2B and
  // product 0x000C give "Other/1A2B_000C". The current keyboard and the workspace stay as they
  // are.
  if (dev->m_bOtherKB) {
    char sub[32];
    std::snprintf(sub, sizeof sub, "%04X_%04X", unsigned(dev->m_nVID), unsigned(dev->m_nPID));
    const std::filesystem::path dir = g_szAppDir / "Other" / sub;
    const std::filesystem::path exe = dir / "start.exe";
    if (!plat::StartProgram(plat::NativeProgram(exe), {}, dir))
      MsgBoxInfo(this, "Run failed: %s", exe.string().c_str());
    return;
  }
  if (dev->m_nFW == 1) {
    if (dev->m_bOffline) {
      CHidDev* offline = dev.get();
      dev.reset();  // the entry is deleted when its keyboard comes online
      const plat::HWND owner = m_pHost ? m_pHost->MainHwnd() : 0;
      // Success only refreshes the list; opening the workspace takes another click.
      if (ReconnectOfflineDongle(offline, owner))
        ListDevices();
      else
        ShowMsg(this, tc_msg23);
      return;
    }
    if (dev->GetOnline() == 0) {
      ShowMsg(this, tc_msg23);
      return;
    }
  }
  // Read before the reference is given up, since dev is empty afterwards.
  const int pid = dev->m_nPID;
  dev.reset();
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    // Also ends the click for an offline entry that got this far, because its cell is null.
    if (!cell || !IsListedCell(cell)) return;  // gone while it was asked
    g_pCurDevCell = cell;
  }
  HighlightDevice(j);
  if (m_pHost) m_pHost->OpenWorkspace(pid);
}

void CWelcomDlg::paintEvent(QPaintEvent* e) {
  // The workspace makes its pages once the start page is on screen.
  if (g_pSettingDlg) g_pSettingDlg->BuildPagesSoon();
  // Straight into the window's back buffer, and only what the repainted area touches.
  QPainter p(this);
  const QRect dirty = e->rect();
  const int W = width();
  p.fillRect(dirty, QColor(5, 5, 5));
  p.fillRect(QRect(0, 0, W, 75) & dirty, QColor(20, 20, 20));
  if (const QImage* bk = Background()) {
    // The picture sits unscaled at the page's origin, so one rectangle serves as both source and
    // target.
    const QRect part = bk->rect() & dirty;
    if (!part.isEmpty()) p.drawImage(part.topLeft(), *bk, part);
  }
  if (m_pLogo && dirty.intersects(QRect(QPoint(15, 8), m_pLogo->size()))) p.drawImage(QPoint(15, 8), *m_pLogo);

  p.setFont(g_fntUi.Font());
  p.setPen(QColor(170, 170, 170));
  char ver[64];
  // One hex digit per part, from the lowest three: 0x123 prints as " 1.2.3", and higher digits are
  // dropped.
  std::snprintf(ver, sizeof ver, " %x.%x.%x", unsigned(gVar.nVer >> 8) & 0xF, unsigned(gVar.nVer >> 4) & 0xF,
                unsigned(gVar.nVer) & 0xF);
  QRect rc(QPoint(13, 867), QPoint(199, 890));
  plat::DrawText(p, QString::fromStdU16String(tc_version) + QString::fromLatin1(ver), rc, kLineFmt);
  // QRect built from two points includes both corners: at W = 1500 this spans x 200 to 1299,
  // leaving 200 pixels on each side, so the text is centred on the page.
  rc = QRect(QPoint(200, 867), QPoint(W - 201, 890));
  plat::DrawText(p, tc_msg1, rc, kLineFmt | plat::DT_CENTER);
  bool hasDev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    // Only online keyboards count, so a page that lists nothing but offline receivers still shows
    // tc_msg15.
    hasDev = g_lstDev.m_nCount > 0;
  }
  // Above the first button; wider than the button so that the longer no-keyboard message stays whole.
  const QRect first = m_btnDev[0].geometry();
  const int band = std::max(first.width(), 900);
  rc = QRect(first.center().x() - band / 2, first.top() - 34, band, 24);
  plat::DrawText(p, hasDev ? tc_msg16 : tc_msg15, rc, kLineFmt | plat::DT_CENTER);

  if (gVar.nWelcomeTitle) {
    if (g_fntTitle.IsMade()) {
      p.setFont(g_fntTitle.Font());
    } else {
      // A configured face makes no title font: the title in that face, 20 px semibold.
      QFont f(QString::fromStdU16String(gVar.szFontName[0] ? gVar.szFontName : u"Open Sans"));
      f.setPixelSize(20);
      f.setWeight(QFont::DemiBold);
      p.setFont(f);
    }
    p.setPen(QColor(230, 230, 232));
    rc = QRect(QPoint(300, 23), QPoint(W - 301, 46));
    plat::DrawText(p, gVar.pszTitle(), rc, kLineFmt | plat::DT_CENTER | plat::DT_NOCLIP);
  }
  p.setBrush(Qt::NoBrush);
  if (gVar.nUIDebug) {
    p.setPen(QColor(255, 0, 0));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  p.setPen(QColor(80, 80, 80));
  // Qt draws an outline one pixel wider and higher than its rectangle; without the -1 the right
  // and bottom edges would fall outside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// A left press on the page drags the whole window, after closing an open menu unless that menu is
// busy.
void CWelcomDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
    plat::StartWindowMove(this);
  }
  QWidget::mousePressEvent(e);
}

void CWelcomDlg::keyPressEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) {
    // Accepting ends the event here; the QWidget handler would ignore the key, and Qt would then
    // offer it to the parent.
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void CWelcomDlg::keyReleaseEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) {
    e->accept();
    return;
  }
  QWidget::keyReleaseEvent(e);
}
