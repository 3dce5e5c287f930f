#pragma once
// The owner-painted tree list of the pages (effects, profiles, macro folders and macros, macro events).
// Each row carries a record (CTreeItemData) with an optional icon and the owner's values; folders show an
// expand mark; the selected row and the row under the mouse are filled with their colours. The list has no
// keyboard navigation; it reports to its parent with posted notices, wParam = the tree's control id:
//   WM_TREE_CLICK  (row)  left-button press on a row, after it is selected (not for a repeated click
//                         on the selected row while m_bNoRepeatClick)
//   WM_TREE_DBLCLK (row)  double click, after the row is selected and expanded or collapsed
//   WM_TREE_RCLICK (row)  right-button release, after the row is selected
//   WM_TREE_DELKEY (0)    release of the Delete key
// CTreeCtrlExZy is the same list drawn as a column of radio choices.
//
// Rows are named by handles that are never given out again after the row is deleted, so a handle held in a
// queued notice is safe to look up later: operations on a handle that is gone do nothing (or return 0/null).
#include <QFont>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/keyinfo.h"  // COLORREF
#include "foundation/mylist.h"
#include "platform/msgwnd.h"

class CUiFont;
class QPainter;
class QScrollBar;

using HTREEITEM = std::intptr_t;  // 0 = no row
inline constexpr HTREEITEM TVI_ROOT = -0x10000;
inline constexpr HTREEITEM TVI_FIRST = -0x0FFFF;
inline constexpr HTREEITEM TVI_LAST = -0x0FFFE;

enum : unsigned { TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3 };
// Hit-test places (HitTest's flags).
enum : unsigned {
  TVHT_NOWHERE = 0x01,
  TVHT_ONITEMICON = 0x02,
  TVHT_ONITEMLABEL = 0x04,
  TVHT_ONITEMINDENT = 0x08,
  TVHT_ONITEMBUTTON = 0x10,
  TVHT_ONITEMRIGHT = 0x20,
};
// Window styles of the tree.
enum : unsigned {
  TVS_HASBUTTONS = 0x01,
  TVS_HASLINES = 0x02,
  TVS_LINESATROOT = 0x04,
  TVS_SHOWSELALWAYS = 0x20,
};

inline constexpr int32_t kTreeKindItem = 1;
inline constexpr int32_t kTreeKindFolder = 2;

// One row's record, allocated with the C allocator and kept in the tree's m_lstData.
struct CTreeItemData {
  HTREEITEM hItem;
  QImage* pIcon;      // may be null
  int32_t bOwnIcon;   // the record deletes the icon
  uint32_t dwData;    // the owner's value
  int32_t nValue2;    // a second owner value
  int32_t nKind;      // kTreeKindFolder or kTreeKindItem
  int32_t nTextX;     // text offset from the row's left edge
  int32_t bExpanded;  // the folder is expanded
};

// Deletes the record's icon when it owns it (the list's delete callback; the list frees the record).
void FreeTreeItemData(void* record);

// EnumItems callback: row, its record (or null), its text (at most 1023 units), context. Not 0 stops the walk.
using TreeEnumProc = int (*)(HTREEITEM hItem, CTreeItemData* record, const char16_t* text, void* context);

class CTreeCtrlEx : public plat::MsgTarget {
 public:
  CTreeCtrlEx();
  ~CTreeCtrlEx() override;

  // Creates the tree window as a child of parent at rc (the plain creation; CTreeCtrlExZy loads its images
  // first). false without a parent.
  virtual bool Create(unsigned style, const QRect& rc, QWidget* parent, int ctrlId);
  // Creates the tree with buttons, lines at root and the selection always shown; row height 20, icons
  // 18 x 18, no icon place for rows without icon. Returns 1, 0 when the window could not be made.
  static int CreateCtrl(CTreeCtrlEx& tree, QWidget* parent, int ctrlId, const QRect& rc);
  bool IsCreated() const { return m_bCreated; }
  int GetDlgCtrlID() const { return m_nCtrlId; }

  // ---- rows and records ----
  // Inserts a row last under parent (TVI_ROOT or a folder row) with its record; a folder only while the
  // parent has fewer than m_nMaxDepth ancestors. With select, the parent is marked expanded and the new row
  // selected. An owned icon (made with new) is deleted with the record; on failure it stays the caller's.
  // The row, or 0.
  HTREEITEM InsertItemBmp(int folder, HTREEITEM parent, int select, QImage* icon, int ownIcon,
                          const char16_t* text, uint32_t data, int32_t value2, int32_t textX);
  // The same with the icon loaded from a file (none when it cannot be read), owned by the record.
  HTREEITEM InsertItem(HTREEITEM parent, int select, int folder, const char16_t* iconPath, const char16_t* text,
                       uint32_t data, int32_t value2, int32_t textX);
  // An item row next to ref under ref's parent (before it with before); ref 0, TVI_ROOT or TVI_LAST inserts
  // last at the root. The icon stays the caller's; text offset 30. The row, or 0.
  HTREEITEM InsertSibling(HTREEITEM ref, int before, const QImage* icon, const char16_t* text, uint32_t data,
                          int32_t value2);
  // Removes the row, the rows below it and their records. 1, or 0 for a row that does not exist.
  int DeleteItem(HTREEITEM hItem);
  int DeleteAllItems();
  // Sets the row's text (when given) and its record's dwData (when given); nothing without a record.
  void UpdateItem(const char16_t* text, HTREEITEM hItem, const uint32_t* data);
  // TVE_EXPAND, TVE_COLLAPSE or TVE_TOGGLE, kept in the record's bExpanded. 0 when the row has no record.
  int Expand(unsigned code, HTREEITEM hItem);
  // dwData of the selected row; -1 when none is selected or it has no record.
  int64_t GetSelData() const;
  // Selects the first row (in EnumItems order) whose record holds data, expands its parent, returns its
  // record; null (selection kept) when no row holds it.
  CTreeItemData* SelectByData(uint32_t data);
  // Walks the children of start (TVI_ROOT for all) in order; when recursive, a child's subtree is walked
  // before the child itself. 1 when the callback stopped the walk, else 0 (also for a null callback/start).
  // Rows the callback deletes are skipped.
  int EnumItems(HTREEITEM start, TreeEnumProc proc, void* context, int recursive);
  // Number of ancestors (0 for TVI_ROOT and top-level rows).
  int GetDepth(HTREEITEM hItem) const;
  CTreeItemData* GetItemRecord(HTREEITEM hItem) const;
  // Swaps the row with its previous (up) or next sibling; the row keeps its text, record and the rows below
  // it, and stays selected. Nothing at either end or when either row has no record.
  void MoveItem(HTREEITEM hItem, int up);

  // ---- the tree's plain operations ----
  HTREEITEM GetRootItem() const { return GetChildItem(TVI_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM hItem) const;  // first child; TVI_ROOT gives the first top-level row
  HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const;
  HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const;
  HTREEITEM GetParentItem(HTREEITEM hItem) const;  // 0 for top-level rows
  HTREEITEM GetSelectedItem() const { return m_hSel; }
  // Selects the row (0 clears the selection), expanding its ancestors and scrolling it into view.
  int SelectItem(HTREEITEM hItem);
  std::u16string GetItemText(HTREEITEM hItem) const;
  int SetItemText(HTREEITEM hItem, const char16_t* text);
  bool ItemHasChildren(HTREEITEM hItem) const;
  bool IsExpanded(HTREEITEM hItem) const;
  bool ItemExists(HTREEITEM hItem) const;
  int GetCount() const { return int(m_nodes.size()); }
  void SetItemHeight(int h);
  int GetItemHeight() const { return m_nItemHeight; }
  void SetIndent(int indent);
  int GetIndent() const { return m_nIndent; }
  // The row's text rectangle (textOnly) or whole row in client coordinates; false when it is not shown
  // (an ancestor is collapsed).
  bool GetItemRect(HTREEITEM hItem, QRect& rc, bool textOnly) const;
  HTREEITEM HitTest(const QPoint& pt, unsigned* flags = nullptr) const;
  void EnsureVisible(HTREEITEM hItem);
  HTREEITEM GetFirstVisibleItem() const;
  // Width available to the rows (the client less the scroll bar when it shows).
  int RowWidth() const;

  // The painted look (what a paint copies to the screen).
  QImage Render() const;

  // ---- state, set directly by the owners ----
  int m_bMouse = 1;
  QFont m_fntItem;
  std::unique_ptr<QImage> m_pBkImage;
  uint32_t m_argbBk = 0xff000000;
  uint32_t m_argbSel = 0x96ffffff;
  uint32_t m_argbHover = 0xff000000;
  COLORREF m_clrTextSel = 0, m_clrTextItem = 0;
  int m_nIconGap = 2;
  int m_bIconSpace = 1;
  HTREEITEM m_hHover = 0;
  int m_nIconW = 0, m_nIconH = 0;
  CMyList m_lstData;
  const CUiFont* m_pItemFont = nullptr;  // not owned; null selects m_fntItem
  int m_bHoverFill = 0;
  int m_nMaxDepth = 5;
  std::unique_ptr<QImage> m_pFolderImg[2];  // expanded, collapsed
  int m_bDebugFrames = 0;
  int m_bNoRepeatClick = 1;
  mutable int m_nTextWidth = 0;  // width of the text column at the last paint

 protected:
  struct Node {
    HTREEITEM id = 0;
    HTREEITEM parent = 0;  // TVI_ROOT for top-level rows
    std::vector<HTREEITEM> children;
    std::u16string text;
    bool expanded = false;
    CTreeItemData* record = nullptr;
  };
  struct Row {
    HTREEITEM id;
    int depth;
  };

  // Draws one row: r is its text rectangle, full its whole row.
  virtual void DrawRow(QPainter& p, const Node& n, const QRect& r, const QRect& full) const;
  void DrawBackground(QPainter& p) const;
  const QFont& ItemFont() const;
  const Node* Find(HTREEITEM h) const;
  Node* Find(HTREEITEM h);
  const Node& RootNode() const { return m_root; }

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

  bool m_bCreated = false;
  int m_nCtrlId = 0;
  unsigned m_nStyle = 0;
  int m_nItemHeight = 20;
  int m_nIndent = 19;
  HTREEITEM m_hSel = 0;

 private:
  HTREEITEM NewNode(HTREEITEM parent, size_t at, const char16_t* text, CTreeItemData* record);
  CTreeItemData* NewRecord(HTREEITEM h, QImage* icon, int ownIcon, uint32_t data, int32_t value2, int32_t kind,
                           int32_t textX);
  void RemoveRecord(CTreeItemData* record);
  void RemoveSubtree(HTREEITEM h);
  // The rows shown when nothing is scrolled away, kept until the tree or an expansion changes.
  const std::vector<Row>& VisibleRows() const;
  int RowIndex(HTREEITEM h) const;  // index among the visible rows, -1 when not shown
  void RowsChanged() { m_bRowsValid = false; }
  int TextLeft(int depth) const;
  void Toggle(HTREEITEM h);
  void SetTop(int top);
  void UpdateScrollBar();
  void Post(unsigned msg, plat::LPARAM lParam);
  void UpdateHover(const QPoint& pt);

  Node m_root;
  std::unordered_map<HTREEITEM, std::unique_ptr<Node>> m_nodes;
  HTREEITEM m_nNextId = 1;
  int m_nTop = 0;  // first visible row
  QScrollBar* m_pScroll = nullptr;
  mutable std::vector<Row> m_rows;
  mutable std::unordered_map<HTREEITEM, int> m_rowOf;
  mutable bool m_bRowsValid = false;
};

// The pages' list look: rows of itemHeight in the UI font and the configured list colours; hoverFill: the
// row under the mouse is filled in a lighter shade, else it keeps the list background.
void SetListLook(CTreeCtrlEx& tree, int itemHeight, bool hoverFill);

class CPngBtn;
// The five buttons above a page's record list, left to right at the top of the page: add, delete, rename,
// import, export (skins "add", "del", "modify", "import", "export"), on the page background bk.
void MakeListButtons(CPngBtn* const (&btns)[5], QWidget* parent, const QImage* bk);

// The tree list drawn as radio choices: "circle_dn.png" in front of the selected row, "circle_nr.png" in
// front of the others (none on the row under the mouse while m_bHoverFill).
class CTreeCtrlExZy : public CTreeCtrlEx {
 public:
  CTreeCtrlExZy();
  ~CTreeCtrlExZy() override;
  bool Create(unsigned style, const QRect& rc, QWidget* parent, int ctrlId) override;

  std::unique_ptr<QImage> m_pCircleNr;
  std::unique_ptr<QImage> m_pCircleDn;

 protected:
  void DrawRow(QPainter& p, const Node& n, const QRect& r, const QRect& full) const override;
};
