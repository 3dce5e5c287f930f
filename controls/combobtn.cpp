/*
 * Lets the user pick one entry of the current list from a popup menu and shows it as the button's
 * caption. AddItem fills the lists, OpenPopup copies the current list's unhidden entries into a
 * menu table, and the pick comes back to OnMessage as WM_MENU_PICK. What travels is the entry's
 * value, not its index: SelectByValue finds the index again and SetCurSel updates caption, value
 * and tip. Values should therefore be unique within a list, as the first match wins.
 */
#include "controls/combobtn.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

#include "controls/menu.h"
#include "foundation/config.h"

// Places the popup under the button, or above it when the rows would pass the work area's end; an
// exact fit stays below. With a button at y 900, 24 high, 200 pixels of rows and an end of 1080,
// 1124 is too far, so it starts at 700. The sums are 64-bit so that large values cannot overflow.
QPoint ComboPopupOrigin(const QRect& btnScreen, int walked, int workAreaEnd) {
  const std::int64_t rows = std::int64_t(kComboPopupRow) * std::max(walked, 0);
  const std::int64_t bottom = std::int64_t(btnScreen.y()) + btnScreen.height();
  if (bottom + rows > workAreaEnd) return QPoint(btnScreen.x() + 2, int(btnScreen.y() - rows));
  return QPoint(btnScreen.x() + 2, int(bottom));
}

CComboBtn::CComboBtn() {
  for (CMyList& list : m_lstItems) list.m_nOwnFlag = kListOwnsPayload;
}

CComboBtn::~CComboBtn() = default;

// Null for a list number out of range, which the callers treat like an empty list.
const CMyList* CComboBtn::ActiveList() const {
  if (m_nCurList < 0 || m_nCurList >= kComboLists) return nullptr;
  return &m_lstItems[m_nCurList];
}

int CComboBtn::AddItem(int list, const char16_t* text, int value) {
  if (list < 0 || list >= kComboUsedLists) return 0;
  // Zeroed memory supplies the terminator, as at most kComboTextLen - 1 units are copied.
  auto* item = static_cast<CComboItem*>(std::calloc(1, sizeof(CComboItem)));
  if (!item) return 0;
  item->nValue = value;
  if (text) {
    int n = 0;
    while (n < kComboTextLen - 1 && text[n]) ++n;
    // When the cut would separate a surrogate pair, its first half is dropped too.
    if (n == kComboTextLen - 1 && text[n] && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy(text, text + n, item->szText);
  }
  // The list takes over the entry only if this succeeds; otherwise it is freed here.
  if (!m_lstItems[list].AddTail(item)) {
    std::free(item);
    return 0;
  }
  return 1;
}

int CComboBtn::GetCount() const {
  const CMyList* list = ActiveList();
  return list ? list->m_nCount : 0;
}

const CComboItem* CComboBtn::GetItem(int n) const {
  const CMyList* list = ActiveList();
  if (!list || n < 0) return nullptr;
  const LISTNODE* node = list->m_pHead;
  for (int i = 0; node && i < n; ++i) node = node->pNext;
  return node ? static_cast<const CComboItem*>(node->pData) : nullptr;
}

void CComboBtn::SetCurSel(int n) {
  if (n < 0) {
    m_nCurSel = -1;
    m_nCurValue = -1;
    SetText(u"", m_nCaptionOffset, 0);
    if (gVar.bBtnTips) SetTipText(u"");
    return;
  }
  const CComboItem* item = GetItem(n);
  // An index past the end leaves the present selection untouched, unlike a negative one, which
  // clears it.
  if (!item) return;
  int len = 0;
  while (len < kComboTextLen && item->szText[len]) ++len;
  const std::u16string text(item->szText, len);
  m_nCurSel = n;
  SetText(text, m_nCaptionOffset, 0);
  m_nCurValue = item->nValue;
  if (gVar.bBtnTips) SetTipText(text);
}

int CComboBtn::SelectByValue(int value) {
  const CMyList* list = ActiveList();
  if (!list) return 0;
  const LISTNODE* node = list->m_pHead;
  // The same limit as in OpenPopup, so every entry the popup offers can be found. Hidden entries
  // match as well.
  for (int i = 0; node && i < kMaxMenuItems; ++i, node = node->pNext) {
    if (static_cast<const CComboItem*>(node->pData)->nValue == value) {
      SetCurSel(i);
      return 1;
    }
  }
  return 0;
}

int CComboBtn::WorkAreaEnd() const {
  const QScreen* s = screen();
  if (!s) s = QGuiApplication::primaryScreen();
  // With no screen the end is 0.
  if (!s) return 0;
  const QRect area = s->availableGeometry();
  return area.y() + area.height();
}

void CComboBtn::OpenPopup() {
  const CMyList* list = ActiveList();
  if (!list || !list->m_pHead) return;
  CMenuItem table[kMaxMenuItems] = {};
  int visible = 0, walked = 0;
  for (const LISTNODE* node = list->m_pHead; node && walked < kMaxMenuItems; node = node->pNext, ++walked) {
    const auto* item = static_cast<const CComboItem*>(node->pData);
    // only the first 32 entries have a bit in the mask
    if (walked < 32 && (m_dwHideMask >> walked & 1u)) continue;
    SetMenuItem(table, visible++, kMenuRowType, item->nValue, item->szText);
  }
  // Both corners through the mapping: shown scaled, the button is smaller on screen than its size.
  const QPoint topLeft = mapToGlobal(QPoint(0, 0)), bottomRight = mapToGlobal(QPoint(width(), height()));
  // QRect's two-point constructor includes the second corner, hence the step back by one: corners
  // 0 and 100 give 0 to 99, a width of 100.
  const QRect screenRc(topLeft, bottomRight - QPoint(1, 1));
  const QPoint at = ComboPopupOrigin(screenRc, walked, WorkAreaEnd());
  // Four pixels narrower than the button, matching the 2-pixel indent of the origin.
  const int popupWidth = m_nPopupWidth > 0 ? m_nPopupWidth : width() - 4;
  ShowMenuDlg(&at, GetSafeHwnd(), popupWidth, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, m_nCurList, table, visible);
}

plat::LRESULT CComboBtn::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg != plat::WM_MENU_PICK) return CPngBtn::OnMessage(msg, wParam, lParam);
  CloseMenuDlg();
  if (SelectByValue(int(std::intptr_t(wParam)))) NotifyClicked();
  return 1;
}

// The combo never shows a pressed look and never clicks by itself: presses are swallowed, a release opens
// the popup.
void CComboBtn::mousePressEvent(QMouseEvent* e) { e->accept(); }

void CComboBtn::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CComboBtn::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // The release arrives here even if the pointer has left the button since the press, so the
  // position is checked.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) OpenPopup();
}
