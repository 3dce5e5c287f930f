// Combo button: entries, selection, the hide mask and the flip rule of its popup, picks and mouse handling.
#include <gtest/gtest.h>

#include "controls/combobtn.h"
#include "controls/menu.h"
#include "helpers.h"

namespace {

using ctl2::Msg;
using ctl2::Pump;
using ctl2::Recorder;
using ctl2::SendMouse;

// Drives a combo button that sits on a message-recording page. Entries go into numbered lists,
// m_nCurList says which list is active, and OpenPopup turns its visible entries into the rows of a
// popup held in the global g_pMenuDlg. A mouse release on a hovered row sends the row's value back
// to the button, which selects the matching entry, closes the popup and notifies the page with
// WM_COMMAND. Picks made by mouse travel as posted messages, so a test has to call Pump before it
// looks at the result.
class ComboTest : public testing::Test {
 protected:
  void SetUp() override {
    ctl2::LoadShippedLook();
    page.setGeometry(0, 0, 800, 600);
    MakeCombo(combo, QRect(100, 100, 0, 0));
  }
  void TearDown() override {
    // The popup hangs on a global pointer, so one left open here would still be there when the
    // next test starts.
    CloseMenuDlg();
    // No event loop runs between tests, so objects released with deleteLater are destroyed here by
    // asking for their delete events by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void MakeCombo(CComboBtn& c, const QRect& pos) {
    ASSERT_EQ(CreatePngBtn(c, u"lang_nr.png", &page, nullptr, nullptr, u"lang_ov.png", u"lang_ov.png", 0, 0,
                           nullptr, pos),
              1);
    // Callers pass a rectangle without width and height and the button comes out at 250 by 38. The
    // popup positions and widths expected below are worked out from these two numbers.
    ASSERT_EQ(c.size(), QSize(250, 38));
    // This id comes back in the low word of the WM_COMMAND that a pick produces.
    c.SetDlgCtrlID(12);
  }
  // Entries "Item i" with value 10 + i in the list.
  static void Fill(CComboBtn& c, int list, int n) {
    // Values start at 10 so that an index taken for a value, or the reverse, gives a wrong number
    // instead of passing by chance.
    for (int i = 0; i < n; ++i) {
      const std::u16string text = u"Item " + QString::number(i).toStdU16String();
      ASSERT_EQ(c.AddItem(list, text.c_str(), 10 + i), 1);
    }
  }
  // Declared before combo so that it is destroyed after it. A Qt parent deletes the children it
  // still has, and combo is a member that must not be deleted that way.
  Recorder page;
  CComboBtn combo;
};

TEST_F(ComboTest, AddItemTakesListsZeroToThree) {
  for (int list : {-1, 4, 49}) EXPECT_EQ(combo.AddItem(list, u"x", 1), 0) << list;
  for (int list : {0, 1, 2, 3}) EXPECT_EQ(combo.AddItem(list, u"x", list), 1) << list;
  const std::u16string longText(45, u'z');
  combo.AddItem(0, longText.c_str(), 2);
  combo.AddItem(0, nullptr, 3);
  // Only the active list 0 is counted: the "x" from the loop, the long text and the null text. The
  // entries added to lists 1 to 3 do not show up.
  ASSERT_EQ(combo.GetCount(), 3);
  EXPECT_EQ(std::u16string(combo.GetItem(1)->szText), std::u16string(39, u'z'));
  EXPECT_EQ(std::u16string(combo.GetItem(2)->szText), u"");
  EXPECT_EQ(combo.GetItem(3), nullptr);
}

TEST_F(ComboTest, SetCurSel) {
  Fill(combo, 0, 3);
  combo.m_nCaptionOffset = 10;
  struct Case {
    const char* name;
    int n;
    int sel, value;
    std::u16string caption;
  };
  // Three entries make 0 to 2 valid. Index 2 selects value 12, index 3 is ignored, and a negative
  // index resets both selection and value to -1 and empties the caption.
  const Case cases[] = {
      {"an entry", 2, 2, 12, u"Item 2"},
      {"past the end changes nothing", 3, 1, 11, u"Item 1"},
      {"below 0 clears", -1, -1, -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from entry 1 tells an ignored call, which leaves 1 and 11, from a clearing one,
    // which leaves -1 and -1.
    combo.SetCurSel(1);
    combo.SetCurSel(c.n);
    EXPECT_EQ(combo.m_nCurSel, c.sel);
    EXPECT_EQ(combo.m_nCurValue, c.value);
    EXPECT_EQ(combo.GetText(), c.caption);
    EXPECT_EQ(combo.m_nTextOffsetX, 10);
    EXPECT_EQ(combo.m_strTip, c.caption);  // tooltips are on in the shipped configuration
  }
}

TEST_F(ComboTest, SelectByValueSearchesTheActiveList) {
  // Value 12 ends up at index 2 in list 0 and at index 1 in list 1, so the selected index shows
  // which list was searched.
  Fill(combo, 0, 3);
  combo.AddItem(1, u"Other", 11);
  combo.AddItem(1, u"Second", 12);
  EXPECT_EQ(combo.SelectByValue(12), 1);
  EXPECT_EQ(combo.m_nCurSel, 2);
  EXPECT_EQ(combo.SelectByValue(99), 0);
  EXPECT_EQ(combo.m_nCurSel, 2);
  EXPECT_EQ(combo.m_nCurValue, 12);
  combo.m_nCurList = 1;
  EXPECT_EQ(combo.SelectByValue(12), 1);
  EXPECT_EQ(combo.m_nCurSel, 1);
  EXPECT_EQ(combo.GetText(), u"Second");
}

TEST_F(ComboTest, ListIndexOutsideTheListsHasNoEntries) {
  Fill(combo, 0, 3);
  // List 0 holds entries, including the value 10 searched for below, so a zero result also proves
  // that a bad index does not fall back to list 0.
  for (int list : {-1, 50, 1000}) {
    SCOPED_TRACE(list);
    combo.m_nCurList = list;
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.SelectByValue(10), 0);
    combo.OpenPopup();
    EXPECT_EQ(g_pMenuDlg, nullptr);
  }
}

TEST(ComboPopup, FlipRule) {
  struct Case {
    const char* name;
    QRect btn;
    int walked;
    QPoint expect;
  };
  // The end may be touched but not passed. With the button at 498 its bottom is 536, and two rows
  // of 32 reach 600, so the popup stays below. At 500 they would reach 602, so it moves to 500 -
  // 64 = 436. The left edge is shifted by 2 in either direction.
  const int end = 600;
  const Case cases[] = {
      {"fits below", {100, 500, 250, 38}, 1, {102, 538}},
      {"ends exactly at the work area's end: below", {100, 498, 250, 38}, 2, {102, 536}},
      {"one pixel too long: above", {100, 500, 250, 38}, 2, {102, 436}},
      {"above by the rows walked", {100, 500, 250, 38}, 3, {102, 404}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComboPopupOrigin(c.btn, c.walked, end), c.expect);
  }
}

TEST_F(ComboTest, FlipCountsHiddenEntriesAndPopupWidth) {
  struct Case {
    const char* name;
    int room;  // pixels between the button's bottom and the work area's end
    int popupWidth;
    bool above;
    int width;
  };
  // six entries, four of them hidden: two rows (64 pixels) would fit, six (192) do not
  const Case cases[] = {
      {"hidden entries still count", 100, 0, true, 246},
      {"room for all of them", 200, 0, false, 246},
      {"own popup width", 200, 300, false, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh button per case starts without entries or a mask. It dies at the end of the round,
    // so its popup is closed before that.
    CComboBtn box;
    MakeCombo(box, QRect(100, 0, 0, 0));
    const int bottom = box.WorkAreaEnd() - c.room;
    // WorkAreaEnd is compared in screen coordinates while move takes page coordinates, hence the
    // page's own offset is subtracted, and then the button's height to get from bottom to top.
    box.move(100, bottom - page.mapToGlobal(QPoint(0, 0)).y() - 38);
    Fill(box, 0, 6);
    // Bits 1 to 4 are set, so entries 0 and 5 remain as the two visible rows.
    box.m_dwHideMask = 0b011110;
    box.m_nPopupWidth = c.popupWidth;
    box.OpenPopup();
    ASSERT_NE(g_pMenuDlg, nullptr);
    const QPoint top = box.mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(top.y() + 38, bottom);
    // Above the button the offset is six rows, 192 pixels, although only two are drawn. The popup
    // is 78 high and so ends 114 pixels above the button.
    EXPECT_EQ(g_pMenuDlg->m_rcWnd.topLeft(), c.above ? QPoint(top.x() + 2, top.y() - 6 * 32)
                                                     : QPoint(top.x() + 2, bottom));
    EXPECT_EQ(g_pMenuDlg->m_rcWnd.size(), QSize(c.width, 2 * 32 + 14));
    CloseMenuDlg();
  }
}

TEST_F(ComboTest, HiddenEntriesKeepTheirValuesWhenPicked) {
  Fill(combo, 1, 6);
  combo.m_nCurList = 1;
  combo.m_dwHideMask = 0b000101;  // entries 0 and 2 stay out
  combo.OpenPopup();
  ASSERT_NE(g_pMenuDlg, nullptr);
  CMenuDlg& menu = *g_pMenuDlg;
  // Without entries 0 and 2 the rows are entries 1, 3, 4 and 5, with values 11, 13, 14 and 15. A
  // row number is therefore not an entry index, and the pick has to go by value.
  ASSERT_EQ(menu.m_nRows, 4);
  EXPECT_EQ(menu.m_Items[0].nValue, 11);
  EXPECT_EQ(menu.m_Items[1].nValue, 13);
  EXPECT_EQ(menu.m_nContext, 1);  // the active list
  EXPECT_EQ(menu.m_hOwner, combo.GetSafeHwnd());
  // the fourth visible row is entry 5
  SendMouse(&menu, QEvent::MouseMove, menu.m_rcRows[3].center(), Qt::NoButton);
  SendMouse(&menu, QEvent::MouseButtonPress, menu.m_rcRows[3].center());
  SendMouse(&menu, QEvent::MouseButtonRelease, menu.m_rcRows[3].center());
  // Delivers the pick, upon which the button closes the popup. The reference menu must not be used
  // after this.
  Pump();
  EXPECT_EQ(g_pMenuDlg, nullptr);
  EXPECT_EQ(combo.m_nCurSel, 5);
  EXPECT_EQ(combo.m_nCurValue, 15);
  EXPECT_EQ(combo.GetText(), u"Item 5");
  EXPECT_EQ(page.Of(plat::WM_COMMAND),
            (std::vector<Msg>{{plat::WM_COMMAND, plat::MAKEWPARAM(12, plat::BN_CLICKED),
                               plat::LPARAM(combo.GetSafeHwnd())}}));
}

TEST_F(ComboTest, MaskBitsCoverOnlyTheFirst32Entries) {
  Fill(combo, 0, 40);
  combo.m_dwHideMask = 0xFFFFFFFFu;
  combo.OpenPopup();
  ASSERT_NE(g_pMenuDlg, nullptr);
  // A 32-bit mask has no bit for entries 32 to 39, so these eight stay visible even with all bits
  // set.
  ASSERT_EQ(g_pMenuDlg->m_nRows, 8);
  EXPECT_EQ(g_pMenuDlg->m_Items[0].nValue, 10 + 32);
}

TEST_F(ComboTest, PickOfAnUnknownValueClosesAndKeepsTheSelection) {
  Fill(combo, 0, 3);
  combo.SetCurSel(0);
  combo.OpenPopup();
  ASSERT_NE(g_pMenuDlg, nullptr);
  // SendMessage calls the handler directly, so the result can be checked without pumping.
  EXPECT_EQ(plat::SendMessage(combo.GetSafeHwnd(), plat::WM_MENU_PICK, 99, 0), 1);
  EXPECT_EQ(g_pMenuDlg, nullptr);
  EXPECT_EQ(combo.m_nCurSel, 0);
  EXPECT_TRUE(page.Of(plat::WM_COMMAND).empty());
}

TEST_F(ComboTest, MouseOpensThePopupAndNeverClicksByItself) {
  Fill(combo, 0, 3);
  const QPoint in(20, 20);
  SendMouse(&combo, QEvent::MouseButtonPress, in);
  EXPECT_FALSE(combo.IsPressedLook());
  EXPECT_EQ(g_pMenuDlg, nullptr);
  SendMouse(&combo, QEvent::MouseButtonRelease, in);
  EXPECT_NE(g_pMenuDlg, nullptr);
  CloseMenuDlg();
  SendMouse(&combo, QEvent::MouseButtonDblClick, in);
  EXPECT_FALSE(combo.IsPressedLook());
  // released away from the button: nothing opens
  SendMouse(&combo, QEvent::MouseButtonPress, in);
  SendMouse(&combo, QEvent::MouseButtonRelease, QPoint(400, 20));
  EXPECT_EQ(g_pMenuDlg, nullptr);
  // the right button opens nothing
  SendMouse(&combo, QEvent::MouseButtonRelease, in, Qt::RightButton);
  EXPECT_EQ(g_pMenuDlg, nullptr);
  // Gives a posted command the chance to arrive, without which the empty check would prove little.
  Pump();
  EXPECT_TRUE(page.Of(plat::WM_COMMAND).empty());
}

TEST_F(ComboTest, EmptyListOpensNothing) {
  combo.OpenPopup();
  EXPECT_EQ(g_pMenuDlg, nullptr);
}

TEST_F(ComboTest, ASecondComboReplacesThePopup) {
  CComboBtn other;
  MakeCombo(other, QRect(100, 200, 0, 0));
  Fill(combo, 0, 3);
  // Two entries against three let the row count tell whose popup is open.
  Fill(other, 0, 2);
  combo.OpenPopup();
  other.OpenPopup();
  ASSERT_NE(g_pMenuDlg, nullptr);
  EXPECT_EQ(g_pMenuDlg->m_hOwner, other.GetSafeHwnd());
  EXPECT_EQ(g_pMenuDlg->m_nRows, 2);
  SendMouse(g_pMenuDlg, QEvent::MouseMove, g_pMenuDlg->m_rcRows[1].center(), Qt::NoButton);
  SendMouse(g_pMenuDlg, QEvent::MouseButtonRelease, g_pMenuDlg->m_rcRows[1].center());
  Pump();
  EXPECT_EQ(other.m_nCurValue, 11);
  EXPECT_EQ(combo.m_nCurValue, -1);
}

}  // namespace
