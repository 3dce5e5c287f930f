// Renders every look of the button and the message box into <build folder>/gallery/ to be looked at, and
// checks that each picture holds more than the background.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>

#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"

namespace {

// The folder is found from the program's own place: two levels up from the binary, then gallery. A
// test program moved to another depth writes its pictures elsewhere. A failed mkpath is not
// reported here; it shows when a caller's save fails.
QString GalleryDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../../gallery";
  QDir().mkpath(dir);
  return QDir(dir).absolutePath();
}

// Ink means any pixel unlike the top left one, so a picture of one flat colour fails whatever that
// colour is. The image must have at least one pixel, because the corner is read first.
bool HasInk(const QImage& img) {
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != first) return true;
  return false;
}

class Gallery : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedDir = g_szAppDir;
    g_szAppDir = KBC_SOURCE_DIR "/data";
    ReadCfgIni();
    CreateUiFonts();
    tc_ok = u"OK";
    tc_msg7 = u"OK";
    tc_msg8 = u"Cancel";
    m_page.resize(800, 300);
    // The page fills itself with the same colour that SaveRow puts behind the buttons, so the
    // window and the sheets share one background.
    m_page.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(18, 18, 21));
    m_page.setPalette(pal);
  }
  // g_szAppDir is global to the program, so the next test would otherwise start with this
  // fixture's folder.
  void TearDown() override { g_szAppDir = m_savedDir; }
  std::filesystem::path m_savedDir;
  QWidget m_page;
};

// One row per button: its states side by side on the window background, with the state's name below.
void SaveRow(const QString& file, CPngBtn& btn, const std::vector<std::pair<QString, std::function<QImage()>>>& states) {
  // Every cell has room for a label 90 wide, even under a small button. A button of 120 by 34
  // gives cells of 140, so six states make a sheet of 840 by 74, with the labels from y 50 to 69.
  const int cell = std::max(btn.width(), 90) + 20;
  QImage sheet(cell * int(states.size()), btn.height() + 40, QImage::Format_ARGB32);
  sheet.fill(QColor(18, 18, 21));
  QPainter p(&sheet);
  p.setFont(MakeLogFont(-11, 400, u"Open Sans"));
  int x = 0;
  for (const auto& [name, render] : states) {
    const QImage img = render();
    EXPECT_TRUE(HasInk(img)) << file.toStdString() << " " << name.toStdString();
    p.drawImage(x + 10, 10, img);
    p.setPen(QColor(150, 154, 164));
    p.drawText(QRect(x, btn.height() + 16, cell, 20), Qt::AlignHCenter, name);
    x += cell;
  }
  // Painting must be finished before the image is written to its file.
  p.end();
  EXPECT_TRUE(sheet.save(GalleryDir() + "/" + file));
}

// The renderers hold the button by reference and run only when SaveRow calls them, so the button
// must outlive the list. Each sets check and hover, renders, then puts both back to 0, which keeps
// the states independent of their order.
std::vector<std::pair<QString, std::function<QImage()>>> AllStates(CPngBtn& b) {
  auto look = [&b](int checked, int hover, bool pressed, bool disabled) {
    // The four values are copied, because look's parameters are gone by the time the renderer
    // runs.
    return [&b, checked, hover, pressed, disabled] {
      b.SetCheck(checked);
      b.m_bHover = hover;
      QImage img = b.RenderState(pressed, disabled);
      b.SetCheck(0);
      b.m_bHover = 0;
      return img;
    };
  };
  return {{"normal", look(0, 0, false, false)},  {"hover", look(0, 1, false, false)},
          {"pressed", look(0, 1, true, false)},  {"checked", look(1, 0, false, false)},
          {"disabled", look(0, 0, false, true)}, {"checked+disabled", look(1, 0, false, true)}};
}

TEST_F(Gallery, Buttons) {
  CPngBtn check;
  ASSERT_EQ(CreatePngBtn(check, u"check_nr.png", &m_page, nullptr, nullptr, u"check_ov.png", u"check_dn.png", 1, 0,
                         nullptr, QRect(10, 10, 0, 0)),
            1);
  ASSERT_TRUE(check.IsCreated());
  SaveRow("pngbtn_check.png", check, AllStates(check));

  CPngBtn exit;
  CreatePngBtn(exit, u"exit_nr.png", &m_page, nullptr, nullptr, u"exit_ov.png", u"exit_ov.png", 0, 0, nullptr,
               QRect(50, 10, 0, 0));
  ASSERT_TRUE(exit.IsCreated());
  SaveRow("pngbtn_exit.png", exit, AllStates(exit));

  CPngBtn text;
  InitPngTextBtn(text, u"Apply", &m_page, QRect(10, 60, 120, 34));
  SaveRow("pngbtn_text.png", text, AllStates(text));

  CPngBtn longText;
  // The caption is much wider than the 120 pixels of the button, so this row shows how an overlong
  // text is drawn. Only a person looking at it can judge that; the test asks just for ink.
  InitPngTextBtn(longText, u"A caption far too long for its button", &m_page, QRect(10, 100, 120, 34));
  SaveRow("pngbtn_text_ellipsis.png", longText, AllStates(longText));

  CPngBtn left;
  InitPngTextBtn(left, u"Left aligned", &m_page, QRect(10, 140, 200, 34));
  left.SetText(u"Left aligned", 10);
  SaveRow("pngbtn_text_offset.png", left, AllStates(left));
}

TEST_F(Gallery, MessageBoxes) {
  struct Case {
    const char* file;
    int mode;
    std::u16string title, text, init;
    bool event;
  };
  const Case cases[] = {
      {"msgdlg_message.png", MSGDLG_MESSAGE, u"", u"The settings were written to the keyboard.", u"", false},
      {"msgdlg_message_long.png", MSGDLG_MESSAGE, u"",
       u"A long message that has to wrap over more than one line because it does not fit on one line of the box.",
       u"", false},
      {"msgdlg_wait.png", MSGDLG_MESSAGE, u"", u"Please wait ...", u"", true},
      {"msgdlg_text.png", MSGDLG_TEXT, u"", u"Name of the profile", u"Profile 1", false},
      {"msgdlg_number.png", MSGDLG_NUMBER, u"Delay", u"Delay in milliseconds", u"30", false},
      {"msgdlg_key.png", MSGDLG_KEY, u"Press a key", u"Press the key combination", u"", false},
      {"msgdlg_question.png", MSGDLG_YESNO, u"", u"Delete the selected macro?", u"", false},
  };
  // This event is never set, so the wait box cannot close itself before its picture is taken. It
  // is declared outside the loop to outlive every box that points to it.
  plat::Event never;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CMsgDlg dlg(&m_page);
    dlg.m_nMode = c.mode;
    dlg.m_strTitle = c.title;
    dlg.m_strText = c.text;
    dlg.m_strInit = c.init;
    if (c.event) dlg.m_hEvent = &never;
    dlg.InitLayout();
    // The box is shown without DoModal, so no modal loop starts and the test goes on to take the
    // picture.
    dlg.show();
    QCoreApplication::processEvents();
    // keys come after the box is up, as they do in use (showing it selects the field's text)
    if (c.mode == MSGDLG_KEY) {
      // Left Ctrl, right Shift and K, as Windows virtual key codes with 0 for a press, go straight
      // to the capture without a key event.
      dlg.OnCaptureKey(0xA2, 0);
      dlg.OnCaptureKey(0xA1, 0);
      dlg.OnCaptureKey('K', 0);
      QCoreApplication::processEvents();
    }
    const QImage img = dlg.grab().toImage();
    // The grabbed picture is measured in device pixels, so this size holds at a scale factor of 1.
    EXPECT_EQ(img.size(), QSize(475, 250));
    EXPECT_TRUE(HasInk(img));
    EXPECT_TRUE(img.save(GalleryDir() + "/" + c.file));
    dlg.hide();
  }
}

}  // namespace
