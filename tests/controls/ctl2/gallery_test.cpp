// Renders each control of this folder in each of its states into PNG files under the build folder's
// gallery/, to be looked at after a change of look.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "controls/combobtn.h"
#include "controls/menu.h"
#include "controls/scroll.h"
#include "helpers.h"

namespace {

using ctl2::Recorder;
using ctl2::SendMouse;

// Puts controls into chosen states by setting their fields or calling their mouse and scroll
// handlers, renders them to an image and saves it under a fixed name. The tests check that the
// controls open and that the images can be written, but not what the pictures look like. Popups
// are reached through the same globals the program uses, and the fixture closes them after each
// test. The shipped look has to be loaded first because the tests take their text colours from
// gVar.
class Gallery : public testing::Test {
 protected:
  void SetUp() override {
    ctl2::LoadShippedLook();
    // mkpath also succeeds when the folder already exists, so repeated runs overwrite the earlier
    // pictures.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KBC_GALLERY_DIR)));
  }
  void TearDown() override {
    CloseMenuDlg();
    CloseMenuSrDlg();
    DestroyMenuEx();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void Save(const QImage& img, const char* name) {
    // The name is streamed into both checks because one test saves several pictures. A null image
    // returns from Save only, and the calling test goes on.
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_TRUE(img.save(QStringLiteral(KBC_GALLERY_DIR "/") + QLatin1String(name))) << name;
  }
  std::vector<CMenuItem> Table(int n) {
    // The table has its full size whatever n is, and the callers pass the number of used entries
    // separately.
    std::vector<CMenuItem> t(kMaxMenuItems);
    const char16_t* names[] = {u"English", u"Deutsch", u"Français", u"Español", u"Türkçe", u"Key group"};
    for (int i = 0; i < n; ++i) {
      // The six names repeat, and from the seventh entry on the number is added: index 6 becomes
      // "English 7".
      std::u16string text = names[i % 6];
      if (i >= 6) text += u" " + QString::number(i + 1).toStdU16String();
      SetMenuItem(t.data(), i, kMenuRowType, i, text.c_str());
    }
    return t;
  }
  Recorder page;
};

TEST_F(Gallery, ComboButton) {
  page.resize(400, 200);
  CComboBtn combo;
  ASSERT_EQ(CreatePngBtn(combo, u"lang_nr.png", &page, nullptr, nullptr, u"lang_ov.png", u"lang_ov.png", 0, 0,
                         nullptr, QRect(10, 10, 0, 0)),
            1);
  combo.m_nCaptionOffset = 12;
  combo.AddItem(0, u"English", 0);
  combo.SetCurSel(0);
  Save(combo.RenderState(false, false), "combo_nr.png");
  combo.m_bHover = 1;
  Save(combo.RenderState(false, false), "combo_ov.png");
  combo.m_bHover = 0;
  combo.SetCurSel(-1);
  Save(combo.RenderState(false, false), "combo_empty.png");
}

TEST_F(Gallery, PlainPopup) {
  const auto t = Table(4);
  const QPoint pt(50, 50);
  ShowMenuDlg(&pt, page.GetSafeHwnd(), 246, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, 0, t.data(), 4);
  ASSERT_NE(g_pMenuDlg, nullptr);
  Save(g_pMenuDlg->RenderImage(), "menu_plain_nr.png");
  g_pMenuDlg->OnMouseMove(g_pMenuDlg->m_rcRows[1].center());
  Save(g_pMenuDlg->RenderImage(), "menu_plain_ov.png");
}

TEST_F(Gallery, ScrollingPopup) {
  const auto t = Table(20);
  const QPoint pt(50, 50);
  ShowScrollMenu(20, page.GetSafeHwnd(), 240, &pt, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, t.data());
  ASSERT_NE(g_pMenuSrDlg, nullptr);
  CMenuSrDlg& m = *g_pMenuSrDlg;
  // Seven pixels of margin, two rows of 32 and 5 more give y = 76, which lies in the third visible
  // row.
  m.OnMouseMove(QPoint(40, 7 + 2 * 32 + 5));
  Save(m.grab().toImage(), "menu_scroll_top.png");
  m.OnVScroll(plat::SB_BOTTOM, 0, 0);
  // Slot 11 is the last of the twelve visible rows. With 20 entries scrolled to the bottom it
  // shows the final one.
  m.OnMouseMove(QPoint(40, 7 + 11 * 32 + 5));
  Save(m.grab().toImage(), "menu_scroll_bottom.png");
  const auto few = Table(5);
  // Opens a second popup, so the reference m no longer stands for the current one and the code
  // below goes through the global again.
  ShowScrollMenu(5, page.GetSafeHwnd(), 240, &pt, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, few.data());
  ASSERT_NE(g_pMenuSrDlg, nullptr);
  Save(g_pMenuSrDlg->grab().toImage(), "menu_scroll_short.png");
}

TEST_F(Gallery, ScrollBars) {
  struct Case {
    const char* name;
    bool vertical;
    int radius;
    bool image;
    int pos;
  };
  const Case cases[] = {
      {"scrollbar_v_capsule.png", true, 8, false, 300},
      {"scrollbar_h_capsule.png", false, 8, false, 300},
      {"scrollbar_v_plain.png", true, 0, false, 0},
      {"scrollbar_v_image.png", true, 0, true, 600},
  };
  for (const Case& c : cases) {
    CMyScrollBar bar;
    bar.m_bVertical = c.vertical;
    bar.resize(c.vertical ? QSize(10, 200) : QSize(200, 10));
    bar.m_clrTrackBk = RGB(30, 31, 36);
    bar.m_clrThumbFill = RGB(255, 200, 0);
    bar.m_nThumbRadius = c.radius;
    if (c.image) {
      QImage thumb(10, 30, QImage::Format_ARGB32);
      thumb.fill(QColor(201, 81, 0));
      QPainter p(&thumb);
      p.fillRect(0, 0, 10, 5, QColor(255, 122, 26));
      p.fillRect(0, 25, 10, 5, QColor(255, 122, 26));
      bar.m_pThumbImage = std::make_unique<QImage>(thumb);
      // Equals the height of the differently coloured bands at both ends of the thumb image, so a
      // distorted end is easy to see in the picture.
      bar.m_nSlice = 5;
    }
    SCROLLINFO si;
    si.nMax = 999;
    si.nPage = 250;
    si.nPos = c.pos;
    bar.SetScrollInfo(si);
    Save(bar.RenderImage(), c.name);
  }
}

TEST_F(Gallery, ContextMenu) {
  // TrackMenuEx shows nothing and returns 0 until the menu library is loaded.
  LoadMenuEx();
  std::vector<CMenuItem> t(kMaxMenuItems);
  SetMenuItem(t.data(), 0, kMenuRowType, 1, u"New");
  SetMenuItem(t.data(), 1, kMenuRowType, 2, u"New folder");
  SetMenuItem(t.data(), 2, kMenuRowType, 0x10, u"Import");
  SetMenuItem(t.data(), 3, kMenuRowType, 4, u"Delete");
  // The type of a sub-menu entry is the index of the row it belongs to, here row 2, "Import".
  SetMenuItem(t.data(), 4, 2, 0x100, u"Import a folder");
  SetMenuItem(t.data(), 5, 2, 0x200, u"Export a folder");
  ASSERT_EQ(TrackMenuEx(page.GetSafeHwnd(), QPoint(100, 100), 20, 150, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv,
                        gVar.clrMenuTxtDn, 0, t.data(), 6),
            1);
  QWidget* menu = OpenMenuEx();
  ASSERT_NE(menu, nullptr);
  Save(menu->grab().toImage(), "menuex_nr.png");
  SendMouse(menu, QEvent::MouseMove, QPoint(30, 1 + 2 * 20 + 5), Qt::NoButton);
  Save(menu->grab().toImage(), "menuex_ov.png");
  // The sub-menu is a child object but a window of its own, which sets it apart from ordinary
  // child widgets of the menu.
  for (QWidget* w : menu->findChildren<QWidget*>())
    if (w->isWindow() && w->isVisible()) Save(w->grab().toImage(), "menuex_sub.png");
}

}  // namespace
