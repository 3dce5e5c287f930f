// Program configuration: value parsers and the cfg.ini reader.
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "platform/ini.h"
#include "tests/common/seam.h"
#include "tests/foundation/cfg/cfg_fixture.h"

namespace cfgtest {
namespace {

// max is the capacity handed to the parser. want is unsigned so that the saturated and negated
// results can be written as plain 32-bit patterns.
struct ListCase {
  const char* name;
  std::u16string text;
  int base;
  int max;
  std::vector<uint32_t> want;
};

TEST(ParseIntList, Cases) {
  const ListCase cases[] = {
      {"two hex product ids", u"0x1234,5678", 16, 250, {0x1234, 0x5678}},
      {"blank before the comma ends the list at once", u"1234 ,5678", 16, 250, {}},
      {"leading blanks skipped", u"  7, 8", 10, 10, {7, 8}},
      {"empty pieces skipped", u",1,,2,", 10, 10, {1, 2}},
      {"bad piece ends the list, earlier pieces count", u"1,x,3", 10, 10, {1}},
      {"decimal stops at hex prefix", u"5,0x10", 10, 10, {5}},
      {"0x without digits is a bad piece", u"ff,FF,0x", 16, 10, {0xFF, 0xFF}},
      {"at most max values", u"1,2,3,4", 10, 2, {1, 2}},
      {"saturates at 32 bits", u"99999999999,1", 10, 10, {0xFFFFFFFFu, 1}},
      {"minus negates as an unsigned conversion", u"-1", 10, 10, {0xFFFFFFFFu}},
      {"empty text", u"", 10, 10, {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One slot more than max, filled with a marker. For "1,2,3,4" with max 2 the vector has three
    // slots, and out[2] must still hold 0x5A5A after the call.
    std::vector<int> out(size_t(c.max) + 1, 0x5A5A);
    int n = ParseIntList(c.text, c.base, out.data(), c.max);
    // Has to stop the test on a mismatch, since the loop below uses n to index want.
    ASSERT_EQ(n, int(c.want.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(uint32_t(out[size_t(i)]), c.want[size_t(i)]) << i;
    EXPECT_EQ(out[size_t(c.max)], 0x5A5A) << "wrote past max";
  }
}

TEST(ParseIntList, CountsWithoutOutput) {
  // Without an output array max does not limit the count: six values are counted although max is
  // 2.
  EXPECT_EQ(ParseIntList(u"1,2,3,4,5,6", 10, nullptr, 2), 6);
  // A bad piece ends counting just as it ends storing, so the 4 after x does not count.
  EXPECT_EQ(ParseIntList(u"1,2,x,4", 10, nullptr, 0), 2);
}

TEST(ParseByteList, KeepsLowByte) {
  uint8_t b[4] = {};
  // 256 is 0x100 and 257 is 0x101, so their low bytes are 0 and 1. In base 10 the piece ff is bad
  // and ends the list at two values.
  EXPECT_EQ(ParseByteList(u"256,257,ff", 10, b, 4), 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(ParseByteList(u"1FF,A0", 16, b, 4), 2);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xA0);
}

// A tab is kept and also shields what lies behind it: the third-from-last case, three blanks,
// becomes empty, while the tab case loses just the blank after its last tab.
TEST(TrimBlanks, OnlySpaces) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"  a b  ", u"a b"}, {u"\ta\t ", u"\ta\t"}, {u"   ", u""}, {u"", u""}, {u"x", u"x"}};
  for (const auto& [in, want] : cases) {
    std::u16string s = in;
    TrimBlanks(s);
    EXPECT_EQ(s, want);
  }
}

TEST_F(CfgTest, RectAndPoint) {
  WriteCfg("R4=1,2,3,4\nR3=1,2,3\nR5=1,2,3,4,5\nRE=\nP2=5,6\nP3=5,6,7\n");
  plat::IniFile ini(dir / "cfg.ini");
  // The nines are a marker: they show whether a failed read has touched the rectangle.
  RECT rc{9, 9, 9, 9};
  EXPECT_EQ(ReadIniRect(ini, u"R4", rc), 1);
  // Packs the four sides into one number, 1 + 20 + 300 + 4000 = 4321, so that swapped sides would
  // show up in a single check.
  EXPECT_EQ(rc.left + rc.top * 10 + rc.right * 100 + rc.bottom * 1000, 4321);
  rc = {9, 9, 9, 9};
  // An empty value fails without a box. Three numbers and five numbers fail with one box each,
  // which makes the two rectangle entries in the list at the end.
  EXPECT_EQ(ReadIniRect(ini, u"RE", rc), 0);
  EXPECT_EQ(ReadIniRect(ini, u"R3", rc), 0);
  EXPECT_EQ(ReadIniRect(ini, u"R5", rc), 0);
  EXPECT_EQ(rc.left, 9) << "a failed read leaves the rectangle alone";
  POINT pt{};
  EXPECT_EQ(ReadIniPoint(ini, u"P2", pt, 100), 1);
  EXPECT_EQ(pt.x * 10 + pt.y, 56);
  // Unlike a rectangle, a point is overwritten on failure: x takes the default passed by the
  // caller and y becomes 29.
  EXPECT_EQ(ReadIniPoint(ini, u"P3", pt, 100), 0);
  EXPECT_EQ(pt.x, 100);
  EXPECT_EQ(pt.y, 29);
  // A missing key gives the default as well, but silently; the one point box comes from P3 with
  // its three numbers.
  EXPECT_EQ(ReadIniPoint(ini, u"none", pt, 7), 0);
  EXPECT_EQ(pt.x, 7);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Error: Wrong rect num", "Error: Wrong rect num", "Error: Wrong POINT num"}));
}

TEST_F(CfgTest, MissingFileGivesDefaults) {
  // No cfg.ini has been written here, and the reader still reports success after filling gVar with
  // defaults.
  ASSERT_EQ(ReadCfgIni(), 1);
  // This box belongs to a configuration without appdir. EdgeCases puts appdir=x in front of every
  // body so that its expected lists hold just the boxes of the case itself.
  EXPECT_EQ(boxes, std::vector<std::string>{"Error: APPDATA=NULL"});
  EXPECT_EQ(gVar.clrTxt, 0u);
  EXPECT_EQ(gVar.clrMenuNr, RGB(5, 5, 5));
  EXPECT_EQ(gVar.clrMenuOv, RGB(220, 220, 220));
  EXPECT_EQ(gVar.clrLstBoxBkg, RGB(20, 20, 20));
  EXPECT_EQ(gVar.clrLstBoxItem, RGB(201, 81, 0));
  EXPECT_EQ(gVar.clrEditBkg, RGB(20, 20, 20));
  EXPECT_EQ(gVar.clrThumb, RGB(255, 255, 0));
  EXPECT_EQ(gVar.clrBarNr, RGB(89, 89, 89));
  EXPECT_EQ(gVar.clrBarOv, RGB(255, 255, 0));
  EXPECT_EQ(gVar.clrKeyOv, RGB(255, 0, 0));
  EXPECT_EQ(gVar.clrKeyDn, RGB(255, 0, 0));
  EXPECT_EQ(gVar.clrKeyHasFunc, RGB(255, 0, 0));
  EXPECT_EQ(gVar.clrKBLow, RGB(20, 20, 20));
  EXPECT_EQ(gVar.nFontSize, 14);
  EXPECT_EQ(gVar.nTapRange, 1343242);
  EXPECT_EQ(gVar.bDrawIco, 1);
  EXPECT_EQ(gVar.nWelcomeTitle, 1);
  EXPECT_EQ(gVar.nKbDrawType, 1);
  EXPECT_EQ(gVar.nMaxLoopCnt, 255);
  EXPECT_EQ(gVar.nDefDelay, 30);
  EXPECT_EQ(gVar.bInsertBefore, 1);
  EXPECT_EQ(gVar.wPID[0], 0);
  EXPECT_EQ(gVar.nLangNum, 0);
  EXPECT_NE(gVar.szTouchWeb[0], 0) << "built-in web address";
  EXPECT_EQ(gVar.szAppDir[0], 0);
}

TEST_F(CfgTest, EveryKeyOfAFullFile) {
  g_szAppDir = fs::path(KBC_FIXTURES) / "foundation_cfg" / "app";
  gVar.nCurPID = 77;  // cleared by the reader
  ASSERT_EQ(ReadCfgIni(), 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(gVar.nCurPID, 0);
  EXPECT_EQ(gVar.bSuwnd, 1);
  EXPECT_EQ(gVar.bBtnTips, 1);
  // Kept as a number, not reduced to 0 or 1.
  EXPECT_EQ(gVar.bRememberPage, 2);
  EXPECT_EQ(gVar.nKbDrawType, 3);
  EXPECT_EQ(gVar.bApplyNow, 1);
  EXPECT_EQ(gVar.nUIDebug, 1);
  EXPECT_EQ(std::u16string(gVar.szTitle), u"Test Title");
  EXPECT_EQ(gVar.pszTitle(), u"Test Title");
  EXPECT_EQ(std::u16string(gVar.szFontName), u"Open Sans");
  EXPECT_STREQ(gVar.szTouchWeb, "https://example.org/kb");
  EXPECT_EQ(gVar.nFontSize, 14) << "270 keeps its low byte";
  EXPECT_EQ(gVar.nNoUpdate, 1);
  EXPECT_EQ(gVar.bRGBKb, 1);
  // 258 does not fit in a byte, so this field has to stay wider than the font size, where 270
  // becomes 270 - 256 = 14.
  EXPECT_EQ(gVar.nVer, 258);
  EXPECT_EQ(gVar.bDrawIco, 0);
  EXPECT_EQ(gVar.nTapRange, 65793);
  EXPECT_EQ(gVar.bDisableBT, 1);
  EXPECT_EQ(gVar.bShowUSBSuffix, 1);
  EXPECT_EQ(gVar.wVID, 0x1209);
  EXPECT_EQ(gVar.wPID[0], 0x5A01);
  EXPECT_EQ(gVar.wPID[1], 0x5A02);
  // The zero after the last id marks the end of the list.
  EXPECT_EQ(gVar.wPID[2], 0);
  EXPECT_EQ(std::u16string(gVar.szAppDir), u"kbc_test");
  EXPECT_EQ(std::u16string(gVar.szUpdateURL), u"http://127.0.0.1:8000");
  EXPECT_EQ(gVar.bGoWithNoDev, 1);
  EXPECT_EQ(gVar.bFrameKeyForCheck, 1);
  EXPECT_EQ(gVar.nWelcomeTitle, 0);
  EXPECT_EQ(gVar.nMaxLoopCnt, 99);
  EXPECT_EQ(gVar.DevName[0].dwPid, 0x5A01u);
  EXPECT_EQ(std::u16string(gVar.DevName[0].szName), u"Model One");
  EXPECT_EQ(gVar.DevName[1].dwPid, 0x5A02u);
  EXPECT_EQ(std::u16string(gVar.DevName[1].szName), u"Model Two");
  // The order here must follow the numbering of the colours in the fixture file, because the
  // expected value is computed from the position. A new colour needs its place in both, and a
  // higher loop limit below.
  const COLORREF* colours[] = {&gVar.clrTxt,        &gVar.clrBtnTxtNr,   &gVar.clrBtnTxtOv,   &gVar.clrBtnTxtDn,
                               &gVar.clrMenuTxtNr,  &gVar.clrMenuTxtOv,  &gVar.clrMenuTxtDn,  &gVar.clrMenuNr,
                               &gVar.clrMenuOv,     &gVar.clrLstBoxTxtNr, &gVar.clrLstBoxTxtDn, &gVar.clrLstBoxBkg,
                               &gVar.clrLstBoxItem, &gVar.clrEditBkg,    &gVar.clrThumb,      &gVar.clrBarNr,
                               &gVar.clrBarOv,      &gVar.clrKeyOv,      &gVar.clrKeyDn,      &gVar.clrKeyHasFunc,
                               &gVar.clrKBLow};
  // Every channel has its own value, from 1, 2, 3 at index 0 to 61, 62, 63 at index 20, so a
  // swapped key or a swapped channel is noticed.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(*colours[i], RGB(uint8_t(3 * i + 1), uint8_t(3 * i + 2), uint8_t(3 * i + 3))) << i;
  EXPECT_EQ(gVar.bIs4K, 1);
  EXPECT_EQ(gVar.bMacroDir, 1);
  EXPECT_EQ(gVar.bMacroHasMsKey, 1);
  EXPECT_EQ(gVar.bInsertBefore, 0);
  EXPECT_EQ(gVar.nDefDelay, 12);
  ASSERT_EQ(gVar.nLangNum, 2);
  EXPECT_EQ(std::u16string(gVar.Lang[1].szName), u"Deutsch");
  EXPECT_EQ(std::u16string(gVar.Lang[1].szFolder), u"Deutsch");
}

// check is a plain function pointer, so the lambdas cannot capture anything and look at the global
// gVar instead.
struct CfgCase {
  const char* name;
  std::string body;  // appdir is added
  std::vector<std::string> boxes;
  void (*check)();
};

TEST_F(CfgTest, EdgeCases) {
  const CfgCase cases[] = {
      {"PID with a blank before the comma gives no product id", "PID=5001 ,5002\n", {},
       [] { EXPECT_EQ(gVar.wPID[0], 0); }},
      {"PID list keeps 16 bits and list order", "PID=0x1234,15678,5001\n", {},
       [] {
         // The pieces are read as hex with or without a prefix. 15678 becomes 0x15678 and loses
         // its top digit when cut to 16 bits.
         EXPECT_EQ(gVar.wPID[0], 0x1234);
         EXPECT_EQ(gVar.wPID[1], 0x5678);
         EXPECT_EQ(gVar.wPID[2], 0x5001);
       }},
      {"invalid language 1 is left out; valid languages fill the first slots",
       "Lang1=English\nLang2=Deutsch,Deutsch\nLang3=Fr,\nLang4=Espa\xC3\xB1ol,Spanish\n",
       {"Error: Lang1 is invalidate", "Error: Lang3 is invalidate"},
       [] {
         // Lang1 has no folder part and Lang3 has nothing after its comma. Both are reported and
         // skipped without ending the list, so Lang2 lands in slot 0 and Lang4 in slot 1. A key
         // that is absent altogether does end the list, as the next case shows.
         ASSERT_EQ(gVar.nLangNum, 2);
         EXPECT_EQ(std::u16string(gVar.Lang[0].szName), u"Deutsch");
         EXPECT_EQ(std::u16string(gVar.Lang[1].szName), u"Espa\u00F1ol");
         EXPECT_EQ(std::u16string(gVar.Lang[1].szFolder), u"Spanish");
         EXPECT_EQ(gVar.Lang[2].szName[0], 0);
       }},
      {"language list ends at the first missing key", "Lang1=A,a\nLang3=C,c\n", {},
       [] { EXPECT_EQ(gVar.nLangNum, 1); }},
      {"DevName 3 without 2 is never read", "DevName1=5001,One\nDevName3=5003,Three\n", {},
       [] {
         EXPECT_EQ(gVar.DevName[0].dwPid, 0x5001u);
         EXPECT_EQ(gVar.DevName[2].dwPid, 0u);
         EXPECT_EQ(gVar.DevName[2].szName[0], 0);
       }},
      {"DevName with a bad id keeps what was converted", "DevName1=50G1,Name\nDevName2=5002\n",
       {"Error: Wrong DevName item"},
       [] {
         // Hex conversion stops at the G, so 50G1 yields 0x50, and the name after the comma is
         // still taken.
         EXPECT_EQ(gVar.DevName[0].dwPid, 0x50u);
         EXPECT_EQ(std::u16string(gVar.DevName[0].szName), u"Name");
         EXPECT_EQ(gVar.DevName[1].dwPid, 0x5002u);
         EXPECT_EQ(gVar.DevName[1].szName[0], 0) << "no second piece";
       }},
      {"byte fields keep the low byte", "FontSize=270\nRememberPage=2\nVID=70000\n", {},
       [] {
         EXPECT_EQ(gVar.nFontSize, 14);
         EXPECT_EQ(gVar.bRememberPage, 2);
         // VID is read as decimal, unlike the PID list: 70000 - 65536 leaves 4464.
         EXPECT_EQ(gVar.wVID, 70000 & 0xFFFF);
       }},
      {"colour with two numbers, empty colour gives the default", "Txt_clr=10,20\nclrThumb=\nclrBarNr=300,1,2\n", {},
       [] {
         // A colour number that is not given counts as 0.
         EXPECT_EQ(gVar.clrTxt, RGB(10, 20, 0));
         EXPECT_EQ(gVar.clrThumb, RGB(255, 255, 0));
         // Each channel keeps its low byte: 300 - 256 = 44.
         EXPECT_EQ(gVar.clrBarNr, RGB(44, 1, 2));
       }},
      {"texts cut to their fields", "Title=" + std::string(60, 'T') + "\nTouchWeb=" + std::string(60, 'w') + "\n", {},
       [] {
         // Of 60 characters 49 remain, followed by the terminator, without which the comparison as
         // a string would run on.
         EXPECT_EQ(std::u16string(gVar.szTitle), std::u16string(49, u'T'));
         EXPECT_EQ(std::string(gVar.szTouchWeb), std::string(49, 'w'));
       }},
  };
  for (const CfgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the boxes of the case before must go first.
    boxes.clear();
    WriteCfg("appdir=x\n" + c.body);
    // Each call has to start again from the defaults, since gVar still holds the values of the
    // case before.
    ReadCfgIni();
    EXPECT_EQ(boxes, c.boxes);
    c.check();
  }
}

TEST_F(CfgTest, TitleFallsBackToTheCurrentText) {
  // No cfg.ini exists, so szTitle stays empty and pszTitle() has to ask the registered function.
  ReadCfgIni();
  // Static so that the lambda can read it without a capture.
  static std::u16string text = u"first";
  SetTitleTextFn([] { return text; });
  EXPECT_EQ(gVar.pszTitle(), u"first");
  // The function is asked on every call and its text is not cached, so the new title appears
  // without registering again.
  text = u"zweite";  // a language switch
  EXPECT_EQ(gVar.pszTitle(), u"zweite");
  // Also keeps the function from reaching later tests, as the registration is global.
  SetTitleTextFn(nullptr);
  EXPECT_EQ(gVar.pszTitle(), u"");
}

TEST_F(CfgTest, DataFolderWithMissingParents) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied, because the setenv call below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // Neither deep nor share exists yet, so creating just the last folder would fail.
  setenv("XDG_DATA_HOME", (dir / "deep" / "share").c_str(), 1);
  WriteCfg("appdir=kbconfig\n");
  ReadCfgIni();
  MakeDataDir();
  EXPECT_EQ(g_szDataDir, dir / "deep" / "share" / "kbconfig");
  EXPECT_TRUE(fs::is_directory(g_szDataDir));
  MakeDataDir();  // already there
  EXPECT_TRUE(fs::is_directory(g_szDataDir));
  // The checks above are all EXPECTs, so a failed one does not leave the test before the variable
  // is restored.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// "Log.txt" lives in the data folder that appdir names, made at once so that the first lines land.
TEST_F(CfgTest, LogFileInTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  // The Debug key of the file below changes the global log level, so the old one is kept for the
  // end.
  const int oldLevel = g_nDebug;
  testutil::ScopedSeam logFn(&SetLogFn, CurrentLogFn());
  WriteCfg("Debug=2\nappdir=vxdata\n");
  ReadCfgIni();
  // The path is already known after reading the configuration, before MakeDataDir has been called.
  EXPECT_EQ(g_szLogPath, dir / "share" / "vxdata" / "Log.txt");
  LOG("first line");
  // The file can exist only if its folder was created while cfg.ini was read, as nothing else in
  // this test has made it so far.
  EXPECT_TRUE(fs::is_regular_file(g_szLogPath));
  MakeDataDir();
  // The log and the data folder are worked out at different moments and must agree.
  EXPECT_EQ(g_szLogPath.parent_path(), g_szDataDir);
  g_nDebug = oldLevel;
  // The log folder is global, while TearDown deletes the one used here; later tests must not log
  // into it.
  SetLogFolder({});
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cfgtest

namespace cfgtest {
namespace {

TEST_F(CfgTest, ShippedConfiguration) {
  // Reads the configuration in the source tree, so a change to the ids, title or text colour there
  // needs the same change here.
  g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
  ReadCfgIni();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(gVar.wVID, 0x1209);
  // The final 0 checks that the list ends after seven ids; the name loop therefore runs to 7 and
  // not to 8.
  const uint16_t pids[] = {0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006, 0x5007, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(gVar.wPID[k], pids[k]) << k;
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(gVar.DevName[k].dwPid, pids[k]) << k;
    EXPECT_NE(gVar.DevName[k].szName[0], 0) << k;
  }
  ASSERT_EQ(gVar.nLangNum, 2);
  // The folders are checked only if there is a Text folder at all; without one the check passes.
  for (int k = 0; k < 2; ++k)
    EXPECT_TRUE(fs::exists(g_szAppDir / "Text" / std::u16string(gVar.Lang[k].szFolder)) ||
                !fs::exists(g_szAppDir / "Text"))
        << "language folder " << Utf8(gVar.Lang[k].szFolder);
  EXPECT_EQ(gVar.pszTitle(), u"kbconfig");
  EXPECT_EQ(std::u16string(gVar.szAppDir), u"kbconfig");
  EXPECT_EQ(gVar.clrTxt, RGB(230, 230, 232));
  EXPECT_EQ(gVar.bApplyNow, 1);
  EXPECT_EQ(gVar.nFontSize, 14);
}

}  // namespace
}  // namespace cfgtest
