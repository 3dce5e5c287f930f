// Tree list: inserting under the depth limit, walk order, deleting with the records, moving rows, selecting by
// data, and the notices of clicks and keys.
#include "controls/treelist.h"

#include "ctl3_fixture.h"
#include "foundation/fonts.h"

using namespace ctl3;
using plat::WM_TREE_CLICK;
using plat::WM_TREE_DBLCLK;
using plat::WM_TREE_DELKEY;
using plat::WM_TREE_RCLICK;

namespace {

// The id the tree is created with. The tests expect it back as the second value of the notices,
// next to the row handle.
constexpr int kId = 261;

// Each test starts with an empty tree of 284 x 400 pixels whose notices go to m_page. Take() hands
// over what was recorded and empties the recorder, so a check covers just the events since the
// Take() before it.
class TreeTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_EQ(CTreeCtrlEx::CreateCtrl(m_tree, &m_page, kId, QRect(0, 10, 284, 400)), 1);
  }
  // The leading 1 asks for a folder, the 0 in Item for a plain row; the 0 before the null icon
  // means the new row is not selected. A refused insert gives 0, which the tests use to check the
  // limits.
  HTREEITEM Folder(HTREEITEM parent, const char16_t* text, uint32_t data = 0) {
    return m_tree.InsertItemBmp(1, parent, 0, nullptr, 0, text, data, 0, 4);
  }
  HTREEITEM Item(HTREEITEM parent, const char16_t* text, uint32_t data) {
    return m_tree.InsertItemBmp(0, parent, 0, nullptr, 0, text, data, 0, 4);
  }
  // The texts of the rows under parent, in order.
  std::vector<std::u16string> Texts(HTREEITEM parent = TVI_ROOT) const {
    std::vector<std::u16string> out;
    // Follows one sibling chain until the handle is 0, so rows inside subfolders are not listed.
    for (HTREEITEM h = m_tree.GetChildItem(parent); h; h = m_tree.GetNextSiblingItem(h))
      out.push_back(m_tree.GetItemText(h));
    return out;
  }
  // A point on the text of a shown row.
  QPoint On(HTREEITEM h) const {
    QRect r;
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. For a row hidden in a collapsed folder the test fails here but still goes on with a
    // meaningless point.
    EXPECT_TRUE(m_tree.GetItemRect(h, r, true));
    return QPoint(r.left() + 5, r.center().y());
  }

  // Declared before the tree and therefore destroyed after it: the tree holds a pointer to the
  // recorder for its whole life.
  Recorder m_page;
  CTreeCtrlEx m_tree;
};

TEST_F(TreeTest, FoldersNestOnlyToTheDepthLimit) {
  HTREEITEM parent = TVI_ROOT;
  std::vector<HTREEITEM> chain;
  // Builds six nested folders at depths 0 to 5. Each handle becomes the next parent, so the
  // assertion has to stop the test at the first refusal.
  for (int depth = 0; depth <= 5; ++depth) {
    parent = Folder(parent, u"folder");
    ASSERT_NE(parent, 0) << "depth " << depth;
    EXPECT_EQ(m_tree.GetDepth(parent), depth);
    chain.push_back(parent);
  }
  // The deepest folder has five ancestors: no folder below it, items are fine.
  EXPECT_EQ(Folder(chain.back(), u"too deep"), 0);
  const HTREEITEM leaf = Item(chain.back(), u"macro", 7);
  ASSERT_NE(leaf, 0);
  // The limit counts for folders only: this row sits one level deeper than the deepest folder
  // allowed. The root reports 0, the same depth as the rows directly under it.
  EXPECT_EQ(m_tree.GetDepth(leaf), 6);
  EXPECT_EQ(m_tree.GetDepth(TVI_ROOT), 0);

  // Only the root and folders take rows; a row that is gone takes nothing.
  EXPECT_EQ(Item(leaf, u"under an item", 1), 0);
  EXPECT_EQ(Folder(leaf, u"under an item"), 0);
  EXPECT_EQ(Item(987654, u"nowhere", 1), 0);
  // A parent of 0 does not mean the root; that has to be passed as TVI_ROOT.
  EXPECT_EQ(m_tree.InsertItem(0, 0, 0, nullptr, u"null parent", 1, 0, 4), 0);
  // Six folders and one item. The refused inserts have left no record behind.
  EXPECT_EQ(m_tree.m_lstData.m_nCount, 7);

  // A lower limit applies at once.
  m_tree.m_nMaxDepth = 1;
  // chain[1] is at depth 1, so a new folder in it would be at depth 2 and is refused. In chain[0]
  // it gets depth 1, which still fits a limit of 1.
  EXPECT_EQ(Folder(chain[1], u"x"), 0);
  EXPECT_NE(Folder(chain[0], u"x"), 0);
}

TEST_F(TreeTest, InsertPlacesRecordsAndSelection) {
  const HTREEITEM a = Item(TVI_ROOT, u"A", 1);
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  // The 1 after the parent selects the new row, and that opens the folder around it. The widget's
  // state and the bExpanded flag in the folder's record are both checked below because they must
  // agree.
  const HTREEITEM c = m_tree.InsertItemBmp(0, f, 1, nullptr, 0, u"C", 3, -5, 40);
  ASSERT_TRUE(a && f && c);
  const CTreeItemData* rec = m_tree.GetItemRecord(c);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->hItem, c);
  EXPECT_EQ(rec->nKind, kTreeKindItem);
  EXPECT_EQ(rec->dwData, 3u);
  EXPECT_EQ(rec->nValue2, -5);
  EXPECT_EQ(rec->nTextX, 40);
  EXPECT_EQ(m_tree.GetItemRecord(f)->nKind, kTreeKindFolder);
  EXPECT_EQ(m_tree.GetSelectedItem(), c) << "inserted with select";
  EXPECT_EQ(m_tree.GetItemRecord(f)->bExpanded, 1);
  EXPECT_TRUE(m_tree.IsExpanded(f));
  EXPECT_EQ(m_tree.GetSelData(), 3);

  // Siblings: before / after a reference, at the root's end without one.
  const HTREEITEM b = m_tree.InsertSibling(f, 1, nullptr, u"B", 2, 0);
  const HTREEITEM d = m_tree.InsertSibling(c, 0, nullptr, u"D", 4, 0);
  const HTREEITEM z = m_tree.InsertSibling(0, 0, nullptr, u"Z", 9, 0);
  const HTREEITEM y = m_tree.InsertSibling(TVI_LAST, 1, nullptr, u"Y", 8, 0);
  ASSERT_TRUE(b && d && z && y);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"A", u"B", u"F", u"Z", u"Y"}));
  EXPECT_EQ(Texts(f), (std::vector<std::u16string>{u"C", u"D"}));
  EXPECT_EQ(m_tree.GetItemRecord(d)->nTextX, 30);
  // An unknown reference is refused and does not fall back to the root's end as 0 does.
  EXPECT_EQ(m_tree.InsertSibling(424242, 0, nullptr, u"?", 0, 0), 0);

  // UpdateItem changes what it is given; nothing without a record.
  const uint32_t v = 77;
  m_tree.UpdateItem(u"A2", a, &v);
  EXPECT_EQ(m_tree.GetItemText(a), u"A2");
  EXPECT_EQ(m_tree.GetItemRecord(a)->dwData, 77u);
  m_tree.UpdateItem(nullptr, a, nullptr);
  EXPECT_EQ(m_tree.GetItemText(a), u"A2");

  // An icon file that cannot be read gives a row without icon.
  const HTREEITEM noIcon = m_tree.InsertItem(TVI_ROOT, 0, 0, u"/no/such/icon.png", u"N", 5, 0, 30);
  ASSERT_NE(noIcon, 0);
  EXPECT_EQ(m_tree.GetItemRecord(noIcon)->pIcon, nullptr);
  const HTREEITEM icon = m_tree.InsertItem(TVI_ROOT, 0, 0, KBC_SOURCE_DIR u"/data/skins/check_dn.png", u"I", 6, 0, 30);
  ASSERT_NE(m_tree.GetItemRecord(icon)->pIcon, nullptr);
  // Marks the picture as belonging to this record, since the insert loaded it from the path
  // itself.
  EXPECT_EQ(m_tree.GetItemRecord(icon)->bOwnIcon, 1);

  // Selecting 0 clears the selection, and the data query then answers -1.
  m_tree.SelectItem(0);
  EXPECT_EQ(m_tree.GetSelData(), -1);
}

// Callback for EnumItems: gathers the texts in the vector behind ctx and asks for a stop at data
// 99. The text is added before the test, so the row that stops the walk is still in the list.
int Collect(HTREEITEM, CTreeItemData* rec, const char16_t* text, void* ctx) {
  auto* out = static_cast<std::vector<std::u16string>*>(ctx);
  out->push_back(text);
  return rec && rec->dwData == 99;
}

TEST_F(TreeTest, WalkVisitsChildrenBeforeTheirFolder) {
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  Item(f, u"f1", 1);
  const HTREEITEM g = Folder(f, u"G");
  Item(g, u"g1", 2);
  Item(f, u"f2", 3);
  Item(TVI_ROOT, u"r1", 4);
  Folder(TVI_ROOT, u"Empty");

  std::vector<std::u16string> seen;
  EXPECT_EQ(m_tree.EnumItems(TVI_ROOT, &Collect, &seen, 1), 0);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"f1", u"g1", u"G", u"f2", u"F", u"r1", u"Empty"}));
  seen.clear();
  // With the last argument 0 the walk stays on the direct children and does not enter F.
  EXPECT_EQ(m_tree.EnumItems(TVI_ROOT, &Collect, &seen, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"F", u"r1", u"Empty"}));
  seen.clear();
  // The row the walk starts from is not visited itself; only what lies below it is.
  EXPECT_EQ(m_tree.EnumItems(f, &Collect, &seen, 1), 0);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"f1", u"g1", u"G", u"f2"}));

  // A callback result other than 0 stops the walk, also from inside a subtree.
  m_tree.GetItemRecord(m_tree.GetChildItem(g))->dwData = 99;
  seen.clear();
  EXPECT_EQ(m_tree.EnumItems(TVI_ROOT, &Collect, &seen, 1), 1);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"f1", u"g1"}));

  // Without a callback or a start row the result is 0, the same as for a completed walk.
  EXPECT_EQ(m_tree.EnumItems(TVI_ROOT, nullptr, &seen, 1), 0);
  EXPECT_EQ(m_tree.EnumItems(0, &Collect, &seen, 1), 0);

  // Long texts reach the callback cut to 1023 units.
  Item(TVI_ROOT, std::u16string(3000, u'x').c_str(), 5);
  size_t longest = 0;
  // The lambda captures nothing so that it converts to the plain function pointer EnumItems takes;
  // its state travels through the context pointer.
  m_tree.EnumItems(
      TVI_ROOT,
      [](HTREEITEM, CTreeItemData*, const char16_t* text, void* ctx) {
        *static_cast<size_t*>(ctx) = std::max(*static_cast<size_t*>(ctx), std::u16string(text).size());
        return 0;
      },
      &longest, 1);
  EXPECT_EQ(longest, 1023u);
}

// The walk must keep its place although the row just visited is gone. Visiting children first
// matters here: if F came before its rows, deleting it would take all four unseen and the count
// would be 2 (F and r), not 6.
TEST_F(TreeTest, CallbackMayDeleteRows) {
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  for (uint32_t i = 0; i < 4; ++i) Item(f, u"m", i);
  Item(TVI_ROOT, u"r", 10);
  struct Ctx {
    CTreeCtrlEx* tree;
    int visits;
  } ctx{&m_tree, 0};
  // Deletes every row it visits, the folder included (after its children).
  m_tree.EnumItems(
      TVI_ROOT,
      [](HTREEITEM h, CTreeItemData*, const char16_t*, void* p) {
        auto* c = static_cast<Ctx*>(p);
        ++c->visits;
        c->tree->DeleteItem(h);
        return 0;
      },
      &ctx, 1);
  EXPECT_EQ(ctx.visits, 6);
  EXPECT_EQ(m_tree.GetCount(), 0);
  EXPECT_EQ(m_tree.m_lstData.m_nCount, 0);
}

TEST_F(TreeTest, DeletingAFolderTakesItsRowsAndRecords) {
  const HTREEITEM a = Item(TVI_ROOT, u"A", 1);
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  const HTREEITEM g = Folder(f, u"G");
  const HTREEITEM g1 = Item(g, u"g1", 2);
  Item(f, u"f1", 3);
  const HTREEITEM b = Item(TVI_ROOT, u"B", 4);
  ASSERT_EQ(m_tree.m_lstData.m_nCount, 6);
  // The selected row lies two levels inside the folder about to go, so the selection has to be
  // rescued from a whole subtree and not just from the deleted row.
  m_tree.SelectItem(g1);

  EXPECT_EQ(m_tree.DeleteItem(f), 1);
  // F, G, g1 and f1 go, which leaves 2 of 6. Record list and tree are counted separately because
  // they must not drift apart.
  EXPECT_EQ(m_tree.m_lstData.m_nCount, 2);
  EXPECT_EQ(m_tree.GetCount(), 2);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"A", u"B"}));
  for (HTREEITEM gone : {f, g, g1}) {
    EXPECT_FALSE(m_tree.ItemExists(gone));
    EXPECT_EQ(m_tree.GetItemRecord(gone), nullptr);
  }
  EXPECT_EQ(m_tree.SelectByData(2), nullptr) << "the child's record went with the folder";
  EXPECT_EQ(m_tree.GetSelectedItem(), b) << "the selection moves to the next sibling of the deleted folder";

  // A stale handle, reused for nothing, changes nothing.
  EXPECT_EQ(m_tree.DeleteItem(g1), 0);
  m_tree.MoveItem(g1, 1);
  EXPECT_EQ(m_tree.Expand(TVE_TOGGLE, g1), 0);
  m_tree.UpdateItem(u"x", g1, nullptr);
  EXPECT_EQ(m_tree.m_lstData.m_nCount, 2);

  // Deleting the last row selects the one before it; clearing the tree empties the records.
  m_tree.SelectItem(b);
  m_tree.DeleteItem(b);
  EXPECT_EQ(m_tree.GetSelectedItem(), a);
  m_tree.DeleteAllItems();
  EXPECT_EQ(m_tree.m_lstData.m_nCount, 0);
  EXPECT_EQ(m_tree.GetSelectedItem(), 0);
  EXPECT_EQ(m_tree.GetRootItem(), 0);
}

TEST_F(TreeTest, MoveSwapsWithANeighbour) {
  const HTREEITEM a = Item(TVI_ROOT, u"A", 1);
  const HTREEITEM b = Item(TVI_ROOT, u"B", 2);
  const HTREEITEM f = Folder(TVI_ROOT, u"F", 3);
  Item(f, u"f1", 4);
  const HTREEITEM c = Item(TVI_ROOT, u"C", 5);

  // The second argument is the direction: 1 moves up, 0 moves down.
  m_tree.MoveItem(a, 1);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"A", u"B", u"F", u"C"})) << "the first row cannot go up";
  m_tree.MoveItem(c, 0);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"A", u"B", u"F", u"C"})) << "the last row cannot go down";

  m_tree.MoveItem(a, 0);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"B", u"A", u"F", u"C"}));
  EXPECT_EQ(m_tree.GetSelectedItem(), a) << "the moved row is the selected one";
  // A handle stays with its row through a move: a still finds text, data and record after the
  // swap, and the record's own hItem still equals it.
  EXPECT_EQ(m_tree.GetItemRecord(a)->dwData, 1u) << "its record follows its text";
  EXPECT_EQ(m_tree.GetItemRecord(a)->hItem, a);

  // A folder moves with its rows.
  m_tree.MoveItem(f, 1);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"B", u"F", u"A", u"C"}));
  EXPECT_EQ(Texts(f), (std::vector<std::u16string>{u"f1"}));

  // Down again, past the folder.
  m_tree.MoveItem(b, 0);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"F", u"B", u"A", u"C"}));
  EXPECT_EQ(m_tree.GetSelData(), 2);
}

TEST_F(TreeTest, SelectByData) {
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  const HTREEITEM m = Item(f, u"m", 42);
  // Carries the same data as m, to show that the search settles on the earlier row of two.
  const HTREEITEM r = Item(TVI_ROOT, u"r", 42);
  const HTREEITEM s = Item(TVI_ROOT, u"s", 5);
  // Makes sure the folder starts closed; otherwise finding it open at the end would prove nothing
  // about SelectByData.
  ASSERT_FALSE(m_tree.IsExpanded(f));
  m_tree.SelectItem(s);

  EXPECT_EQ(m_tree.SelectByData(777), nullptr);
  EXPECT_EQ(m_tree.GetSelectedItem(), s) << "nothing found keeps the selection";

  const CTreeItemData* rec = m_tree.SelectByData(42);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->hItem, m) << "the first in walk order";
  EXPECT_EQ(m_tree.GetSelectedItem(), m);
  EXPECT_TRUE(m_tree.IsExpanded(f));
  EXPECT_EQ(m_tree.GetItemRecord(f)->bExpanded, 1);
  (void)r;
}

// ---- notices ----

TEST_F(TreeTest, ClicksAreReportedAfterSelecting) {
  const HTREEITEM a = Item(TVI_ROOT, u"A", 1);
  const HTREEITEM b = Item(TVI_ROOT, u"B", 2);
  const auto click = [](HTREEITEM h) { return Notice{WM_TREE_CLICK, kId, plat::LPARAM(h)}; };

  Press(&m_tree, On(a));
  Release(&m_tree, On(a));
  EXPECT_EQ(m_tree.GetSelectedItem(), a);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{click(a)}));

  // The selected row again: no click, but the double click of it is reported.
  Press(&m_tree, On(a));
  Release(&m_tree, On(a));
  EXPECT_TRUE(m_page.Take().empty());
  // The full sequence of a real double click. Its first press falls on the row already selected
  // and stays silent, which leaves the double click as the single notice.
  Press(&m_tree, On(a));
  Release(&m_tree, On(a));
  DoubleClick(&m_tree, On(a));
  Release(&m_tree, On(a));
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_TREE_DBLCLK, kId, plat::LPARAM(a)}}));

  // Repeated clicks are reported when asked for.
  m_tree.m_bNoRepeatClick = 0;
  // No release follows: the left button already reports its click on the press, unlike the right
  // one.
  Press(&m_tree, On(a));
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{click(a)}));

  // The right button reports on release, after selecting.
  Press(&m_tree, On(b), Qt::RightButton);
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(m_tree.GetSelectedItem(), a);
  Release(&m_tree, On(b), Qt::RightButton);
  EXPECT_EQ(m_tree.GetSelectedItem(), b);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_TREE_RCLICK, kId, plat::LPARAM(b)}}));

  // Below the last row there is nothing to click.
  Press(&m_tree, QPoint(50, 390));
  Release(&m_tree, QPoint(50, 390), Qt::RightButton);
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(m_tree.GetSelectedItem(), b);

  // With the mouse switched off every button is swallowed.
  m_tree.m_bMouse = 0;
  Press(&m_tree, On(a));
  DoubleClick(&m_tree, On(a));
  Release(&m_tree, On(a), Qt::RightButton);
  EXPECT_TRUE(m_page.Take().empty());
  EXPECT_EQ(m_tree.GetSelectedItem(), b);
}

TEST_F(TreeTest, FolderTogglesOnItsButtonAndOnDoubleClick) {
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  const HTREEITEM inner = Item(f, u"inner", 1);
  const HTREEITEM after = Item(TVI_ROOT, u"after", 2);
  QRect r;
  ASSERT_TRUE(m_tree.GetItemRect(f, r, true));
  // The button lies in the indent column left of the text, so half an indent back from the text's
  // edge hits its middle. The hit test below confirms this before the point is used for a press.
  const QPoint button(r.left() - m_tree.GetIndent() / 2, r.center().y());
  unsigned flags = 0;
  EXPECT_EQ(m_tree.HitTest(button, &flags), f);
  EXPECT_EQ(flags, unsigned(TVHT_ONITEMBUTTON));
  EXPECT_FALSE(m_tree.GetItemRect(inner, r, true)) << "collapsed at first";

  // One press does both: it toggles the folder and is reported as a click on it.
  Press(&m_tree, button);
  EXPECT_TRUE(m_tree.IsExpanded(f));
  EXPECT_EQ(m_tree.GetItemRecord(f)->bExpanded, 1);
  EXPECT_TRUE(m_tree.GetItemRect(inner, r, true));
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_TREE_CLICK, kId, plat::LPARAM(f)}}));

  // On the text it takes a double click to toggle. The folder is open at this point, so this one
  // closes it.
  DoubleClick(&m_tree, On(f));
  EXPECT_FALSE(m_tree.IsExpanded(f));
  EXPECT_EQ(m_tree.GetItemRecord(f)->bExpanded, 0);
  EXPECT_EQ(m_page.Take(), (std::vector<Notice>{{WM_TREE_DBLCLK, kId, plat::LPARAM(f)}}));
  EXPECT_EQ(m_tree.HitTest(On(after)), after) << "the row under the folder moved up";

  EXPECT_EQ(m_tree.Expand(TVE_EXPAND, f), 1);
  EXPECT_EQ(m_tree.Expand(TVE_COLLAPSE, f), 1);
  EXPECT_EQ(m_tree.GetItemRecord(f)->bExpanded, 0);
  EXPECT_FALSE(m_tree.IsExpanded(f));
}

TEST_F(TreeTest, OnlyTheDeleteKeyReleaseIsReported) {
  const HTREEITEM a = Item(TVI_ROOT, u"A", 1);
  Item(TVI_ROOT, u"B", 2);
  // A is selected with B below it, so that Down and End would have somewhere to go if the tree did
  // react to them.
  m_tree.SelectItem(a);
  struct Case {
    QEvent::Type type;
    int key;
    bool autoRepeat;
    bool reported;
  } cases[] = {
      {QEvent::KeyPress, Qt::Key_Delete, false, false}, {QEvent::KeyRelease, Qt::Key_Delete, true, false},
      {QEvent::KeyRelease, Qt::Key_Delete, false, true}, {QEvent::KeyPress, Qt::Key_Down, false, false},
      {QEvent::KeyRelease, Qt::Key_Down, false, false},  {QEvent::KeyPress, Qt::Key_End, false, false},
      {QEvent::KeyRelease, Qt::Key_Return, false, false},
  };
  // A held key produces releases flagged as auto-repeat; these must stay silent so that holding
  // Delete does not ask for several deletions. The notice carries 0 in place of a row handle.
  for (const Case& c : cases) {
    Key(&m_tree, c.type, c.key, c.autoRepeat);
    const std::vector<Notice> got = m_page.Take();
    if (c.reported)
      EXPECT_EQ(got, (std::vector<Notice>{{WM_TREE_DELKEY, kId, 0}})) << c.key;
    else
      EXPECT_TRUE(got.empty()) << c.key;
    EXPECT_EQ(m_tree.GetSelectedItem(), a) << "no keyboard navigation";
  }
}

TEST_F(TreeTest, WheelScrollsWithinTheRows) {
  // Each row's data is its index, so the data of a row tells how far the list has scrolled.
  for (uint32_t i = 0; i < 40; ++i) Item(TVI_ROOT, u"row", i);
  ASSERT_EQ(m_tree.GetFirstVisibleItem(), m_tree.GetRootItem());
  // An angle of -120 is one wheel notch downwards. sendEvent does not take ownership, so the same
  // event on the stack can be sent again and again.
  QWheelEvent down(QPointF(50, 50), QPointF(m_tree.mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  for (int i = 0; i < 20; ++i) QApplication::sendEvent(&m_tree, &down);
  // 400 pixels show 20 rows of 20: the last row ends at the bottom.
  EXPECT_EQ(m_tree.GetItemRecord(m_tree.GetFirstVisibleItem())->dwData, 20u);
  // A click lands on the row shown there.
  Press(&m_tree, QPoint(60, 5));
  EXPECT_EQ(m_tree.GetSelData(), 20);
}

}  // namespace

namespace {

TEST_F(TreeTest, HoverShowsTheFullTextOfACutRow) {
  CUiFont font;
  font.Attach(MakeLogFont(20, 600, u"Open Sans"));
  m_tree.m_pItemFont = &font;
  const HTREEITEM shortRow = Item(TVI_ROOT, u"Short", 1);
  const std::u16string longText = u"A macro name far too long for the width of this list of macros";
  const HTREEITEM longRow = Item(TVI_ROOT, longText.c_str(), 2);
  m_tree.Render();  // measures the text column
  Move(&m_tree, On(longRow));
  EXPECT_EQ(m_tree.m_hHover, longRow);
  EXPECT_EQ(m_tree.toolTip().toStdU16String(), longText);
  // Going from the cut row to one that fits shows that the old tip is removed and not just left
  // unset.
  Move(&m_tree, On(shortRow));
  EXPECT_EQ(m_tree.m_hHover, shortRow);
  EXPECT_TRUE(m_tree.toolTip().isEmpty());
  Move(&m_tree, QPoint(50, 390));
  EXPECT_EQ(m_tree.m_hHover, 0);
}

}  // namespace

namespace {

// The shown rows follow every change of the tree, also after they were asked for.
TEST_F(TreeTest, ShownRowsFollowEveryChange) {
  const HTREEITEM f = Folder(TVI_ROOT, u"F");
  const HTREEITEM a = Item(f, u"A", 1);
  const HTREEITEM b = Item(TVI_ROOT, u"B", 2);
  m_tree.Expand(TVE_COLLAPSE, f);
  // The row under each row's height in turn, top to bottom.
  auto shown = [&] {
    std::vector<std::u16string> out;
    const int h = m_tree.GetItemHeight();
    // Probes the middle of each row height down to the bottom edge. Below the last row HitTest
    // gives 0 and nothing is added, so the list ends with the rows.
    for (int y = h / 2; y < m_tree.height(); y += h)
      if (const HTREEITEM r = m_tree.HitTest(QPoint(5, y))) out.push_back(m_tree.GetItemText(r));
    return out;
  };
  using S = std::vector<std::u16string>;
  // The steps build on each other and must keep their order. The changes run one at a time inside
  // the loop, so GetChildItem(f) is looked up late: A is deleted by then and the hidden row is C.
  // Making C visible has to reopen F, which the step before has closed.
  struct Step {
    const char* what;
    std::function<void()> change;
    S rows;
  } steps[] = {
      {"folder collapsed", [] {}, S{u"F", u"B"}},
      {"folder expanded", [&] { m_tree.Expand(TVE_EXPAND, f); }, S{u"F", u"A", u"B"}},
      {"row added in the folder", [&] { Item(f, u"C", 3); }, S{u"F", u"A", u"C", u"B"}},
      {"rows swapped", [&] { m_tree.MoveItem(b, 1); }, S{u"B", u"F", u"A", u"C"}},
      {"row deleted", [&] { m_tree.DeleteItem(a); }, S{u"B", u"F", u"C"}},
      {"folder toggled shut", [&] { m_tree.Expand(TVE_TOGGLE, f); }, S{u"B", u"F"}},
      {"a hidden row made visible", [&] { m_tree.EnsureVisible(m_tree.GetChildItem(f)); }, S{u"B", u"F", u"C"}},
      {"all deleted", [&] { m_tree.DeleteAllItems(); }, S{}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // Asking after each step matters: a row list kept from the previous question would show up
    // here as the old rows.
    EXPECT_EQ(shown(), s.rows);
    QRect r;
    if (!s.rows.empty()) {
      // The first visible row must start exactly at the top edge after each change. An empty tree
      // has no such row to ask about.
      ASSERT_TRUE(m_tree.GetItemRect(m_tree.GetFirstVisibleItem(), r, false));
      EXPECT_EQ(r.top(), 0);
    }
  }
}

}  // namespace
