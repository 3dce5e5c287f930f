// The screen page's commands offscreen: adding, deleting and clearing frames, the delay edit, export
// through the file dialog, import through the import dialog, the burn refused through a receiver,
// playback across tab changes, and the page's registration.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>
#include <filesystem>
#include <memory>

#include "controls/msgdlg.h"
#include "device/apply.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/profile.h"
#include "foundation/langtext.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "screen/frame_files.h"
#include "screen/gif_writer.h"
#include "screen/framestrip.h"
#include "screen/image_io.h"
#include "screen/importdlg.h"
#include "screen/screenpage.h"
#include "screen/screenview.h"
#include "shell/app.h"
#include "shell/page.h"
#include "tests/screen/core/temp_dir.h"
#include "tests/screen/page/fakes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 24, kH = 13;

class TestHost : public CPageHost {
 public:
  void RefreshPages() override {}
  void ShowTab(int) override {}
  int StorePid() const override { return 0x5003; }
  plat::HWND WorkspaceHwnd() const override { return 0; }
  plat::HWND MainHwnd() const override { return 0; }
};

class ScreenPageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_szAppDir = m_dir / "app";
    g_szDataDir = m_dir / "data";
    fs::create_directories(g_szAppDir);
    InitTextTable();
    InitDevLists();
    gVar.nScreenW = kW;
    gVar.nScreenH = kH;
    gVar.nLatticeW = 1;
    gVar.nMaxScreenFrame = 8;
    gVar.nScreenViewY = 110;
    gVar.nFrameViewSp = 100;
    gVar.bRGBScreen = 1;
    gVar.bShowHourFormat = 1;
    gVar.wGifPID = 0;
    gVar.nDefGIFDelay = 0;
    tc_screen[13] = u"full";
    tc_screen[19] = u"receiver";
    tc_screen_save_failed = u"not saved";
    SetMsgDlgHandler([this](CMsgDlg& box) {
      shown.push_back(box.m_strText);
      return int(plat::IDOK);
    });
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      shown.push_back(c.text);
      return int(plat::IDOK);
    });
  }
  void TearDown() override {
    page.reset();
    SetMsgDlgHandler(nullptr);
    plat::SetMessageBoxHandler(nullptr);
    plat::SetFileDialogHandler(nullptr);
    plat::SetModalHandler(nullptr);
    g_lstDev.RemoveAll();
    g_pCurDevCell = nullptr;
    TempDirTest::TearDown();
  }
  fs::path Folder() const { return screen::ScreenFolder(g_szDataDir, 0x5003); }
  // n frames of red 0, 10, 20, ... stored before the page is made.
  void Store(int n) {
    std::vector<QImage> f;
    for (int i = 0; i < n; ++i) {
      QImage img(kW, kH, QImage::Format_ARGB32);
      img.fill(qRgb(10 * i, 0, 0));
      f.push_back(img);
    }
    fs::create_directories(Folder());
    ASSERT_TRUE(screen::ReplaceFrameFiles(Folder(), f));
  }
  CScreenDlg& Make() {
    page = std::make_unique<CScreenDlg>(nullptr, &host, QRect(81, 64, 1417, 835), nullptr);
    return *page;
  }
  // The file dialog answers with path (and records what it was asked).
  void Answer(const fs::path& path) {
    plat::SetFileDialogHandler([this, path](const plat::FileDialogRequest& r, std::u16string& out) {
      requests.push_back(r);
      out = plat::Utf8ToUtf16(path.string());
      return true;
    });
  }
  // The import dialog is confirmed as soon as it runs.
  void ConfirmImport() {
    plat::SetModalHandler([](QDialog* d) {
      if (auto* pick = dynamic_cast<CPickImageDlg*>(d)) pick->OnOk();
      return int(plat::IDCANCEL);
    });
  }
  TestHost host;
  std::unique_ptr<CScreenDlg> page;
  std::vector<std::u16string> shown;
  std::vector<plat::FileDialogRequest> requests;
};

}  // namespace

TEST_F(ScreenPageTest, AddedBlackFrameGoesAfterTheCurrentOneAndTheFilesFollow) {
  Store(5);
  CScreenDlg& p = Make();
  ASSERT_EQ(p.View()->Frames().size(), 5u);
  p.View()->SetCurrent(2);
  p.OnAddFrame(kAddBlackFrame);
  EXPECT_EQ(p.View()->Current(), 3);
  EXPECT_EQ(p.Strip()->Selected(), 3);
  const std::vector<QImage> stored = screen::LoadFrames(Folder(), 64);
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[3].pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(stored[4].pixel(0, 0), qRgb(30, 0, 0));
  // Full list: the add button says so and opens no menu.
  Store(8);
  CScreenDlg& q = Make();
  q.OnAdd();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"full"}));
}

TEST_F(ScreenPageTest, DeletingAndClearing) {
  Store(3);
  CScreenDlg& p = Make();
  p.View()->SetCurrent(2);  // the last one: the new last one becomes current
  p.OnDelete();
  EXPECT_EQ(p.View()->Current(), 1);
  p.View()->SetCurrent(0);  // otherwise the index stays and names the next frame
  p.OnDelete();
  EXPECT_EQ(p.View()->Current(), 0);
  ASSERT_EQ(screen::LoadFrames(Folder(), 64).size(), 1u);
  EXPECT_EQ(screen::LoadFrames(Folder(), 64)[0].pixel(0, 0), qRgb(10, 0, 0));
  p.OnDelete();  // the only frame
  EXPECT_EQ(p.View()->Current(), -1);
  EXPECT_FALSE(fs::exists(screen::FrameFilePath(Folder(), 0)));
  p.OnDelete();  // nothing to delete
  EXPECT_TRUE(p.View()->Frames().empty());
  // Into the empty list a frame becomes frame 0; clear removes every file.
  p.OnAddFrame(kAddBlackFrame);
  p.OnAddFrame(kAddBlackFrame);
  EXPECT_EQ(p.View()->Current(), 1);
  p.OnClear();
  EXPECT_EQ(p.View()->Current(), -1);
  EXPECT_FALSE(fs::exists(screen::FrameFilePath(Folder(), 0)));
  EXPECT_TRUE(shown.empty());
}

TEST_F(ScreenPageTest, DelayEditIsHeldTo16Bits) {
  Store(2);
  CScreenDlg& p = Make();
  struct Case {
    QString typed, shown;
    int delay;
  } cases[] = {{"40", "40", 40}, {"70000", "65535", 65535}, {"", "", 65535}, {"99999999999999", "65535", 65535}};
  for (const Case& c : cases) {
    p.m_edtDelay.setText(c.typed);
    EXPECT_EQ(p.m_edtDelay.text(), c.shown) << c.typed.toStdString();
    EXPECT_EQ(p.View()->Delay(), c.delay) << c.typed.toStdString();
  }
  p.m_edtDelay.setText("70000");
  EXPECT_EQ(p.m_edtDelay.cursorPosition(), 5);
  page.reset();  // the view keeps the delay in its file
  EXPECT_EQ(screen::LoadGifDelay(Folder()), 65535u);
}

TEST_F(ScreenPageTest, ExportWritesAPngForOneFrameAndAGifForMore) {
  Store(1);
  CScreenDlg& p = Make();
  Answer(m_dir / "one.png");
  p.OnExport();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].bSave);
  EXPECT_EQ(requests[0].strFilter, u"png(*.png)|*.png|");
  EXPECT_EQ(screen::LoadImageBounded(m_dir / "one.png", {}).size(), QSize(kW, kH));
  p.OnAddFrame(kAddBlackFrame);
  p.OnAddFrame(kAddBlackFrame);
  p.View()->SetDelay(100);
  Answer(m_dir / "all.gif");
  p.OnExport();
  EXPECT_EQ(requests.back().strFilter, u"gif(*.gif)|*.gif|");
  const screen::Animation a = screen::LoadAnimation(m_dir / "all.gif", {});
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.delays, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(a.loopCount, 0);
  // A path that cannot be written is reported.
  Answer(m_dir / "missing" / "x.gif");
  p.OnExport();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"not saved"}));
}

TEST_F(ScreenPageTest, ImportThroughTheDialog) {
  Store(3);
  // A picture of the screen's size lands exactly in the selection.
  QImage pic(kW, kH, QImage::Format_ARGB32);
  pic.fill(qRgb(0, 0, 200));
  pic.setPixel(1, 2, qRgb(255, 255, 0));
  ASSERT_TRUE(pic.save(QString::fromStdString((m_dir / "pic.png").string())));
  CScreenDlg& p = Make();
  Answer(m_dir / "pic.png");
  ConfirmImport();
  p.OnOpen();
  EXPECT_EQ(requests[0].strFilter, u"Image Files|*.png;*.jpg;*bmp;*gif||");
  ASSERT_EQ(p.View()->Frames().size(), 1u);
  EXPECT_EQ(p.View()->Frames()[0].pixel(1, 2), qRgb(255, 255, 0));
  EXPECT_EQ(p.View()->Frames()[0].pixel(0, 0), qRgb(0, 0, 200));
  EXPECT_FALSE(fs::exists(screen::FrameFilePath(Folder(), 1)));
  // One frame from a picture, after the current one.
  p.OnAddFrame(kAddImageFrame);
  ASSERT_EQ(p.View()->Frames().size(), 2u);
  EXPECT_EQ(p.View()->Current(), 1);
  EXPECT_EQ(screen::LoadFrames(Folder(), 64)[1].pixel(1, 2), qRgb(255, 255, 0));
  // An unreadable picture followed by OK erases nothing.
  Answer(m_dir / "missing.png");
  p.OnOpen();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"打开图片失败"}));
  EXPECT_EQ(p.View()->Frames().size(), 2u);
  EXPECT_EQ(screen::LoadFrames(Folder(), 64).size(), 2u);
}

TEST_F(ScreenPageTest, ImportDialogTakesTheGifFromThePickedFrame) {
  // A GIF of 6 frames with limit 4 from frame 3 writes frames 3 to 5 as 0 to 2.
  std::vector<QImage> gif;
  for (int i = 0; i < 6; ++i) {
    QImage f(kW, kH, QImage::Format_ARGB32);
    f.fill(qRgb(40 * i, 0, 0));
    gif.push_back(f);
  }
  ASSERT_EQ(screen::ExportFrames(gif, 50, m_dir / "a.gif"), screen::ExportResult::Gif);
  CPickImageDlg dlg;
  dlg.m_strPath = m_dir / "a.gif";
  dlg.m_nLimit = 4;
  dlg.m_bSingle = 0;
  dlg.m_folder = Folder();
  dlg.InitDialog();
  EXPECT_TRUE(dlg.Preview()->Playing());
  QTest::mouseClick(dlg.Strip(), Qt::LeftButton, Qt::NoModifier, QPoint(3 * dlg.Strip()->Pitch() + 20, 20));
  EXPECT_EQ(dlg.Strip()->Picked(), 3);
  QTRY_COMPARE(dlg.Preview()->Current(), 3);  // the preview restarts from the picked frame
  dlg.OnOk();
  EXPECT_EQ(dlg.m_nWritten, 3);
  EXPECT_EQ(dlg.m_nDelay, 50);
  EXPECT_FALSE(dlg.Preview()->Playing());
  const std::vector<QImage> stored = screen::LoadFrames(Folder(), 64);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(qRed(stored[0].pixel(0, 0)), 120);
  EXPECT_EQ(qRed(stored[2].pixel(0, 0)), 200);
}

TEST_F(ScreenPageTest, BurnThroughAReceiverIsRefused) {
  Store(2);
  auto calls = std::make_shared<burntest::Calls>();
  burntest::MakeCurrent(new burntest::FakeScreenDev(calls, -1, true));
  CScreenDlg& p = Make();
  p.OnBurn();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"receiver"}));
  EXPECT_TRUE(calls->Gif().empty());
}

TEST_F(ScreenPageTest, PlaybackPausesWithTheTabAndResumesOnReturn) {
  Store(3);
  CScreenDlg& p = Make();
  p.show();
  p.OnPlayPause();
  EXPECT_TRUE(p.View()->Playing());
  p.SetAutoPlay(false);
  EXPECT_FALSE(p.View()->Playing());
  p.SetAutoPlay(true);
  EXPECT_FALSE(p.View()->Playing());  // resumes after the tab's pause
  QTRY_VERIFY_WITH_TIMEOUT(p.View()->Playing(), 5000);
  p.OnPlayPause();
  p.SetAutoPlay(false);
  p.SetAutoPlay(true);
  QTest::qWait(800);
  EXPECT_FALSE(p.View()->Playing());
}

TEST_F(ScreenPageTest, DefaultGifOnlyWhenNothingIsStored) {
  // A new keyboard without frames gets the model's animation, its delay from the GIF.
  fs::create_directories(g_szAppDir / "Dev" / "5003");
  std::vector<QImage> gif(4, QImage(kW, kH, QImage::Format_ARGB32));
  for (QImage& f : gif) f.fill(Qt::white);
  ASSERT_EQ(screen::ExportFrames(gif, 120, g_szAppDir / "Dev" / "5003" / "screen.gif"), screen::ExportResult::Gif);
  CScreenDlg& p = Make();
  EXPECT_EQ(p.View()->Frames().size(), 4u);
  EXPECT_EQ(p.View()->Delay(), 120);
  EXPECT_EQ(p.m_edtDelay.text(), "120");
  // Of another size: the fixed message, nothing installed.
  page.reset();
  fs::remove_all(Folder());
  gVar.nScreenW = kW + 1;
  Make();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"默认GIF的分辨率跟屏幕的分辨率不一致"}));
  EXPECT_TRUE(page->View()->Frames().empty());
}

TEST(ScreenPageRegistration, ProgramPagesIncludeTheScreenPage) {
  RegisterProgramPages();
  EXPECT_TRUE(HasPageFactory(kPageScreen));
}

namespace {

TEST_F(ScreenPageTest, HourFormatCheckRequestsAnApply) {
  PROFILE profile{};
  PROFILE* saved = g_pCurProfile;
  g_pCurProfile = &profile;
  // A worker's request counter without the worker: the request is seen, nothing runs.
  g_ApplyParam.hSem = std::make_shared<plat::Semaphore>(0, 8);
  for (const int applyNow : {1, 0}) {
    SCOPED_TRACE(applyNow);
    gVar.bApplyNow = applyNow;
    g_ApplyParam.nFlag = 0;
    CScreenDlg& p = Make();
    const int before = profile.byHourFormat;
    p.OnHourFormat();
    EXPECT_EQ(profile.byHourFormat, before ? 0 : 1);
    EXPECT_EQ(g_ApplyParam.nFlag, applyNow ? APPLY_LED : 0);
    EXPECT_EQ(g_ApplyParam.hSem->Count(), 1) << "one request in all";
  }
  g_ApplyParam.hSem.reset();
  g_pCurProfile = saved;
}

// The import dialog's strip: a click in single-pick mode marks only the clicked frame; otherwise each click
// toggles the clicked frame's mark.
TEST_F(ScreenPageTest, FrameStripPicksOneOrTogglesMarks) {
  std::vector<QImage> gif;
  for (int i = 0; i < 5; ++i) {
    QImage f(kW, kH, QImage::Format_ARGB32);
    f.fill(qRgb(40 * i, 0, 0));
    gif.push_back(f);
  }
  for (const int single : {1, 0}) {
    SCOPED_TRACE(single);
    QWidget host;
    host.resize(800, 140);
    CFrameView strip(&host);
    strip.resize(800, 120);
    strip.m_nThumbH = 60;
    strip.m_bSinglePick = single;
    strip.LoadFrames(&gif);
    auto click = [&](int i) {
      QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(i * strip.Pitch() + 20, 40));
    };
    auto marks = [&] {
      std::vector<int> m;
      for (int i = 0; i < 5; ++i)
        if (strip.Marked(i)) m.push_back(i);
      return m;
    };
    click(2);
    click(4);
    EXPECT_EQ(strip.Picked(), 4);
    if (single) {
      EXPECT_EQ(marks(), std::vector<int>{4});
    } else {
      EXPECT_EQ(marks(), (std::vector<int>{2, 4}));
      click(2);
      EXPECT_EQ(marks(), std::vector<int>{4});
      EXPECT_EQ(strip.Picked(), 2);
    }
    // The marked thumbnail is framed in cyan.
    const QImage shot = strip.grab().toImage();
    EXPECT_EQ(shot.pixel(strip.m_nSpacing + 4 * strip.Pitch() - 1, 60), qRgb(0, 255, 255));
    EXPECT_NE(shot.pixel(strip.m_nSpacing + 3 * strip.Pitch() - 1, 60), qRgb(0, 255, 255));
  }
}

}  // namespace

namespace {

// Long captions (as the German ones) are shown whole: the command column widens and the second column moves
// right of it, inside the page.
TEST_F(ScreenPageTest, LongCaptionsWidenTheColumns) {
  const std::u16string saved[] = {tc_screen[8], tc_screen[12]};
  tc_screen[8] = u"Überlagerung hinzufügen und noch mehr";
  tc_screen[12] = u"Auf die Tastatur schreiben, jetzt gleich";
  CScreenDlg& p = Make();
  const QFontMetrics fm(g_fntUi.Font());
  auto fits = [&](const CPngBtn& b) {
    return b.width() >= fm.horizontalAdvance(QString::fromStdU16String(b.GetText())) + 16;
  };
  EXPECT_TRUE(fits(p.m_btnOverlay));
  EXPECT_TRUE(fits(p.m_btnBurn));
  EXPECT_EQ(p.m_btnOpen.width(), p.m_btnOverlay.width());
  EXPECT_GT(p.m_btnBurn.x(), p.m_btnOverlay.geometry().right() + 140) << "room for the overlay label";
  EXPECT_EQ(p.m_edtDelay.x(), p.m_btnBurn.x());
  EXPECT_LE(p.m_btnBurn.geometry().right(), p.width());
  tc_screen[8] = saved[0];
  tc_screen[12] = saved[1];
  p.RelabelTexts();
  EXPECT_EQ(p.m_btnOverlay.width(), 140);
}

}  // namespace
