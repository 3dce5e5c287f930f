#include "foundation/kbdesc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "platform/ini.h"
#include "platform/msgbox.h"


namespace {

constexpr const char16_t* kOpt = u"OPT";
constexpr size_t kListText = 1040;  // list values: 1039 characters

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::u16string Fmt(const char* fmt, int a, int b = 0, int c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return Ascii(buf);
}

void Box(const std::u16string& text, const char16_t* caption) { plat::SystemMessageBox(text, caption, plat::MB_OK); }

class Desc {
 public:
  explicit Desc(const plat::IniFile& ini) : m_ini(ini) {}
  int Int(const char16_t* key, int def) const { return m_ini.GetInt(kOpt, key, def); }
  uint8_t Byte(const char16_t* key, int def) const { return uint8_t(Int(key, def)); }
  std::u16string Str(const char16_t* key, size_t size = kListText) const { return m_ini.GetString(kOpt, key, u"", size); }
  int Bytes(const char16_t* key, int base, uint8_t* out, int max) const {
    return ParseByteList(Str(key), base, out, max);
  }

 private:
  const plat::IniFile& m_ini;
};

// Splits a key row at commas (empty pieces skipped) and converts up to `max` numbers, each in its own base.
// A piece with anything after its number shows "Data parse error: %s"; the numbers before it count.
int ParseKeyRow(const std::u16string& text, const int* bases, uint32_t* out, int max) {
  int n = 0;
  size_t pos = 0;
  while (n < max && pos <= text.size()) {
    size_t comma = text.find(u',', pos);
    size_t end = comma == std::u16string::npos ? text.size() : comma;
    if (end > pos) {
      std::u16string piece = text.substr(pos, end - pos);
      int v[2] = {};
      if (ParseIntList(piece, bases[n], v, 1) != 1) {
        Box(u"Data parse error: " + piece, u"Error");
        break;
      }
      out[n++] = uint32_t(v[0]);
    }
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
  return n;
}

// HID modifier bit and the code kept in byModKey for a modifier virtual key; 0 when not a modifier.
uint8_t ModifierBit(uint32_t vk, uint8_t& modKey) {
  struct M {
    uint32_t vk;
    uint8_t bit, code;
  };
  static const M kMods[] = {{16, 0x02, 16},  {160, 0x02, 16}, {17, 0x01, 17},  {162, 0x01, 17},
                            {18, 0x04, 18},  {164, 0x04, 18}, {91, 0x08, 91},  {92, 0x80, 92},
                            {161, 0x20, 161}, {163, 0x10, 163}, {165, 0x40, 165}};
  for (const M& m : kMods)
    if (m.vk == vk) {
      modKey = m.code;
      return m.bit;
    }
  return 0;
}

// Consumer-page usages that become a type-4 media function on layers 1..3.
uint32_t MediaValue(uint32_t usage) {
  static const uint32_t kMedia[][2] = {{387, 0x21}, {205, 0x22}, {183, 0x23}, {182, 0x24}, {181, 0x25}, {233, 0x26},
                                       {234, 0x27}, {226, 0x28}, {394, 0x30}, {402, 0x31}, {404, 0x32}, {545, 0x33},
                                       {547, 0x34}, {548, 0x35}, {549, 0x36}, {550, 0x37}, {551, 0x38}, {554, 0x39}};
  for (const auto& m : kMedia)
    if (m[0] == usage) return m[1];
  return 0;
}

// Fills the function part of a record from type, value and extra of a row.
void FillFunction(KEYINFO& k, uint32_t type, uint32_t value, uint32_t extra, bool layer0) {
  type &= 0xFF;
  k.dwFunc = MakeKeyFunc(type, value);
  if (type == 2) {
    k.dwFunc = MakeKeyFunc(2, 0);
    k.byModifier = uint8_t(extra);
    k.byKey = uint8_t(value);
    uint8_t modKey = 0;
    uint8_t bit = value <= 0xFF ? ModifierBit(value, modKey) : 0;
    if (bit) {
      k.byKey = 0;
      k.byModifier = bit;
      k.byModKey = modKey;
    } else if (value >= 1 && value <= 5) {
      k.dwExtra = extra;
      k.byModifier = 0;
    }
  } else if (type == 9) {
    k.dwExtra = extra;
    if (!layer0 && (extra >> 24) == 2) {
      uint32_t media = MediaValue(extra & 0xFFFF);
      if (media) {
        k.dwFunc = MakeKeyFunc(4, media);
        k.dwExtra = 0;
      }
    }
  } else if (type == 11 && layer0) {
    k.dwExtra = extra;
  }
}

int ReadKeySection(const plat::IniFile& ini) {
  static const int kBases[10] = {10, 10, 10, 10, 16, 16, 16, 10, 10, 10};
  int s = 0;
  for (int n = 1; s < kKeyCount; ++n) {
    std::u16string key = u"K" + Fmt("%d", n);
    std::u16string text = ini.GetString(u"KEY", key.c_str(), u"", kListText);
    if (text.empty()) break;
    uint32_t v[10] = {};
    int cnt = ParseKeyRow(text, kBases, v, 10);
    uint32_t matrix = v[7];
    uint32_t led = cnt > 8 ? v[8] : matrix;
    uint32_t music = cnt > 9 ? v[9] : matrix;
    if (matrix >= uint32_t(kKeyCount) || led >= uint32_t(kKeyCount) || music >= uint32_t(kKeyCount)) {
      Box(u"Wrong matrix index value!", u"Warning");
      continue;
    }
    gVar.rcKey[s] = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    KEYINFO& k = gVar.KeyInfo[0][s];
    k = KEYINFO{};
    FillFunction(k, v[4], v[5], v[6], true);
    k.byMatrix = uint8_t(matrix);
    k.byLed = uint8_t(led);
    k.byRGB = uint8_t(music);
    ++gVar.nUIKeyNum;
    ++s;
  }
  return s;
}

// Effect row: numbers up to the first ';', DWORD 0 and 1 the hardware number, 2..6 the options,
// 7..13 seven colours when more than six numbers are given.
void ReadEffectRow(const std::u16string& text0, int maxNums, uint32_t* row) {
  std::u16string text = text0.substr(0, text0.find(u';'));
  TrimBlanks(text);
  uint8_t b[27] = {};
  int cnt = ParseByteList(text, 10, b, maxNums);
  row[0] = row[1] = b[0];
  for (int i = 1; i <= 5; ++i) row[1 + i] = b[i];
  if (cnt > 6)
    for (int c = 0; c < 7; ++c) row[7 + c] = RGB(b[6 + 3 * c], b[7 + 3 * c], b[8 + 3 * c]);
}

void SetLedOptDefaults() {
  static const uint8_t kDef[13][6] = {{5, 1, 1, 0, 1, 1},  {7, 1, 0, 0, 0, 0},  {17, 1, 1, 0, 1, 1}, {12, 1, 1, 0, 1, 1},
                                      {1, 0, 1, 0, 1, 1},  {3, 1, 0, 0, 1, 1},  {2, 1, 0, 0, 0, 0},  {19, 1, 1, 0, 1, 1},
                                      {15, 1, 1, 0, 1, 1}, {13, 1, 0, 0, 0, 0}, {20, 1, 1, 0, 1, 1}, {16, 1, 1, 0, 0, 0},
                                      {18, 1, 1, 0, 1, 1}};
  std::memset(gVar.LedOpt, 0, sizeof gVar.LedOpt);
  for (int r = 0; r < 13; ++r) {
    gVar.LedOpt[r][0] = gVar.LedOpt[r][1] = kDef[r][0];
    for (int i = 1; i <= 5; ++i) gVar.LedOpt[r][1 + i] = kDef[r][i];
  }
}

// A colour order must name each of the three channel positions once.
bool ValidOrder(const uint8_t* o) { return o[0] + o[1] + o[2] == 3 && o[0] <= 2 && o[1] <= 2 && o[2] <= 2 && o[0] != o[1] && o[1] != o[2] && o[0] != o[2]; }

void ReadColorOrders(const Desc& d) {
  static const uint8_t kOrder[3] = {0, 1, 2};
  std::memcpy(gVar.byRGBIndex, kOrder, 3);
  gVar.byRGBIndex[3] = 0;
  if (!d.Str(u"RGBIndex").empty()) {
    d.Bytes(u"RGBIndex", 10, gVar.byRGBIndex, 4);
    if (!ValidOrder(gVar.byRGBIndex)) {
      Box(u"RGBIndex Error", u"Error");
      // a repeated position would drop a colour channel
      std::memcpy(gVar.byRGBIndex, kOrder, 3);
    }
  }
  std::memset(gVar.byMusicRGBIndex, 0, sizeof gVar.byMusicRGBIndex);
  d.Bytes(u"MusicRGBIndex", 10, gVar.byMusicRGBIndex, 3);
  if ((gVar.byMusicRGBIndex[0] | gVar.byMusicRGBIndex[1] | gVar.byMusicRGBIndex[2]) && !ValidOrder(gVar.byMusicRGBIndex)) {
    Box(u"MusicRGBIndex Error", u"Error");
    std::memset(gVar.byMusicRGBIndex, 0, sizeof gVar.byMusicRGBIndex);  // byRGBIndex applies
  }
  if (d.Str(u"GameRGBIndex").empty()) {
    std::memcpy(gVar.byGameRGBIndex, gVar.byRGBIndex, 3);
  } else {
    std::memcpy(gVar.byGameRGBIndex, kOrder, 3);
    d.Bytes(u"GameRGBIndex", 10, gVar.byGameRGBIndex, 3);
    if (!ValidOrder(gVar.byGameRGBIndex)) {
      Box(u"clrGmKey RGB Index Error", u"Error");
      std::memcpy(gVar.byGameRGBIndex, gVar.byRGBIndex, 3);
    }
  }
}

void ReadUnRectKey(const Desc& d) {
  std::u16string text = d.Str(u"UnRectKey");
  if (text.empty()) return;  // the model has no such key
  int v[50] = {};
  int cnt = ParseIntList(text, 10, v, 50);
  if (cnt < 9) {
    Box(u"UnRectKey Value Number less", u"Error");
    return;
  }
  if (v[0] < 0 || v[0] >= kKeyCount) return;  // not a key of the view
  gVar.nEnterPtNum = v[0];
  int np = 0;
  for (int i = 1; i + 1 < cnt && np < kEnterPts; i += 2) {
    if (v[i] == 0) break;
    gVar.ptEnter[np++] = {v[i], v[i + 1]};
  }
  if (np > 0 && (gVar.ptEnter[0].x != gVar.ptEnter[np - 1].x || gVar.ptEnter[0].y != gVar.ptEnter[np - 1].y))
    Box(u"EnterPt[0]!=EnterPt[Last] ", u"Error");
}

void ReadBrightness(const Desc& d) {
  int nUI = d.Bytes(u"LightUI", 10, gVar.byLightUI, 20);
  int count = nUI;
  if (nUI > 0) {
    if (d.Bytes(u"LightHW", 10, gVar.byLightHW, 20) == 0) std::memcpy(gVar.byLightHW, gVar.byLightUI, 20);
    gVar.nDefBri = d.Int(u"DefBri", 4);
  } else {
    int bri = d.Int(u"BriNum", 0);
    int lo = bri & 0xFF, hi = (bri >> 8) & 0xFF, def = bri >> 16;
    count = 0;
    if (bri > 0)
      for (int s = lo; s <= hi && count < 20; ++s, ++count) gVar.byLightUI[count] = gVar.byLightHW[count] = uint8_t(s);
    if (count > 0) {
      gVar.nDefBri = def - lo;
    } else {
      count = gVar.nCurFw ? 5 : 6;
      for (int s = 0; s < count; ++s) gVar.byLightUI[s] = gVar.byLightHW[s] = uint8_t(s);
      gVar.nDefBri = count - 1;
    }
  }
  // the default step indexes the tables
  if (gVar.nDefBri < 0) gVar.nDefBri = 0;
  if (gVar.nDefBri > count - 1) gVar.nDefBri = count - 1;
}

void ReadOtherFun(const Desc& d) {
  std::u16string text = d.Str(u"OtherFun");
  if (text.empty()) {
    gVar.nChannel = d.Int(u"Channel", 4095);
    if (gVar.nChannel == 4095 && !(gVar.byLayerMask & 4)) gVar.nChannel = 4063;
    return;
  }
  int n = 0;
  if (gVar.nCurFw != 0) {
    gVar.byOtherFun[n++] = 250;
    if (!(gVar.byLayerMask & 4)) gVar.byOtherFun[n++] = 251;
  }
  size_t pos = 0;
  while (n < 8 && pos <= text.size()) {
    size_t comma = text.find(u',', pos);
    size_t end = comma == std::u16string::npos ? text.size() : comma;
    if (end > pos) {
      int vk = text_to_vk(nullptr, text.substr(pos, end - pos));
      if (vk != 0 && vk != 250) gVar.byOtherFun[n++] = uint8_t(vk);
    }
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
}

void ClearKeyboardPart() {
  COLORREF ov = gVar.clrKeyOv, dn = gVar.clrKeyDn;
  int rgbKb = gVar.bRGBKb;
  GVAR& g = gVar;
  g.nSpeedParam = g.nLedMask = 0;
  g.nKbLayout = 0;
  g.nGaoshouIndex = g.nRGBOFFIndex = g.nVerNeedToUpdate = 0;
  std::memset(g.byDebounceUI, 0, 4);
  std::memset(g.byDebounceHW, 0, 4);
  g.nDefDebounce = g.nSendSysParam = g.nSysParamMask = g.nDebounceName = 0;
  g.bSendOnlyDataChanged = g.nAccessInter = g.nTsOffset = g.nTsDefault = g.bShowHourFormat = g.bFnNotToSet = 0;
  g.bShowLED = g.bMouseInsert = g.nPackageTime = g.nMusicInter = g.nRealInter = g.nRealTy = 0;
  g.bShowLoopUntilKeyUp = g.nMacroBufferNum = g.nMacroBufferSize = g.nMaxDelay = 0;
  g.bShowScreen = 0;
  g.bRGBScreen = g.nMaxScreenFrame = g.nDataUnitSize = g.nLatticeW = g.nDrawFrameTime = g.bScreenCRC = 0;
  g.nScreenViewY = g.nFrameViewSp = g.nDefGIFDelay = g.nScreenW = g.nScreenH = 0;
  std::memset(g.byLightUI, 0, 20);
  std::memset(g.byLightHW, 0, 20);
  g.nDefBri = g.nMusicMask = 0;
  g.nMaxEftKeyIndex = g.bFrameKey = g.bNoSyncTimeForWireless = g.nShowMacroOption = g.bShowPower = g.bCmdReset = 0;
  std::memset(g.byResetItem, 0, sizeof g.byResetItem);
  g.nUIKeyNum = 0;
  std::memset(g.KeyInfo, 0, sizeof g.KeyInfo);
  std::memset(g.rcKey, 0, sizeof g.rcKey);
  std::memset(g.byGaoshouKey, 0, sizeof g.byGaoshouKey);
  std::memset(g.byGaoshouKeyColor, 0, sizeof g.byGaoshouKeyColor);
  g.clrGaoshou = 0;
  g.nEnterPtNum = 0;
  std::memset(g.ptEnter, 0, sizeof g.ptEnter);
  std::memset(g.byRGBIndex, 0, sizeof g.byRGBIndex);
  std::memset(g.byMusicRGBIndex, 0, sizeof g.byMusicRGBIndex);
  std::memset(g.byGameRGBIndex, 0, sizeof g.byGameRGBIndex);
  g.nGaoshouGroupNum = g.nDefLedIndex = 0;
  g.nGameGroupNum = g.nLayoutKeyNum = g.bShowSleepTime = g.nMaxKeyNum = 0;
  g.nLayerNum = g.byLayerMask = 0;
  std::memset(g.byOtherFun, 0, sizeof g.byOtherFun);
  g.nChannel = 0;
  g.bShowKeyComment = g.bKeyUseLEDImg = 0;
  g.bShowMusic = g.bShowRealTime = g.nKbImgUse = g.bSupportOutDev = 0;
  g.bTipForYunUpdate = g.bShowMsScrollFunc = 0;
  std::memset(g.byNoSetToMacroKey, 0, sizeof g.byNoSetToMacroKey);
  g.nKLayerNum = 0;
  std::memset(g.byKLayerMask, 0, sizeof g.byKLayerMask);
  g.bShow10FNLayer = 0;
  g.wGifPID = 0;
  std::memset(g.byMedia, 0, sizeof g.byMedia);
  std::memset(g.byKeyNotToSetColor, 0, sizeof g.byKeyNotToSetColor);
  g.nSendTimeOnOpenKB = g.bShowSideLED = g.nDefSideLedIndex = 0;
  g.nSideBri = g.nSideSpeed = 0;
  std::memset(g.SideLedOpt, 0, sizeof g.SideLedOpt);
  std::memset(g.LedOpt, 0, sizeof g.LedOpt);
  std::memset(g.szSf, 0, sizeof g.szSf);
  g.clrKeyOv = ov;
  g.clrKeyDn = dn;
  g.bRGBKb = rgbKb;
}

}  // namespace

std::filesystem::path KbIniPath(int pid) {
  char dir[8];
  std::snprintf(dir, sizeof dir, "%04X", unsigned(pid) & 0xFFFF);
  return g_szAppDir / "Dev" / dir / "KB.ini";
}

int ReadLayerKeys(KEYINFO* layer, const plat::IniFile& ini, const char16_t* section) {
  static const int kBases[3] = {16, 16, 16};
  int rows = 0;
  for (int n = 1; n <= kKeyCount; ++n) {
    std::u16string key = u"K" + Fmt("%d", n);
    std::u16string text = ini.GetString(section, key.c_str(), u"", kListText);
    if (text.empty()) continue;
    uint32_t v[3] = {};
    ParseKeyRow(text, kBases, v, 3);
    KEYINFO& k = layer[n - 1];
    k = KEYINFO{};
    FillFunction(k, v[0], v[1], v[2], false);
    ++rows;
  }
  return rows;
}

void CheckKeyIndexDup() {
  const KEYINFO* l0 = gVar.KeyInfo[0];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kKeyCount; ++i) {
      if (!l0[i].dwFunc) continue;
      for (int j = i + 1; j < kKeyCount; ++j) {
        if (!l0[j].dwFunc) continue;
        int a = pass == 0 ? l0[i].byMatrix : l0[i].byRGB;
        int b = pass == 0 ? l0[j].byMatrix : l0[j].byRGB;
        if (a != b) continue;
        Box(Fmt(pass == 0 ? "Key K%d  and  K%d  has the same matrix index %d"
                          : "Key K%d  and  K%d  has the same music index %d",
                i + 1, j + 1, a),
            u"Warning");
        return;
      }
    }
  }
}

void ReadGaoshouKeys(const plat::IniFile& ini) {
  Desc d(ini);
  for (int n = 1; n <= kGaoshouGroups; ++n) {
    std::u16string k1 = u"GaoshouKey" + Fmt("%d", n), k2 = u"GaoshouKeyColor" + Fmt("%d", n);
    d.Bytes(k1.c_str(), 16, gVar.byGaoshouKey[n - 1], kKeyCount);
    d.Bytes(k2.c_str(), 16, gVar.byGaoshouKeyColor[n - 1], kKeyCount);
  }
  gVar.clrGaoshou = ReadIniColor(ini, u"clrGaoshou", RGB(255, 0, 0));
}

void InitKBSeting(int pid, const DEVNODE* node) {
  static const DEVNODE kNone{};
  if (!node) node = &kNone;
  LOG("InitKBSeting: 0x%04X", unsigned(pid));
  gVar.nCurPID = pid;
  gVar.nCurFw = node->Fw;
  const plat::IniFile ini(KbIniPath(pid));
  const Desc d(ini);
  const int fw = gVar.nCurFw;

  ClearKeyboardPart();

  gVar.nSpeedParam = d.Int(u"SpeedParam", fw ? 263169 : 263425);
  gVar.nLedMask = d.Int(u"LedMask", 0);
  gVar.nKbLayout = uint8_t(d.Int(u"KbLayout", 255));
  if (gVar.nKbLayout == 255) Box(Fmt("nKbLayout=0 for %04X", pid), u"Warning");
  COLORREF c = ReadIniColor(ini, u"clrKeyOv", 0);
  if (c) gVar.clrKeyOv = c;
  c = ReadIniColor(ini, u"clrKeyDn", 0);
  if (c) gVar.clrKeyDn = c;
  gVar.nGaoshouIndex = d.Int(u"GaoshouIndex", 1);
  gVar.nRGBOFFIndex = d.Int(u"RGBOFFIndex", -1);
  if (gVar.nRGBOFFIndex == -1) {
    gVar.nRGBOFFIndex = fw ? 18 : 14;
    LOG("InitKBSeting: gVar.nRGBOFFIndex=%d", gVar.nRGBOFFIndex);
  }
  gVar.nVerNeedToUpdate = d.Int(u"VerNeedToUpdate", 0);
  d.Bytes(u"DebounceUI", 16, gVar.byDebounceUI, 4);
  d.Bytes(u"DebounceHW", 16, gVar.byDebounceHW, 4);
  gVar.nDefDebounce = d.Int(u"DefDebounce", 1);
  if (gVar.nDefDebounce < 0 || gVar.nDefDebounce > 3) gVar.nDefDebounce = 0;  // indexes byDebounceHW
  gVar.nSendSysParam = d.Int(u"SendSysParam", 0);
  gVar.nSysParamMask = d.Int(u"SysParamMask", 7);
  gVar.bSendOnlyDataChanged = d.Byte(u"SendOnlyDataChanged", 0);
  gVar.nDebounceName = d.Int(u"DebounceName", 0);
  gVar.nAccessInter = d.Byte(u"AccessInter", 0);
  gVar.nTsOffset = d.Byte(u"TsOffset", 27);
  gVar.nTsDefault = d.Byte(u"TsDefault", 1);
  gVar.bShowHourFormat = d.Byte(u"ShowHourFormat", 0);
  gVar.bFnNotToSet = d.Byte(u"FnNotToSet", 1);
  gVar.bShowLED = d.Byte(u"ShowLED", 1);
  gVar.bMouseInsert = d.Byte(u"MouseInsert", 0);
  gVar.nPackageTime = d.Byte(u"PackageTime", 10);
  gVar.nMusicInter = d.Byte(u"MusicInter", 10);
  gVar.nRealInter = d.Byte(u"RealInter", 20);
  gVar.nRealTy = d.Byte(u"RealTy", 0);
  LOG("nMusicInter=%d, nRealInter=%d, nPackageTime=%d", gVar.nMusicInter, gVar.nRealInter, gVar.nPackageTime);
  gVar.bShowLoopUntilKeyUp = d.Int(u"ShowLoopUntilKeyUp", 0);
  gVar.nMacroBufferNum = d.Int(u"MacroBufferNum", 10);
  gVar.nMacroBufferSize = d.Int(u"MacroBufferSize", 192);
  if (gVar.nMacroBufferNum < 0) gVar.nMacroBufferNum = 0;
  if (gVar.nMacroBufferSize < 0) gVar.nMacroBufferSize = 0;
  gVar.nMaxDelay = d.Int(u"MaxDelay", 65280);
  gVar.bShowScreen = d.Byte(u"ShowScreen", 0);
  if (gVar.bShowScreen) {
    gVar.bRGBScreen = d.Int(u"RGBScreen", 1);
    gVar.nMaxScreenFrame = d.Int(u"MaxScreenFrame", 64);
    gVar.nDataUnitSize = d.Int(u"DataUnitSize", 512);
    gVar.nLatticeW = d.Int(u"LatticeW", 1);
    gVar.nDrawFrameTime = d.Int(u"DrawFrameTime", 25);
    gVar.bScreenCRC = d.Int(u"ScreenCRC", 0);
    gVar.nScreenViewY = d.Int(u"ScreenViewY", 110);
    gVar.nFrameViewSp = d.Int(u"FrameViewSp", 100);
    gVar.nDefGIFDelay = d.Int(u"DefGIFDelay", 0);
    if (gVar.nMaxScreenFrame < 0) gVar.nMaxScreenFrame = 0;
    if (gVar.nDataUnitSize < 0) gVar.nDataUnitSize = 0;
    int wh[3] = {};
    // a screen larger than any panel would only size buffers wrongly
    if (ParseIntList(d.Str(u"siScreen", 2080), 10, wh, 3) == 2 && wh[0] > 0 && wh[1] > 0 && wh[0] <= 4096 &&
        wh[1] <= 4096) {
      gVar.nScreenW = wh[0];
      gVar.nScreenH = wh[1];
    }
  }
  ReadBrightness(d);
  gVar.nMusicMask = d.Int(u"MusicMask", 0);
  gVar.nMaxEftKeyIndex = d.Byte(u"MaxEftKeyIndex", 132);
  if (gVar.nMaxEftKeyIndex > kKeyCount) gVar.nMaxEftKeyIndex = kKeyCount;
  gVar.bFrameKey = d.Byte(u"FrameKey", 1);
  gVar.bNoSyncTimeForWireless = d.Byte(u"NoSyncTimeForWireless", 0);
  int smo = d.Int(u"ShowMacroOption", -1);
  gVar.nShowMacroOption = uint8_t(smo == -1 ? (fw ? 1 : 0) : smo);
  gVar.bShowPower = d.Byte(u"ShowPower", 0);
  gVar.bCmdReset = d.Byte(u"CmdReset", 0);
  d.Bytes(u"ResetItem", 10, gVar.byResetItem, 8);

  if (ReadKeySection(ini) == 0) Box(u"nUIKeyNum = 0", u"Warning");

  if (node->DevTy == 0) {
    CheckKeyIndexDup();
    ReadLayerKeys(gVar.KeyInfo[1], ini, u"FN1");
    ReadLayerKeys(gVar.KeyInfo[2], ini, u"FN2");
    ReadLayerKeys(gVar.KeyInfo[3], ini, u"TAP");
    ReadGaoshouKeys(ini);
    ReadUnRectKey(d);
    ReadColorOrders(d);
    int ggn = d.Byte(u"GaoshouGroupNum", 5);
    gVar.nGaoshouGroupNum = uint8_t(ggn > kGaoshouGroups ? kGaoshouGroups : ggn);
    gVar.nDefLedIndex = d.Byte(u"DefLedIndex", 0);
    if (gVar.nDefLedIndex >= kLedOptRows && gVar.nDefLedIndex != 30) gVar.nDefLedIndex = 0;  // 30: music effect
    gVar.nGameGroupNum = d.Int(u"GameGroupNum", 3);
    gVar.nLayoutKeyNum = d.Int(u"LayoutKeyNum", 100);
    gVar.bRGBKb = d.Int(u"RGBKb", 0);
    gVar.bShowSleepTime = d.Int(u"ShowSleepTime", 1);
    gVar.nMaxKeyNum = d.Int(u"MaxKeyNum", 0);
    gVar.nLayerNum = d.Byte(u"LayerNum", 4);
    gVar.byLayerMask = d.Byte(u"LayerMask", 0);
    ReadOtherFun(d);
    gVar.bShowKeyComment = fw ? d.Byte(u"ShowKeyComment", 1) : 0;
    gVar.bKeyUseLEDImg = d.Byte(u"KeyUseLEDImg", 1);
    gVar.bShowMusic = d.Int(u"ShowMusic", 1);
    gVar.bShowRealTime = d.Int(u"ShowRealTime", 1);
    gVar.nKbImgUse = d.Int(u"KbImgUse", 0);
    gVar.bSupportOutDev = d.Int(u"SupportOutDev", 0);
    gVar.bTipForYunUpdate = d.Byte(u"TipForYunUpdate", 0);
    gVar.bShowMsScrollFunc = d.Byte(u"ShowMsScrollFunc", 0);
    d.Bytes(u"NoSetToMacroKey", 10, gVar.byNoSetToMacroKey, 4);
    uint8_t kl[12] = {};
    int nkl = d.Bytes(u"kLayerMask", 10, kl, 12);
    if (nkl > 0) {
      gVar.nKLayerNum = kl[0];
      std::memcpy(gVar.byKLayerMask, kl + 1, 11);
    }
    gVar.bShow10FNLayer = d.Int(u"Show10FNLayer", 0);
    gVar.wGifPID = uint16_t(d.Int(u"GifPID", 0));
    d.Bytes(u"Media", 16, gVar.byMedia, 4);
    d.Bytes(u"KeyNotToSetColor", 10, gVar.byKeyNotToSetColor, 6);
    gVar.nKbLayout = d.Byte(u"KbLayout", 0);
    gVar.nSendTimeOnOpenKB = d.Byte(u"SendTimeOnOpenKB", 0);
    gVar.bShowSideLED = d.Byte(u"ShowSideLED", 0);
    if (gVar.bShowSideLED) {
      gVar.nDefSideLedIndex = d.Byte(u"DefSideLedIndex", 0);
      if (gVar.nDefSideLedIndex >= kSideLedOptRows) gVar.nDefSideLedIndex = 0;  // indexes the side-LED rows
      gVar.nSideBri = d.Int(u"SideBri", 262145);
      gVar.nSideSpeed = d.Int(u"SideSpeed", 262148);
      for (int n = 1; n <= kSideLedOptRows; ++n) {
        std::u16string key = u"SideLedOpt" + Fmt("%d", n);
        std::u16string text = d.Str(key.c_str());
        if (text.empty()) break;
        ReadEffectRow(text, 26, gVar.SideLedOpt[n - 1]);
      }
    }
  }

  SetLedOptDefaults();
  for (int n = 1; n <= kLedOptRows; ++n) {
    std::u16string key = u"LedOpt" + Fmt("%d", n);
    std::u16string text = d.Str(key.c_str());
    if (text.empty()) break;
    ReadEffectRow(text, 27, gVar.LedOpt[n - 1]);
  }
  for (int n = 1; n <= 5; ++n) {
    std::u16string key = u"sf" + Fmt("%d", n);
    CopyText(gVar.szSf[n - 1], 10, d.Str(key.c_str(), 10));
  }
}
