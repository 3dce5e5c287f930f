#pragma once
// Popup menus: CMenuDlg (rows of 32 pixels, closed by its owner), CMenuSrDlg (a scrolling popup of at most 12
// visible rows) and the owner-drawn context menus of CreateMenuEx / DestroyMenuEx. All of them report the
// picked entry to their owner with WM_MENU_PICK (wParam = the entry's value).
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/scroll.h"
#include "foundation/keyinfo.h"  // COLORREF
#include "platform/msg.h"

// ---- entries ----

inline constexpr int kMenuRowType = 255;  // nType of a menu row
inline constexpr int kMaxMenuItems = 50;  // entries of one table
inline constexpr int kMenuTextLen = 40;   // UTF-16 units of szText, terminator included

struct CMenuItem {
  std::int32_t nType;   // 255 = a menu row; below 255: the index of the parent entry (sub-menu entries)
  std::int32_t nValue;  // returned in wParam of WM_MENU_PICK
  char16_t szText[kMenuTextLen];
};
static_assert(sizeof(CMenuItem) == 88);
static_assert(offsetof(CMenuItem, nType) == 0);
static_assert(offsetof(CMenuItem, nValue) == 4);
static_assert(offsetof(CMenuItem, szText) == 8);

// Fills entry `index` (0 to 49) of a 50-entry table; the text (null = empty) is cut to 39 units.
void SetMenuItem(CMenuItem* table, int index, int type, int value, const char16_t* text);

// ---- CMenuDlg ----

class CMenuDlg : public QWidget {
 public:
  // parent: the window the popup belongs to (null: a window of its own).
  explicit CMenuDlg(QWidget* parent = nullptr);
  ~CMenuDlg() override;

  // Row under the pointer becomes the highlight (repaint when it changed); outside the rows it stays.
  void OnMouseMove(const QPoint& pt);
  // Posts WM_MENU_PICK (value of the highlighted entry, context) to the owner; nothing without a highlight.
  void OnLButtonUp();
  // The popup as a paint draws it.
  QImage RenderImage() const;

  plat::HWND m_hOwner = 0;
  int m_nRowHeight = 32;
  int m_nRows = 0;   // entries of type 255
  int m_nItems = 0;  // entries copied
  std::array<CMenuItem, kMaxMenuItems> m_Items{};
  std::array<QRect, kMaxMenuItems> m_rcRows{};
  int m_nHover = -1;
  int m_nContext = 0;
  COLORREF m_clrText = 0;
  COLORREF m_clrTextOver = 0;
  QRect m_rcWnd;  // screen coordinates

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void Draw(QPainter& p) const;
};

// ---- CMenuSrDlg ----

class CMenuSrDlg : public CScrollViewEx {
 public:
  explicit CMenuSrDlg(QWidget* owner);
  ~CMenuSrDlg() override;

  void OnDraw(QPainter& dc, int posX, int posY) override;
  // The entry drawn under the pointer (y above 0) becomes the highlight; below the last entry nothing new.
  void OnMouseMove(const QPoint& pt);
  // Posts WM_MENU_PICK (value of the highlighted entry, 0) to the owner.
  void OnLButtonUp();
  // First entry drawn at the current vertical position.
  int FirstRow() const;

  plat::HWND m_hOwner = 0;
  int m_nRowHeight = 32;
  int m_nItems = 0;
  std::array<CMenuItem, kMaxMenuItems> m_Items{};
  int m_nHover = -1;
  int m_nContext = 0;
  COLORREF m_clrText = 0;
  COLORREF m_clrTextOver = 0;
  int m_nMargin = 7;
  int m_nBarWidth = 10;
  COLORREF m_clrFrame = 0x575757;
  COLORREF m_clrThumb = 0x575757;
  COLORREF m_clrBk = 0;
  int m_nMaxRows = 12;
  QRect m_rcContent;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
};

// The open popups (at most one of each kind) and the flags set while one is being built.
extern CMenuDlg* g_pMenuDlg;
extern int g_bMenuDlgBusy;
extern CMenuSrDlg* g_pMenuSrDlg;
extern int g_bMenuSrDlgBusy;

// Opens a CMenuDlg at the screen point (closing the open one): rows of 32 pixels from (7, 7), the popup
// 32 x count + 14 high. Nothing when owner, point or table is missing or count is 0 or less; a count above
// 50 gives an empty popup.
void ShowMenuDlg(const QPoint* pt, plat::HWND owner, int width, COLORREF clrText, COLORREF clrTextOver,
                 int context, const CMenuItem* items, int count);
// Destroys the open CMenuDlg, unless none is open or one is being built.
void CloseMenuDlg();

// Opens a CMenuSrDlg at the screen point, owned by the owner window (closing the open one); returns the
// vertical line step (31), or 0 when owner, point or table is missing or count is 0 or less.
int ShowScrollMenu(int count, plat::HWND owner, int width, const QPoint* pt, COLORREF clrText,
                   COLORREF clrTextOver, const CMenuItem* items);
// Destroys the open CMenuSrDlg, unless none is open or one is being built.
void CloseMenuSrDlg();

// ---- the look of the toolkit's own popups (tray menu, tooltips) ----

// Style sheet of a QMenu in the program's menu colours (gVar.clrMenuNr / clrMenuOv, the menu text colours),
// with a 1-pixel frame, 4-pixel corners and the UI font.
QString PopupMenuStyleSheet();
// Tooltips everywhere in the program: panel colour, text colour, small UI font.
void ApplyToolTipLook();

// ---- owner-drawn context menus ----

// LOGFONT as the style block carries it (92 bytes).
struct MENUEX_LOGFONT {
  std::int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  std::uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
  std::uint8_t lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char16_t lfFaceName[32];
};
static_assert(sizeof(MENUEX_LOGFONT) == 92);

// Style block: frame colour, then the font.
struct MENUEX_STYLE {
  std::uint32_t clrFrame;
  MENUEX_LOGFONT lf;
};
static_assert(sizeof(MENUEX_STYLE) == 96);

using HMODULE = const void*;
// The menu library's handle once LoadMenuEx has run; null before.
extern HMODULE g_hMenuEx;
// 25 selects the call form of CreateMenuEx with the font argument.
extern int g_nMenuExAlign;
// Row skins of the menus: "skins/menu_nr.bmp", "menu_ov.bmp", "menu_ov.bmp", "menu_nr.bmp", then the same
// four of "menusub_*" for rows that open a sub-menu.
extern std::u16string g_szMenuExSkin[8];

// Sets up the menu library (built into the program, so it is always there): the align form and the eight
// skin paths. Returns its handle. Once; later calls return the same handle.
HMODULE LoadMenuEx();

// Shows a context menu at the screen point: rows of type 255 in table order; an entry whose type is below
// 255 belongs to the sub-menu of the entry with that index, opened when the pointer rests on its parent.
// A pick posts WM_MENU_PICK (value, passValue) to the owner and closes the menu; a click outside closes it.
// Returns 1 when the menu is shown, 0 otherwise. Closes the menu already open.
int CreateMenuEx(plat::HWND owner, int rowHeight, int width, const QPoint& pos, COLORREF clrNr, COLORREF clrOv,
                 COLORREF clrDn, const std::u16string (&skins)[8], int passValue, const MENUEX_STYLE* style,
                 const CMenuItem* items, int count, const MENUEX_LOGFONT* font);
// Closes the menu CreateMenuEx shows, if any.
void DestroyMenuEx();
// The open context menu (its top level), or null.
QWidget* OpenMenuEx();

// The macro page's call: builds the style block and calls CreateMenuEx; 0 and nothing shown when the
// library is not loaded.
int TrackMenuEx(plat::HWND owner, const QPoint& pos, int rowHeight, int width, COLORREF clrNr, COLORREF clrOv,
                COLORREF clrDn, int passValue, const CMenuItem* items, int count);
