// The key assignment core: firmware type x layer x stored function x new function -> layers written, dirty
// mask, whether anything changed; the macro count of older keyboards, palette functions, web addresses.
#include <gtest/gtest.h>

#include "tests/foundation/records/store_fixture.h"
#include "keys/keyassign.h"

namespace {

KEYINFO Combo(uint8_t mod, uint8_t key) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  k.byModifier = mod;
  k.byKey = key;
  return k;
}
KEYINFO Func(uint32_t f) {
  KEYINFO k{};
  k.dwFunc = f;
  return k;
}
KEYINFO Macro(uint32_t id) {
  KEYINFO k = Func(MakeKeyFunc(kKeyFuncMacro, 0));
  SetKeyMacroId(k, id);
  return k;
}

constexpr int kKey = 7;

}  // namespace

class KeyAssignTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gVar.nUIKeyNum = 20;
    gVar.nMacroBufferNum = 2;
    for (int l = 0; l < kLayerCount; ++l)
      for (int k = 0; k < kKeyCount; ++k) {
        gVar.KeyInfo[l][k] = Combo(0, uint8_t(0x41 + k % 26));
        gVar.KeyInfo[l][k].byMatrix = uint8_t(k + 3);
      }
    std::memset(&m_p, 0, sizeof m_p);
    m_p.dwID = 9;
    std::memcpy(m_p.KeyInfo, gVar.KeyInfo, sizeof m_p.KeyInfo);
  }
  PROFILE m_p;
};

TEST_F(KeyAssignTest, WritesByTheFirmwaresRule) {
  const KEYINFO fn = Combo(0, kFnKey1);
  struct Case {
    const char* name;
    int fw, layer;
    KEYINFO stored, next;
    int handled;
    uint32_t mask;            // dirty mask afterwards (starting from 0)
    std::vector<int> layers;  // layers whose key now holds `next`
  } cases[] = {
      {"old fw, layer 2: mask is layer 0 only", 0, 2, Combo(0, 'B'), Combo(0x01, 'C'), 1, 1, {2}},
      {"same combination: nothing", 1, 1, Combo(0x02, 'D'), Combo(0x02, 'D'), 0, 0, {1}},
      {"same combination, other second key: nothing", 1, 1, Combo(0x02, 'D'), [] {
         KEYINFO k = Combo(0x02, 'D');
         k.byKey2 = 'E';
         return k;
       }(), 0, 0, {}},
      {"new fw accumulates the layer bit", 1, 3, Combo(0, 'B'), Func(kKeyOffFunc), 1, 8, {3}},
      {"FN given on layer 1 spans layers 0-2", 2, 1, Combo(0, 'B'), fn, 1, 7, {0, 1, 2}},
      {"FN on layer 3 stays on layer 3 but still spans", 1, 3, Combo(0, 'B'), fn, 1, 15, {0, 1, 2, 3}},
      {"FN with a modifier is a plain combination", 1, 1, Combo(0, 'B'), Combo(0x01, kFnKey2), 1, 2, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PROFILE p = m_p;
    p.nCurLayer = c.layer;
    p.KeyInfo[c.layer][kKey] = c.stored;
    const KeyEdit e = WriteKeyFunc(&p, kKey, c.next, c.fw);
    EXPECT_EQ(e.handled, c.handled);
    EXPECT_EQ(e.written, c.handled == 1);
    EXPECT_EQ(p.dwDirtyLayer, c.mask);
    for (int l = 0; l < kLayerCount; ++l) {
      const bool expect = std::find(c.layers.begin(), c.layers.end(), l) != c.layers.end();
      KEYINFO want = c.next;
      if (c.fw == 0) want.byMatrix = gVar.KeyInfo[0][kKey].byMatrix;
      EXPECT_EQ(std::memcmp(&p.KeyInfo[l][kKey], &want, sizeof want) == 0, expect) << "layer " << l;
    }
  }
  // Taking FN away again restores layers 0-2 to their defaults first.
  PROFILE p = m_p;
  p.nCurLayer = 1;
  WriteKeyFunc(&p, kKey, fn, 1);
  p.dwDirtyLayer = 0;
  const KeyEdit e = WriteKeyFunc(&p, kKey, Func(kKeyOffFunc), 1);
  EXPECT_TRUE(e.written);
  EXPECT_EQ(p.dwDirtyLayer, 7u);
  EXPECT_TRUE(IsDefaultKeyFunc(p.KeyInfo[0][kKey], gVar.KeyInfo[0][kKey]));
  EXPECT_TRUE(IsDefaultKeyFunc(p.KeyInfo[2][kKey], gVar.KeyInfo[2][kKey]));
  EXPECT_EQ(p.KeyInfo[1][kKey].dwFunc, kKeyOffFunc);
  // Back to the default: the mark goes.
  EXPECT_TRUE(WriteKeyFunc(&p, kKey, gVar.KeyInfo[1][kKey], 1).isDefault);
}

TEST_F(KeyAssignTest, NothingIsWrittenWithoutProfileKeyOrLayer) {
  PROFILE p = m_p;
  EXPECT_FALSE(WriteKeyFunc(nullptr, kKey, Combo(0, 'X'), 1).written);
  EXPECT_FALSE(WriteKeyFunc(&p, -1, Combo(0, 'X'), 1).written);
  EXPECT_FALSE(WriteKeyFunc(&p, kKeyCount, Combo(0, 'X'), 1).written);
  p.nCurLayer = 4;
  EXPECT_FALSE(WriteKeyFunc(&p, kKey, Combo(0, 'X'), 1).written);
  p.nCurLayer = 0;
  p.dwID = 0;
  EXPECT_FALSE(WriteKeyFunc(&p, kKey, Combo(0, 'X'), 1).written);
  EXPECT_EQ(std::memcmp(p.KeyInfo, m_p.KeyInfo, sizeof p.KeyInfo), 0);
}

TEST_F(KeyAssignTest, OlderKeyboardsHoldALimitedNumberOfMacrosPerLayer) {
  m_p.KeyInfo[0][1] = Macro(100);
  m_p.KeyInfo[0][2] = Macro(200);
  m_p.KeyInfo[0][25] = Macro(300);  // beyond the keys shown: not counted
  EXPECT_FALSE(MacroCountAllows(m_p, 0, kKey, 300));
  EXPECT_TRUE(MacroCountAllows(m_p, 0, kKey, 100));  // one of those already there
  EXPECT_TRUE(MacroCountAllows(m_p, 1, kKey, 300));  // another layer
}

TEST_F(KeyAssignTest, PaletteAndMenuFunctions) {
  const struct {
    uint8_t code;
    uint32_t func;
    uint8_t mod, key;
  } rows[] = {{65, 0x02000000, 0, 65},   {91, 0x02000000, 0x08, 0}, {92, 0x02000000, 0x80, 0},
              {160, 0x02000000, 0x02, 0}, {161, 0x02000000, 0x20, 0}, {162, 0x02000000, 0x01, 0},
              {163, 0x02000000, 0x10, 0}, {164, 0x02000000, 0x04, 0}, {165, 0x02000000, 0x40, 0},
              {155, 0x0600009B, 0, 0},    {159, 0x0600009F, 0, 0},    {250, 0x02000000, 0, 250},
              {253, 0x02000000, 0, 253}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.code));
    const KEYINFO k = PaletteKeyFunc(r.code);
    EXPECT_EQ(k.dwFunc, r.func);
    EXPECT_EQ(k.byModifier, r.mod);
    EXPECT_EQ(k.byKey, r.key);
  }
}

TEST_F(KeyAssignTest, KeysOfVanishedMacrosFallBackToTheirDefault) {
  MACRO m;
  ASSERT_EQ(NewMacro(u"kept", &m), 1);
  AddMacro(&m);
  m_p.KeyInfo[2][1] = Macro(m.dwID);
  m_p.KeyInfo[2][2] = Macro(0x424242);
  EXPECT_EQ(ResetMissingMacroKeys(&m_p, 2), 1);
  EXPECT_EQ(KeyMacroId(m_p.KeyInfo[2][1]), m.dwID);
  EXPECT_TRUE(IsDefaultKeyFunc(m_p.KeyInfo[2][2], gVar.KeyInfo[2][2]));
}

TEST_F(KeyAssignTest, WebAddressesFitEightyBytes) {
  char url[81];
  std::memset(url, 'z', sizeof url);
  EXPECT_TRUE(WebUrlFromText(std::u16string(80, u'a'), url));
  EXPECT_EQ(std::string(url), std::string(80, 'a'));
  EXPECT_FALSE(WebUrlFromText(std::u16string(81, u'a'), url));
  EXPECT_FALSE(WebUrlFromText(u"https://例え.jp", url));  // not in the code page
  EXPECT_EQ(std::string(url), std::string(80, 'a'));
  EXPECT_TRUE(WebUrlFromText(u"https://café.example/ü", url));
  EXPECT_EQ(std::string(url), "https://caf\xE9.example/\xFC");
}
