// The scaling host of a window larger than the screen: a press, the wheel and keys at a scaled point reach
// the control drawn there, and the places of popups and boxes (mapToGlobal, the shown window and its
// rectangle) are the scaled ones on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "controls/combobtn.h"
#include "controls/menu.h"
#include "platform/msgwnd.h"
#include "platform/ui.h"
#include "shell/mainwnd.h"
#include "shell/scalehost.h"

namespace mwtest {
namespace {

// Records where the wheel turned over it, in its own pixels.
class WheelProbe : public QWidget {
 public:
  using QWidget::QWidget;
  std::vector<QPoint> turns;

 protected:
  void wheelEvent(QWheelEvent* e) override {
    turns.push_back(e->position().toPoint());
    e->accept();
  }
};

TEST(ScaleHost, InputAtAScaledPointReachesTheControlThere) {
  QWidget content(nullptr, Qt::Window | Qt::FramelessWindowHint);
  content.setFixedSize(kMainWidth, kMainHeight);
  // One button in the upper left, one at the bottom right corner (the close and footer buttons' places).
  QPushButton near(&content), corner(&content);
  near.setGeometry(300, 200, 120, 40);
  corner.setGeometry(kMainWidth - 60, kMainHeight - 50, 50, 40);
  int nearClicks = 0, cornerClicks = 0;
  QObject::connect(&near, &QPushButton::clicked, [&] { ++nearClicks; });
  QObject::connect(&corner, &QPushButton::clicked, [&] { ++cornerClicks; });

  const double scale = 0.81;
  CScaleHost host(&content, scale);
  EXPECT_EQ(host.size(), QSize(1215, 729));
  host.move(40, 20);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  const auto scaled = [scale](int x, int y) { return QPoint(int(x * scale), int(y * scale)); };
  struct Case {
    const char* name;
    QPoint at;  // in the host's pixels
    int near, corner;
  } cases[] = {
      {"the upper button, scaled", scaled(360, 220), 1, 0},
      {"the corner button, scaled", scaled(kMainWidth - 35, kMainHeight - 30), 0, 1},
      {"the upper button's own pixels, unscaled", QPoint(360, 220), 0, 0},
      {"beside both", scaled(600, 400), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nearClicks = cornerClicks = 0;
    QTest::mouseClick(host.viewport(), Qt::LeftButton, {}, c.at);
    EXPECT_EQ(nearClicks, c.near);
    EXPECT_EQ(cornerClicks, c.corner);
  }

  // The wheel reaches the control under the pointer with the point in its own pixels; keys reach the focus.
  WheelProbe probe(&content);
  probe.setGeometry(800, 300, 200, 200);
  probe.show();
  QLineEdit edit(&content);
  edit.setGeometry(800, 600, 200, 30);
  edit.show();
  const QPoint over = scaled(900, 400);
  QWheelEvent wheel(over, host.viewport()->mapToGlobal(over), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(host.viewport(), &wheel);
  ASSERT_EQ(probe.turns.size(), 1u);
  EXPECT_NEAR(probe.turns[0].x(), 100, 2);
  EXPECT_NEAR(probe.turns[0].y(), 100, 2);
  QTest::mouseClick(host.viewport(), Qt::LeftButton, {}, scaled(900, 615));
  QTest::keyClicks(host.viewport(), "abc");
  EXPECT_EQ(edit.text(), QStringLiteral("abc"));

  // Popups are placed by mapToGlobal, boxes are centred on the shown rectangle, moves go to the host.
  const QPoint hostAt = host.mapToGlobal(QPoint(0, 0));
  const QPoint cornerAt = corner.mapToGlobal(QPoint(0, 0)) - hostAt;
  EXPECT_NEAR(cornerAt.x(), (kMainWidth - 60) * scale, 1);
  EXPECT_NEAR(cornerAt.y(), (kMainHeight - 50) * scale, 1);
  const QRect shown = plat::ShownScreenRect(&corner);
  EXPECT_EQ(shown.topLeft(), hostAt);
  EXPECT_NEAR(shown.width(), host.width(), 1);
  EXPECT_NEAR(shown.height(), host.height(), 1);
  EXPECT_EQ(plat::ShownWindow(&corner), &host);
  EXPECT_EQ(plat::ShownWindow(&content), &host);

  // Released, the window is a window of its own again and outlives the host.
  host.Release();
  EXPECT_EQ(plat::ShownWindow(&corner), &content);
  EXPECT_EQ(content.graphicsProxyWidget(), nullptr);
}

// A dialog owned by a control of the scaled window would be drawn into the view by Qt; shown modally it is a
// window of its own at the place it was given on screen, and the modal window while it runs.
TEST(ScaleHost, ModalDialogOverTheWindowIsAWindowOfItsOwn) {
  QWidget content(nullptr, Qt::Window | Qt::FramelessWindowHint);
  content.setFixedSize(kMainWidth, kMainHeight);
  QWidget page(&content);
  page.setGeometry(0, 0, kMainWidth, kMainHeight);
  CScaleHost host(&content, 0.81);
  host.move(40, 20);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  QDialog dlg(&page, Qt::Dialog | Qt::FramelessWindowHint);
  ASSERT_NE(dlg.graphicsProxyWidget(), nullptr);  // what Qt does with a window inside the view
  dlg.resize(400, 200);
  dlg.move(300, 250);
  bool ownWindow = false, blocked = false;
  QPoint at;
  QTimer::singleShot(0, &dlg, [&] {
    ownWindow = dlg.graphicsProxyWidget() == nullptr && dlg.isWindow() && dlg.isVisible();
    at = dlg.pos();
    blocked = QApplication::activeModalWidget() == &dlg;
    dlg.done(plat::IDOK);
  });
  EXPECT_EQ(plat::RunModal(&dlg), int(plat::IDOK));
  EXPECT_TRUE(ownWindow);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(at, QPoint(300, 250));
  EXPECT_EQ(dlg.parentWidget(), &page);
}

// A combo of the scaled window opens its popup as a window of its own at the scaled screen point below the
// combo (not drawn into the view), the popup takes the pick, and hiding the host takes an open popup along.
TEST(ScaleHost, ComboPopupOfTheScaledWindowIsAWindowOfItsOwn) {
  plat::MsgTarget content(nullptr, Qt::Window | Qt::FramelessWindowHint);
  content.setFixedSize(kMainWidth, kMainHeight);
  CComboBtn combo;  // no skin needed: the popup is what is looked at
  combo.setParent(&content);
  combo.setGeometry(400, 300, 250, 38);
  for (int v : {10, 11, 12}) combo.AddItem(0, u"Entry", v);
  CScaleHost host(&content, 0.81);
  host.move(40, 20);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  const QPoint onCombo = host.viewport()->mapFromGlobal(combo.mapToGlobal(combo.rect().center()));
  QTest::mouseClick(host.viewport(), Qt::LeftButton, Qt::NoModifier, onCombo);
  QCoreApplication::processEvents();
  QPointer<CMenuDlg> menu = g_pMenuDlg;
  ASSERT_FALSE(menu.isNull());
  EXPECT_EQ(menu->graphicsProxyWidget(), nullptr);
  EXPECT_TRUE(menu->isWindow());
  EXPECT_EQ(menu->parentWidget(), &host);
  const QPoint tl = combo.mapToGlobal(QPoint(0, 0)), br = combo.mapToGlobal(QPoint(combo.width(), combo.height()));
  EXPECT_EQ(menu->geometry().topLeft(), QPoint(tl.x() + 2, br.y()));

  const QPoint row = menu->m_rcRows[2].center();
  QTest::mouseMove(menu->windowHandle(), row);
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, row);
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu.isNull());
  EXPECT_EQ(combo.m_nCurValue, 12);

  combo.OpenPopup();
  menu = g_pMenuDlg;
  ASSERT_FALSE(menu.isNull());
  host.hide();
  EXPECT_TRUE(menu.isNull());
  EXPECT_EQ(g_pMenuDlg, nullptr);
  host.Release();
}

}  // namespace
}  // namespace mwtest
