#pragma once
// The combo button: a skinned button showing the selected entry of a small value list; a click opens the
// list as a CMenuDlg below the button (above it near the bottom of the screen). The pick selects the entry
// and reaches the parent as the button's click (WM_COMMAND with the control id and the button's handle).
#include <QPoint>
#include <QRect>
#include <cstdint>

#include "controls/pngbtn.h"
#include "foundation/mylist.h"

inline constexpr int kComboLists = 50;      // entry lists of a combo; lists 0 to 3 take entries
inline constexpr int kComboUsedLists = 4;
inline constexpr int kComboTextLen = 40;    // UTF-16 units, terminator included
inline constexpr int kComboPopupRow = 32;   // row height of the popup

// One list entry (C allocator; freed by the list).
struct CComboItem {
  std::int32_t nValue;
  char16_t szText[kComboTextLen];
};

// Where the popup of a combo opens, for the button's screen rectangle and the number of entries walked
// (hidden ones included): above the button at (left + 2, top - 32 n) when bottom + 32 n passes the end
// (top + height) of the screen's work area, else below at (left + 2, bottom). Bottoms are top + height.
QPoint ComboPopupOrigin(const QRect& btnScreen, int walked, int workAreaEnd);

class CComboBtn : public CPngBtn {
 public:
  CComboBtn();
  ~CComboBtn() override;

  // Appends an entry to list 0 to 3 (text may be null, cut to 39 units); 0 for another list or no memory.
  int AddItem(int list, const char16_t* text, int value);
  // Selects entry n of the active list (caption, value, tooltip when gVar.bBtnTips); n below 0 clears the
  // selection; an index past the end changes nothing.
  void SetCurSel(int n);
  // Selects the first of the first 50 entries of the active list with the value; 1 when found.
  int SelectByValue(int value);
  // Number of entries of the active list (0 for a list index outside the lists).
  int GetCount() const;
  // The entry at index n of the active list, or null.
  const CComboItem* GetItem(int n) const;

  // What a left-button release does: opens the popup of the active list's entries whose bit in
  // m_dwHideMask is clear (nothing for an empty list).
  void OpenPopup();
  // The end (top + height) of the work area the flip rule tests against (the button's screen).
  int WorkAreaEnd() const;

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  std::int32_t m_nCurValue = -1;
  CMyList m_lstItems[kComboLists];
  std::int32_t m_nCurSel = -1;
  std::int32_t m_nCurList = 0;
  std::int32_t m_nCaptionOffset = 0;
  std::uint32_t m_dwHideMask = 0;  // bit i: entry i of the active list stays out of the popup (i < 32)
  std::int32_t m_nPopupWidth = 0;  // 0 or less: the button width less 4

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  const CMyList* ActiveList() const;
};
