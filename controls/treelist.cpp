/*
 * Implements an owner-painted tree list widget on Qt. Rows live as nodes in a handle map, while
 * the owner's data for a row sits in a separate C-allocated record held in a list; inserting and
 * deleting keep the two in step. Changes to rows or expansion drop a cached list of shown rows,
 * which painting, hit tests and scrolling rebuild on demand. Mouse handlers update selection and
 * expansion first and then post a notice to the parent. A subclass replaces the row painting with
 * a radio look, and two helpers apply shared colours and build a row of buttons.
 */
#include "controls/treelist.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "platform/ui.h"

namespace {

// Keeps the alpha byte, which QColor's own constructor from a QRgb value ignores. 0x96ffffff
// becomes white with alpha 150, so a fill with it lets the background show through.
QColor FromArgb(uint32_t argb) {
  return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

constexpr unsigned kTextFormat =
    plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_WORDBREAK | plat::DT_NOCLIP | plat::DT_END_ELLIPSIS;
constexpr size_t kEnumTextMax = 1023;

// An image drawn centred in rc at w x h.
void DrawCentred(QPainter& p, const QImage& img, const QRect& rc, int w, int h) {
  p.drawImage(QRect(rc.left() + (rc.width() - w) / 2, rc.top() + (rc.height() - h) / 2, w, h), img);
}

}  // namespace

void FreeTreeItemData(void* record) {
  auto* rec = static_cast<CTreeItemData*>(record);
  if (!rec) return;
  if (rec->bOwnIcon) delete rec->pIcon;
  rec->pIcon = nullptr;
}

// ---- CTreeCtrlEx ----

CTreeCtrlEx::CTreeCtrlEx() : m_fntItem(MakeLogFont(gVar.nFontSize, 600, u"MS Shell Dlg")) {
  m_root.id = TVI_ROOT;
  m_root.expanded = true;
  // Flag and callback work as a pair: the callback drops an owned icon and the list frees the
  // record, which is why NewRecord allocates with calloc and not with new.
  m_lstData.m_nOwnFlag = kListOwnsPayload;
  m_lstData.m_pfnDelete = &FreeTreeItemData;
  setFocusPolicy(Qt::ClickFocus);
  // Without tracking, Qt delivers move events only while a button is held, and the hover row would
  // not follow the mouse.
  setMouseTracking(true);
  // Qt no longer erases the widget before a paint, so the paint has to cover the full area; Render
  // does so by starting with DrawBackground.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

// The nodes hold plain pointers to the records and free nothing themselves, so the list has to
// release records and owned icons.
CTreeCtrlEx::~CTreeCtrlEx() { m_lstData.RemoveAll(); }

bool CTreeCtrlEx::Create(unsigned style, const QRect& rc, QWidget* parent, int ctrlId) {
  if (!parent) return false;
  // Qt hides a widget when its parent changes, so the show() below is needed on a repeated call
  // too.
  if (parentWidget() != parent) setParent(parent);
  m_nStyle = style;
  m_nCtrlId = ctrlId;
  setGeometry(rc);
  // Create may run again on the same tree; the bar and its connection are made once, so a second
  // call does not stack another bar on top.
  if (!m_pScroll) {
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->setStyleSheet(
        "QScrollBar:vertical{background:rgb(30,31,36);width:8px;margin:0}"
        "QScrollBar::handle:vertical{background:rgb(48,50,58);border-radius:4px;min-height:15px}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:none}");
    m_pScroll->hide();
    // SetTop writes the bar's value and the bar reports back here. SetTop stores m_nTop before it
    // writes, so the comparison ends the loop.
    connect(m_pScroll, &QScrollBar::valueChanged, this, [this](int v) {
      if (v != m_nTop) SetTop(v);
    });
  }
  UpdateScrollBar();
  show();
  m_bCreated = true;
  return true;
}

// Create is virtual, so a CTreeCtrlExZy passed here also loads its circle images. The row height
// is set to 20 afterwards, so a call to SetListLook with another height has to come after this
// one.
int CTreeCtrlEx::CreateCtrl(CTreeCtrlEx& tree, QWidget* parent, int ctrlId, const QRect& rc) {
  if (!tree.Create(0x50000000u | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, rc, parent,
                   ctrlId))
    return 0;
  tree.SetItemHeight(20);
  tree.m_nIconW = 18;
  tree.m_nIconH = std::min(20, 18);
  tree.m_bIconSpace = 0;
  return 1;
}

// The root is a member outside m_nodes and needs its own case. Handle 0 finds nothing, as ids
// start at 1. Nodes are held by unique_ptr, so a returned pointer survives insertions and
// rehashing and stays valid until that row is deleted.
const CTreeCtrlEx::Node* CTreeCtrlEx::Find(HTREEITEM h) const {
  if (h == TVI_ROOT) return &m_root;
  auto it = m_nodes.find(h);
  return it == m_nodes.end() ? nullptr : it->second.get();
}

CTreeCtrlEx::Node* CTreeCtrlEx::Find(HTREEITEM h) {
  return const_cast<Node*>(static_cast<const CTreeCtrlEx*>(this)->Find(h));
}

// Find also answers for TVI_ROOT, which is no real row, so it is excluded here; SelectItem relies
// on this to refuse the root.
bool CTreeCtrlEx::ItemExists(HTREEITEM h) const { return h != TVI_ROOT && Find(h) != nullptr; }

// Links a node into the map and into its parent's child list; at is clamped, so a too large index
// appends. Ids count up from 1 and are not reused, which keeps stale handles from naming a newer
// row and keeps them apart from the negative TVI_ constants.
HTREEITEM CTreeCtrlEx::NewNode(HTREEITEM parent, size_t at, const char16_t* text, CTreeItemData* record) {
  Node* p = Find(parent);
  if (!p) return 0;
  auto node = std::make_unique<Node>();
  node->id = m_nNextId++;
  node->parent = parent;
  node->text = text ? text : u"";
  node->record = record;
  const HTREEITEM id = node->id;
  m_nodes.emplace(id, std::move(node));
  p->children.insert(p->children.begin() + std::min(at, p->children.size()), id);
  RowsChanged();
  return id;
}

CTreeItemData* CTreeCtrlEx::NewRecord(HTREEITEM h, QImage* icon, int ownIcon, uint32_t data, int32_t value2,
                                      int32_t kind, int32_t textX) {
  auto* rec = static_cast<CTreeItemData*>(std::calloc(1, sizeof(CTreeItemData)));
  if (!rec) return nullptr;
  rec->hItem = h;
  rec->pIcon = icon;
  rec->bOwnIcon = ownIcon;
  rec->dwData = data;
  rec->nValue2 = value2;
  rec->nKind = kind;
  rec->nTextX = textX;
  rec->bExpanded = 0;
  // If the list cannot take the record, plain free is used instead of FreeTreeItemData, so the
  // icon is left intact for the caller, who still owns it after a failure.
  if (!m_lstData.AddTail(rec)) {
    std::free(rec);
    return nullptr;
  }
  return rec;
}

// Searches the list linearly for the record's list node. The loop must end right after RemoveNode,
// because n is gone and its pNext may no longer be read.
void CTreeCtrlEx::RemoveRecord(CTreeItemData* record) {
  if (!record) return;
  for (LISTNODE* n = m_lstData.m_pHead; n; n = n->pNext)
    if (n->pData == record) {
      m_lstData.RemoveNode(n);
      return;
    }
}

HTREEITEM CTreeCtrlEx::InsertItemBmp(int folder, HTREEITEM parent, int select, QImage* icon, int ownIcon,
                                     const char16_t* text, uint32_t data, int32_t value2, int32_t textX) {
  // With m_nMaxDepth 5, a parent at depth 4 still takes a folder, which lands at depth 5, while a
  // parent at depth 5 refuses it. Item rows are not limited by depth.
  if (folder && GetDepth(parent) >= m_nMaxDepth) return 0;
  const Node* p = Find(parent);
  if (!p) return 0;
  if (parent != TVI_ROOT && (!p->record || p->record->nKind != kTreeKindFolder)) return 0;
  // The node comes first because the record stores its handle. If the record then fails,
  // RemoveSubtree takes the node out again; its record pointer is still null, so the icon is not
  // touched.
  const HTREEITEM h = NewNode(parent, p->children.size(), text, nullptr);
  if (!h) return 0;
  CTreeItemData* rec =
      NewRecord(h, icon, ownIcon, data, value2, folder ? kTreeKindFolder : kTreeKindItem, textX);
  if (!rec) {
    RemoveSubtree(h);
    return 0;
  }
  Find(h)->record = rec;
  if (select) {
    if (parent != TVI_ROOT) Find(parent)->record->bExpanded = 1;
    // Goes through EnsureVisible, which also sets the expanded flag of the parent's node; the line
    // above sets just the record's flag, which picks the folder mark.
    SelectItem(h);
  }
  UpdateScrollBar();
  update();
  return h;
}

HTREEITEM CTreeCtrlEx::InsertItem(HTREEITEM parent, int select, int folder, const char16_t* iconPath,
                                  const char16_t* text, uint32_t data, int32_t value2, int32_t textX) {
  if (!parent) return 0;
  QImage* icon = nullptr;
  if (iconPath && *iconPath) {
    std::u16string path = iconPath;
    // Turns backslashes into the forward slashes Qt uses in paths on every platform.
    std::replace(path.begin(), path.end(), u'\\', u'/');
    auto img = std::make_unique<QImage>();
    if (img->load(QString::fromStdU16String(path))) icon = img.release();
  }
  const HTREEITEM h = InsertItemBmp(folder, parent, select, icon, 1, text, data, value2, textX);
  // InsertItemBmp takes over the icon on success only, so a refused row leaves it to be deleted
  // here. Deleting a null icon is harmless.
  if (!h) delete icon;
  return h;
}

HTREEITEM CTreeCtrlEx::InsertSibling(HTREEITEM ref, int before, const QImage* icon, const char16_t* text,
                                     uint32_t data, int32_t value2) {
  HTREEITEM parent = TVI_ROOT;
  size_t at = m_root.children.size();
  if (ref != 0 && ref != TVI_ROOT && ref != TVI_LAST) {
    const Node* r = Find(ref);
    if (!r || ref == TVI_ROOT) return 0;
    parent = r->parent;
    const Node* p = Find(parent);
    const auto it = std::find(p->children.begin(), p->children.end(), ref);
    // With ref at index 2, before gives 2 and pushes ref down, while after gives 3. Unknown refs
    // have already returned 0, so the search finds ref in its parent's list.
    at = size_t(it - p->children.begin()) + (before ? 0 : 1);
  }
  const HTREEITEM h = NewNode(parent, at, text, nullptr);
  if (!h) return 0;
  // The owner flag 0 keeps FreeTreeItemData from deleting the icon, which makes casting away const
  // workable; the icon must outlive the row.
  CTreeItemData* rec = NewRecord(h, const_cast<QImage*>(icon), 0, data, value2, kTreeKindItem, 30);
  if (!rec) {
    RemoveSubtree(h);
    return 0;
  }
  Find(h)->record = rec;
  UpdateScrollBar();
  update();
  return h;
}

// Removes depth first: children, then the row's record, then its link in the parent, and the node
// last, since n is read until then. It leaves m_hSel alone, so a caller that may remove the
// selected row has to repair the selection, as DeleteItem does.
void CTreeCtrlEx::RemoveSubtree(HTREEITEM h) {
  Node* n = Find(h);
  if (!n || h == TVI_ROOT) return;
  // Works on a copy, because each recursive call erases its own handle from n->children.
  const std::vector<HTREEITEM> kids = n->children;
  for (HTREEITEM c : kids) RemoveSubtree(c);
  RemoveRecord(n->record);
  if (Node* p = Find(n->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  if (m_hHover == h) m_hHover = 0;
  m_nodes.erase(h);
  RowsChanged();
}

int CTreeCtrlEx::DeleteItem(HTREEITEM hItem) {
  if (hItem == TVI_ROOT) return DeleteAllItems();
  const Node* n = Find(hItem);
  if (!n) return 0;
  // A selection inside the deleted rows moves to the next sibling, else the parent, else the previous one.
  bool selInside = false;
  // Climbs from the selection towards the root; meeting hItem on the way means the selection is
  // the row itself or lies somewhere below it.
  for (HTREEITEM s = m_hSel; s && s != TVI_ROOT; s = Find(s) ? Find(s)->parent : 0)
    if (s == hItem) {
      selInside = true;
      break;
    }
  HTREEITEM next = 0;
  // The replacement must be looked up before the removal, while hItem still has its place among
  // its siblings. All three candidates lie outside the removed subtree and so survive it.
  if (selInside) {
    next = GetNextSiblingItem(hItem);
    if (!next) next = GetParentItem(hItem);
    if (!next) next = GetPrevSiblingItem(hItem);
  }
  RemoveSubtree(hItem);
  if (selInside) {
    m_hSel = 0;
    if (next) SelectItem(next);
  }
  UpdateScrollBar();
  update();
  return 1;
}

// Clears records, nodes and view state in one go instead of row by row. m_nNextId is left running,
// so handles from before the clear stay dead.
int CTreeCtrlEx::DeleteAllItems() {
  m_lstData.RemoveAll();
  m_nodes.clear();
  m_root.children.clear();
  RowsChanged();
  m_hSel = 0;
  m_hHover = 0;
  m_nTop = 0;
  UpdateScrollBar();
  update();
  return 1;
}

void CTreeCtrlEx::UpdateItem(const char16_t* text, HTREEITEM hItem, const uint32_t* data) {
  Node* n = Find(hItem);
  if (!n || !n->record) return;
  if (data) n->record->dwData = *data;
  if (text) n->text = text;
  update();
}

// Expansion is stored twice: the node's flag decides which rows VisibleRows lists, the record's
// flag which folder mark is drawn. Both are set together here, and a change to one alone would
// make mark and rows disagree.
int CTreeCtrlEx::Expand(unsigned code, HTREEITEM hItem) {
  Node* n = Find(hItem);
  if (!n || !n->record) return 0;
  switch (code) {
    case TVE_EXPAND: n->record->bExpanded = 1; n->expanded = true; break;
    case TVE_COLLAPSE: n->record->bExpanded = 0; n->expanded = false; break;
    case TVE_TOGGLE:
      n->record->bExpanded = !n->record->bExpanded;
      n->expanded = !n->expanded;
      break;
    default: return 0;
  }
  RowsChanged();
  // A collapse can leave fewer rows than the current scroll position needs, so the position is
  // clamped again against the new row count.
  SetTop(m_nTop);
  UpdateScrollBar();
  update();
  return 1;
}

// The 64-bit result keeps the failure value apart from the data: a dwData of 0xffffffff comes back
// as 4294967295, not as -1.
int64_t CTreeCtrlEx::GetSelData() const {
  const Node* n = Find(m_hSel);
  if (!m_hSel || !n || !n->record) return -1;
  return n->record->dwData;
}

namespace {
struct FindData {
  uint32_t data;
  HTREEITEM found;
  CTreeItemData* rec;
};
int MatchData(HTREEITEM h, CTreeItemData* rec, const char16_t*, void* ctx) {
  auto* f = static_cast<FindData*>(ctx);
  if (!rec || rec->dwData != f->data) return 0;
  f->found = h;
  f->rec = rec;
  return 1;
}
}  // namespace

// The walk visits children before their parent, so if a folder and a row inside it hold the same
// data, the inner row wins.
CTreeItemData* CTreeCtrlEx::SelectByData(uint32_t data) {
  FindData f{data, 0, nullptr};
  if (!EnumItems(TVI_ROOT, &MatchData, &f, 1)) return nullptr;
  SelectItem(f.found);
  const HTREEITEM parent = GetParentItem(f.found);
  if (parent) Expand(TVE_EXPAND, parent);
  return f.rec;
}

int CTreeCtrlEx::EnumItems(HTREEITEM start, TreeEnumProc proc, void* context, int recursive) {
  if (!proc || !start) return 0;
  const Node* s = Find(start);
  if (!s) return 0;
  const std::vector<HTREEITEM> kids = s->children;  // the callback may delete rows
  for (HTREEITEM c : kids) {
    const Node* n = Find(c);
    if (!n) continue;
    if (recursive && !n->children.empty()) {
      // A stop inside the subtree is passed up at once. Otherwise the callback may have deleted c
      // itself during that walk, so the old pointer is dropped and the row looked up again. For a
      // folder A holding x and y, followed by B, the order is x, y, A, B.
      if (EnumItems(c, proc, context, recursive)) return 1;
      n = Find(c);
      if (!n) continue;
    }
    // The text is a copy, so the callback may change or delete the row while it still reads the
    // string.
    const std::u16string text = n->text.substr(0, kEnumTextMax);
    if (proc(c, n->record, text.c_str(), context)) return 1;
  }
  return 0;
}

// Counts the steps up to a top-level row: a top-level folder gives 0, a row inside it 1. TVI_ROOT
// and unknown handles also give 0.
int CTreeCtrlEx::GetDepth(HTREEITEM hItem) const {
  int depth = 0;
  const Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT) return 0;
  while (n && n->parent != TVI_ROOT) {
    ++depth;
    n = Find(n->parent);
  }
  return depth;
}

CTreeItemData* CTreeCtrlEx::GetItemRecord(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  return n && hItem != TVI_ROOT ? n->record : nullptr;
}

void CTreeCtrlEx::MoveItem(HTREEITEM hItem, int up) {
  Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT || !n->record) return;
  Node* p = Find(n->parent);
  auto it = std::find(p->children.begin(), p->children.end(), hItem);
  const ptrdiff_t i = it - p->children.begin();
  const ptrdiff_t j = up ? i - 1 : i + 1;
  // The first row moved up gives j = -1, the last one moved down gives j equal to the size; both
  // leave the order as it is.
  if (j < 0 || j >= ptrdiff_t(p->children.size())) return;
  const Node* other = Find(p->children[size_t(j)]);
  if (!other || !other->record) return;
  // Swapping the two handles is enough, since rows below refer to their parent by handle and move
  // along with it.
  std::swap(p->children[size_t(i)], p->children[size_t(j)]);
  RowsChanged();
  SelectItem(hItem);
  update();
}

HTREEITEM CTreeCtrlEx::GetChildItem(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  return n && !n->children.empty() ? n->children.front() : 0;
}

HTREEITEM CTreeCtrlEx::GetNextSiblingItem(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT) return 0;
  const Node* p = Find(n->parent);
  auto it = std::find(p->children.begin(), p->children.end(), hItem);
  return it != p->children.end() && it + 1 != p->children.end() ? *(it + 1) : 0;
}

HTREEITEM CTreeCtrlEx::GetPrevSiblingItem(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT) return 0;
  const Node* p = Find(n->parent);
  auto it = std::find(p->children.begin(), p->children.end(), hItem);
  return it != p->children.end() && it != p->children.begin() ? *(it - 1) : 0;
}

HTREEITEM CTreeCtrlEx::GetParentItem(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT || n->parent == TVI_ROOT) return 0;
  return n->parent;
}

// Handle 0 clears the selection and counts as success; an unknown handle returns 0 and keeps the
// old selection.
int CTreeCtrlEx::SelectItem(HTREEITEM hItem) {
  if (hItem == 0) {
    m_hSel = 0;
    update();
    return 1;
  }
  if (!ItemExists(hItem)) return 0;
  m_hSel = hItem;
  EnsureVisible(hItem);
  update();
  return 1;
}

std::u16string CTreeCtrlEx::GetItemText(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  return n && hItem != TVI_ROOT ? n->text : std::u16string();
}

int CTreeCtrlEx::SetItemText(HTREEITEM hItem, const char16_t* text) {
  Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT) return 0;
  n->text = text ? text : u"";
  update();
  return 1;
}

bool CTreeCtrlEx::ItemHasChildren(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  return n && !n->children.empty();
}

bool CTreeCtrlEx::IsExpanded(HTREEITEM hItem) const {
  const Node* n = Find(hItem);
  return n && n->expanded;
}

void CTreeCtrlEx::SetItemHeight(int h) {
  // The height is used as a divisor in HitTest, SetTop, EnsureVisible and UpdateScrollBar, so it
  // must not fall below 1.
  m_nItemHeight = std::max(1, h);
  SetTop(m_nTop);
  UpdateScrollBar();
  update();
}

void CTreeCtrlEx::SetIndent(int indent) {
  m_nIndent = std::max(0, indent);
  update();
}

// Flattens the tree in display order, each parent before its children, and skips everything below
// a collapsed node. The reference points at the cache itself, so its contents change with the
// first call after RowsChanged. m_rowOf is filled in the same pass, which lets RowIndex answer
// without a search.
const std::vector<CTreeCtrlEx::Row>& CTreeCtrlEx::VisibleRows() const {
  if (m_bRowsValid) return m_rows;
  m_rows.clear();
  m_rows.reserve(m_nodes.size());
  struct Walk {
    const CTreeCtrlEx* t;
    std::vector<Row>& rows;
    void operator()(const Node& n, int depth) const {
      for (HTREEITEM c : n.children) {
        const Node* k = t->Find(c);
        if (!k) continue;
        rows.push_back({c, depth});
        if (k->expanded) (*this)(*k, depth + 1);
      }
    }
  };
  Walk{this, m_rows}(m_root, 0);
  m_rowOf.clear();
  for (size_t i = 0; i < m_rows.size(); ++i) m_rowOf.emplace(m_rows[i].id, int(i));
  m_bRowsValid = true;
  return m_rows;
}

int CTreeCtrlEx::RowIndex(HTREEITEM h) const {
  VisibleRows();
  const auto it = m_rowOf.find(h);
  return it == m_rowOf.end() ? -1 : it->second;
}

// With indent 19 and TVS_LINESATROOT, depth 0 starts at 19 and depth 1 at 38; without the style
// they start at 0 and 19. The extra column leaves room for the mark of top-level folders.
int CTreeCtrlEx::TextLeft(int depth) const {
  return (depth + ((m_nStyle & TVS_LINESATROOT) ? 1 : 0)) * m_nIndent;
}

int CTreeCtrlEx::RowWidth() const {
  return width() - (m_pScroll && m_pScroll->isVisible() ? m_pScroll->width() : 0);
}

const QFont& CTreeCtrlEx::ItemFont() const { return m_pItemFont ? m_pItemFont->Font() : m_fntItem; }

bool CTreeCtrlEx::GetItemRect(HTREEITEM hItem, QRect& rc, bool textOnly) const {
  const int i = RowIndex(hItem);
  if (i < 0) return false;
  // Rows above the scroll position get a negative top. Row 5 with m_nTop 3 and height 20 lies at
  // 40.
  const int top = (i - m_nTop) * m_nItemHeight;
  if (!textOnly) {
    rc = QRect(0, top, RowWidth(), m_nItemHeight);
  } else {
    // Reading m_rows directly is fine here, as RowIndex has just brought the cache up to date.
    const int left = TextLeft(m_rows[size_t(i)].depth);
    const int w = QFontMetrics(ItemFont()).horizontalAdvance(QString::fromStdU16String(Find(hItem)->text)) + 4;
    rc = QRect(left, top, w, m_nItemHeight);
  }
  return true;
}

HTREEITEM CTreeCtrlEx::HitTest(const QPoint& pt, unsigned* flags) const {
  if (flags) *flags = TVHT_NOWHERE;
  if (pt.y() < 0 || pt.x() < 0 || pt.x() >= RowWidth()) return 0;
  const std::vector<Row>& rows = VisibleRows();
  // With m_nTop 3, height 20 and y 45, 45 / 20 gives 2, hence row 5.
  const int i = m_nTop + pt.y() / m_nItemHeight;
  if (i < 0 || i >= int(rows.size())) return 0;
  const Row& row = rows[size_t(i)];
  if (flags) {
    QRect r;
    GetItemRect(row.id, r, true);
    // The column one indent wide just left of the text counts as the button if the row has
    // children. At indent 19 with text starting at 38, x 19 to 37 is the button and x 0 to 18
    // plain indent.
    if (pt.x() < r.left())
      *flags = (pt.x() >= r.left() - m_nIndent && ItemHasChildren(row.id)) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
    else
      *flags = pt.x() <= r.right() ? TVHT_ONITEMLABEL : TVHT_ONITEMRIGHT;
  }
  return row.id;
}

void CTreeCtrlEx::EnsureVisible(HTREEITEM hItem) {
  const Node* n = Find(hItem);
  if (!n || hItem == TVI_ROOT) return;
  for (HTREEITEM p = n->parent; p != TVI_ROOT;) {
    Node* pn = Find(p);
    if (!pn) break;
    pn->expanded = true;
    RowsChanged();
    if (pn->record) pn->record->bExpanded = 1;
    p = pn->parent;
  }
  // The scroll range must include newly expanded rows before SetTop runs, since QScrollBar clamps
  // a value to its current range.
  UpdateScrollBar();
  const int i = RowIndex(hItem);
  // Scrolls as little as needed. At height 100 and row height 20, five rows fit; with m_nTop 0,
  // row 7 sets the top to 3, so rows 3 to 7 show.
  const int shown = std::max(1, height() / m_nItemHeight);
  if (i < m_nTop)
    SetTop(i);
  else if (i >= m_nTop + shown)
    SetTop(i - shown + 1);
}

HTREEITEM CTreeCtrlEx::GetFirstVisibleItem() const {
  const std::vector<Row>& rows = VisibleRows();
  return m_nTop < int(rows.size()) ? rows[size_t(m_nTop)].id : 0;
}

void CTreeCtrlEx::SetTop(int top) {
  const int rows = int(VisibleRows().size());
  const int shown = std::max(1, height() / m_nItemHeight);
  // With 12 rows and 5 shown the top ranges from 0 to 7; when all rows fit, the inner max turns
  // the negative limit into 0, as clamp needs ordered bounds.
  m_nTop = std::clamp(top, 0, std::max(0, rows - shown));
  if (m_pScroll && m_pScroll->value() != m_nTop) m_pScroll->setValue(m_nTop);
  update();
}

// Refits range, page and place of the bar to the row count. Changing the range can move the bar's
// value, which comes back through valueChanged into SetTop and moves m_nTop along.
void CTreeCtrlEx::UpdateScrollBar() {
  if (!m_pScroll) return;
  const int rows = int(VisibleRows().size());
  const int shown = std::max(1, height() / m_nItemHeight);
  const bool need = rows > shown;
  m_pScroll->setRange(0, std::max(0, rows - shown));
  m_pScroll->setPageStep(shown);
  m_pScroll->setGeometry(width() - 8, 0, 8, height());
  m_pScroll->setVisible(need);
  if (!need && m_nTop) m_nTop = 0;
}

void CTreeCtrlEx::resizeEvent(QResizeEvent*) {
  UpdateScrollBar();
  // A taller widget lowers the highest allowed top: with 12 rows at top 7, growing from 5 to 8
  // shown rows pulls the top back to 4.
  SetTop(m_nTop);
}

void CTreeCtrlEx::DrawBackground(QPainter& p) const {
  if (m_pBkImage)
    p.drawImage(QRect(0, 0, width(), height()), *m_pBkImage);
  else
    p.fillRect(rect(), FromArgb(m_argbBk));
}

// Lays out mark, icon and text around r.left(), then paints the fill, the images and the text in
// that order. QRect corners are inclusive, hence the -1 on right edges. The record must not be
// null; Render skips rows without one.
void CTreeCtrlEx::DrawRow(QPainter& p, const Node& n, const QRect& r, const QRect& full) const {
  const CTreeItemData& rec = *n.record;
  const int clientRight = RowWidth() - 5;
  QRect rcText, rcIcon, rcMark;
  if (rec.nKind == kTreeKindFolder) {
    rcMark = QRect(QPoint(r.left() - m_nIndent, r.top()), QPoint(r.left() - 1, r.bottom()));
    if (rec.pIcon || m_bIconSpace)
      rcIcon = QRect(QPoint(r.left() + m_nIconGap, r.top()), QPoint(r.left() + m_nIconGap + m_nIconW - 1, r.bottom()));
    // An unset rcIcon has width 0. With r.left() 19, gap 2, icon width 18 and nTextX 0, the icon
    // spans 21 to 38 and the text starts at 41; without an icon place it starts at 23.
    const int left = rec.nTextX + 2 * m_nIconGap + r.left() + rcIcon.width();
    rcText = QRect(QPoint(left, r.top()), QPoint(clientRight - 1, r.bottom()));
  } else {
    if (rec.pIcon) {
      const int iw = m_nIconW ? m_nIconW : rec.pIcon->width();
      rcIcon = QRect(QPoint(r.left(), r.top()), QPoint(r.left() + iw - 1, r.bottom()));
      rcText = QRect(QPoint(r.left() + rec.nTextX, r.top()), QPoint(clientRight - 1, r.bottom()));
    } else if (!m_bIconSpace) {
      // An item has no folder mark, so its text may move left into the mark's column.
      rcText = QRect(QPoint(r.left() - m_nIndent, r.top()), QPoint(clientRight - 1, r.bottom()));
    } else {
      // Rows without icon keep the icon place free.
      rcText = QRect(QPoint(r.left() + rec.nTextX, r.top()), QPoint(clientRight - 1, r.bottom()));
    }
    m_nTextWidth = rcText.width();
  }

  // Selection wins over hover, so a selected row keeps its colour under the mouse.
  if (n.id == m_hSel)
    p.fillRect(full, FromArgb(m_argbSel));
  else if (n.id == m_hHover && m_bHoverFill)
    p.fillRect(full, FromArgb(m_argbHover));

  if (rec.nKind == kTreeKindFolder) {
    const QImage* mark = m_pFolderImg[rec.bExpanded ? 0 : 1].get();
    if (mark && !mark->isNull())
      DrawCentred(p, *mark, rcMark, std::min(mark->width(), rcMark.width()), std::min(mark->height(), rcMark.height()));
  }
  if (rec.pIcon && !rec.pIcon->isNull() && rcIcon.isValid()) {
    // m_nIconW switches both dimensions: 0 draws the icon at its own size, otherwise m_nIconW x
    // m_nIconH applies.
    const int w = m_nIconW ? m_nIconW : rec.pIcon->width();
    const int h = m_nIconW ? m_nIconH : rec.pIcon->height();
    DrawCentred(p, *rec.pIcon, rcIcon, w, h);
  }
  p.setFont(ItemFont());
  p.setPen(ColorFromRef(n.id == m_hSel ? m_clrTextSel : m_clrTextItem));
  plat::DrawText(p, n.text, rcText, kTextFormat);
  if (m_bDebugFrames) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(255, 0, 0));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (rcIcon.isValid()) {
      p.setPen(QColor(0, 0, 255));
      p.drawRect(rcIcon.adjusted(0, 0, -1, -1));
    }
  }
}

QImage CTreeCtrlEx::Render() const {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::transparent);
  // A widget with an empty size gives a null image, on which a QPainter cannot begin.
  if (off.isNull()) return off;
  QPainter p(&off);
  DrawBackground(p);
  const std::vector<Row>& rows = VisibleRows();
  for (size_t i = size_t(std::max(0, m_nTop)); i < rows.size(); ++i) {
    const int top = (int(i) - m_nTop) * m_nItemHeight;
    // Tests the row's top edge, so a last row that is cut off by the lower border is still drawn.
    if (top >= height()) break;
    const Node* n = Find(rows[i].id);
    if (!n || !n->record) continue;
    QRect r;
    GetItemRect(rows[i].id, r, true);
    DrawRow(p, *n, r, QRect(0, top, RowWidth(), m_nItemHeight));
  }
  return off;
}

void CTreeCtrlEx::paintEvent(QPaintEvent*) { QPainter(this).drawImage(QPoint(0, 0), Render()); }

// The notice is queued, so the parent handles it after the mouse or key handler has returned and
// may then delete rows. Nothing is sent if the parent has no handle.
void CTreeCtrlEx::Post(unsigned msg, plat::LPARAM lParam) {
  const plat::HWND parent = plat::HandleOf(parentWidget());
  if (parent) plat::PostMessage(parent, msg, plat::WPARAM(m_nCtrlId), lParam);
}

void CTreeCtrlEx::Toggle(HTREEITEM h) {
  Node* n = Find(h);
  if (!n || !n->record) return;
  Expand(TVE_TOGGLE, h);
}

void CTreeCtrlEx::mousePressEvent(QMouseEvent* e) {
  if (!m_bMouse) return;
  unsigned flags = 0;
  const HTREEITEM h = HitTest(e->position().toPoint(), &flags);
  if (!h) return;
  if (e->button() != Qt::LeftButton) return;  // the right button reports on release
  setFocus(Qt::MouseFocusReason);
  // Must be read before SelectItem, which would make every press look like a repeated one.
  const bool wasSelected = h == m_hSel;
  SelectItem(h);
  if (flags & (TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT)) Toggle(h);
  // Comes after the toggle, so pressing the mark of the selected folder still opens or closes it,
  // just without a notice.
  if (m_bNoRepeatClick && wasSelected) return;
  Post(plat::WM_TREE_CLICK, plat::LPARAM(h));
}

// Qt delivers the second press of a double click here instead of to mousePressEvent. Two quick
// clicks on the mark therefore toggle twice, once in each handler.
void CTreeCtrlEx::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!m_bMouse || e->button() != Qt::LeftButton) return;
  const HTREEITEM h = HitTest(e->position().toPoint());
  if (!h) return;
  SelectItem(h);
  Toggle(h);
  Post(plat::WM_TREE_DBLCLK, plat::LPARAM(h));
}

void CTreeCtrlEx::mouseReleaseEvent(QMouseEvent* e) {
  if (!m_bMouse || e->button() != Qt::RightButton) return;
  const HTREEITEM h = HitTest(e->position().toPoint());
  if (!h) return;
  SelectItem(h);
  Post(plat::WM_TREE_RCLICK, plat::LPARAM(h));
}

// Acts only when the row under the mouse changes. The tooltip shows the full text if it is wider
// than the text column DrawRow last stored, and needs m_pItemFont to measure with.
void CTreeCtrlEx::UpdateHover(const QPoint& pt) {
  const HTREEITEM h = HitTest(pt);
  if (h == m_hHover) return;
  m_hHover = h;
  QString tip;
  if (h && m_pItemFont) {
    const QString text = QString::fromStdU16String(GetItemText(h));
    if (QFontMetrics(m_pItemFont->Font()).horizontalAdvance(text) > m_nTextWidth) tip = text;
  }
  setToolTip(tip);
  if (m_bHoverFill) update();
}

void CTreeCtrlEx::mouseMoveEvent(QMouseEvent* e) { UpdateHover(e->position().toPoint()); }

void CTreeCtrlEx::leaveEvent(QEvent*) {
  if (!m_hHover) return;
  m_hHover = 0;
  setToolTip(QString());
  if (m_bHoverFill) update();
}

void CTreeCtrlEx::wheelEvent(QWheelEvent* e) {
  // One wheel notch is 120 units and moves three rows; a delta of 240 scrolls up by six. SetTop
  // clamps at both ends.
  const int notches = e->angleDelta().y() / 120;
  if (notches) SetTop(m_nTop - 3 * notches);
  e->accept();
}

// Accepting the key stops Qt from passing it on to the parent widget.
void CTreeCtrlEx::keyPressEvent(QKeyEvent* e) { e->accept(); }

void CTreeCtrlEx::keyReleaseEvent(QKeyEvent* e) {
  e->accept();
  // A held key produces auto-repeat releases in Qt; skipping them leaves one notice per real
  // release.
  if (e->key() == Qt::Key_Delete && !e->isAutoRepeat()) Post(plat::WM_TREE_DELKEY, 0);
}

// ---- CTreeCtrlExZy ----

CTreeCtrlExZy::CTreeCtrlExZy() = default;
CTreeCtrlExZy::~CTreeCtrlExZy() = default;

// The images load before the base call because that call shows the widget. An image that fails to
// load leaves its pointer null, and DrawRow then paints the row without a circle.
bool CTreeCtrlExZy::Create(unsigned style, const QRect& rc, QWidget* parent, int ctrlId) {
  const QImage nr = LoadSkinImage(u"circle_nr.png");
  const QImage dn = LoadSkinImage(u"circle_dn.png");
  m_pCircleNr = nr.isNull() ? nullptr : std::make_unique<QImage>(nr);
  m_pCircleDn = dn.isNull() ? nullptr : std::make_unique<QImage>(dn);
  return CTreeCtrlEx::Create(style, rc, parent, ctrlId);
}

void CTreeCtrlExZy::DrawRow(QPainter& p, const Node& n, const QRect& r, const QRect& full) const {
  const CTreeItemData& rec = *n.record;
  const QImage* circle = nullptr;
  if (n.id == m_hSel) {
    p.fillRect(full, FromArgb(m_argbSel));
    circle = m_pCircleDn.get();
  } else if (n.id == m_hHover && m_bHoverFill) {
    p.fillRect(full, FromArgb(m_argbHover));
  } else {
    circle = m_pCircleNr.get();
  }
  // The circle sits at a fixed x whatever the row's depth and is centred vertically: 16 high in a
  // 30 high row, it starts 7 below the row's top.
  if (circle) p.drawImage(QPoint(18, full.top() + (full.height() - circle->height()) / 2), *circle);
  if (rec.nKind == kTreeKindFolder) {
    const QImage* mark = m_pFolderImg[rec.bExpanded ? 0 : 1].get();
    const QRect rcMark(QPoint(r.left() - m_nIndent, r.top()), QPoint(r.left() - 1, r.bottom()));
    if (mark && !mark->isNull())
      DrawCentred(p, *mark, rcMark, std::min(mark->width(), rcMark.width()), std::min(mark->height(), rcMark.height()));
  }
  // Unlike the base class, nTextX counts from the widget's left edge and not from the row's
  // indent. With RowWidth() 200 and nTextX 40 the text spans 40 to 194, a width of 155.
  QRect rcText(QPoint(rec.nTextX, full.top()), QPoint(RowWidth() - 5 - 1, full.bottom()));
  m_nTextWidth = rcText.width();
  p.setFont(ItemFont());
  p.setPen(ColorFromRef(n.id == m_hSel ? m_clrTextSel : m_clrTextItem));
  plat::DrawText(p, n.text, rcText, kTextFormat);
  if (m_bDebugFrames) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(255, 0, 0));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

// Works before or after Create, since the scroll code tolerates a missing bar. Setting m_pItemFont
// also switches on the tooltips of UpdateHover, and rgba() yields the 0xAARRGGBB layout that
// FromArgb takes apart.
void SetListLook(CTreeCtrlEx& tree, int itemHeight, bool hoverFill) {
  tree.SetItemHeight(itemHeight);
  tree.m_pItemFont = &g_fntUi;
  tree.m_clrTextItem = gVar.clrLstBoxTxtNr;
  tree.m_clrTextSel = gVar.clrLstBoxTxtDn;
  tree.m_argbBk = ColorFromRef(gVar.clrLstBoxBkg).rgba();
  tree.m_argbSel = ColorFromRef(gVar.clrLstBoxItem).rgba();
  tree.m_argbHover = hoverFill ? QColor(42, 44, 51).rgba() : tree.m_argbBk;
  tree.m_bHoverFill = hoverFill ? 1 : 0;
}

// The order of btns must match kSkins: button i gets skin pair i and place i, from x 30 in steps
// of 45. The parameter type fixes the count at five, and none of the pointers may be null, as each
// is dereferenced.
void MakeListButtons(CPngBtn* const (&btns)[5], QWidget* parent, const QImage* bk) {
  static constexpr int kX[] = {30, 75, 120, 165, 210};
  static constexpr int kY = 23;
  static constexpr const char16_t* kSkins[][2] = {{u"add_nr.png", u"add_ov.png"},
                                                  {u"del_nr.png", u"del_ov.png"},
                                                  {u"modify_nr.png", u"modify_ov.png"},
                                                  {u"import_nr.png", u"import_ov.png"},
                                                  {u"export_nr.png", u"export_ov.png"}};
  for (int i = 0; i < 5; ++i) {
    const QRect rc(kX[i], kY, 20, 20);
    const QPoint at = rc.topLeft();
    CreatePngBtn(*btns[i], kSkins[i][0], parent, bk, &at, kSkins[i][1], kSkins[i][1], 0, 0, nullptr, rc);
  }
}
