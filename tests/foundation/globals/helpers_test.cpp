// Folder and file helpers, the info box, text fitting, image crop/save and the description lookups.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/log.h"
#include "platform/msgbox.h"
#include "tests/common/log_lines.h"

namespace fs = std::filesystem;

namespace {

// Exercises the helpers against real files in a scratch folder and against the global settings
// they read. The fixture saves those globals, turns logging on and records the lines, so a test
// can check a helper's result together with the message it logs, and TearDown puts all of it back.
// The file search tests create every candidate at once and delete the winner after each lookup,
// which brings the next choice to light. The text fitting and cropping tests need no fixture, as
// they work on values and images in memory.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders first, so tests can name deep paths directly. The stream is a
// temporary that closes at the end of the statement, so the text is in the file when this returns.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A scratch folder, the log recorded, and the globals the helpers read put back afterwards.
class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests running at the same time in
    // several processes do not delete each other's files.
    m_dir = fs::temp_directory_path() /
            ("kbc_helpers_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_oldLevel = g_nDebug;
    // Level 0 would silence the log and leave the recorder nothing to check.
    g_nDebug = 1;
    m_log.Clear();
    m_oldApp = g_szAppDir;
    m_oldData = g_szDataDir;
    m_oldPid = gVar.nCurPID;
    m_oldImgUse = gVar.nKbImgUse;
    m_oldLayout = gVar.nKbLayout;
    // Only layer 0 is saved, so a test that writes to another layer has to restore it itself.
    std::copy(&gVar.KeyInfo[0][0], &gVar.KeyInfo[0][0] + kKeyCount, m_oldLayer0);
  }
  void TearDown() override {
    g_nDebug = m_oldLevel;
    g_szAppDir = m_oldApp;
    g_szDataDir = m_oldData;
    gVar.nCurPID = m_oldPid;
    gVar.nKbImgUse = m_oldImgUse;
    gVar.nKbLayout = m_oldLayout;
    std::copy(m_oldLayer0, m_oldLayer0 + kKeyCount, &gVar.KeyInfo[0][0]);
    // A test's handler refers to that test's local variables, so it must not stay installed for
    // the next one.
    plat::SetMessageBoxHandler(nullptr);
    fs::remove_all(m_dir);
  }
  bool Logged(const std::string& start) const {
    return m_log.CountPrefix(start) > 0;
  }

  fs::path m_dir;
  int m_oldLevel = 0;
  testutil::LogLines m_log;
  fs::path m_oldApp, m_oldData;
  int m_oldPid = 0, m_oldImgUse = 0;
  uint8_t m_oldLayout = 0;
  KEYINFO m_oldLayer0[kKeyCount] = {};
};

}  // namespace

TEST_F(HelpersTest, MakeSureFolderExistCreatesEveryFolderButNotTheFileName) {
  struct Case {
    const char* path;
    int result;
    std::vector<const char*> folders;     // exist afterwards
    std::vector<const char*> notFolders;  // must not be folders afterwards
  };
  // The cases share one folder and run in this order: "a/b/e/" finds a/b left by the first case. A
  // last part without a trailing '/' is taken as a file name and not created.
  const Case cases[] = {
      {"a/b/file.txt", 1, {"a", "a/b"}, {"a/b/file.txt"}},
      {"c/d/", 1, {"c", "c/d"}, {}},
      {"a/b/e/", 1, {"a/b/e"}, {}},  // partly existing
      {"plain/x/y.txt", 0, {}, {"plain/x"}},  // "plain" is a file
  };
  WriteFile(m_dir / "plain", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    m_log.Clear();
    EXPECT_EQ(MakeSureFolderExist(m_dir / c.path), c.result);  // a trailing '/' survives operator/
    for (const char* f : c.folders) EXPECT_TRUE(fs::is_directory(m_dir / f)) << f;
    for (const char* f : c.notFolders) EXPECT_FALSE(fs::is_directory(m_dir / f)) << f;
    // The log names the folder that could not be created, here "plain", and not the whole
    // requested path.
    EXPECT_EQ(Logged("MakeSureFolderExist: create dir " + (m_dir / "plain").string() + ", err=0x"), c.result == 0);
  }
  EXPECT_TRUE(fs::is_regular_file(m_dir / "plain"));
}

TEST_F(HelpersTest, MyCreateFileTruncatesAndMakesFolders) {
  const fs::path existing = m_dir / "old.txt";
  WriteFile(existing, "previous contents");
  struct Case {
    fs::path path;
    bool ok;
    const char* log;  // start of the expected log line, or null
  };
  WriteFile(m_dir / "plain", "x");
  const Case cases[] = {
      {m_dir / "new/deeper/file.mck", true, nullptr},
      {existing, true, nullptr},
      {m_dir / "plain/inside.mck", false, "MyCreateFile: "},  // a file where a folder should be
      {m_dir / "folder", false, "MyCreateFile: "},            // a folder cannot be opened as a file
  };
  // Must exist before the loop, as the last case expects the open to fail on it.
  fs::create_directory(m_dir / "folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    m_log.Clear();
    const int fd = MyCreateFile(c.path);
    EXPECT_EQ(fd != kInvalidFile, c.ok);
    if (fd != kInvalidFile) {
      // Also holds for old.txt, whose previous contents must be gone after the open.
      EXPECT_EQ(fs::file_size(c.path), 0u);
      ASSERT_EQ(::write(fd, "abc", 3), 3);
      // The write left the position at 3; without going back, the read would find the end of the
      // file.
      ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
      char back[4] = {};
      EXPECT_EQ(::read(fd, back, 3), 3);  // opened for reading too
      EXPECT_STREQ(back, "abc");
      ::close(fd);
    }
    if (c.log) {
      // Only the start of the line is compared, up to the error code, whose value is left open.
      EXPECT_TRUE(Logged(c.log + c.path.string() + ", error=0x")) << (m_log.lines().empty() ? "" : m_log.lines()[0]);
    }
  }
}

TEST_F(HelpersTest, MyCopyFileNeverOverwrites) {
  const fs::path src = m_dir / "src.mck";
  WriteFile(src, "source bytes");
  WriteFile(m_dir / "taken.mck", "keep me");
  struct Case {
    fs::path source, target;
    int result;
    std::string targetAfter;  // empty: target must not exist
    bool logs;
  };
  // The first two cases show a plain copy and one whose target folders have to be made. An empty
  // source or target path is refused without a log line, while an existing target or a missing
  // source is logged.
  const Case cases[] = {
      {src, m_dir / "copy.mck", 1, "source bytes", false},
      {src, m_dir / "made/for/it/copy.mck", 1, "source bytes", false},
      {src, m_dir / "taken.mck", 0, "keep me", true},
      {m_dir / "nothing.mck", m_dir / "copy2.mck", 0, "", true},
      {m_dir / "nothing.mck", m_dir / "no/folder/copy3.mck", 0, "", true},  // missing source, not a folder issue
      {fs::path(), m_dir / "copy4.mck", 0, "", false},
      {src, fs::path(), 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    m_log.Clear();
    EXPECT_EQ(MyCopyFile(c.source, c.target), c.result);
    if (!c.target.empty()) {
      if (c.targetAfter.empty())
        EXPECT_FALSE(fs::exists(c.target));
      else
        EXPECT_EQ(ReadAll(c.target), c.targetAfter);
    }
    // The message carries the source path even when the target is what stopped the copy.
    EXPECT_EQ(Logged("MyCopyFile: " + c.source.string() + ", error=0x"), c.logs);
  }
  // A missing source has to be noticed before the target's folders are made, or a failed copy
  // would leave empty folders behind.
  EXPECT_FALSE(fs::exists(m_dir / "no"));
}

TEST_F(HelpersTest, MsgBoxInfoShowsTheCutTextAsInfo) {
  std::vector<plat::MessageBoxCall> shown;
  plat::SetMessageBoxHandler([&](const plat::MessageBoxCall& c) {
    shown.push_back(c);
    return plat::IDOK;
  });
  // The format arguments are UTF-8 and the box receives UTF-16, so the two bytes of the accented
  // letter must arrive as one unit.
  EXPECT_EQ(MsgBoxInfo(nullptr, "Key %d of %s missing", 12, "K\xC3\xA9y.ini"), plat::IDOK);
  const std::string longText(400, 'z');
  MsgBoxInfo(nullptr, "%s", longText.c_str());
  std::string emoji;  // 258 units and then a surrogate pair that does not fit
  for (int i = 0; i < 258; ++i) emoji += 'e';
  emoji += "\xF0\x9F\x98\x80";
  MsgBoxInfo(nullptr, "%s", emoji.c_str());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, u"Key 12 of K\u00e9y.ini missing");
  EXPECT_EQ(shown[0].caption, u"Info");
  EXPECT_EQ(shown[0].flags, unsigned(plat::MB_OK | plat::MB_ICONINFO));
  // The box takes at most 259 units, so 400 letters lose their last 141.
  EXPECT_EQ(shown[1].text, std::u16string(259, u'z'));
  // The pair would end at unit 260, one too many. Keeping its first half would leave a broken
  // character, so both halves go and 258 units remain.
  EXPECT_EQ(shown[2].text, std::u16string(258, u'e'));
}

TEST(FitTextBlock, CentresTheNeededLines) {
  struct Case {
    const char* name;
    int textW, textH;
    QRect rc;
    QRect expected;
    bool single;
  };
  // The lines needed are the text width divided by the rectangle's width, rounded up: 250 / 100
  // gives 3, and 3 * 16 = 48 high. The block keeps the rectangle's middle, so with the middle at
  // 10 it starts at 10 - 24 = -14, and with the middle at 50 it starts at 26. Exactly 300 stays at
  // 3 lines. A width of zero or less gives an empty rectangle.
  const Case cases[] = {
      {"fits on one line", 80, 16, QRect(10, 10, 100, 20), QRect(10, 10, 100, 20), true},
      {"exact width fits", 100, 16, QRect(0, 0, 100, 20), QRect(0, 0, 100, 20), true},
      {"three lines grow the rectangle", 250, 16, QRect(0, 0, 100, 20), QRect(0, -14, 100, 48), false},
      {"three lines in a tall rectangle", 250, 16, QRect(0, 0, 100, 100), QRect(0, 26, 100, 48), false},
      {"exactly three widths", 300, 16, QRect(0, 0, 100, 48), QRect(0, 0, 100, 48), false},
      {"no width", 250, 16, QRect(0, 0, 0, 20), QRect(), false},
      {"negative width", 250, 16, QRect(50, 0, -10, 20), QRect(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so a call that never sets the flag fails, also
    // in the cases without a width.
    bool single = !c.single;
    EXPECT_EQ(FitTextBlock(c.textW, c.textH, c.rc, &single), c.expected);
    EXPECT_EQ(single, c.single);
  }
}

namespace {

// Rows of the image with any non-white pixel: {first, last}, {-1, -1} when blank.
std::pair<int, int> InkRows(const QImage& img) {
  // The first row is set once and the last moves down with every row that has ink; one such pixel
  // settles a row, so the scan leaves it early.
  int first = -1, last = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != qRgb(255, 255, 255)) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

}  // namespace

TEST(FitTextToRect, DrawsCentredOrNothing) {
  struct Case {
    const char* name;
    std::u16string text;
    QRect rc;
    bool ink;
  };
  const std::u16string longText = u"macro with a rather long name that needs several lines";
  const Case cases[] = {
      {"zero width", longText, QRect(10, 40, 0, 20), false},
      {"negative width", longText, QRect(10, 40, -5, 20), false},
      {"short text", u"Mac", QRect(10, 40, 180, 20), true},
      {"long text wraps", longText, QRect(10, 40, 60, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      // The inner scope ends the painter before the image is read, so all drawing is finished by
      // then.
      QPainter p(&img);
      p.setPen(Qt::black);
      FitTextToRect(p, c.text, c.rc);
    }
    const auto [first, last] = InkRows(img);
    EXPECT_EQ(first >= 0, c.ink);
    if (c.ink) {
      // Centred on the rectangle's middle, within a line's height.
      const int mid = c.rc.top() + c.rc.height() / 2;
      // Both drawn cases have their middle at 40 + 20 / 2 = 50. The wrapped text is taller than
      // its rectangle and has to grow evenly past both edges; the 8 pixels allow for the uneven
      // shape of the letters.
      EXPECT_NEAR((first + last) / 2.0, mid, 8.0);
    }
  }
}

TEST(CropBitmap, CopiesTheAreaOrNothing) {
  QImage img(10, 8, QImage::Format_ARGB32);
  // Each pixel's colour depends on its column and row, so a crop taken from the wrong place cannot
  // compare equal.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) img.setPixel(x, y, qRgba(x * 20, y * 30, 7, 200));
  // Right and bottom are exclusive: 2 to 6 and 3 to 7 give 4 by 4 pixels.
  const QImage part = CropBitmap(img, 2, 3, 6, 7);
  ASSERT_FALSE(part.isNull());
  EXPECT_EQ(part.size(), QSize(4, 4));
  EXPECT_EQ(part.format(), img.format());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(part.pixel(x, y), img.pixel(x + 2, y + 3));

  struct Case {
    int l, t, r, b;
  };
  // In turn: past the right edge, left of the image, no width, and right before left. An area
  // partly outside is refused as a whole, not trimmed to the image.
  const Case bad[] = {{0, 0, 11, 8}, {-1, 0, 4, 4}, {3, 3, 3, 5}, {5, 5, 2, 7}};
  for (const Case& c : bad) EXPECT_TRUE(CropBitmap(img, c.l, c.t, c.r, c.b).isNull()) << c.l << "," << c.r;
  EXPECT_TRUE(CropBitmap(QImage(), 0, 0, 1, 1).isNull());
}

TEST_F(HelpersTest, SavePngRoundTrip) {
  ASSERT_GE(GetEncoderClsid(), 0);
  QImage img(5, 3, QImage::Format_ARGB32);
  // Alpha runs from 0 in the first column to 240 in the last. The first column is fully
  // transparent yet has colours, and these must survive the file as well.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) img.setPixel(x, y, qRgba(x * 50, y * 90, 255 - x, x * 60));
  const fs::path file = m_dir / "screen_img0.png";
  ASSERT_EQ(SavePng(img, file), 1);
  QImage back(QString::fromStdString(file.string()));
  ASSERT_FALSE(back.isNull());
  // Comparing images takes their pixel format into account, and the loader picks its own, so the
  // loaded image is converted first.
  back = back.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(back, img);

  WriteFile(m_dir / "kept.png", "old");
  // An image without pixels must be turned down before the file is opened, or the old contents
  // would be lost.
  EXPECT_EQ(SavePng(QImage(), m_dir / "kept.png"), 0);
  EXPECT_EQ(ReadAll(m_dir / "kept.png"), "old");
  // Unlike MyCreateFile, saving does not make missing folders.
  EXPECT_EQ(SavePng(img, m_dir / "no/such/folder.png"), 0);
}

TEST_F(HelpersTest, ScreenImagePathUsesTheProductFolder) {
  g_szDataDir = "/data/kb";
  gVar.nCurPID = 0x5003;
  // The product folder is the id as four upper-case hex digits, padded with zeros: 0xab becomes
  // 00AB. The image number is decimal and not padded.
  EXPECT_EQ(GetScreenImgPath(2), fs::path("/data/kb/5003/screen_img2.png"));
  gVar.nCurPID = 0xab;
  EXPECT_EQ(GetScreenImgPath(17), fs::path("/data/kb/00AB/screen_img17.png"));
}

TEST_F(HelpersTest, FindKeyByVkMatchesKeysAndModifierBits) {
  struct Row {
    uint8_t matrix, modifier, key;
  };
  // Row 4 is a Ctrl key whose key code is 66: 66 itself must pass it by and find row 5.
  const Row rows[] = {{10, 0, 65}, {20, 0x02, 0}, {21, 0x20, 0}, {30, 0, 65}, {40, 0x01, 66}, {50, 0, 66}};
  // Clearing the layer leaves row 6 all zero behind the six filled rows, and that is where the
  // walk has to stop.
  std::fill(&gVar.KeyInfo[0][0], &gVar.KeyInfo[0][0] + kKeyCount, KEYINFO{});
  for (size_t i = 0; i < std::size(rows); ++i) {
    KEYINFO& k = gVar.KeyInfo[0][i];
    k.dwFunc = MakeKeyFunc(1, rows[i].key ? rows[i].key : 1);
    k.byMatrix = rows[i].matrix;
    k.byModifier = rows[i].modifier;
    k.byKey = rows[i].key;
  }
  // Behind the record that ends the walk.
  gVar.KeyInfo[0][7] = KEYINFO{MakeKeyFunc(1, 67), 70, 0, 0, 0, 0, 67, 0, 0, 0};

  struct Case {
    int vk, matrix, row;
  };
  // 160 and 161 are left and right Shift and match bits 0x02 and 0x20, in rows 1 and 2. Plain
  // Shift, 16, gives the left key. 17 and 162 are Ctrl and left Ctrl and match bit 0x01 in row 4.
  // Code 0 must not match the modifier rows, though their key code is 0, and 67 sits behind the
  // end of the walk.
  const Case cases[] = {
      {65, 10, 0},  {161, 21, 2}, {160, 20, 1}, {16, 20, 1}, {17, 40, 4}, {162, 40, 4},
      {66, 50, 5},  {67, -1, -1}, {0, -1, -1},  {165, -1, -1}, {92, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    int row = -1;
    EXPECT_EQ(FindKeyByVk(c.vk, &row), c.matrix);
    EXPECT_EQ(row, c.row);
    // The same search seen from its other result: the slot in the layer instead of the matrix
    // position.
    EXPECT_EQ(GetKeySlotByVk(c.vk), c.row);
  }
}

TEST_F(HelpersTest, EffectScriptSearchOrder) {
  g_szAppDir = m_dir;
  gVar.nCurPID = 0x5001;
  gVar.nKbLayout = 3;
  struct Case {
    const char* name;
    int imgUse;
    std::vector<const char*> order;  // created files, expected in this order of preference
    std::vector<const char*> decoys;  // created files that must never be chosen
  };
  // The current product's folder comes first, then the borrowed product's, then the general
  // folders for layout 3; at each stage Cartoon goes before ET. Without a borrowed product the
  // middle stage falls away. In ET folders Stream_Unit.TXT is looked up as stream_h.txt, so a file
  // there under its own name is a decoy.
  const Case cases[] = {
      {"wave.txt",
       0x5002,
       {"Dev/5001/Cartoon/wave.txt", "Dev/5001/ET/wave.txt", "Dev/5002/Cartoon/wave.txt", "Dev/5002/ET/wave.txt",
        "Cartoon/3/wave.txt", "ET/3/wave.txt"},
       {"Dev/5003/ET/wave.txt", "ET/4/wave.txt"}},
      {"wave.txt", 0, {"Dev/5001/ET/wave.txt", "Cartoon/3/wave.txt"}, {"Dev/5002/Cartoon/wave.txt"}},
      {"Stream_Unit.TXT",
       0x5002,
       {"Dev/5001/Cartoon/Stream_Unit.TXT", "Dev/5001/ET/stream_h.txt", "Dev/5002/Cartoon/Stream_Unit.TXT",
        "Dev/5002/ET/stream_h.txt", "Cartoon/3/Stream_Unit.TXT", "ET/3/stream_h.txt"},
       {"Dev/5001/ET/Stream_Unit.TXT", "ET/3/Stream_Unit.TXT", "Cartoon/3/stream_h.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " borrow " + std::to_string(c.imgUse));
    // Clears the decoys of the case before, which could be valid choices in this one.
    fs::remove_all(m_dir);
    gVar.nKbImgUse = c.imgUse;
    for (const char* f : c.order) WriteFile(m_dir / f, "x");
    for (const char* f : c.decoys) WriteFile(m_dir / f, "x");
    for (const char* f : c.order) {
      // Removing the file just found forces the next lookup on to the following place in the
      // order.
      EXPECT_EQ(FindEffectScript(c.name), m_dir / f);
      fs::remove(m_dir / f);
    }
    // Only decoys are left now, so nothing may be found.
    EXPECT_EQ(FindEffectScript(c.name), fs::path());
  }
}

TEST_F(HelpersTest, EtFileSearchOrder) {
  g_szAppDir = m_dir;
  gVar.nCurPID = 0x5001;
  gVar.nKbLayout = 3;
  struct Case {
    const char* name;
    int imgUse;
    const char* borrowedIni;  // KB.ini of the borrowed product, or null
    std::vector<const char*> files;
    std::vector<const char*> expected;  // after removing each expected existing file in turn; "" for none
  };
  // The borrowed product's KbLayout replaces the current layout for the general folder. With
  // KbLayout=7 the last answer is ET/7/a.et although no such file exists, and ET/3/a.et is passed
  // over although it does. Without that entry or without KB.ini, layout 3 is used, and a missing
  // file gives an empty path.
  const Case cases[] = {
      {"no borrowing", 0, nullptr, {"Dev/5001/ET/a.et", "ET/3/a.et", "Dev/5002/ET/a.et"},
       {"Dev/5001/ET/a.et", "ET/3/a.et", ""}},
      {"borrowed product first, then its layout even when missing", 0x5002, "[OPT]\nKbLayout=7\n",
       {"Dev/5001/ET/a.et", "Dev/5002/ET/a.et", "ET/3/a.et"},
       {"Dev/5001/ET/a.et", "Dev/5002/ET/a.et", "ET/7/a.et"}},
      {"borrowed product without a layout", 0x5002, "[OPT]\nName=x\n", {"Dev/5002/ET/a.et", "ET/3/a.et"},
       {"Dev/5002/ET/a.et", "ET/3/a.et", ""}},
      {"borrowed product without a description", 0x5002, nullptr, {"ET/3/a.et"}, {"ET/3/a.et", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    gVar.nKbImgUse = c.imgUse;
    if (c.borrowedIni) WriteFile(m_dir / "Dev/5002/KB.ini", c.borrowedIni);
    for (const char* f : c.files) WriteFile(m_dir / f, "x");
    for (const char* e : c.expected) {
      // Joining an empty name to m_dir would give the folder itself, so "no result" needs its own
      // empty path.
      const fs::path want = *e ? m_dir / e : fs::path();
      EXPECT_EQ(FindEtFile("a.et"), want);
      // The path may be one that was never created, as with ET/7; removing a missing file is no
      // error.
      if (*e) fs::remove(m_dir / e);
    }
  }
}
