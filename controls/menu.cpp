#include "controls/menu.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <vector>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "platform/ui.h"

namespace {

constexpr COLORREF kFrameColor = 0x575757;
constexpr unsigned kRowFormat =
    plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_WORDBREAK | plat::DT_NOCLIP | plat::DT_END_ELLIPSIS;

// Text of an entry, read no further than its field even when the terminator is missing.
QString EntryText(const CMenuItem& item) {
  int n = 0;
  while (n < kMenuTextLen && item.szText[n]) ++n;
  return QString::fromUtf16(item.szText, n);
}

// Enter, Esc and F1 never reach a popup's default handling.
bool IsSwallowedKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_F1;
}

int CopyEntries(std::array<CMenuItem, kMaxMenuItems>& dst, const CMenuItem* src, int count) {
  if (count > kMaxMenuItems) return 0;
  std::copy(src, src + count, dst.begin());
  return count;
}

// A popup is a tool window of the window its owner is shown in: transient for that window, so a modal dialog
// owning it does not block it, and deleted with it. Inside a scaling view that is the view's window, which
// keeps the popup a window of its own at its screen point instead of being drawn into the view.
QWidget* PopupParent(plat::HWND owner) {
  return plat::ShownWindow(qobject_cast<QWidget*>(plat::FromHandle(owner)));
}

// Closes a popup when the window it belongs to is hidden or closed (a dialog ending while its popup is open).
class CPopupCloser : public QObject {
 public:
  CPopupCloser(QWidget* popup, void (*close)()) : QObject(popup), m_close(close) {
    if (QWidget* w = popup->parentWidget()) w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide || e->type() == QEvent::Close) {
      // Deletes the popup and with it this object: nothing of it is used afterwards.
      m_close();
      return false;
    }
    return false;
  }

 private:
  void (*m_close)();
};

void FrameRect(QPainter& p, const QRect& rc, COLORREF clr) {
  p.save();
  p.setPen(ColorFromRef(clr));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rc.adjusted(0, 0, -1, -1));
  p.restore();
}

}  // namespace

void SetMenuItem(CMenuItem* table, int index, int type, int value, const char16_t* text) {
  if (!table || index < 0 || index >= kMaxMenuItems) return;
  CMenuItem& item = table[index];
  item.nType = type;
  item.nValue = value;
  std::fill(std::begin(item.szText), std::end(item.szText), u'\0');
  if (!text) return;
  int n = 0;
  while (n < kMenuTextLen - 1 && text[n]) ++n;
  // a cut never leaves half of a surrogate pair
  if (n == kMenuTextLen - 1 && text[n] && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy(text, text + n, item.szText);
}

// ---- CMenuDlg ----

CMenuDlg* g_pMenuDlg = nullptr;
int g_bMenuDlgBusy = 0;
CMenuSrDlg* g_pMenuSrDlg = nullptr;
int g_bMenuSrDlgBusy = 0;

CMenuDlg::CMenuDlg(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("MenuDlg"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
}

CMenuDlg::~CMenuDlg() {
  if (g_pMenuDlg == this) g_pMenuDlg = nullptr;
}

void CMenuDlg::Draw(QPainter& p) const {
  const QRect client = rect();
  p.fillRect(client, ColorFromRef(gVar.clrMenuNr));
  FrameRect(p, client, kFrameColor);
  p.setFont(g_fntUi.Font());
  for (int i = 0; i < m_nRows; ++i) {
    QRect rc = m_rcRows[i];
    const bool over = i == m_nHover;
    if (over) p.fillRect(rc, ColorFromRef(gVar.clrMenuOv));
    p.setPen(ColorFromRef(over ? m_clrTextOver : m_clrText));
    plat::DrawText(p, EntryText(m_Items[i]), rc, kRowFormat);
  }
}

QImage CMenuDlg::RenderImage() const {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  if (off.isNull()) return off;
  QPainter p(&off);
  Draw(p);
  return off;
}

void CMenuDlg::paintEvent(QPaintEvent*) {
  const QImage off = RenderImage();
  QPainter p(this);
  p.drawImage(QPoint(0, 0), off);
}

void CMenuDlg::OnMouseMove(const QPoint& pt) {
  for (int i = 0; i < m_nRows; ++i) {
    if (!m_rcRows[i].contains(pt)) continue;
    if (i != m_nHover) {
      m_nHover = i;
      update();
    }
    return;
  }
}

void CMenuDlg::OnLButtonUp() {
  if (m_nHover < 0 || m_nHover >= m_nItems) return;
  plat::PostMessage(m_hOwner, plat::WM_MENU_PICK, plat::WPARAM(std::intptr_t(m_Items[m_nHover].nValue)),
                    m_nContext);
}

void CMenuDlg::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CMenuDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp();
}

void CMenuDlg::keyPressEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) return e->accept();
  QWidget::keyPressEvent(e);
}

void CMenuDlg::keyReleaseEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) return e->accept();
  QWidget::keyReleaseEvent(e);
}

void ShowMenuDlg(const QPoint* pt, plat::HWND owner, int width, COLORREF clrText, COLORREF clrTextOver,
                 int context, const CMenuItem* items, int count) {
  if (!pt || !plat::IsWindow(owner) || !items || count <= 0) return;
  CloseMenuDlg();
  g_bMenuDlgBusy = 1;
  auto* dlg = new CMenuDlg(PopupParent(owner));
  g_pMenuDlg = dlg;
  new CPopupCloser(dlg, &CloseMenuDlg);
  // A table of more than 50 entries copies nothing: the popup is empty and only its margins high.
  dlg->m_nItems = CopyEntries(dlg->m_Items, items, count);
  dlg->m_rcWnd = QRect(pt->x(), pt->y(), std::max(width, 1), dlg->m_nRowHeight * dlg->m_nItems + 14);
  dlg->m_nRows = int(std::count_if(dlg->m_Items.begin(), dlg->m_Items.begin() + dlg->m_nItems,
                                   [](const CMenuItem& it) { return it.nType == kMenuRowType; }));
  for (int i = 0; i < dlg->m_nRows; ++i)
    dlg->m_rcRows[i] = QRect(7, 7 + i * dlg->m_nRowHeight, width - 14, dlg->m_nRowHeight);
  dlg->m_clrText = clrText;
  dlg->m_clrTextOver = clrTextOver;
  dlg->m_nContext = context;
  dlg->m_hOwner = owner;
  dlg->setGeometry(dlg->m_rcWnd);
  dlg->show();
  g_bMenuDlgBusy = 0;
}

void CloseMenuDlg() {
  if (!g_pMenuDlg || g_bMenuDlgBusy) return;
  CMenuDlg* dlg = g_pMenuDlg;
  g_pMenuDlg = nullptr;
  delete dlg;
}

// ---- CMenuSrDlg ----

CMenuSrDlg::CMenuSrDlg(QWidget* owner) : CScrollViewEx(owner) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("MenuSrDlg"));
  setObjectName(QStringLiteral("MenuSrDlg"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
  m_clrBk = gVar.clrMenuNr;
}

CMenuSrDlg::~CMenuSrDlg() {
  if (g_pMenuSrDlg == this) g_pMenuSrDlg = nullptr;
}

int CMenuSrDlg::FirstRow() const { return m_nLineY > 0 ? m_nPosY / m_nLineY : 0; }

void CMenuSrDlg::OnDraw(QPainter& dc, int, int) {
  const QRect client = rect();
  dc.fillRect(client, ColorFromRef(m_clrBk));
  dc.setFont(g_fntUi.Font());
  const int first = FirstRow();
  const int fit = (m_rcContent.height() + m_nRowHeight - 1) / m_nRowHeight;
  for (int i = 0; i < fit; ++i) {
    const int idx = first + i;
    if (idx < 0 || idx >= m_nItems) break;  // no row at or past the entry count
    QRect rc(m_nMargin, m_nMargin + i * m_nRowHeight, client.width() - 2 * m_nMargin, m_nRowHeight);
    const bool over = idx == m_nHover;
    if (over) dc.fillRect(rc, ColorFromRef(gVar.clrMenuOv));
    dc.setPen(ColorFromRef(over ? m_clrTextOver : m_clrText));
    plat::DrawText(dc, EntryText(m_Items[idx]), rc, kRowFormat);
  }
  if (m_clrFrame) FrameRect(dc, client, m_clrFrame);
}

void CMenuSrDlg::OnMouseMove(const QPoint& pt) {
  if (pt.y() <= 0) return;
  const int row = (pt.y() - m_nMargin) / m_nRowHeight;
  const int fit = (m_rcContent.height() + m_nRowHeight - 1) / m_nRowHeight;
  if (row >= fit) return;  // the bottom margin shows no entry
  const int idx = FirstRow() + row;
  if (idx < 0 || idx >= m_nItems || idx == m_nHover) return;
  m_nHover = idx;
  update();
}

void CMenuSrDlg::OnLButtonUp() {
  if (m_nHover < 0 || m_nHover >= m_nItems) return;
  plat::PostMessage(m_hOwner, plat::WM_MENU_PICK, plat::WPARAM(std::intptr_t(m_Items[m_nHover].nValue)),
                    m_nContext);
}

void CMenuSrDlg::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CMenuSrDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp();
}

void CMenuSrDlg::keyPressEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) return e->accept();
  CScrollViewEx::keyPressEvent(e);
}

void CMenuSrDlg::keyReleaseEvent(QKeyEvent* e) {
  if (IsSwallowedKey(e->key())) return e->accept();
  CScrollViewEx::keyReleaseEvent(e);
}

int ShowScrollMenu(int count, plat::HWND owner, int width, const QPoint* pt, COLORREF clrText,
                   COLORREF clrTextOver, const CMenuItem* items) {
  if (!pt || !plat::IsWindow(owner) || !items || count <= 0) return 0;
  CloseMenuSrDlg();
  g_bMenuSrDlgBusy = 1;
  auto* dlg = new CMenuSrDlg(PopupParent(owner));
  g_pMenuSrDlg = dlg;
  new CPopupCloser(dlg, &CloseMenuSrDlg);
  const int rows = std::min(count, dlg->m_nMaxRows);
  const QRect rc(pt->x(), pt->y(), std::max(width, 1), rows * dlg->m_nRowHeight + 2 * dlg->m_nMargin);
  dlg->m_nItems = CopyEntries(dlg->m_Items, items, count);
  dlg->m_clrText = clrText;
  dlg->m_clrTextOver = clrTextOver;
  dlg->m_nContext = 0;
  dlg->m_hOwner = owner;
  dlg->setGeometry(rc);
  dlg->m_rcContent = QRect(dlg->m_nMargin, dlg->m_nMargin, rc.width() - 2 * dlg->m_nMargin,
                           rc.height() - 2 * dlg->m_nMargin);
  dlg->m_nPageW = std::max(0, dlg->m_rcContent.width());
  dlg->m_nPageH = std::max(0, dlg->m_rcContent.height());
  dlg->CreateScrollBars(dlg->m_clrBk, dlg, dlg->m_nMargin, dlg->m_nBarWidth, dlg->m_clrThumb, 8);
  if (dlg->m_nItems > 0) dlg->SetScrollSizes(dlg->m_nItems * dlg->m_nRowHeight);
  if (dlg->m_nItems == 0) dlg->m_barV.hide();
  dlg->m_barH.hide();
  dlg->m_nLineY = dlg->m_nRowHeight - 1;
  dlg->show();
  g_bMenuSrDlgBusy = 0;
  return dlg->m_nLineY;
}

void CloseMenuSrDlg() {
  if (!g_pMenuSrDlg || g_bMenuSrDlgBusy) return;
  CMenuSrDlg* dlg = g_pMenuSrDlg;
  g_pMenuSrDlg = nullptr;
  delete dlg;
}

// ---- owner-drawn context menus ----

HMODULE g_hMenuEx = nullptr;
int g_nMenuExAlign = 0;
std::u16string g_szMenuExSkin[8];

namespace {

class CMenuExMenu;

// A sub-menu's window; the menu's first level draws, and all levels take the mouse through, the popup.
class CMenuExSub : public QWidget {
 public:
  CMenuExSub(CMenuExMenu* menu, int level);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CMenuExMenu* m_pMenu;
  int m_nLevel;
};

class CMenuExMenu : public QWidget {
 public:
  struct Level {
    std::vector<int> entries;  // table indexes shown as rows
    QRect rc;                  // screen rectangle
    int hover = -1;            // highlighted row
    int parent = -1;           // entry that opened the level
    std::unique_ptr<CMenuExSub> wnd;  // null for the first level (this window)
  };

  CMenuExMenu() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("MenuEx"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

  plat::HWND m_hOwner = 0;
  int m_nRowHeight = 20;
  int m_nWidth = 150;
  COLORREF m_clrNr = 0, m_clrOv = 0, m_clrDn = 0, m_clrFrame = 0x505050;
  QImage m_skins[8];
  int m_nPass = 0;
  QFont m_font;
  std::vector<CMenuItem> m_items;
  std::vector<Level> m_levels;
  bool m_bPressed = false;

  std::vector<int> Children(int entry) const {
    std::vector<int> out;
    for (int i = 0; i < int(m_items.size()); ++i)
      if (i != entry && m_items[i].nType == entry) out.push_back(i);
    return out;
  }

  // The level's rectangle at the point, kept on the screen; a sub-menu that does not fit to the right of
  // its parent opens to its left.
  QRect Place(QPoint at, int rows, const QRect* parentRc) const {
    QRect rc(at, QSize(m_nWidth, rows * m_nRowHeight + 2));
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return rc;
    const QRect area = screen->availableGeometry();
    if (rc.right() > area.right()) {
      if (parentRc)
        rc.moveRight(parentRc->left() + 2);
      else
        rc.moveRight(area.right());
    }
    if (rc.bottom() > area.bottom()) rc.moveBottom(area.bottom());
    if (rc.top() < area.top()) rc.moveTop(area.top());
    if (rc.left() < area.left()) rc.moveLeft(area.left());
    return rc;
  }

  void OpenSub(int level, int row) {
    m_levels.resize(level + 1);
    const int entry = m_levels[level].entries[row];
    std::vector<int> kids = Children(entry);
    if (kids.empty()) return;
    const QRect& prc = m_levels[level].rc;
    Level sub;
    sub.parent = entry;
    sub.rc = Place(QPoint(prc.right() - 1, prc.top() + 1 + row * m_nRowHeight - 1), int(kids.size()), &prc);
    sub.entries = std::move(kids);
    sub.wnd = std::make_unique<CMenuExSub>(this, level + 1);
    sub.wnd->setGeometry(sub.rc);
    m_levels.push_back(std::move(sub));
    m_levels.back().wnd->show();
  }

  bool HitTest(const QPoint& global, int& level, int& row) const {
    for (int l = int(m_levels.size()) - 1; l >= 0; --l) {
      const Level& lv = m_levels[l];
      if (!lv.rc.contains(global)) continue;
      level = l;
      row = (global.y() - lv.rc.top() - 1) / m_nRowHeight;
      if (row < 0 || row >= int(lv.entries.size())) row = -1;
      return true;
    }
    return false;
  }

  void Repaint(int level) {
    if (level == 0)
      update();
    else if (level < int(m_levels.size()) && m_levels[level].wnd)
      m_levels[level].wnd->update();
  }

  void OnMove(const QPoint& global) {
    int level = -1, row = -1;
    if (!HitTest(global, level, row) || row < 0) return;
    Level& lv = m_levels[level];
    if (lv.hover != row) {
      lv.hover = row;
      Repaint(level);
    }
    const int entry = lv.entries[row];
    const bool subOpen = level + 1 < int(m_levels.size()) && m_levels[level + 1].parent == entry;
    if (!subOpen) OpenSub(level, row);
  }

  void OnPress(const QPoint& global) {
    int level = -1, row = -1;
    if (!HitTest(global, level, row)) {
      DestroyMenuEx();
      return;
    }
    m_bPressed = true;
    Repaint(level);
  }

  void OnRelease(const QPoint& global) {
    m_bPressed = false;
    int level = -1, row = -1;
    if (!HitTest(global, level, row) || row < 0) return;
    const int entry = m_levels[level].entries[row];
    if (!Children(entry).empty()) return;  // a row that opens a sub-menu is not a pick
    plat::PostMessage(m_hOwner, plat::WM_MENU_PICK, plat::WPARAM(std::intptr_t(m_items[entry].nValue)), m_nPass);
    DestroyMenuEx();
  }

  void DrawLevel(QPainter& p, int level) const {
    if (level >= int(m_levels.size())) return;
    const Level& lv = m_levels[level];
    const QRect client(QPoint(0, 0), lv.rc.size());
    p.fillRect(client, ColorFromRef(gVar.clrMenuNr));
    p.setFont(m_font);
    for (int r = 0; r < int(lv.entries.size()); ++r) {
      const int entry = lv.entries[r];
      const bool sub = !Children(entry).empty();
      const bool over = r == lv.hover;
      const int state = over ? (m_bPressed ? 2 : 1) : 0;
      const QImage& skin = m_skins[(sub ? 4 : 0) + state];
      QRect rc(1, 1 + r * m_nRowHeight, client.width() - 2, m_nRowHeight);
      if (!skin.isNull())
        p.drawImage(rc, skin);
      else
        p.fillRect(rc, ColorFromRef(over ? gVar.clrMenuOv : gVar.clrMenuNr));
      p.setPen(ColorFromRef(state == 2 ? m_clrDn : state == 1 ? m_clrOv : m_clrNr));
      QRect rcText = rc.adjusted(8, 0, sub ? -16 : -4, 0);
      plat::DrawText(p, EntryText(m_items[entry]), rcText, kRowFormat);
    }
    FrameRect(p, client, m_clrFrame);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DrawLevel(p, 0);
  }
  void mouseMoveEvent(QMouseEvent* e) override { OnMove(e->globalPosition().toPoint()); }
  void mousePressEvent(QMouseEvent* e) override { OnPress(e->globalPosition().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) OnRelease(e->globalPosition().toPoint());
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) DestroyMenuEx();
    e->accept();
  }
};

CMenuExSub::CMenuExSub(CMenuExMenu* menu, int level)
    : QWidget(menu, Qt::ToolTip | Qt::FramelessWindowHint), m_pMenu(menu), m_nLevel(level) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_ShowWithoutActivating);
}

void CMenuExSub::paintEvent(QPaintEvent*) {
  QPainter p(this);
  m_pMenu->DrawLevel(p, m_nLevel);
}

QPointer<CMenuExMenu> g_pMenuEx;

struct MenuExModule {
  int tag = 0;
};
const MenuExModule kMenuExModule;

}  // namespace

HMODULE LoadMenuEx() {
  if (g_hMenuEx) return g_hMenuEx;
  // The library's newer call form, with the font argument.
  g_nMenuExAlign = 25;
  static const char16_t* const names[8] = {u"menu_nr.bmp",    u"menu_ov.bmp",    u"menu_ov.bmp",
                                           u"menu_nr.bmp",    u"menusub_nr.bmp", u"menusub_ov.bmp",
                                           u"menusub_ov.bmp", u"menusub_nr.bmp"};
  for (int i = 0; i < 8; ++i) g_szMenuExSkin[i] = (g_szAppDir / "skins" / std::u16string(names[i])).u16string();
  g_hMenuEx = &kMenuExModule;
  return g_hMenuEx;
}

int CreateMenuEx(plat::HWND owner, int rowHeight, int width, const QPoint& pos, COLORREF clrNr, COLORREF clrOv,
                 COLORREF clrDn, const std::u16string (&skins)[8], int passValue, const MENUEX_STYLE* style,
                 const CMenuItem* items, int count, const MENUEX_LOGFONT* font) {
  DestroyMenuEx();
  if (!plat::IsWindow(owner) || !items || count <= 0 || count > kMaxMenuItems || rowHeight <= 0 || width <= 0)
    return 0;
  auto menu = std::make_unique<CMenuExMenu>();
  menu->m_items.assign(items, items + count);
  CMenuExMenu::Level top;
  for (int i = 0; i < count; ++i)
    if (items[i].nType == kMenuRowType) top.entries.push_back(i);
  if (top.entries.empty()) return 0;
  menu->m_hOwner = owner;
  menu->m_nRowHeight = rowHeight;
  menu->m_nWidth = width;
  menu->m_clrNr = clrNr;
  menu->m_clrOv = clrOv;
  menu->m_clrDn = clrDn;
  if (style) menu->m_clrFrame = style->clrFrame;
  menu->m_nPass = passValue;
  for (int i = 0; i < 8; ++i)
    if (!skins[i].empty()) menu->m_skins[i].load(QString::fromStdU16String(skins[i]));
  if (font && font->lfFaceName[0]) {
    int n = 0;
    while (n < 32 && font->lfFaceName[n]) ++n;
    menu->m_font = MakeLogFont(font->lfHeight, font->lfWeight, std::u16string(font->lfFaceName, n));
  } else {
    menu->m_font = MakeLogFont(std::max(10, rowHeight * 7 / 10), 400, u"Open Sans");
  }
  top.rc = menu->Place(pos, int(top.entries.size()), nullptr);
  menu->m_levels.push_back(std::move(top));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setGeometry(menu->m_levels[0].rc);
  g_pMenuEx = menu.release();
  g_pMenuEx->show();
  return 1;
}

void DestroyMenuEx() {
  if (!g_pMenuEx) return;
  CMenuExMenu* menu = g_pMenuEx;
  g_pMenuEx = nullptr;
  menu->m_levels.clear();
  menu->hide();
  menu->deleteLater();
}

QWidget* OpenMenuEx() { return g_pMenuEx.data(); }

int TrackMenuEx(plat::HWND owner, const QPoint& pos, int rowHeight, int width, COLORREF clrNr, COLORREF clrOv,
                COLORREF clrDn, int passValue, const CMenuItem* items, int count) {
  if (!g_hMenuEx) return 0;
  MENUEX_STYLE block{};
  block.clrFrame = 0x505050;
  const MENUEX_LOGFONT* font = nullptr;
  if (g_nMenuExAlign == 25 && g_fntPage.IsMade()) {
    const QFont& f = g_fntPage.Font();
    block.lf.lfHeight = f.pixelSize() > 0 ? f.pixelSize() : 0;
    block.lf.lfWeight = f.weight() >= QFont::Bold ? 700 : 400;
    const std::u16string face = f.family().toStdU16String().substr(0, 31);
    std::copy(face.begin(), face.end(), block.lf.lfFaceName);
    font = &block.lf;
  }
  return CreateMenuEx(owner, rowHeight, width, pos, clrNr, clrOv, clrDn, g_szMenuExSkin, passValue, &block, items,
                      count, font);
}

// ---- the look of the toolkit's own popups ----

namespace {
QString Css(COLORREF c) { return ColorFromRef(c).name(); }
QString FontFamily() {
  return QString::fromStdU16String(gVar.szFontName[0] ? std::u16string(gVar.szFontName) : u"Open Sans");
}
}  // namespace

QString PopupMenuStyleSheet() {
  const QString frame = QColor(48, 50, 58).name();
  return QStringLiteral(
             "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 6px 0px;"
             " font-family: '%6'; font-size: 14px; }"
             "QMenu::item { padding: 7px 28px 7px 18px; background: transparent; }"
             "QMenu::item:selected { background: %4; color: %5; }"
             "QMenu::separator { height: 1px; background: %3; margin: 5px 10px; }")
      .arg(Css(gVar.clrMenuNr), Css(gVar.clrMenuTxtNr), frame, Css(gVar.clrMenuOv), Css(gVar.clrMenuTxtOv),
           FontFamily());
}

void ApplyToolTipLook() {
  QPalette pal = QToolTip::palette();
  pal.setColor(QPalette::ToolTipBase, ColorFromRef(gVar.clrMenuNr));
  pal.setColor(QPalette::ToolTipText, ColorFromRef(gVar.clrMenuTxtNr));
  pal.setColor(QPalette::Window, ColorFromRef(gVar.clrMenuNr));
  pal.setColor(QPalette::WindowText, ColorFromRef(gVar.clrMenuTxtNr));
  QToolTip::setPalette(pal);
  QFont f(FontFamily());
  f.setPixelSize(12);
  QToolTip::setFont(f);
}
