// Keyboard descriptions read into gVar: a full fixture, then edge cases one file each.
#include <cstring>

#include "foundation/devnode.h"
#include "foundation/kbdesc.h"
#include "tests/foundation/cfg/cfg_fixture.h"

namespace cfgtest {
namespace {

// Copies the first n bytes into a vector, so that a mismatch prints both lists. Many checks ask
// for one byte more than the list has, to see the zero that ends it.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST_F(CfgTest, FullDescription) {
  g_szAppDir = fs::path(KBC_FIXTURES) / "foundation_cfg" / "app";
  // The order matters: ReadCfgIni fills the product ids, InitDevIniNode builds the nodes from
  // them, and only then can FindDevNode return the node that InitKBSeting takes.
  ReadCfgIni();
  InitDevIniNode();
  // Drops whatever the first two steps reported; only the boxes of the description itself count
  // here.
  boxes.clear();
  InitKBSeting(0x5A01, FindDevNode(0x5A01));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  const GVAR& g = gVar;
  EXPECT_EQ(g.nCurPID, 0x5A01);
  EXPECT_EQ(g.nCurFw, 2);
  EXPECT_EQ(g.nSpeedParam, 1234);
  EXPECT_EQ(g.nLedMask, 3);
  EXPECT_EQ(g.nKbLayout, 104);
  EXPECT_EQ(g.clrKeyOv, RGB(1, 2, 3));
  // Colour 18 in the table of EveryKeyOfAFullFile: 3 * 18 + 1 = 55, and so on.
  EXPECT_EQ(g.clrKeyDn, RGB(55, 56, 57)) << "kept from cfg.ini";
  EXPECT_EQ(g.nGaoshouIndex, 2);
  EXPECT_EQ(g.nRGBOFFIndex, 18);
  EXPECT_EQ(g.nVerNeedToUpdate, 7);
  EXPECT_EQ(Bytes(g.byDebounceUI, 4), (std::vector<uint8_t>{5, 10, 0x14, 0}));
  EXPECT_EQ(Bytes(g.byDebounceHW, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(g.nDefDebounce, 2);
  EXPECT_EQ(g.nSendSysParam, 1000);
  EXPECT_EQ(g.nSysParamMask, 5);
  EXPECT_EQ(g.bSendOnlyDataChanged, 1);
  EXPECT_EQ(g.nDebounceName, 1);
  EXPECT_EQ(g.nAccessInter, 3);
  // Differs from the default of 27, so the value must come from the file.
  EXPECT_EQ(g.nTsOffset, 30);
  EXPECT_EQ(g.nTsDefault, 0);
  EXPECT_EQ(g.bShowHourFormat, 1);
  EXPECT_EQ(g.bFnNotToSet, 0);
  EXPECT_EQ(g.bShowLED, 1);
  EXPECT_EQ(g.bMouseInsert, 1);
  EXPECT_EQ(g.nPackageTime, 11);
  EXPECT_EQ(g.nMusicInter, 12);
  EXPECT_EQ(g.nRealInter, 13);
  EXPECT_EQ(g.nRealTy, 1);
  EXPECT_EQ(g.bShowLoopUntilKeyUp, 1);
  EXPECT_EQ(g.nMacroBufferNum, 16);
  EXPECT_EQ(g.nMacroBufferSize, 256);
  EXPECT_EQ(g.nMaxDelay, 9999);
  EXPECT_EQ(g.bShowScreen, 1);
  EXPECT_EQ(g.bRGBScreen, 0);
  EXPECT_EQ(g.nMaxScreenFrame, 32);
  EXPECT_EQ(g.nDataUnitSize, 256);
  EXPECT_EQ(g.nLatticeW, 2);
  EXPECT_EQ(g.nDrawFrameTime, 40);
  EXPECT_EQ(g.bScreenCRC, 1);
  EXPECT_EQ(g.nScreenViewY, 90);
  EXPECT_EQ(g.nFrameViewSp, 80);
  EXPECT_EQ(g.nDefGIFDelay, 50);
  EXPECT_EQ(g.nScreenW, 240);
  EXPECT_EQ(g.nScreenH, 135);
  EXPECT_EQ(Bytes(g.byLightUI, 5), (std::vector<uint8_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(Bytes(g.byLightHW, 5), (std::vector<uint8_t>{0, 10, 20, 30, 0}));
  EXPECT_EQ(g.nDefBri, 3);
  EXPECT_EQ(g.nMusicMask, 15);
  EXPECT_EQ(g.nMaxEftKeyIndex, 100);
  EXPECT_EQ(g.bFrameKey, 0);
  EXPECT_EQ(g.bNoSyncTimeForWireless, 1);
  EXPECT_EQ(g.nShowMacroOption, 0);
  EXPECT_EQ(g.bShowPower, 1);
  EXPECT_EQ(g.bCmdReset, 1);
  EXPECT_EQ(Bytes(g.byResetItem, 4), (std::vector<uint8_t>{1, 2, 3, 0}));

  // key table, layer 0
  EXPECT_EQ(g.nUIKeyNum, 6);
  // The first index is the layer, the second the slot of the key. The slot follows the rows of the
  // file, whereas byMatrix is the index the row itself names.
  const KEYINFO* k = g.KeyInfo[0];
  EXPECT_EQ(k[0].dwFunc, MakeKeyFunc(2, 0));
  EXPECT_EQ(k[0].byKey, 0x1B);
  EXPECT_EQ(k[1].byMatrix, 1);
  EXPECT_EQ(k[2].byKey, 0) << "left Shift becomes a modifier";
  EXPECT_EQ(k[2].byModifier, 0x02);
  // byModKey keeps the key code as written in the file. 16 is the general Windows code for Shift,
  // which is taken as the left one.
  EXPECT_EQ(k[2].byModKey, 16);
  EXPECT_EQ(k[3].dwFunc, MakeKeyFunc(4, 0x22));
  EXPECT_EQ(k[3].byLed, 3) << "LED and music index default to the matrix index";
  EXPECT_EQ(k[3].byRGB, 3);
  EXPECT_EQ(k[4].dwFunc, MakeKeyFunc(9, 0)) << "no media conversion on layer 0";
  EXPECT_EQ(k[4].dwExtra, 0x20000CDu);
  EXPECT_EQ(k[4].byRGB, 4);
  EXPECT_EQ(k[5].byKey, 2);
  EXPECT_EQ(k[5].dwExtra, 0x1234u) << "special function keeps its device code";
  EXPECT_EQ(k[5].byModifier, 0);
  EXPECT_EQ(g.rcKey[5].left, 80);
  EXPECT_EQ(g.rcKey[5].bottom, 80);
  // The slot after the last key is empty, so code that walks the table can stop there.
  EXPECT_EQ(g.KeyInfo[0][6].dwFunc, 0u);

  // layers 1..3
  const KEYINFO* f = g.KeyInfo[1];
  EXPECT_EQ(f[0].byKey, 0x70);
  EXPECT_EQ(f[0].byMatrix, 0);
  EXPECT_EQ(f[1].dwFunc, MakeKeyFunc(4, 0x22));
  EXPECT_EQ(f[2].dwFunc, MakeKeyFunc(9, 0));
  EXPECT_EQ(f[2].dwExtra, 0x20000CEu);
  EXPECT_EQ(g.KeyInfo[2][0].dwFunc, 0u);
  EXPECT_EQ(g.KeyInfo[3][5].byKey, 0x41);
  EXPECT_EQ(g.KeyInfo[3][5].byModifier, 2);

  EXPECT_EQ(Bytes(g.byGaoshouKey[0], 3), (std::vector<uint8_t>{0x1B, 0x41, 0}));
  EXPECT_EQ(Bytes(g.byGaoshouKeyColor[0], 3), (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_EQ(g.clrGaoshou, RGB(0, 0, 255));
  // The first number of UnRectKey, not a count of points: it is 3 here while ptEnter[4] is filled
  // too. The points end at the first x of 0.
  EXPECT_EQ(g.nEnterPtNum, 3);
  EXPECT_EQ(g.ptEnter[1].x, 40);
  EXPECT_EQ(g.ptEnter[4].x, 10);
  EXPECT_EQ(g.ptEnter[5].x, 0);
  EXPECT_EQ(Bytes(g.byRGBIndex, 4), (std::vector<uint8_t>{1, 0, 2, 0}));
  EXPECT_EQ(Bytes(g.byMusicRGBIndex, 4), (std::vector<uint8_t>{2, 1, 0, 0}));
  EXPECT_EQ(Bytes(g.byGameRGBIndex, 3), (std::vector<uint8_t>{1, 0, 2})) << "defaults to RGBIndex";
  EXPECT_EQ(g.nGaoshouGroupNum, 10) << "at most 10 groups";
  EXPECT_EQ(g.nDefLedIndex, 3);
  EXPECT_EQ(g.nGameGroupNum, 4);
  EXPECT_EQ(g.nLayoutKeyNum, 6);
  EXPECT_EQ(g.bRGBKb, 1);
  EXPECT_EQ(g.bShowSleepTime, 0);
  EXPECT_EQ(g.nMaxKeyNum, 6);
  EXPECT_EQ(g.nLayerNum, 3);
  EXPECT_EQ(g.byLayerMask, 4);
  EXPECT_EQ(g.nChannel, 77);
  EXPECT_EQ(g.bShowKeyComment, 1);
  EXPECT_EQ(g.bKeyUseLEDImg, 0);
  EXPECT_EQ(g.bShowMusic, 0);
  EXPECT_EQ(g.bShowRealTime, 0);
  EXPECT_EQ(g.nKbImgUse, 0x5201);
  EXPECT_EQ(g.bSupportOutDev, 1);
  EXPECT_EQ(g.bTipForYunUpdate, 1);
  EXPECT_EQ(g.bShowMsScrollFunc, 1);
  // 250 and 251 are also the codes placed in front of the extra functions in the OtherFun case
  // below.
  EXPECT_EQ(Bytes(g.byNoSetToMacroKey, 4), (std::vector<uint8_t>{250, 251, 0, 0}));
  EXPECT_EQ(g.nKLayerNum, 3);
  EXPECT_EQ(Bytes(g.byKLayerMask, 4), (std::vector<uint8_t>{1, 2, 4, 0}));
  EXPECT_EQ(g.bShow10FNLayer, 1);
  EXPECT_EQ(g.wGifPID, 0x5201);
  EXPECT_EQ(Bytes(g.byMedia, 4), (std::vector<uint8_t>{0xB5, 0xB6, 0, 0}));
  EXPECT_EQ(Bytes(g.byKeyNotToSetColor, 3), (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_EQ(g.nSendTimeOnOpenKB, 1);
  EXPECT_EQ(g.bShowSideLED, 1);
  EXPECT_EQ(g.nDefSideLedIndex, 2);
  EXPECT_EQ(g.nSideBri, 5);
  EXPECT_EQ(g.nSideSpeed, 6);
  // The entries not written out are zero. memcmp covers the full row of 15, so leftovers in the
  // colour columns, which begin at index 7, would be found.
  const uint32_t side0[15] = {4, 4, 1, 2, 3, 4, 5, RGB(10, 20, 30), 0, 0, 0, 0, 0, 0, 0};
  const uint32_t side1[15] = {6, 6, 0, 0, 0, 0, 2};
  EXPECT_EQ(0, std::memcmp(g.SideLedOpt[0], side0, sizeof side0));
  EXPECT_EQ(0, std::memcmp(g.SideLedOpt[1], side1, sizeof side1));
  // The first row comes from the file, the second is one the file does not give and so keeps its
  // built-in values.
  const uint32_t led0[15] = {9, 9, 1, 1, 0, 2, 1, RGB(255, 0, 0), RGB(0, 255, 0)};
  const uint32_t led1[15] = {7, 7, 1, 0, 0, 0, 0};  // built-in row
  EXPECT_EQ(0, std::memcmp(g.LedOpt[0], led0, sizeof led0));
  EXPECT_EQ(0, std::memcmp(g.LedOpt[1], led1, sizeof led1));
  // Rows 0 to 12 are in use, and a first entry of 0 marks the end of the table.
  EXPECT_EQ(g.LedOpt[12][0], 18u);
  EXPECT_EQ(g.LedOpt[13][0], 0u);
  EXPECT_EQ(std::u16string(g.szSf[0]), u"WinLock");
  EXPECT_EQ(std::u16string(g.szSf[1]), u"ALongerNa");
}

// Opens the OPT section, so the text of a case can begin with its option keys. The explicit
// KbLayout=0 keeps the layout warning away, which an empty or absent number would raise.
const char* kBase = "[OPT]\nKbLayout=0\n";

// fw and devTy go straight into the node, so these cases need neither cfg.ini nor InitDevIniNode.
struct KbCase {
  const char* name;
  uint8_t fw;
  uint8_t devTy;
  std::string text;  // whole file after kBase
  std::vector<std::string> boxes;
  void (*check)();
  // For the cases that write KbLayout themselves, where the line in kBase would get in the way.
  bool raw = false;  // text is the whole file
};

TEST_F(CfgTest, DescriptionEdgeCases) {
  const KbCase cases[] = {
      {"a wrong matrix index drops the row; the next row takes its slot", 1, 0,
       "[KEY]\nK1=0,0,1,1,2,41,0,0\nK2=0,0,1,1,2,42,0,1\nK3=0,0,1,1,2,43,0,2\nK4=0,0,1,1,2,44,0,3\n"
       "K5=0,0,1,1,2,45,0,140\nK6=60,0,1,1,2,46,0,5\nK7=0,0,1,1,2,47,0,6,132\n",
       {"Warning: Wrong matrix index value!", "Warning: Wrong matrix index value!"},
       [] {
         // Seven rows leave five keys: K5 is dropped for index 140, and K7 for the 132 in the
         // column after its matrix index. K6 moves up into slot 4.
         EXPECT_EQ(gVar.nUIKeyNum, 5);
         EXPECT_EQ(gVar.KeyInfo[0][4].byKey, 0x46);
         EXPECT_EQ(gVar.KeyInfo[0][4].byMatrix, 5);
         // The rectangle moves up together with the key; the two tables must stay in step.
         EXPECT_EQ(gVar.rcKey[4].left, 60);
         EXPECT_EQ(gVar.KeyInfo[0][5].dwFunc, 0u);
       }},
      {"a missing key ends the key section", 1, 0, "[KEY]\nK1=0,0,1,1,2,41,0,0\nK2=0,0,1,1,2,42,0,1\nK4=0,0,1,1,2,44,0,3\n", {},
       [] {
         // The gap at K3 ends the reading, so K4 is not reached even though it is valid.
         EXPECT_EQ(gVar.nUIKeyNum, 2);
         EXPECT_EQ(gVar.KeyInfo[0][2].dwFunc, 0u);
       }},
      {"modifier keys of both sides", 1, 0,
       "[KEY]\nK1=0,0,1,1,2,A1,FF,0\nK2=0,0,1,1,2,5C,0,1\nK3=0,0,1,1,2,A5,0,2\nK4=0,0,1,1,2,11,0,3\n", {},
       [] {
         const KEYINFO* k = gVar.KeyInfo[0];
         // The bit is derived from the key code and replaces the FF in the modifier column. The
         // bits are those of the USB keyboard modifier byte: A1, right Shift, gives 0x20.
         EXPECT_EQ(k[0].byModifier, 0x20);
         EXPECT_EQ(k[0].byModKey, 161);
         EXPECT_EQ(k[1].byModifier, 0x80);
         EXPECT_EQ(k[2].byModifier, 0x40);
         // 11 is the general Ctrl code and counts as the left key, just as general Shift does.
         EXPECT_EQ(k[3].byModifier, 0x01);
         EXPECT_EQ(k[3].byModKey, 17);
       }},
      {"a bad number keeps the numbers before it", 1, 0, "[KEY]\nK1=1,2,3,4,2,4G,0,7\n[FN1]\nK2=2,41,zz\n",
       {"Error: Data parse error: 4G", "Error: Data parse error: zz"},
       [] {
         EXPECT_EQ(gVar.nUIKeyNum, 1);
         EXPECT_EQ(gVar.rcKey[0].bottom, 4);
         // Parsing stops at 4G, so the 7 behind it is never reached and the matrix index stays 0.
         // The five numbers before it, among them the bottom side 4, are kept.
         EXPECT_EQ(gVar.KeyInfo[0][0].byMatrix, 0);
         // K2 of the Fn section goes to slot 1 by its number, although layer 0 has just one key.
         EXPECT_EQ(gVar.KeyInfo[1][1].byKey, 0x41);
       }},
      {"consumer usages on layer 1", 1, 0, "[KEY]\nK1=0,0,1,1,2,41,0,0\n[FN1]\nK1=9,0,20000E9\nK2=9,0,20000CE\nK3=9,0,10000CD\n", {},
       [] {
         // Usage E9 has a media key of its own and is converted. CE has none and stays a function
         // of type 9 with its code in dwExtra.
         EXPECT_EQ(gVar.KeyInfo[1][0].dwFunc, MakeKeyFunc(4, 0x26));
         EXPECT_EQ(gVar.KeyInfo[1][1].dwFunc, MakeKeyFunc(9, 0));
         EXPECT_EQ(gVar.KeyInfo[1][1].dwExtra, 0x20000CEu);
         EXPECT_EQ(gVar.KeyInfo[1][2].dwFunc, MakeKeyFunc(9, 0)) << "not the consumer page";
       }},
      {"packed brightness steps", 1, 0, "BriNum=264707\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // 264707 is 0x040A03: the lowest byte, 3, is the first step and the next one, 0x0A, the
         // last, which gives 3 to 10.
         EXPECT_EQ(Bytes(gVar.byLightUI, 9), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 0}));
         EXPECT_EQ(Bytes(gVar.byLightHW, 9), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 0}));
         EXPECT_EQ(gVar.nDefBri, 1);
       }},
      {"no brightness keys, protocol 1", 1, 0, "[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         EXPECT_EQ(Bytes(gVar.byLightUI, 6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0}));
         // nDefBri is an index into the steps, not a brightness; 4 picks the last of the five
         // built-in ones.
         EXPECT_EQ(gVar.nDefBri, 4);
       }},
      {"no brightness keys, protocol 0", 0, 0, "[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // Protocol 0 has one more built-in step, so its last index is 5.
         EXPECT_EQ(Bytes(gVar.byLightHW, 7), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 0}));
         EXPECT_EQ(gVar.nDefBri, 5);
       }},
      {"packed steps running backwards give the built-in steps", 1, 0, "BriNum=1290\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // 1290 is 0x050A, which would run from 10 down to 5. No table can be built from that, so
         // the built-in steps are used.
         EXPECT_EQ(Bytes(gVar.byLightUI, 6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0}));
         EXPECT_EQ(gVar.nDefBri, 4);
       }},
      {"LightUI alone; a default step past the table is pulled in", 1, 0,
       "LightUI=1,2,3\nDefBri=9\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // Without LightHW the device steps are copied from LightUI.
         EXPECT_EQ(Bytes(gVar.byLightHW, 4), (std::vector<uint8_t>{1, 2, 3, 0}));
         // Three steps have the indexes 0 to 2, so 9 becomes 2.
         EXPECT_EQ(gVar.nDefBri, 2);
       }},
      {"colour orders: reversed is fine", 1, 0, "RGBIndex=2,1,0\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         EXPECT_EQ(Bytes(gVar.byRGBIndex, 3), (std::vector<uint8_t>{2, 1, 0}));
         // The game order follows the key order when it is not given; the music order does not and
         // stays all zero.
         EXPECT_EQ(Bytes(gVar.byGameRGBIndex, 3), (std::vector<uint8_t>{2, 1, 0}));
         EXPECT_EQ(Bytes(gVar.byMusicRGBIndex, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
       }},
      // A repeated position would drop a colour channel: the default order takes its place.
      {"colour order with a repeat is reported and replaced", 1, 0, "RGBIndex=1,1,2\n[KEY]\nK1=0,0,1,1,2,41,0,0\n",
       {"Error: RGBIndex Error"}, [] { EXPECT_EQ(Bytes(gVar.byRGBIndex, 3), (std::vector<uint8_t>{0, 1, 2})); }},
      {"colour orders adding up to 3 but repeating are reported and replaced", 1, 0,
       "RGBIndex=1,1,1\nMusicRGBIndex=1,1,1\nGameRGBIndex=0,2,1\n[KEY]\nK1=0,0,1,1,2,41,0,0\n",
       {"Error: RGBIndex Error", "Error: MusicRGBIndex Error"},
       [] {
         // 1,1,1 has the same sum as 0,1,2, so a check of the sum alone would let it through; each
         // position must occur exactly once.
         EXPECT_EQ(Bytes(gVar.byRGBIndex, 3), (std::vector<uint8_t>{0, 1, 2}));
         // A rejected music order is cleared to zeros, not set to 0,1,2.
         EXPECT_EQ(Bytes(gVar.byMusicRGBIndex, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
         EXPECT_EQ(Bytes(gVar.byGameRGBIndex, 3), (std::vector<uint8_t>{0, 2, 1}));
       }},
      {"game colour order with a repeat falls back to the key order", 1, 0,
       "RGBIndex=2,0,1\nGameRGBIndex=2,2,2\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {"Error: clrGmKey RGB Index Error"},
       [] { EXPECT_EQ(Bytes(gVar.byGameRGBIndex, 3), (std::vector<uint8_t>{2, 0, 1})); }},
      {"colour order outside the triple is reported and replaced", 1, 0,
       "RGBIndex=3,0,0\nMusicRGBIndex=0,0,3\nGameRGBIndex=2\n[KEY]\nK1=0,0,1,1,2,41,0,0\n",
       {"Error: RGBIndex Error", "Error: MusicRGBIndex Error", "Error: clrGmKey RGB Index Error"},
       [] {
         EXPECT_EQ(Bytes(gVar.byRGBIndex, 3), (std::vector<uint8_t>{0, 1, 2}));
         EXPECT_EQ(Bytes(gVar.byMusicRGBIndex, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
         // The key order was itself replaced before the game order fell back to it, so the 3,0,0
         // of the file does not come through here.
         EXPECT_EQ(Bytes(gVar.byGameRGBIndex, 3), (std::vector<uint8_t>{0, 1, 2})) << "the key order";
       }},
      {"a model without extra layers", 1, 1,
       "LayerNum=4\nGaoshouKey1=1,2\nRGBIndex=9\n[KEY]\nK1=0,0,1,1,2,41,0,0\nK2=0,0,1,1,2,42,0,0\n[FN1]\nK1=2,41,0\n", {},
       [] {
         // With DevTy 1 the options for layers, key groups and colour order have no effect. The
         // invalid RGBIndex=9 and the matrix index used twice raise no box either.
         EXPECT_EQ(gVar.nLayerNum, 0);
         EXPECT_EQ(gVar.KeyInfo[1][0].dwFunc, 0u);
         EXPECT_EQ(gVar.byGaoshouKey[0][0], 0);
         EXPECT_EQ(gVar.LedOpt[0][0], 5u) << "effect rows are still set";
       }},
      {"same matrix index reported once", 1, 0,
       "[KEY]\nK1=0,0,1,1,2,41,0,5\nK2=0,0,1,1,2,42,0,6,6,9\nK3=0,0,1,1,2,43,0,5,5,9\n",
       {"Warning: Key K1  and  K3  has the same matrix index 5"}, [] {}},
      {"same music index", 1, 0, "[KEY]\nK1=0,0,1,1,2,41,0,1,1,9\nK2=0,0,1,1,2,42,0,2,2,9\n",
       {"Warning: Key K1  and  K2  has the same music index 9"}, [] {}},
      {"key outline with too few numbers", 1, 0, "UnRectKey=3,1,1,2,2\n[KEY]\nK1=0,0,1,1,2,41,0,0\n",
       {"Error: UnRectKey Value Number less"}, [] { EXPECT_EQ(gVar.ptEnter[0].x, 0); }},
      {"open key outline", 1, 0, "UnRectKey=7,1,1,5,1,5,5,1,5,0,0,9,9\n[KEY]\nK1=0,0,1,1,2,41,0,0\n",
       {"Error: EnterPt[0]!=EnterPt[Last] "},
       [] {
         // The 7 is kept although the outline is reported. The points read are 1,1 5,1 5,5 and
         // 1,5, and the last one differs from the first, which is what the box says.
         EXPECT_EQ(gVar.nEnterPtNum, 7);
         EXPECT_EQ(gVar.ptEnter[3].y, 5);
         // The pair 0,0 ends the outline, so 9,9 is not read.
         EXPECT_EQ(gVar.ptEnter[4].x, 0) << "ends at x 0";
       }},
      {"empty layout number", 1, 0, "[OPT]\nKbLayout=\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {"Warning: nKbLayout=0 for 5001"},
       [] { EXPECT_EQ(gVar.nKbLayout, 0); }, true},
      {"layout number 255", 1, 0, "[OPT]\nKbLayout=255\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {"Warning: nKbLayout=0 for 5001"},
       [] { EXPECT_EQ(gVar.nKbLayout, 255) << "the second read keeps it"; }, true},
      {"protocol 0 defaults", 0, 0, "ShowKeyComment=1\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         EXPECT_EQ(gVar.nRGBOFFIndex, 14);
         EXPECT_EQ(gVar.nSpeedParam, 263425);
         EXPECT_EQ(gVar.nShowMacroOption, 0);
         // The file asks for key comments, but protocol 0 does not take the key.
         EXPECT_EQ(gVar.bShowKeyComment, 0);
       }},
      {"protocol 1 defaults", 1, 0, "[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // An empty option section again, this time on protocol 1: the index and the speed value
         // differ from those of protocol 0, and key comments are on.
         EXPECT_EQ(gVar.nRGBOFFIndex, 18);
         EXPECT_EQ(gVar.nSpeedParam, 263169);
         EXPECT_EQ(gVar.nShowMacroOption, 1);
         EXPECT_EQ(gVar.bShowKeyComment, 1);
         // 4063 is 4095 - 32, so a single bit of the default is missing. The next case sets
         // LayerMask=4 and gets the full 4095.
         EXPECT_EQ(gVar.nChannel, 4063) << "bit 2 of LayerMask clear";
         EXPECT_EQ(gVar.nGaoshouGroupNum, 5);
         EXPECT_EQ(gVar.nMaxDelay, 65280);
         EXPECT_EQ(gVar.nTsOffset, 27);
         EXPECT_EQ(Bytes(gVar.byRGBIndex, 3), (std::vector<uint8_t>{0, 1, 2}));
       }},
      {"channel with layer bit 2", 1, 0, "LayerMask=4\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] { EXPECT_EQ(gVar.nChannel, 4095); }},
      {"extra functions after the Fn entries", 1, 0, "OtherFun=a,fn,b,c,d,e,f,g\nChannel=5\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // Letters are stored as upper-case character codes. The fn piece is dropped from its
         // place in the list, as 250 and 251 already stand in front; on protocol 0, shown next, it
         // is dropped without these two.
         EXPECT_EQ(Bytes(gVar.byOtherFun, 8), (std::vector<uint8_t>{250, 251, 'A', 'B', 'C', 'D', 'E', 'F'}));
         EXPECT_EQ(gVar.nChannel, 0) << "not read with OtherFun";
       }},
      {"extra functions on protocol 0", 0, 0, "OtherFun=a,fn,b\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] { EXPECT_EQ(Bytes(gVar.byOtherFun, 3), (std::vector<uint8_t>{'A', 'B', 0})); }},
      {"effect rows end at the first empty key", 1, 0,
       "LedOpt1=40,1,2,3,4,5 ; no colours\nLedOpt2=\nLedOpt3=41\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // The numbers of the file start at column 1, so the sixth, 5, is in column 6. The text
         // after the semicolon is not part of the value.
         EXPECT_EQ(gVar.LedOpt[0][1], 40u);
         EXPECT_EQ(gVar.LedOpt[0][6], 5u);
         EXPECT_EQ(gVar.LedOpt[0][7], 0u);
         // The empty LedOpt2 ends the reading, so 41 is ignored and the third row remains as built
         // in.
         EXPECT_EQ(gVar.LedOpt[2][0], 17u) << "built-in row";
       }},
      {"screen size needs exactly two numbers", 2, 0, "ShowScreen=1\nsiScreen=240,135,1\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // A third number makes the whole size invalid, so neither side is taken from the file.
         EXPECT_EQ(gVar.nScreenW, 0);
         EXPECT_EQ(gVar.nScreenH, 0);
         EXPECT_EQ(gVar.nMaxScreenFrame, 64);
       }},
      {"default effects outside the tables fall back to the first", 1, 0,
       "DefLedIndex=40\nShowSideLED=1\nDefSideLedIndex=9\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] {
         // Both defaults must match an entry of their tables; 40 and 9 do not, and index 0 takes
         // their place without a box.
         EXPECT_EQ(gVar.nDefLedIndex, 0);
         EXPECT_EQ(gVar.nDefSideLedIndex, 0);
         EXPECT_EQ(gVar.nSideBri, 262145);
       }},
      {"music effect is a valid default", 1, 0, "DefLedIndex=30\n[KEY]\nK1=0,0,1,1,2,41,0,0\n", {},
       [] { EXPECT_EQ(gVar.nDefLedIndex, 30); }},
  };
  for (const KbCase& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // Every case overwrites the same KB.ini, and the write truncates, so nothing of the longer
    // text of an earlier case is left in the file.
    WriteKb(0x5001, c.raw ? c.text : kBase + c.text);
    DEVNODE node{};
    node.Fw = c.fw;
    node.DevTy = c.devTy;
    // gVar still holds the case before, so each check also relies on InitKBSeting clearing what
    // the new file leaves out. No cfg.ini is read in this test, and checks must not depend on its
    // values.
    InitKBSeting(0x5001, &node);
    EXPECT_EQ(boxes, c.boxes);
    c.check();
  }
}

TEST_F(CfgTest, MissingDescription) {
  DEVNODE node{};
  node.Fw = 1;
  InitKBSeting(0x5009, &node);
  // Both boxes appear in this order: the layout is looked at before the keys. The load still goes
  // through to the end, setting the current PID and the built-in effects.
  EXPECT_EQ(boxes, (std::vector<std::string>{"Warning: nKbLayout=0 for 5009", "Warning: nUIKeyNum = 0"}));
  EXPECT_EQ(gVar.nUIKeyNum, 0);
  EXPECT_EQ(gVar.nCurPID, 0x5009);
  EXPECT_EQ(gVar.LedOpt[0][0], 5u);
}

TEST_F(CfgTest, NothingOfAnEarlierKeyboardRemains) {
  ReadCfgIni();
  // Taken after the configuration is read and before any keyboard is loaded, as the value to
  // compare with at the end.
  const COLORREF cfgDn = gVar.clrKeyDn;
  // The first keyboard fills tables that the second one never mentions: group colours, side light
  // rows, key outline, a second key and layer 2.
  WriteKb(0x5001, std::string(kBase) + "clrKeyOv=1,2,3\nGaoshouKeyColor1=1,2\nShowSideLED=1\nSideLedOpt1=3\nUnRectKey=3,1,1,5,1,5,5,1,1\n"
                                       "RGBKb=1\n[KEY]\nK1=0,0,1,1,2,41,0,0\nK2=0,0,1,1,2,42,0,1\n[FN2]\nK2=2,43,0\n");
  WriteKb(0x5002, std::string(kBase) + "clrKeyOv=0,0,0\n[KEY]\nK1=0,0,1,1,2,44,0,0\n");
  DEVNODE node{};
  node.Fw = 1;
  InitKBSeting(0x5001, &node);
  // Proves that the first load really filled the table. Otherwise the zero checks after the second
  // load would pass without showing anything.
  ASSERT_EQ(gVar.byGaoshouKeyColor[0][1], 2);
  InitKBSeting(0x5002, &node);
  EXPECT_EQ(gVar.byGaoshouKeyColor[0][0], 0);
  EXPECT_EQ(gVar.KeyInfo[0][1].dwFunc, 0u);
  EXPECT_EQ(gVar.KeyInfo[2][1].dwFunc, 0u);
  EXPECT_EQ(gVar.SideLedOpt[0][0], 0u);
  EXPECT_EQ(gVar.ptEnter[0].x, 0);
  // One key instead of two: the count must follow the new file, and slot 1 must be empty on layer
  // 0 and on layer 2.
  EXPECT_EQ(gVar.nUIKeyNum, 1);
  EXPECT_EQ(gVar.bRGBKb, 0);
  EXPECT_EQ(gVar.clrKeyOv, RGB(1, 2, 3)) << "black cannot replace the hover colour";
  // Neither file names this colour, so the value from the configuration has to last through both
  // loads.
  EXPECT_EQ(gVar.clrKeyDn, cfgDn);
}

}  // namespace
}  // namespace cfgtest
