#include "foundation/config.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

GVAR gVar{};

namespace {
TitleTextFn g_pfnTitleText = nullptr;
}  // namespace

TitleTextFn SetTitleTextFn(TitleTextFn fn) { return std::exchange(g_pfnTitleText, fn); }

std::u16string GVAR::pszTitle() const {
  if (szTitle[0]) return std::u16string(szTitle);
  return g_pfnTitleText ? g_pfnTitleText() : std::u16string();
}

namespace {

constexpr const char16_t* kOpt = u"OPT";
constexpr size_t kTextSize = 260;   // default text read: 259 characters
constexpr size_t kListMax = 4095;   // list text considered by the parsers
// Address given to web-link keys when cfg.ini names none.
constexpr const char* kDefaultTouchWeb = "https://pid.codes/1209/";

void ErrorBox(const std::u16string& text) { plat::SystemMessageBox(text, u"Error", plat::MB_OK); }

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Unsigned conversion of one piece: leading white space, optional sign, "0x" in base 16; saturates at
// 0xFFFFFFFF. Returns the value; `rest` is true when characters follow the number (or none was found).
uint32_t ConvertPiece(const std::u16string& s, size_t b, size_t e, int base, bool& rest) {
  size_t i = b;
  while (i < e && IsSpace(s[i])) ++i;
  bool neg = false;
  if (i < e && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  if (base == 16 && i + 2 < e && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      DigitValue(s[i + 2]) < 16)
    i += 2;
  size_t start = i;
  uint64_t v = 0;
  bool over = false;
  for (; i < e && DigitValue(s[i]) < base; ++i) {
    v = v * uint64_t(base) + uint64_t(DigitValue(s[i]));
    if (v > 0xFFFFFFFFull) {
      over = true;
      v = 0xFFFFFFFFull;
    }
  }
  rest = i == start || i < e;
  if (i == start) return 0;
  if (over) return 0xFFFFFFFFu;
  uint32_t r = uint32_t(v);
  return neg ? 0u - r : r;
}

template <class T>
int ParseList(const std::u16string& text0, int base, T* out, int maxCount) {
  const std::u16string text = text0.substr(0, kListMax);
  int n = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    if (out && n >= maxCount) break;
    size_t comma = text.find(u',', pos);
    size_t end = comma == std::u16string::npos ? text.size() : comma;
    if (end > pos) {
      bool rest = false;
      uint32_t v = ConvertPiece(text, pos, end, base, rest);
      if (rest) break;
      if (out) out[n] = T(v);
      ++n;
    }
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
  return n;
}

std::u16string Str(const plat::IniFile& ini, const char16_t* key, size_t size = kTextSize) {
  return ini.GetString(kOpt, key, u"", size);
}

int Int(const plat::IniFile& ini, const char16_t* key, int def) { return ini.GetInt(kOpt, key, def); }

std::u16string Num(int n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

void ReadDevNames(const plat::IniFile& ini) {
  for (int n = 1; n <= kMaxPid; ++n) {
    std::u16string key = u"DevName" + Num(n);
    std::u16string text = Str(ini, key.c_str());
    if (text.empty()) break;
    DEVNAMEITEM& item = gVar.DevName[n - 1];
    // pieces: product id (hex), name; further pieces ignored, empty pieces skipped
    std::u16string pieces[2];
    int got = 0;
    size_t pos = 0;
    while (got < 2 && pos <= text.size()) {
      size_t comma = text.find(u',', pos);
      size_t end = comma == std::u16string::npos ? text.size() : comma;
      if (end > pos) pieces[got++] = text.substr(pos, end - pos);
      if (comma == std::u16string::npos) break;
      pos = comma + 1;
    }
    bool rest = false;
    item.dwPid = got ? ConvertPiece(pieces[0], 0, pieces[0].size(), 16, rest) : 0;
    if (rest) ErrorBox(u"Wrong DevName item");
    CopyText(item.szName, got > 1 ? pieces[1] : std::u16string());
  }
}

void ReadLanguages(const plat::IniFile& ini) {
  for (int n = 1; n <= kMaxLang; ++n) {
    std::u16string key = u"Lang" + Num(n);
    std::u16string text = Str(ini, key.c_str());
    if (text.empty()) break;
    size_t comma = text.find(u',');
    if (comma == std::u16string::npos || comma + 1 >= text.size()) {
      ErrorBox(u"Lang" + Num(n) + u" is invalidate");
      continue;
    }
    // Valid entries are packed into slots 0..nLangNum-1 so the count always indexes them.
    LANGITEM& item = gVar.Lang[gVar.nLangNum++];
    CopyText(item.szName, text.substr(0, comma));
    CopyText(item.szFolder, text.substr(comma + 1));
  }
}

}  // namespace

void CopyText(char16_t* dst, size_t size, const std::u16string& src) {
  if (!dst || size == 0) return;
  size_t n = std::min(src.size(), size - 1);
  if (n > 0 && n < src.size() && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF) --n;
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

void TrimBlanks(std::u16string& text) {
  size_t b = text.find_first_not_of(u' ');
  if (b == std::u16string::npos) {
    text.clear();
    return;
  }
  size_t e = text.find_last_not_of(u' ');
  text = text.substr(b, e - b + 1);
}

int ParseIntList(const std::u16string& text, int base, int* out, int maxCount) {
  return ParseList(text, base, out, maxCount);
}

int ParseByteList(const std::u16string& text, int base, uint8_t* out, int maxCount) {
  return ParseList(text, base, out, maxCount);
}

int ReadIniRect(const plat::IniFile& ini, const char16_t* key, RECT& rc) {
  std::u16string text = Str(ini, key, 50);
  if (text.empty()) return 0;
  int v[8] = {};
  if (ParseIntList(text, 10, v, 8) != 4) {
    ErrorBox(u"Wrong rect num");
    return 0;
  }
  rc = {v[0], v[1], v[2], v[3]};
  return 1;
}

int ReadIniPoint(const plat::IniFile& ini, const char16_t* key, POINT& pt, int defX) {
  pt = {defX, 29};
  std::u16string text = Str(ini, key, 50);
  if (text.empty()) return 0;
  int v[8] = {};
  if (ParseIntList(text, 10, v, 8) != 2) {
    ErrorBox(u"Wrong POINT num");
    return 0;
  }
  pt = {v[0], v[1]};
  return 1;
}

COLORREF ReadIniColor(const plat::IniFile& ini, const char16_t* key, COLORREF def) {
  std::u16string text = Str(ini, key);
  if (text.empty()) return def;
  uint8_t c[3] = {};
  ParseByteList(text, 10, c, 3);
  return RGB(c[0], c[1], c[2]);
}

int ReadCfgIni() {
  gVar = GVAR{};
  const plat::IniFile ini(g_szAppDir / "cfg.ini");

  g_nDebug = Int(ini, u"Debug", 0);
  // The log goes into the data folder that "appdir" names (made later by MakeDataDir).
  {
    const std::u16string appdir = Str(ini, u"appdir");
    SetLogFolder(plat::UserDataBase() / (appdir.empty() ? std::u16string(u"kbconfig") : appdir));
  }
  InitLog();

  gVar.bSuwnd = Int(ini, u"Suwnd", 0);
  gVar.bBtnTips = Int(ini, u"BtnTips", 0);
  gVar.bRememberPage = uint8_t(Int(ini, u"RememberPage", 0));
  gVar.nKbDrawType = Int(ini, u"KbDrawType", 1);
  gVar.bApplyNow = Int(ini, u"ApplyNow", 0);
  gVar.nUIDebug = Int(ini, u"UIDebug", 0);
  CopyText(gVar.szTitle, Str(ini, u"Title"));
  CopyText(gVar.szFontName, Str(ini, u"FontName"));
  std::string web = ini.GetStringAnsi(kOpt, u"TouchWeb", "", sizeof gVar.szTouchWeb);
  if (web.empty()) web = kDefaultTouchWeb;
  std::memcpy(gVar.szTouchWeb, web.data(), std::min(web.size(), sizeof gVar.szTouchWeb - 1));
  gVar.nFontSize = uint8_t(Int(ini, u"FontSize", 14));
  gVar.nNoUpdate = Int(ini, u"NoUpdate", 0);
  gVar.bRGBKb = Int(ini, u"RGBKb", 0);
  gVar.nVer = Int(ini, u"Ver", 0);
  gVar.bDrawIco = Int(ini, u"DrawIco", 1);
  gVar.nTapRange = Int(ini, u"TapRange", 1343242);
  gVar.bDisableBT = Int(ini, u"DisableBT", 0);
  gVar.bShowUSBSuffix = uint8_t(Int(ini, u"ShowUSBSuffix", 0));
  gVar.wVID = uint16_t(Int(ini, u"VID", 0));

  std::u16string pids = Str(ini, u"PID", 2080);
  if (!pids.empty()) {
    int v[kMaxPid] = {};
    ParseIntList(pids, 16, v, kMaxPid);
    for (int k = 0; k < kMaxPid; ++k) gVar.wPID[k] = uint16_t(v[k]);
  }

  CopyText(gVar.szAppDir, Str(ini, u"appdir"));
  if (!gVar.szAppDir[0]) ErrorBox(u"APPDATA=NULL");
  CopyText(gVar.szUpdateURL, Str(ini, u"UpdateURL"));
  gVar.bGoWithNoDev = Int(ini, u"GoWithNoDev", 0);
  gVar.bFrameKeyForCheck = uint8_t(Int(ini, u"FrameKeyForCheck", 0));
  gVar.nWelcomeTitle = Int(ini, u"WelcomeTitle", 1);
  gVar.nMaxLoopCnt = Int(ini, u"MaxLoopCnt", 255);

  ReadDevNames(ini);

  gVar.clrTxt = ReadIniColor(ini, u"Txt_clr", 0);
  gVar.clrBtnTxtNr = ReadIniColor(ini, u"Btn_txt_clr_nr", 0);
  gVar.clrBtnTxtOv = ReadIniColor(ini, u"Btn_txt_clr_ov", 0);
  gVar.clrBtnTxtDn = ReadIniColor(ini, u"Btn_txt_clr_dn", 0);
  gVar.clrMenuTxtNr = ReadIniColor(ini, u"Menu_txt_clr_nr", 0);
  gVar.clrMenuTxtOv = ReadIniColor(ini, u"Menu_txt_clr_ov", 0);
  gVar.clrMenuTxtDn = ReadIniColor(ini, u"Menu_txt_clr_dn", 0);
  gVar.clrMenuNr = ReadIniColor(ini, u"clrMenuNr", RGB(5, 5, 5));
  gVar.clrMenuOv = ReadIniColor(ini, u"clrMenuOv", RGB(220, 220, 220));
  gVar.clrLstBoxTxtNr = ReadIniColor(ini, u"LstBox_txt_clr_nr", 0);
  gVar.clrLstBoxTxtDn = ReadIniColor(ini, u"LstBox_txt_clr_dn", 0);
  gVar.clrLstBoxBkg = ReadIniColor(ini, u"LstBox_bkg_clr", RGB(20, 20, 20));
  gVar.clrLstBoxItem = ReadIniColor(ini, u"LstBox_item_clr", RGB(201, 81, 0));
  gVar.clrEditBkg = ReadIniColor(ini, u"clrEditBkg", RGB(20, 20, 20));
  gVar.clrThumb = ReadIniColor(ini, u"clrThumb", RGB(255, 255, 0));
  gVar.clrBarNr = ReadIniColor(ini, u"clrBarNr", RGB(89, 89, 89));
  gVar.clrBarOv = ReadIniColor(ini, u"clrBarOv", RGB(255, 255, 0));
  gVar.clrKeyOv = ReadIniColor(ini, u"clrKeyOv", RGB(255, 0, 0));
  gVar.clrKeyDn = ReadIniColor(ini, u"clrKeyDn", RGB(255, 0, 0));
  gVar.clrKeyHasFunc = ReadIniColor(ini, u"clrKeyHasFunc", RGB(255, 0, 0));
  gVar.clrKBLow = ReadIniColor(ini, u"clrKBLow", RGB(20, 20, 20));

  gVar.bIs4K = Int(ini, u"Is4K", 0);
  gVar.bMacroDir = Int(ini, u"MacroDir", 0);
  gVar.bMacroHasMsKey = Int(ini, u"MacroHasMsKey", 0);
  gVar.bInsertBefore = uint8_t(Int(ini, u"InsertBefore", 1));
  gVar.nDefDelay = Int(ini, u"DefDelay", 30);

  ReadLanguages(ini);
  return 1;
}

int LastBrightIndex() {
  for (int i = int(sizeof gVar.byLightUI) - 1; i > 0; --i)
    if (gVar.byLightUI[i] != 0) return i;
  return 0;
}

void MakeDataDir() {
  g_szDataDir = plat::UserDataBase() / std::u16string(gVar.szAppDir);
  LOG("Mk AppData=%s", g_szDataDir.string().c_str());
  std::error_code ec;
  if (std::filesystem::exists(g_szDataDir, ec)) return;
  std::filesystem::create_directories(g_szDataDir, ec);
  if (ec) LOG("CreateDirectory err=%d", ec.value());
}
