// Popup menus: entries, the plain popup's geometry and picks, the scrolling popup's sizes, rows and picks,
// and the owner-drawn context menus.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "controls/combobtn.h"

#include "controls/menu.h"
#include "controls/pngbtn.h"
#include "helpers.h"
#include "platform/msgtarget.h"
#include "platform/ui.h"

namespace {

using ctl2::Msg;
using ctl2::Pump;
using ctl2::Recorder;
using ctl2::SendMouse;

// Exercises three kinds of popup: a plain one, a scrolling one and a context menu with sub-menus.
// All take a table of CMenuItem and an owner window, remember the row under the mouse and, on
// release, post WM_MENU_PICK with that row's value to the owner. The owner here is a Recorder, so
// tests pump the posted messages and compare what arrived. The plain and scrolling popups live in
// global pointers and stay open after a pick until someone closes or replaces them, whereas the
// context menu closes itself.
std::u16string TextOf(const CMenuItem& it) { return std::u16string(it.szText); }

// n menu rows "Entry i" with value 100 + i.
std::vector<CMenuItem> Rows(int n) {
  // Never shorter than kMaxMenuItems, so that tests can pass a smaller count with a full table
  // behind it.
  std::vector<CMenuItem> t(std::max(n, kMaxMenuItems));
  for (int i = 0; i < std::min(n, kMaxMenuItems); ++i) {
    const std::u16string text = u"Entry " + QString::number(i).toStdU16String();
    SetMenuItem(t.data(), i, kMenuRowType, 100 + i, text.c_str());
  }
  // SetMenuItem ignores indexes from kMaxMenuItems on, so entries beyond the limit are filled by
  // copying: entry 50 repeats entry 0.
  for (int i = kMaxMenuItems; i < n; ++i) t[i] = t[i % kMaxMenuItems];
  return t;
}

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    ctl2::LoadShippedLook();
    CloseMenuDlg();
    CloseMenuSrDlg();
  }
  void TearDown() override {
    // The flags go first, because both close functions do nothing while they are set. A test that
    // stopped halfway with a flag raised would otherwise leave its popup to the next one.
    g_bMenuDlgBusy = g_bMenuSrDlgBusy = 0;
    CloseMenuDlg();
    CloseMenuSrDlg();
    DestroyMenuEx();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // As a member it outlives TearDown, so popups are closed while their owner still exists.
  Recorder owner;
};

TEST_F(MenuTest, SetMenuItemFillsAndCutsTheEntry) {
  const std::u16string longText(45, u'a');
  // With the pair the text has 40 units and only 39 fit. A cut at 39 would keep half of the pair,
  // so the expected text ends after the 38 letters.
  std::u16string pair(38, u'b');
  pair += u"\U0001F600";  // units 38 and 39: the pair does not fit
  struct Case {
    const char* name;
    int index;
    const char16_t* text;
    std::u16string expect;
  };
  const Case cases[] = {
      {"plain", 3, u"Copy", u"Copy"},
      {"cut to 39", 3, longText.c_str(), std::u16string(39, u'a')},
      {"null text is empty", 3, nullptr, u""},
      {"a surrogate pair is not split", 3, pair.c_str(), std::u16string(38, u'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMenuItem table[kMaxMenuItems];
    // Fills the entry with junk first, so that a missing terminator or an untouched text for the
    // null case becomes visible.
    std::fill(std::begin(table[3].szText), std::end(table[3].szText), u'x');
    SetMenuItem(table, c.index, kMenuRowType, -7, c.text);
    EXPECT_EQ(table[3].nType, kMenuRowType);
    EXPECT_EQ(table[3].nValue, -7);
    EXPECT_EQ(TextOf(table[3]), c.expect);
    EXPECT_EQ(table[3].szText[kMenuTextLen - 1], u'\0');
  }
  // indexes outside the table are ignored
  CMenuItem table[kMaxMenuItems + 1] = {};
  // The table has one spare element, and the next call starts at table + 1, so both bad indexes
  // point at real memory. A write that was not refused would show in the values checked below.
  SetMenuItem(table, kMaxMenuItems, kMenuRowType, 1, u"x");
  SetMenuItem(table + 1, -1, kMenuRowType, 1, u"x");
  EXPECT_EQ(table[kMaxMenuItems].nValue, 0);
  EXPECT_EQ(table[0].nValue, 0);
}

TEST_F(MenuTest, PlainPopupGeometry) {
  const auto t = Rows(3);
  const QPoint pt(100, 50);
  ShowMenuDlg(&pt, owner.GetSafeHwnd(), 200, RGB(1, 2, 3), RGB(4, 5, 6), 7, t.data(), 3);
  ASSERT_NE(g_pMenuDlg, nullptr);
  // Three rows of 32 plus 14 for the two margins of 7 give a height of 110.
  EXPECT_EQ(g_pMenuDlg->m_rcWnd, QRect(100, 50, 200, 3 * 32 + 14));
  EXPECT_EQ(g_pMenuDlg->geometry(), g_pMenuDlg->m_rcWnd);
  EXPECT_TRUE(g_pMenuDlg->isVisible());
  EXPECT_EQ(g_pMenuDlg->m_nRows, 3);
  // The margins also come off the width, 200 - 14 = 186. Row 2 starts at 7 + 2 * 32 = 71.
  EXPECT_EQ(g_pMenuDlg->m_rcRows[0], QRect(7, 7, 186, 32));
  EXPECT_EQ(g_pMenuDlg->m_rcRows[2], QRect(7, 71, 186, 32));
  EXPECT_EQ(g_pMenuDlg->m_nHover, -1);
}

TEST_F(MenuTest, PlainPopupOpensNothingWithoutItsArguments) {
  const auto t = Rows(3);
  const QPoint pt(10, 10);
  struct Case {
    const char* name;
    const QPoint* pt;
    plat::HWND owner;
    const CMenuItem* items;
    int count;
  };
  // Each case spoils one argument and keeps the others valid, so a popup that opens points to the
  // one check that failed.
  const Case cases[] = {
      {"no point", nullptr, owner.GetSafeHwnd(), t.data(), 3},
      {"no owner", &pt, 0, t.data(), 3},
      {"no table", &pt, owner.GetSafeHwnd(), nullptr, 3},
      {"count 0", &pt, owner.GetSafeHwnd(), t.data(), 0},
      {"negative count", &pt, owner.GetSafeHwnd(), t.data(), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowMenuDlg(c.pt, c.owner, 200, 0, 0, 0, c.items, c.count);
    EXPECT_EQ(g_pMenuDlg, nullptr);
  }
}

TEST_F(MenuTest, PlainPopupOfMoreThan50EntriesIsEmpty) {
  const auto t = Rows(51);
  const QPoint pt(10, 10);
  ShowMenuDlg(&pt, owner.GetSafeHwnd(), 200, 0, 0, 0, t.data(), 51);
  ASSERT_NE(g_pMenuDlg, nullptr);
  EXPECT_EQ(g_pMenuDlg->m_nItems, 0);
  EXPECT_EQ(g_pMenuDlg->m_nRows, 0);
  // The popup still opens, but with no rows only the margins are left. The mouse position used
  // next would lie in the first row if there were one.
  EXPECT_EQ(g_pMenuDlg->height(), 14);
  SendMouse(g_pMenuDlg, QEvent::MouseMove, QPoint(20, 10), Qt::NoButton);
  SendMouse(g_pMenuDlg, QEvent::MouseButtonRelease, QPoint(20, 10));
  Pump();
  EXPECT_TRUE(owner.Of(plat::WM_MENU_PICK).empty());
}

TEST_F(MenuTest, OpeningAPopupReplacesTheOpenOne) {
  const auto t = Rows(3);
  const QPoint pt(10, 10);
  ShowMenuDlg(&pt, owner.GetSafeHwnd(), 200, 0, 0, 0, t.data(), 3);
  // A QPointer turns null when its object is destroyed. Checking it without pumping shows that the
  // second call deletes the first popup at once rather than later.
  QPointer<CMenuDlg> first = g_pMenuDlg;
  ShowMenuDlg(&pt, owner.GetSafeHwnd(), 120, 0, 0, 0, t.data(), 2);
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(g_pMenuDlg, nullptr);
  EXPECT_EQ(g_pMenuDlg->m_nRows, 2);
}

TEST_F(MenuTest, CloseWhileBuildingDoesNothing) {
  const auto t = Rows(3);
  const QPoint pt(10, 10);
  ShowMenuDlg(&pt, owner.GetSafeHwnd(), 200, 0, 0, 0, t.data(), 3);
  ShowScrollMenu(3, owner.GetSafeHwnd(), 200, &pt, 0, 0, t.data());
  // Sets by hand the state in which closing is refused. The popups must survive the two calls and
  // still be closable once the flags are cleared.
  g_bMenuDlgBusy = g_bMenuSrDlgBusy = 1;
  CloseMenuDlg();
  CloseMenuSrDlg();
  EXPECT_NE(g_pMenuDlg, nullptr);
  EXPECT_NE(g_pMenuSrDlg, nullptr);
  g_bMenuDlgBusy = g_bMenuSrDlgBusy = 0;
  CloseMenuDlg();
  CloseMenuSrDlg();
  EXPECT_EQ(g_pMenuDlg, nullptr);
  EXPECT_EQ(g_pMenuSrDlg, nullptr);
}

TEST_F(MenuTest, PlainPopupPicks) {
  struct Case {
    const char* name;
    std::vector<QPoint> moves;
    QPoint release;
    std::vector<Msg> expect;
  };
  const unsigned P = plat::WM_MENU_PICK;
  // Rows begin at y = 7 and are 32 high: 50 falls in row 1, 80 in row 2 and 10 in row 0. The
  // points (3, 60) and (198, 105) lie outside the rows, which span x 7 to 192 and y 7 to 102. The
  // pick follows the last highlighted row and not the release point, and the 9 is the context
  // value handed to ShowMenuDlg.
  const Case cases[] = {
      {"release on the hovered row", {{50, 50}}, {50, 50}, {{P, 101, 9}}},
      {"release in the margin after hovering picks that row", {{50, 80}}, {3, 3}, {{P, 102, 9}}},
      {"leaving the rows keeps the highlight", {{50, 10}, {3, 60}, {198, 105}}, {198, 105}, {{P, 100, 9}}},
      {"the last row hovered wins", {{50, 10}, {50, 90}, {50, 45}}, {50, 45}, {{P, 101, 9}}},
      {"no hover, no pick", {}, {50, 50}, {}},
  };
  const auto t = Rows(3);
  const QPoint pt(300, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the cases, so messages of the previous one have to go. The popup
    // needs no such step, since opening replaces it and starts without a highlight.
    owner.got.clear();
    ShowMenuDlg(&pt, owner.GetSafeHwnd(), 200, 0, 0, 9, t.data(), 3);
    ASSERT_NE(g_pMenuDlg, nullptr);
    for (const QPoint& m : c.moves) SendMouse(g_pMenuDlg, QEvent::MouseMove, m, Qt::NoButton);
    SendMouse(g_pMenuDlg, QEvent::MouseButtonPress, c.release);
    SendMouse(g_pMenuDlg, QEvent::MouseButtonRelease, c.release);
    Pump();
    EXPECT_EQ(owner.Of(P), c.expect);
    // the popup never closes on its own
    EXPECT_NE(g_pMenuDlg, nullptr);
  }
}

TEST_F(MenuTest, ScrollingPopupSizes) {
  struct Case {
    int count;
    int height;
    bool bar;
    int items;
  };
  // The height is 14 plus 32 for each row, up to twelve rows: 5 entries give 174, and 12 or more
  // give 398. The bar appears from the thirteenth entry on. With 51 the height still follows the
  // count although no entry is taken.
  const Case cases[] = {
      {1, 46, false, 1}, {5, 174, false, 5}, {12, 398, false, 12}, {13, 398, true, 13}, {50, 398, true, 50},
      {51, 398, false, 0},  // more than 50: nothing copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto t = Rows(c.count);
    const QPoint pt(40, 30);
    EXPECT_EQ(ShowScrollMenu(c.count, owner.GetSafeHwnd(), 240, &pt, 0, 0, t.data()), 31);
    ASSERT_NE(g_pMenuSrDlg, nullptr);
    CMenuSrDlg& m = *g_pMenuSrDlg;
    EXPECT_EQ(m.geometry(), QRect(40, 30, 240, c.height));
    EXPECT_EQ(m.m_nItems, c.items);
    EXPECT_EQ(m.m_nLineY, 31);
    // The content keeps 7 pixels free on each side, so 240 becomes 226. The bar does not narrow
    // this rectangle.
    EXPECT_EQ(m.m_rcContent, QRect(7, 7, 226, c.height - 14));
    EXPECT_EQ(!m.m_barV.isHidden(), c.bar);
    EXPECT_TRUE(m.m_barH.isHidden());
    EXPECT_EQ(m.windowTitle(), QStringLiteral("MenuSrDlg"));
    EXPECT_EQ(m.parentWidget(), &owner);
  }
}

TEST_F(MenuTest, ScrollingPopupOpensNothingWithoutItsArguments) {
  const auto t = Rows(3);
  const QPoint pt(10, 10);
  EXPECT_EQ(ShowScrollMenu(3, owner.GetSafeHwnd(), 200, nullptr, 0, 0, t.data()), 0);
  EXPECT_EQ(ShowScrollMenu(3, 0, 200, &pt, 0, 0, t.data()), 0);
  EXPECT_EQ(ShowScrollMenu(3, owner.GetSafeHwnd(), 200, &pt, 0, 0, nullptr), 0);
  // Unlike the plain popup, this function reports the refusal through its return value, 0 instead
  // of the line height.
  EXPECT_EQ(ShowScrollMenu(0, owner.GetSafeHwnd(), 200, &pt, 0, 0, t.data()), 0);
  EXPECT_EQ(g_pMenuSrDlg, nullptr);
}

// True when some pixel of the row slot (inside the margins, left of the bar) differs from the background.
bool SlotHasInk(const QImage& img, const CMenuSrDlg& m, int slot) {
  const QColor bk = ColorFromRef(m.m_clrBk);
  // Slots count from the top of the visible area, so slot 0 is whatever entry is scrolled there.
  const int top = m.m_nMargin + slot * m.m_nRowHeight;
  // Skips the outer pixels of the slot and stops at the lower margin, so neighbouring rows and the
  // border are not taken for text. The columns likewise end 2 pixels before the bar.
  for (int y = top + 1; y < std::min(top + m.m_nRowHeight - 1, img.height() - m.m_nMargin); ++y)
    for (int x = m.m_nMargin + 1; x < img.width() - m.m_nMargin - m.m_nBarWidth - 2; ++x)
      if (img.pixelColor(x, y) != bk) return true;
  return false;
}

TEST_F(MenuTest, ScrollingPopupDrawsNoRowPastItsEntries) {
  struct Case {
    int count;
    int firstRow;   // at the bottom
    int lastSlot;   // slot of the last entry
  };
  // the view scrolls by 31 while rows are 32 high, so near the bottom the last slot has no entry
  const Case cases[] = {{50, 39, 10}, {45, 34, 10}, {20, 8, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto t = Rows(c.count);
    const QPoint pt(40, 30);
    ShowScrollMenu(c.count, owner.GetSafeHwnd(), 240, &pt, RGB(230, 230, 232), RGB(255, 122, 26), t.data());
    ASSERT_NE(g_pMenuSrDlg, nullptr);
    CMenuSrDlg& m = *g_pMenuSrDlg;
    m.OnVScroll(plat::SB_BOTTOM, 0, 0);
    // First row and last slot add up to the last entry: 39 + 10 = 49 for 50 entries, 34 + 10 = 44
    // for 45 and 8 + 11 = 19 for 20.
    EXPECT_EQ(m.FirstRow(), c.firstRow);
    const QImage img = m.RenderContent();
    EXPECT_TRUE(SlotHasInk(img, m, c.lastSlot));
    // With 20 entries the last slot is already 11 and the loop has nothing to check.
    for (int slot = c.lastSlot + 1; slot < 12; ++slot) EXPECT_FALSE(SlotHasInk(img, m, slot)) << slot;
    // pointing below the last entry highlights nothing new
    m.OnMouseMove(QPoint(50, m.m_nMargin + c.lastSlot * 32 + 5));
    EXPECT_EQ(m.m_nHover, c.count - 1);
    m.OnMouseMove(QPoint(50, m.m_nMargin + (c.lastSlot + 1) * 32 + 5));
    m.OnMouseMove(QPoint(50, m.height() - 2));
    EXPECT_EQ(m.m_nHover, c.count - 1);
  }
}

TEST_F(MenuTest, ScrollingPopupPicks) {
  const auto t = Rows(20);
  const QPoint pt(40, 30);
  ShowScrollMenu(20, owner.GetSafeHwnd(), 240, &pt, 0, 0, t.data());
  ASSERT_NE(g_pMenuSrDlg, nullptr);
  CMenuSrDlg& m = *g_pMenuSrDlg;
  // nothing hovered: no pick
  SendMouse(&m, QEvent::MouseButtonRelease, QPoint(50, 50));
  Pump();
  EXPECT_TRUE(owner.Of(plat::WM_MENU_PICK).empty());
  // one wheel notch down shows entry 1 first; the third row is entry 3
  m.OnMouseWheel(-120, QPoint(60, 60));
  EXPECT_EQ(m.FirstRow(), 1);
  SendMouse(&m, QEvent::MouseMove, QPoint(50, 7 + 2 * 32 + 5), Qt::NoButton);
  EXPECT_EQ(m.m_nHover, 3);
  // the top margin belongs to the first row shown
  SendMouse(&m, QEvent::MouseMove, QPoint(50, 3), Qt::NoButton);
  // A y of 3 lies above the first row. It counts as slot 0, which shows entry 1 after the wheel
  // step.
  EXPECT_EQ(m.m_nHover, 1);
  SendMouse(&m, QEvent::MouseMove, QPoint(50, 7 + 2 * 32 + 5), Qt::NoButton);
  SendMouse(&m, QEvent::MouseButtonRelease, QPoint(50, 7 + 2 * 32 + 5));
  Pump();
  // The value is 100 + 3. The last field is 0 because ShowScrollMenu takes no context value.
  EXPECT_EQ(owner.Of(plat::WM_MENU_PICK), (std::vector<Msg>{{plat::WM_MENU_PICK, 103, 0}}));
}

TEST_F(MenuTest, ScrollingPopupEndsWithItsOwner) {
  // On the heap so that it can be destroyed in the middle of the test. The scrolling popup is its
  // child widget and goes with it, and the global pointer must then be null and not dangling.
  auto* page = new Recorder;
  const auto t = Rows(3);
  const QPoint pt(10, 10);
  ShowScrollMenu(3, page->GetSafeHwnd(), 200, &pt, 0, 0, t.data());
  ASSERT_NE(g_pMenuSrDlg, nullptr);
  delete page;
  EXPECT_EQ(g_pMenuSrDlg, nullptr);
  CloseMenuSrDlg();  // nothing left to close
}

// A modal dialog with a combo and a scrolling popup, worked through the window system so that a popup the
// dialog blocks takes no input: each popup picks inside the running dialog, and one left open ends with it.
TEST_F(MenuTest, PopupsWorkInsideAModalDialogAndEndWithIt) {
  struct Case {
    const char* name;
    bool combo;  // the combo's plain popup, else a scrolling popup the dialog opens
  };
  const Case cases[] = {{"combo popup", true}, {"scrolling popup", false}};
  const auto click = [](QWidget* w, const QPoint& pt) {
    // Goes through the native window, where modal blocking applies. SendMouse hands events
    // straight to a widget and would reach a blocked popup as well.
    QWindow* win = w ? w->windowHandle() : nullptr;
    if (!win) return;
    // The move has to precede the click, since a popup picks only a row that was hovered before.
    QTest::mouseMove(win, pt);
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, pt);
    // Lets the posted pick arrive before the caller looks at the outcome or opens the next popup.
    QCoreApplication::processEvents();
  };
  const auto t = Rows(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::MsgTargetT<QDialog> dlg(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    Recorder panel(&dlg);
    dlg.setGeometry(200, 150, 400, 300);
    panel.setGeometry(0, 0, 400, 300);
    CComboBtn combo;
    ASSERT_EQ(CreatePngBtn(combo, u"lang_nr.png", &panel, nullptr, nullptr, u"lang_ov.png", u"lang_ov.png", 0, 0,
                           nullptr, QRect(20, 20, 0, 0)),
              1);
    // Gives the combo the same texts and values as the scrolling popup, so the second row means
    // 101 in both cases.
    for (int i = 0; i < 3; ++i) combo.AddItem(0, t[i].szText, t[i].nValue);
    const auto open = [&] {
      if (c.combo) {
        // The panel sits at the dialog's origin, so the combo's position inside the panel can be
        // used as a position in the dialog.
        click(&dlg, combo.geometry().center());
        // Both branches cast to QWidget* because a lambda without a stated return type needs the
        // same type in each return.
        return static_cast<QWidget*>(g_pMenuDlg);
      }
      const QPoint at = dlg.mapToGlobal(QPoint(20, 60));
      ShowScrollMenu(3, panel.GetSafeHwnd(), 200, &at, 0, 0, t.data());
      return static_cast<QWidget*>(g_pMenuSrDlg);
    };
    bool opened = false, openAtEnd = false;
    QPointer<QWidget> left;
    // A timer of 0 fires only once RunModal runs its event loop, so the whole sequence takes place
    // inside the modal dialog.
    QTimer::singleShot(0, &dlg, [&] {
      if (QWidget* menu = open()) {
        opened = true;
        click(menu, QPoint(50, 7 + 32 + 16));  // the second row
      }
      // The second popup is left open on purpose to see whether the end of the dialog takes it
      // down.
      left = open();
      // Stored now, because left is expected to be null by the time the dialog has returned.
      openAtEnd = left && left->isVisible();
      plat::EndModal(&dlg, plat::IDOK);
    });
    EXPECT_EQ(plat::RunModal(&dlg), int(plat::IDOK));
    EXPECT_TRUE(opened);
    if (c.combo) {
      EXPECT_EQ(combo.m_nCurValue, 101);
      // Exactly one command: the pick sends it, while opening the popup a second time does not.
      EXPECT_EQ(panel.Of(plat::WM_COMMAND).size(), 1u);
    } else {
      EXPECT_EQ(panel.Of(plat::WM_MENU_PICK), (std::vector<Msg>{{plat::WM_MENU_PICK, 101, 0}}));
    }
    EXPECT_TRUE(openAtEnd);
    // The dialog object still exists here, so the popup was destroyed by the end of the modal run
    // and not by the dialog's destructor.
    EXPECT_TRUE(left.isNull());
    EXPECT_EQ(g_pMenuDlg, nullptr);
    EXPECT_EQ(g_pMenuSrDlg, nullptr);
  }
}

// ---- context menus ----

std::vector<CMenuItem> ContextTable() {
  // rows New, Import (with a sub-menu of two entries), Delete
  std::vector<CMenuItem> t(kMaxMenuItems);
  SetMenuItem(t.data(), 0, kMenuRowType, 0x01, u"New");
  SetMenuItem(t.data(), 1, kMenuRowType, 0x10, u"Import");
  SetMenuItem(t.data(), 2, kMenuRowType, 0x04, u"Delete");
  // Type 1 is the index of the parent row, "Import". Moving that row in the table means changing
  // the type of its sub-menu entries as well.
  SetMenuItem(t.data(), 3, 1, 0x100, u"Folder");
  SetMenuItem(t.data(), 4, 1, 0x200, u"File");
  return t;
}

QWidget* SubMenuOf(QWidget* menu) {
  // The search covers nested children too. Only a visible one that is a window counts, so ordinary
  // child widgets and closed sub-menus are passed over.
  for (QWidget* w : menu->findChildren<QWidget*>())
    if (w->isWindow() && w->isVisible()) return w;
  return nullptr;
}

// A mouse event at a screen point, as the open context menu receives all of them.
void MenuMouse(QEvent::Type type, const QPoint& global) {
  QWidget* menu = OpenMenuEx();
  ASSERT_NE(menu, nullptr);
  // Converted to the main menu's coordinates even for points over the sub-menu or outside both, so
  // positions beyond the menu's own rectangle are normal here.
  SendMouse(menu, type, menu->mapFromGlobal(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton);
}

TEST_F(MenuTest, ContextMenuLibrarySetUp) {
  const HMODULE h = LoadMenuEx();
  ASSERT_NE(h, nullptr);
  // Loading twice gives the same handle, so callers may call it without asking whether it is
  // loaded.
  EXPECT_EQ(LoadMenuEx(), h);
  EXPECT_EQ(g_nMenuExAlign, 25);
  // The first four skins belong to the menu and the last four to the sub-menu.
  const char* names[8] = {"menu_nr.bmp",    "menu_ov.bmp",    "menu_ov.bmp",    "menu_nr.bmp",
                          "menusub_nr.bmp", "menusub_ov.bmp", "menusub_ov.bmp", "menusub_nr.bmp"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(std::filesystem::path(g_szMenuExSkin[i]), g_szAppDir / "skins" / names[i]) << i;

  // without the library nothing is shown
  const auto t = ContextTable();
  g_hMenuEx = nullptr;
  EXPECT_EQ(TrackMenuEx(owner.GetSafeHwnd(), QPoint(50, 50), 20, 150, 0, 0, 0, 5, t.data(), 5), 0);
  EXPECT_EQ(OpenMenuEx(), nullptr);
  // The handle is global, so it is put back for whatever runs later.
  g_hMenuEx = h;
}

TEST_F(MenuTest, ContextMenuPicksAndSubMenus) {
  LoadMenuEx();
  const auto t = ContextTable();
  const QPoint at(100, 100);
  ASSERT_EQ(TrackMenuEx(owner.GetSafeHwnd(), at, 20, 150, RGB(230, 230, 232), RGB(255, 122, 26),
                        RGB(255, 255, 255), 5, t.data(), 5), 1);
  QWidget* menu = OpenMenuEx();
  ASSERT_NE(menu, nullptr);
  // three rows of 20 inside a 1-pixel frame
  EXPECT_EQ(menu->geometry(), QRect(100, 100, 150, 62));
  EXPECT_EQ(SubMenuOf(menu), nullptr);

  // resting on "Import" opens its sub-menu beside it; a release there picks nothing
  MenuMouse(QEvent::MouseMove, at + QPoint(30, 1 + 20 + 5));
  QWidget* sub = SubMenuOf(menu);
  ASSERT_NE(sub, nullptr);
  // Two entries of 20 plus the frame of 1 pixel on both sides.
  EXPECT_EQ(sub->height(), 42);
  MenuMouse(QEvent::MouseButtonPress, at + QPoint(30, 26));
  MenuMouse(QEvent::MouseButtonRelease, at + QPoint(30, 26));
  Pump();
  EXPECT_TRUE(owner.Of(plat::WM_MENU_PICK).empty());
  // A row with a sub-menu is no pick, so the same menu must still be open after the release.
  ASSERT_EQ(OpenMenuEx(), menu);

  // the second entry of the sub-menu
  const QPoint file = sub->geometry().topLeft() + QPoint(20, 1 + 20 + 5);
  MenuMouse(QEvent::MouseMove, file);
  MenuMouse(QEvent::MouseButtonPress, file);
  MenuMouse(QEvent::MouseButtonRelease, file);
  Pump();
  // The second sub-menu entry has the value 0x200, and the 5 is the context value given to
  // TrackMenuEx ahead of the table.
  EXPECT_EQ(owner.Of(plat::WM_MENU_PICK), (std::vector<Msg>{{plat::WM_MENU_PICK, 0x200, 5}}));
  EXPECT_EQ(OpenMenuEx(), nullptr);

  // a plain row; then a click outside closes the menu without a pick
  owner.got.clear();
  TrackMenuEx(owner.GetSafeHwnd(), at, 20, 150, 0, 0, 0, 5, t.data(), 5);
  // y = 45 less the 1-pixel frame is 44, which is in the third row, "Delete", as rows are 20 high.
  MenuMouse(QEvent::MouseMove, at + QPoint(30, 45));
  MenuMouse(QEvent::MouseButtonPress, at + QPoint(30, 45));
  MenuMouse(QEvent::MouseButtonRelease, at + QPoint(30, 45));
  Pump();
  EXPECT_EQ(owner.Of(plat::WM_MENU_PICK), (std::vector<Msg>{{plat::WM_MENU_PICK, 0x04, 5}}));
  owner.got.clear();
  TrackMenuEx(owner.GetSafeHwnd(), at, 20, 150, 0, 0, 0, 5, t.data(), 5);
  // The point is far outside the 150 by 62 menu. The press alone closes it, with no release sent.
  MenuMouse(QEvent::MouseButtonPress, at + QPoint(400, 300));
  EXPECT_EQ(OpenMenuEx(), nullptr);
  Pump();
  EXPECT_TRUE(owner.Of(plat::WM_MENU_PICK).empty());
}

TEST_F(MenuTest, ContextMenuRefusesBadTables) {
  // Loaded first so that a return of 0 below comes from the arguments and not from the missing
  // library.
  LoadMenuEx();
  auto t = ContextTable();
  struct Case {
    const char* name;
    plat::HWND owner;
    const CMenuItem* items;
    int count;
  };
  std::vector<CMenuItem> subsOnly(kMaxMenuItems);
  // A sub-menu entry whose parent row does not exist. With no row of kMenuRowType there is nothing
  // to show at the top level.
  SetMenuItem(subsOnly.data(), 0, 1, 1, u"orphan");
  const Case cases[] = {
      {"no owner", 0, t.data(), 5},
      {"no table", owner.GetSafeHwnd(), nullptr, 5},
      {"count 0", owner.GetSafeHwnd(), t.data(), 0},
      {"more than 50", owner.GetSafeHwnd(), t.data(), 51},
      {"no row of type 255", owner.GetSafeHwnd(), subsOnly.data(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrackMenuEx(c.owner, QPoint(10, 10), 20, 150, 0, 0, 0, 0, c.items, c.count), 0);
    EXPECT_EQ(OpenMenuEx(), nullptr);
  }
}

}  // namespace
