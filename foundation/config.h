#pragma once
// The global configuration record: program configuration (cfg.ini) plus the current keyboard's
// description (KB.ini). Written by the start-up thread and by the UI thread when a keyboard is opened;
// read everywhere without locking. Never stored, so its size and padding are free.
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/devnode.h"
#include "foundation/kbdesc.h"
#include "foundation/keyinfo.h"

namespace plat {
class IniFile;
}

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};

inline constexpr int kMaxPid = 250;       // configured product ids, display names, description nodes
inline constexpr int kMaxLang = 10;       // Lang1..Lang10
inline constexpr int kLedOptRows = 24;    // LedOpt1..LedOpt24
inline constexpr int kSideLedOptRows = 8; // SideLedOpt1..SideLedOpt8
inline constexpr int kOptRowWords = 15;   // DWORDs of one effect row
inline constexpr int kGaoshouGroups = 10; // key groups
inline constexpr int kEnterPts = 20;      // outline points of the non-rectangular key

struct LANGITEM {
  char16_t szName[30];    // display name
  char16_t szFolder[30];  // folder under Text
};

struct DEVNAMEITEM {
  uint32_t dwPid;
  char16_t szName[30];
};

struct GVAR {
  COLORREF clrTxt;
  COLORREF clrBtnTxtNr, clrBtnTxtOv, clrBtnTxtDn;
  COLORREF clrMenuTxtNr, clrMenuTxtOv, clrMenuTxtDn;
  COLORREF clrMenuNr;
  COLORREF clrMenuOv;
  COLORREF clrLstBoxBkg;
  COLORREF clrLstBoxItem;
  COLORREF clrLstBoxTxtNr;
  COLORREF clrLstBoxTxtDn;
  COLORREF clrEditBkg;
  COLORREF clrThumb;
  COLORREF clrBarNr;
  COLORREF clrBarOv;
  char16_t szTitle[50];

  // Caption of the main window and key of the single-instance hand-over: szTitle when not empty,
  // else the current text of tc_title. An accessor returning a copy instead of a stored pointer, so a
  // language switch (which reloads the text table) can never leave it pointing into freed text.
  std::u16string pszTitle() const;

  char16_t szUpdateURL[120];
  char16_t szFontName[30];
  char szTouchWeb[50];  // 8-bit (CP1252) text
  int nVerNeedToUpdate;
  int nVer;
  int nUIDebug;
  int nUIKeyNum;
  int nMaxKeyNum;
  int bBtnTips;
  int bSuwnd;
  char16_t szSf[5][10];
  char16_t szAppDir[30];
  uint16_t wVID;
  uint16_t wPID[kMaxPid];  // a 0 ends the list
  int nCurPID;
  int nCurFw;
  int nNoUpdate;
  int bDisableBT;
  COLORREF clrKeyOv;
  COLORREF clrKeyDn;
  COLORREF clrKeyHasFunc;
  COLORREF clrKBLow;
  int bGoWithNoDev;
  int bShowSleepTime;
  int bApplyNow;
  int nLedMask;
  int nLayoutKeyNum;
  uint8_t nKbLayout;
  int bRGBKb;
  int nGaoshouIndex, nRGBOFFIndex;
  int nWelcomeTitle;
  int bShowMusic, bShowRealTime, bShow10FNLayer;
  uint8_t byDebounceUI[4], byDebounceHW[4];
  int nDefDebounce, nDebounceName;
  uint8_t byMedia[4];
  int nChannel;
  uint8_t byOtherFun[8];
  int bDrawIco;
  int nTapRange;
  int nKbImgUse, bSupportOutDev, nMusicMask;
  uint8_t bShowSideLED, nDefSideLedIndex;
  int nSideBri, nSideSpeed;
  uint32_t SideLedOpt[kSideLedOptRows][kOptRowWords];
  int nSysParamMask, nSendSysParam;
  uint8_t bSendOnlyDataChanged, nSendTimeOnOpenKB, bNoSyncTimeForWireless, bShowScreen;
  int bRGBScreen, nScreenW, nScreenH, nMaxScreenFrame, nDataUnitSize, nLatticeW, nDrawFrameTime, bScreenCRC,
      nScreenViewY, nFrameViewSp, nDefGIFDelay, nDefBri;
  uint8_t byLightUI[20], byLightHW[20];
  int nSpeedParam;
  int bIs4K;
  uint8_t nMaxEftKeyIndex, bFrameKey;
  uint8_t bFrameKeyForCheck;
  uint8_t bRememberPage;
  int nKbDrawType;
  uint32_t LedOpt[kLedOptRows][kOptRowWords];
  int bMacroDir;
  int bMacroHasMsKey;
  uint8_t bInsertBefore;
  int nMacroBufferSize, nMacroBufferNum;
  int nMaxLoopCnt;
  int nMaxDelay;
  int nDefDelay;
  int bShowLoopUntilKeyUp;
  int nEnterPtNum;  // matrix index of the non-rectangular key
  POINT ptEnter[kEnterPts];
  uint8_t byGaoshouKeyColor[kGaoshouGroups][kKeyCount], byGaoshouKey[kGaoshouGroups][kKeyCount];
  COLORREF clrGaoshou;
  int nGameGroupNum;
  uint8_t nGaoshouGroupNum;
  uint8_t nLedModeNum;
  uint8_t nDefLedIndex;
  uint8_t byKeyNotToSetColor[6];
  uint8_t bKeyUseLEDImg, bShowKeyComment, nShowMacroOption, bShowPower, bTipForYunUpdate;
  uint8_t nFontSize;
  uint8_t nTsOffset, nTsDefault;
  uint8_t bHasTouchKey;
  uint8_t bShowHourFormat;
  uint8_t bShowUSBSuffix;
  uint8_t bMouseInsert, bShowLED, nPackageTime, nMusicInter, nRealInter, nAccessInter, nRealTy;
  uint8_t byRGBIndex[4];       // red, green, blue positions; [3] is a spare byte
  uint8_t byMusicRGBIndex[4];  // all four 0: byRGBIndex applies
  uint8_t byGameRGBIndex[3];
  uint8_t bShowMsScrollFunc;
  uint8_t byNoSetToMacroKey[4];
  uint8_t bFnNotToSet, nKLayerNum;
  uint8_t byKLayerMask[11];
  uint8_t byResetItem[8];
  uint8_t bCmdReset;
  uint16_t wGifPID;
  LANGITEM Lang[kMaxLang];  // valid entries in slots 0..nLangNum-1
  int nLangIndex;
  int nLangNum;
  DEVNAMEITEM DevName[kMaxPid];
  uint8_t byLayerMask, nLayerNum;
  alignas(4) KEYINFO KeyInfo[kLayerCount][kKeyCount];  // aligned so its words can be bound by reference
  RECT rcKey[kKeyCount];
};

extern GVAR gVar;

// Source of the tc_title text used by gVar.pszTitle() when szTitle is empty. Set by the UI text table;
// until then (or when null) the title falls back to an empty text. Returns the previous source.
using TitleTextFn = std::u16string (*)();
TitleTextFn SetTitleTextFn(TitleTextFn fn);

// Reads g_szAppDir / "cfg.ini" into gVar (cleared first). Calls InitLog() right after Debug. Returns 1.
int ReadCfgIni();

// g_szDataDir = plat::UserDataBase() / gVar.szAppDir; creates it with any missing parents.
void MakeDataDir();

// Comma list of unsigned numbers in `base` (16 accepts "0x"); empty pieces skipped; the first piece with
// anything after its number ends the list. Stores at most maxCount values; with out == nullptr every piece
// is counted. Returns the count stored (or counted). Values saturate at 0xFFFFFFFF.
int ParseIntList(const std::u16string& text, int base, int* out, int maxCount);
int ParseByteList(const std::u16string& text, int base, uint8_t* out, int maxCount);

// Section OPT of `ini`. Rectangle: exactly 4 numbers (left, top, right, bottom as written); empty gives 0
// and leaves rc unchanged; another count shows "Wrong rect num" and gives 0.
int ReadIniRect(const plat::IniFile& ini, const char16_t* key, RECT& rc);
// Point: pt = {defX, 29} first; then exactly 2 numbers, else "Wrong POINT num".
int ReadIniPoint(const plat::IniFile& ini, const char16_t* key, POINT& pt, int defX);
// Colour "r,g,b" (decimal) from section OPT; missing or empty gives def; numbers not given are 0.
COLORREF ReadIniColor(const plat::IniFile& ini, const char16_t* key, COLORREF def);

// Highest brightness position of the current model: the index of the last non-zero entry of
// gVar.byLightUI, 0 when all are 0.
int LastBrightIndex();

// Removes leading and trailing U+0020 in place.
void TrimBlanks(std::u16string& text);

// Copies src into a fixed char16_t array, cut to size - 1 units and terminated.
void CopyText(char16_t* dst, size_t size, const std::u16string& src);
template <size_t N>
void CopyText(char16_t (&dst)[N], const std::u16string& src) {
  CopyText(dst, N, src);
}
