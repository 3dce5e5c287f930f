// The shipped keyboard descriptions: read with the program's own reader, then checked for what the pages and
// the keyboards rely on (key geometry, unique indexes within the keyboards' 126 positions, resolvable key groups,
// effect numbers that fit the configuration block, Fn layers, description nodes of the example models).
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/langtext.h"
#include "foundation/xml.h"
#include "platform/msgbox.h"
#include "platform/text.h"

#if __has_include("foundation/keynames.h")
#include "foundation/keynames.h"
#define KBDATA_HAVE_KEYNAMES 1
#endif


namespace {

namespace fs = std::filesystem;

constexpr int kPositions = 126;  // matrix, LED and music positions of the keyboards

struct Model {
  int pid;
  int keys;
  uint8_t fw;
  uint8_t wired;
  uint8_t screen;
  uint16_t vidWireless, pidWireless;
  uint8_t psd[6];  // all 0: not fixed by the model table
};

// The example models as the device side knows them.
const Model kModels[] = {
    {0x5001, 61, 0, 1, 0, 0, 0, {}},
    {0x5002, 87, 1, 1, 0, 0, 0, {}},
    {0x5003, 98, 2, 1, 2, 0, 0, {}},  // separate screen interface
    {0x5004, 104, 3, 1, 0, 0, 0, {}},
    {0x5005, 104, 1, 0, 0, 0x1209, 0x50A0, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {0x5006, 104, 2, 0, 0, 0x1209, 0xFA07, {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA}},
    {0x5007, 87, 2, 1, 1, 0, 0, {}},  // screen on the keyboard's own interface
};

std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Records every system box instead of showing it.
struct BoxRecorder {
  std::vector<std::string> boxes;
  BoxRecorder() {
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      boxes.push_back(Utf8(c.caption) + ": " + Utf8(c.text));
      return plat::IDOK;
    });
  }
  ~BoxRecorder() { plat::SetMessageBoxHandler(nullptr); }
};

std::string Hex(int pid) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", pid);
  return b;
}

// The code the keyboard view gives a key: its key, or its modifier's key, or a raw function's value.
int ViewCode(const KEYINFO& k) {
  if (KeyFuncType(k.dwFunc) == 2) {
    if (k.byModifier == 0) return k.byKey;
    static const std::pair<uint8_t, int> order[] = {{0x01, 162}, {0x10, 163}, {0x02, 160}, {0x20, 161},
                                                    {0x04, 164}, {0x40, 165}, {0x08, 91},  {0x80, 92}};
    for (auto [bit, vk] : order)
      if (k.byModifier & bit) return vk;
  }
  if (KeyFuncType(k.dwFunc) == 9) return int(KeyFuncValue(k.dwFunc));
  return 0;
}

// Layer-0 row of a key-group entry, looked up the way new profiles colour their groups.
int FindGroupKey(int vk) {
  for (int i = 0; i < kKeyCount; ++i) {
    const KEYINFO& k = gVar.KeyInfo[0][i];
    if (k.dwFunc == 0) continue;
    if (k.byModifier ? (k.byModifier & ModifierBitOfVk(uint32_t(vk))) != 0 : k.byKey == vk) return i;
  }
  return -1;
}

// Everything wrong with the description now in gVar, for a picture of w x h pixels.
std::vector<std::string> CheckDescription(int w, int h) {
  std::vector<std::string> p;
  auto add = [&p](const char* fmt, auto... a) {
    char b[200];
    std::snprintf(b, sizeof b, fmt, a...);
    p.emplace_back(b);
  };
  const int n = gVar.nUIKeyNum;
  std::set<int> matrix, led, music, codes;
  for (int i = 0; i < n; ++i) {
    const RECT& r = gVar.rcKey[i];
    const KEYINFO& k = gVar.KeyInfo[0][i];
    if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.right <= r.left || r.bottom <= r.top)
      add("K%d: rectangle %d,%d,%d,%d outside the %dx%d picture", i + 1, r.left, r.top, r.right, r.bottom, w, h);
    for (int j = i + 1; j < n; ++j) {
      const RECT& q = gVar.rcKey[j];
      if (r.left < q.right && q.left < r.right && r.top < q.bottom && q.top < r.bottom)
        add("K%d and K%d overlap", i + 1, j + 1);
    }
    if (k.dwFunc == 0) add("K%d: no function", i + 1);
    if (k.byMatrix >= kPositions || !matrix.insert(k.byMatrix).second) add("K%d: matrix %d", i + 1, k.byMatrix);
    if (k.byLed >= kPositions || !led.insert(k.byLed).second) add("K%d: LED index %d", i + 1, k.byLed);
    if (k.byRGB >= kPositions || !music.insert(k.byRGB).second) add("K%d: music index %d", i + 1, k.byRGB);
    int code = ViewCode(k);
    if (code == 0 || !codes.insert(code).second) add("K%d: key code %d missing or shared", i + 1, code);
  }
  for (int g = 0; g < gVar.nGaoshouGroupNum; ++g) {
    for (int j = 0; j < kKeyCount; ++j) {
      int vk = gVar.byGaoshouKey[g][j];
      if (vk == 0) continue;
      if (FindGroupKey(vk) < 0) add("GaoshouKey%d: code 0x%X is no key", g + 1, vk);
      if (gVar.byGaoshouKeyColor[g][j] > 8) add("GaoshouKeyColor%d: colour %d", g + 1, gVar.byGaoshouKeyColor[g][j]);
    }
  }
  return p;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

QJsonObject ReadLayoutJson(int pid) {
  QFile f(QString::fromStdString(std::string(KBC_SOURCE_DIR) + "/tools/kbgen/layouts/" + Hex(pid) + ".json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

class ShippedDescription : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    std::memset(gVar.wPID, 0, sizeof gVar.wPID);
    gVar.wVID = 0x1209;
    for (size_t i = 0; i < std::size(kModels); ++i) gVar.wPID[i] = uint16_t(kModels[i].pid);
    InitDevIniNode();
    nodeBoxes.swap(boxes.boxes);
    node = FindDevNode(GetParam().pid);
    ASSERT_NE(node, nullptr);
    InitKBSeting(GetParam().pid, node);
    layout = ReadLayoutJson(GetParam().pid);
    ASSERT_FALSE(layout.isEmpty()) << "layout table of " << Hex(GetParam().pid);
  }
  BoxRecorder boxes;
  std::vector<std::string> nodeBoxes;  // shown while the node table was built
  const DEVNODE* node = nullptr;
  QJsonObject layout;
};

TEST_P(ShippedDescription, NodeMatchesTheModel) {
  const Model& m = GetParam();
  EXPECT_TRUE(nodeBoxes.empty()) << Join(nodeBoxes);
  EXPECT_EQ(node->VID, 0x1209);
  EXPECT_EQ(node->Fw, m.fw);
  EXPECT_EQ(node->Wired, m.wired);
  EXPECT_EQ(node->ShowScreen, m.screen);
  EXPECT_EQ(node->DevTy, 0);
  EXPECT_EQ(node->VID_Wireless, m.vidWireless);
  EXPECT_EQ(node->PID_Wireless, m.pidWireless);
  uint8_t none[6] = {};
  if (std::memcmp(m.psd, none, 6) != 0) {
    EXPECT_EQ(std::memcmp(node->Psd, m.psd, 6), 0);
  }
  // A keyboard of the newer protocols without identity is reported at start-up; every such model has one.
  if (m.fw != 0) {
    EXPECT_NE(std::memcmp(node->Psd, none, 6), 0);
  }
}

TEST_P(ShippedDescription, ReadsWithoutAnyBox) {
  EXPECT_TRUE(boxes.boxes.empty()) << Join(boxes.boxes);
  EXPECT_EQ(gVar.nUIKeyNum, GetParam().keys);
  EXPECT_EQ(gVar.nCurFw, GetParam().fw);
}

TEST_P(ShippedDescription, KeysFitThePictureAndTheKeyboard) {
  int w = layout["width"].toInt(), h = layout["height"].toInt();
  // The view is centred in a 1132 x 499 area of the page.
  EXPECT_LE(w, 1132);
  EXPECT_LE(h, 499);
  for (const char* pic : {"kbled.png", "keyimg.png"}) {
    fs::path file = g_szAppDir / "Dev" / Hex(GetParam().pid) / pic;
    if (!fs::exists(file)) continue;
    QSize size = QImageReader(QString::fromStdString(file.string())).size();
    EXPECT_EQ(size.width(), w) << pic;
    EXPECT_EQ(size.height(), h) << pic;
  }
  auto problems = CheckDescription(w, h);
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST_P(ShippedDescription, LayoutTableAgreesWithTheDescription) {
  QJsonArray keys = layout["keys"].toArray();
  ASSERT_EQ(keys.size(), gVar.nUIKeyNum);
  for (int i = 0; i < gVar.nUIKeyNum; ++i) {
    QJsonObject k = keys[i].toObject();
    QJsonArray r = k["rect"].toArray();
    const RECT& rc = gVar.rcKey[i];
    EXPECT_EQ((std::vector<int>{r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()}),
              (std::vector<int>{rc.left, rc.top, rc.right, rc.bottom}))
        << "K" << i + 1;
    EXPECT_EQ(k["vk"].toInt(), ViewCode(gVar.KeyInfo[0][i])) << "K" << i + 1;
    EXPECT_EQ(k["matrix"].toInt(), gVar.KeyInfo[0][i].byMatrix) << "K" << i + 1;
#ifdef KBDATA_HAVE_KEYNAMES
    // The picture painter and the key lists name keys this way: the program's own key names.
    EXPECT_EQ(text_to_vk(u"", k["name"].toString().toStdU16String()), k["vk"].toInt()) << "K" << i + 1;
#endif
  }
  EXPECT_TRUE(boxes.boxes.empty()) << Join(boxes.boxes);
}

TEST_P(ShippedDescription, EveryKeyWorksOnTheFnLayers) {
  const int layers = GetParam().fw == 0 ? 2 : 4;  // the older protocol has the Fn layer only
  for (int l = 1; l < layers; ++l) {
    for (int i = 0; i < gVar.nUIKeyNum; ++i) {
      const KEYINFO& base = gVar.KeyInfo[0][i];
      const KEYINFO& k = gVar.KeyInfo[l][i];
      const uint32_t func = k.dwFunc;  // packed record: compare a copy
      EXPECT_NE(func, 0u) << "layer " << l << " K" << i + 1;
      // Taking Fn off a key restores layers 0..2 from the description together: Fn stays Fn there.
      bool fn = KeyFuncType(base.dwFunc) == 2 && base.byModifier == 0 && base.byKey == 250;
      if (fn && l <= 2) {
        EXPECT_EQ(k.byKey, 250) << "layer " << l << " K" << i + 1;
      }
    }
  }
  for (int l = layers; l < kLayerCount; ++l)
    for (int i = 0; i < kKeyCount; ++i) {
      const uint32_t func = gVar.KeyInfo[l][i].dwFunc;
      EXPECT_EQ(func, 0u) << "layer " << l;
    }
}

TEST_P(ShippedDescription, EffectRowsFitTheConfigurationBlock) {
  QJsonArray names = layout["effects"].toArray();
  int rows = 0;
  while (rows < kLedOptRows && gVar.LedOpt[rows][0] + gVar.LedOpt[rows][2] + gVar.LedOpt[rows][3] != 0) ++rows;
  int off = gVar.nRGBOFFIndex;
  ASSERT_EQ(off, names.size() - 1) << "the last effect switches the light off";
  EXPECT_EQ(names[off].toString(), "Off");
  EXPECT_EQ(rows, off) << "a row after the off row";
  EXPECT_LT(gVar.nGaoshouIndex, off);
  EXPECT_LT(int(gVar.nDefLedIndex), off);
  std::set<uint32_t> numbers;
  for (int i = 0; i < off; ++i) {
    uint32_t m = gVar.LedOpt[i][0];
    EXPECT_TRUE(m != 0 && numbers.insert(m).second) << "LedOpt" << i + 1 << " hardware number " << m;
    // Newer keyboards: two bytes at 56 + 2m (before the key-group brightness at 94), or at 83 + 2m within
    // 128 bytes with a colour-table entry m; the older one numbers effects by list position.
    if (GetParam().fw == 2) {
      EXPECT_LE(m, std::min<uint32_t>(21, uint32_t(names.size())));
    } else if (GetParam().fw != 0) {
      EXPECT_LE(m, 18u);
    } else {
      EXPECT_EQ(m, uint32_t(i + 1));
    }
  }
}

TEST_P(ShippedDescription, StepTablesHoldTheirDefaults) {
  int lo = gVar.nSpeedParam & 0xFF, hi = (gVar.nSpeedParam >> 8) & 0xFF, def = (gVar.nSpeedParam >> 16) & 0xFF;
  EXPECT_TRUE(lo <= def && def <= hi) << std::hex << gVar.nSpeedParam;
  int last = -1;
  for (int i = 0; i < 20; ++i)
    if (gVar.byLightUI[i]) last = i;
  EXPECT_GE(last, 1);
  EXPECT_TRUE(gVar.nDefBri >= 0 && gVar.nDefBri <= last) << gVar.nDefBri;
  EXPECT_NE(gVar.byDebounceUI[0], 0);
  EXPECT_NE(gVar.byDebounceHW[0], 0);
  EXPECT_NE(gVar.byDebounceHW[1], 0) << "two debounce choices";
  EXPECT_LE(gVar.nGameGroupNum, int(gVar.nGaoshouGroupNum));
  const int macroRoom = GetParam().fw == 0 ? 1920 : 4096;  // slot area / macro buffer of the protocol
  EXPECT_LE(gVar.nMacroBufferNum * gVar.nMacroBufferSize, macroRoom);
  if (gVar.bShowSideLED) {
    int srows = 0;
    while (srows < kSideLedOptRows && (gVar.SideLedOpt[srows][0] || gVar.SideLedOpt[srows][2])) ++srows;
    EXPECT_EQ(srows + 1, layout["side_effects"].toArray().size()) << "the last side effect is off";
    EXPECT_LT(int(gVar.nDefSideLedIndex), srows);
    for (int v : {gVar.nSideBri, gVar.nSideSpeed}) {
      int d = v & 0xFF, a = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
      EXPECT_TRUE(a <= d && d <= b) << std::hex << v;
    }
  }
  if (gVar.bShowScreen) {
    EXPECT_TRUE(gVar.nScreenW > 0 && gVar.nScreenW <= 4096) << gVar.nScreenW;  // within the image limits
    EXPECT_TRUE(gVar.nScreenH > 0 && gVar.nScreenH <= 4096) << gVar.nScreenH;
    EXPECT_GT(gVar.nDataUnitSize, 0);
    EXPECT_TRUE(gVar.nMaxScreenFrame > 0 && gVar.nMaxScreenFrame <= 512);
  }
}

TEST_P(ShippedDescription, EffectNamesInEveryLanguage) {
  // The lighting page names effect i by tc_led_mode<i> on protocol type 0, else tc_eft<i>; the side-LED page
  // by tc_side_led<i> and tc_side_title.
  const std::u16string tag = node->Fw == 0 ? u"tc_led_mode" : u"tc_eft";
  const QJsonArray effects = layout["effects"].toArray();
  const QJsonArray side = layout["side_effects"].toArray();
  ASSERT_FALSE(effects.isEmpty());
  for (const char* lang : {"English", "Deutsch"}) {
    const fs::path dev = g_szAppDir / "Dev" / Hex(GetParam().pid);
    CXmlDoc doc;
    ASSERT_TRUE(doc.Load(dev / lang / "led.xml")) << lang;
    for (int i = 1; i <= 24; ++i) {
      const std::u16string id = tag + plat::Utf8ToUtf16(std::to_string(i));
      const std::u16string text = GetXmlText(doc, u"config", id.c_str());
      EXPECT_EQ(text.empty(), i > effects.size()) << lang << " effect " << i;
    }
    const fs::path sidePath = dev / "SideLed" / lang / "led.xml";
    if (side.isEmpty()) {
      EXPECT_FALSE(fs::exists(sidePath));
      continue;
    }
    CXmlDoc sideDoc;
    ASSERT_TRUE(sideDoc.Load(sidePath)) << lang;
    EXPECT_FALSE(GetXmlText(sideDoc, u"config", u"tc_side_title").empty());
    for (int i = 1; i <= 8; ++i) {
      const std::u16string id = u"tc_side_led" + plat::Utf8ToUtf16(std::to_string(i));
      EXPECT_EQ(GetXmlText(sideDoc, u"config", id.c_str()).empty(), i > side.size()) << lang << " side " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedDescription, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return "PID" + Hex(info.param.pid); });

// The checks above find what they are meant to find: a small description with one fault of each kind.
TEST(DescriptionCheck, FindsEachFault) {
  BoxRecorder boxes;
  g_szAppDir = fs::path(KBC_FIXTURES) / "kbdata";
  DEVNODE node{};
  node.PID = 0x5001;
  node.Fw = 1;
  InitKBSeting(0x5001, &node);
  ASSERT_EQ(gVar.nUIKeyNum, 5);
  auto p = Join(CheckDescription(200, 100));
  for (const char* want : {"K1 and K2 overlap", "K3: rectangle", "K4: LED index 127", "K5: matrix 0",
                           "K5: key code 65 missing or shared", "GaoshouKey1: code 0x5A is no key"})
    EXPECT_NE(p.find(want), std::string::npos) << want << " not in:\n" << p;
  EXPECT_EQ(p.find("K2: matrix"), std::string::npos) << p;
}

// The committed descriptions are the generator's output: nobody edited one by hand.
TEST(DescriptionCheck, GeneratorOutputIsCommitted) {
  if (std::system("python3 -c 0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string cmd = "python3 " + std::string(KBC_SOURCE_DIR) + "/tools/kbgen/kbgen.py --check >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "run tools/kbgen/kbgen.py and commit its output";
}

}  // namespace
