// The key page over simulated keyboards: palette and menu edits reach the keyboard through the apply worker
// when "apply now" is set and are saved either way; the FN rule, the key menu, web addresses, the profile list
// and the profile files.
#include <gtest/gtest.h>

#include <QWidget>

#include "foundation/macro.h"
#include "keys/keyassign.h"
#include "keys/keypage.h"
#include "keys/keytip.h"
#include "keys/macropage.h"
#include "keys/profilefile.h"
#include "lighting/kbview.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tests/lighting/pages/fixture.h"

namespace {

using namespace pagetest;

// Passes the page's refresh requests back to the page itself. The page pointer is null until
// OpenPage has built the page, so a request made during construction is ignored. The store pid is
// read from gVar each time and follows a test that changes the model.
class Host : public CPageHost {
 public:
  void RefreshPages() override {
    if (page) page->RefreshFromProfile();
  }
  void ShowTab(int) override {}
  int StorePid() const override { return gVar.nCurPID; }
  plat::HWND WorkspaceHwnd() const override { return 0; }
  plat::HWND MainHwnd() const override { return 0; }
  CKeyDlg* page = nullptr;
};

// Finds a key by its default on layer 0, so edits to the profile do not affect the search. Keys
// with a modifier are passed over, since they would be a combination and not the plain key. Gives
// -1 when the keyboard has no such key.
int KeyOf(int vk) {
  for (int k = 0; k < gVar.nUIKeyNum; ++k)
    if (gVar.KeyInfo[0][k].byKey == vk && gVar.KeyInfo[0][k].byModifier == 0) return k;
  return -1;
}

// Turns a key code into the point a user would click, the centre of the first cell with that code,
// or (-1, -1) when the palette has none.
QPoint CellOf(const CKeyDlg& page, uint8_t code) {
  for (const PaletteCell& c : page.Palette().cells)
    if (c.code == code) return c.rc.center();
  return {-1, -1};
}

}  // namespace

class KeyPage : public PageFixture {
 protected:
  // Opens the simulated keyboard first, since the page is built from the state that sets up. The
  // token is kept so that Matrix() can find the same simulator again. False means there is no
  // page, and the test must stop.
  bool OpenPage(const std::string& token) {
    if (!Open(token)) return false;
    token_ = token;
    window = std::make_unique<QWidget>();
    window->resize(1500, 900);
    page = std::make_unique<CKeyDlg>(window.get(), &host, QRect(81, 64, 1417, 835), nullptr);
    host.page = page.get();
    window->show();
    page->show();
    return true;
  }
  // The page is dropped before the window it sits in, which would otherwise delete it a second
  // time, and both go before the base fixture takes the keyboard down.
  void TearDown() override {
    page.reset();
    window.reset();
    // A test may install a handler that refers to its own local variables, so it must not stay in
    // place after the test.
    plat::SetFileDialogHandler(nullptr);
    PageFixture::TearDown();
  }
  // Reads what the keyboard itself holds for a key, not what the profile says. The key index is
  // first turned into its matrix position, then the simulator of the opened model is asked. The
  // last kind takes no layer, so the layer argument has no effect there.
  uint32_t Matrix(int layer, int key) {
    const int pos = gVar.KeyInfo[0][key].byMatrix;
    if (sim::SimT8Kb* t8 = sims.T8(token_)) return t8->MatrixCode(layer, pos);
    if (sim::Sim3632* r = sims.S3632(token_)) return r->MatrixCode(layer, pos);
    return sims.Zy(token_)->MatrixCode(false, pos);
  }
  std::string token_;
  Host host;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<CKeyDlg> page;
  // What the message handlers type into a text prompt: a web address in one test, profile names in
  // another.
  std::u16string web;
};

class KeyPageRoad : public KeyPage, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeyPageRoad, PaletteEditsAreSavedAndAppliedWhenApplyNowIsSet) {
  ASSERT_TRUE(OpenPage(GetParam()));
  const int kA = KeyOf('A');
  ASSERT_GE(kA, 0);
  for (int applyNow : {0, 1}) {
    SCOPED_TRACE(applyNow);
    gVar.bApplyNow = applyNow;
    // A different code in each pass, because setting the same combination again counts as no
    // change and would neither save nor send.
    const uint8_t code = applyNow ? 'B' : 'C';
    page->ShowLayer(0);
    page->SelectKey(kA);
    // Clears the save mark, so that Saved() below speaks of this click alone. The request count
    // taken two lines further down does the same for the traffic to the keyboard.
    ForgetStore();
    const uint32_t before = Matrix(0, kA);
    const size_t n = log->Flags().size();
    page->OnPaletteClick(CellOf(*page, code));
    EXPECT_EQ(g_pCurProfile->KeyInfo[0][kA].byKey, code);
    EXPECT_EQ(page->KeyState(kA), 1);
    EXPECT_TRUE(Saved());
    const std::vector<int> flags = RequestsSince(n, applyNow);
    if (applyNow) {
      // One edit leads to exactly one request, and the keyboard then holds another code; without
      // "apply now" the profile changes and the keyboard keeps the old one.
      EXPECT_EQ(flags, std::vector<int>{0x01});
      EXPECT_NE(Matrix(0, kA), before);
    } else {
      EXPECT_TRUE(flags.empty());
      EXPECT_EQ(Matrix(0, kA), before);
    }
    // The same combination again writes and saves nothing.
    ForgetStore();
    KEYINFO again = PaletteKeyFunc(code);
    // 0 means nothing was changed; a real change returns 1, as the export test relies on.
    EXPECT_EQ(page->OnSetKeyFunc(&again), 0);
    EXPECT_FALSE(Saved());
  }
  // Back to the default: the mark goes.
  page->OnMenuPick(kKeyMenuDefault);
  EXPECT_EQ(page->KeyState(kA), 0);
  EXPECT_TRUE(IsDefaultKeyFunc(g_pCurProfile->KeyInfo[0][kA], gVar.KeyInfo[0][kA]));
}

// The same test runs once for each model token and is listed under names such as t5001.
INSTANTIATE_TEST_SUITE_P(Protocols, KeyPageRoad, ::testing::Values("5001", "5002", "5003", "5004", "50A0"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("t") + i.param; });

TEST_F(KeyPage, FnOnLayerOneSpansLayersZeroToTwoOnTheKeyboard) {
  ASSERT_TRUE(OpenPage("5002"));
  ASSERT_NE(gVar.nCurFw, 0);
  gVar.bApplyNow = 1;
  const int kB = KeyOf('B');
  page->ShowLayer(1);
  page->SelectKey(kB);
  // Starts without marks, so the value checked after the write belongs to this edit.
  g_pCurProfile->dwDirtyLayer = 0;
  const size_t n = log->Flags().size();
  page->OnPaletteClick(CellOf(*page, kFnKey1));
  EXPECT_EQ(RequestsSince(n, true), std::vector<int>{0x01});
  // The write is done by a worker, so the marks and the key codes are read only once it is idle,
  // with 5 seconds as the limit.
  WaitApplyIdle(5000);
  EXPECT_EQ(g_pCurProfile->dwDirtyLayer, 0u);  // written into the keyboard, the marks are cleared
  // The edit was made on layer 1 alone, yet layers 0, 1 and 2 must hold the same code for this
  // key.
  EXPECT_EQ(Matrix(0, kB), Matrix(1, kB));
  EXPECT_EQ(Matrix(1, kB), Matrix(2, kB));
  // On layer 3 the FN cells are hidden and give nothing.
  page->ShowLayer(3);
  page->SelectKey(kB);
  page->OnPaletteClick(CellOf(*page, kFnKey1));
  EXPECT_NE(g_pCurProfile->KeyInfo[3][kB].byKey, kFnKey1);
}

TEST_F(KeyPage, PaletteFunctionsGroupHasRowsOfFour) {
  ASSERT_TRUE(OpenPage("5002"));
  // Fixes the state the palette is built from, so the number of function cells does not depend on
  // what the opened keyboard reported.
  gVar.nCurFw = 1;
  gVar.nChannel = 0;
  gVar.byLayerMask = 0;
  std::memset(gVar.byOtherFun, 0, sizeof gVar.byOtherFun);
  const PaletteLayout l = BuildPalette();
  std::vector<QRect> fun;
  for (const PaletteCell& c : l.cells)
    if (c.rc.left() >= 310 && c.rc.top() >= 682 && c.rc.width() == 42) fun.push_back(c.rc);
  // Eleven cells in rows of four make 4 + 4 + 3. Index 3 ends the first row at 682, index 4 starts
  // the second at the left edge 50 lower, and index 10 ends the third at 782.
  ASSERT_EQ(fun.size(), 11u);
  EXPECT_EQ(fun[3].top(), 682);
  EXPECT_EQ(fun[4].top(), 732);
  EXPECT_EQ(fun[4].left(), 310);
  EXPECT_EQ(fun[10].top(), 782);
}

TEST_F(KeyPage, KeyMenuWebAddressAndTip) {
  ASSERT_TRUE(OpenPage("5002"));
  gVar.bApplyNow = 0;
  const int kC = KeyOf('C');
  page->ShowLayer(0);
  page->OnKeyRClick(kC);
  // A right click also selects the key, and the menu picks that follow act on this selection.
  EXPECT_EQ(page->SelectedKey(), kC);
  EXPECT_EQ(std::vector<int>(page->m_nLastMenu, page->m_nLastMenu + 3), (std::vector<int>{0, 1, 2}));
  page->OnMenuPick(kKeyMenuOff);
  EXPECT_EQ(g_pCurProfile->KeyInfo[0][kC].dwFunc, kKeyOffFunc);

  // A web address: 80 bytes are taken, 81 refused with the message.
  SetMsgDlgHandler([this](CMsgDlg& box) {
    boxes.push_back(box.m_strText);
    if (box.m_nMode == MSGDLG_TEXT) {
      box.m_pEdit->setText(QString::fromStdU16String(web));
      box.ClickOk();
      return box.EndCode();
    }
    return int(plat::IDOK);
  });
  web = std::u16string(81, u'w');
  page->OnMenuPick(kKeyMenuWeb);
  EXPECT_EQ(boxes.back(), u"The URL is incorrectly formatted or too long.");
  // The refused address leaves the key as it was: still switched off, not half changed into a web
  // key.
  EXPECT_EQ(g_pCurProfile->KeyInfo[0][kC].dwFunc, kKeyOffFunc);
  web = std::u16string(80, u'w');
  page->OnMenuPick(kKeyMenuWeb);
  EXPECT_EQ(KeyFuncType(g_pCurProfile->KeyInfo[0][kC].dwFunc), kWebKeyType);
  // The address is stored once in the profile, while the key only carries the web function type.
  EXPECT_EQ(std::string(g_pCurProfile->szWebUrl), std::string(80, 'w'));

  // The tip sits over the hovered key and goes with it.
  page->OnKeyHover(kC);
  ASSERT_NE(g_pTipsDlg, nullptr);
  EXPECT_TRUE(g_pTipsDlg->isVisible());
  EXPECT_EQ(g_pTipsDlg->size(), QSize(kTipWidth, kTipHeight));
  EXPECT_EQ(g_pTipsDlg->m_nKeyIndex, kC);
  page->OnKeyHover(-1);
  EXPECT_FALSE(g_pTipsDlg->isVisible());
  // The function is cleared directly in the profile, with no call to the page, so the hover has to
  // read the current record.
  g_pCurProfile->KeyInfo[0][kC].dwFunc = 0;
  page->OnKeyHover(kC);
  EXPECT_FALSE(g_pTipsDlg->isVisible());  // no function: no tip
}

TEST_F(KeyPage, ProfileListIsSavedAtOnceAndDeletingTheCurrentSelectsTheNext) {
  ASSERT_TRUE(OpenPage("5002"));
  SetMsgDlgHandler([this](CMsgDlg& box) {
    if (box.m_nMode == MSGDLG_TEXT) {
      box.m_pEdit->setText(QString::fromStdU16String(web));
      box.ClickOk();
      return box.EndCode();
    }
    return int(plat::IDOK);
  });
  PROFILE* first = g_pCurProfile;
  page->OnDeleteProfile();  // the only profile: nothing
  EXPECT_EQ(g_lstProfile.m_nCount, 1);
  ForgetStore();
  web = u"Second";
  page->OnNewProfile();
  EXPECT_EQ(g_lstProfile.m_nCount, 2);
  EXPECT_TRUE(Saved());
  EXPECT_EQ(g_pCurProfile, first);  // a new profile does not become current

  ForgetStore();
  web = u"";
  page->OnRenameProfile();  // empty: nothing
  EXPECT_FALSE(Saved());
  web = u"Renamed";
  page->OnRenameProfile();
  EXPECT_EQ(std::u16string(first->szName), u"Renamed");
  EXPECT_TRUE(Saved());

  ForgetStore();
  // The id is kept because the record behind first is gone after the deletion. Comparing ids also
  // avoids relying on the address, which a later record could reuse.
  const uint32_t firstId = first->dwID;
  page->OnDeleteProfile();
  ASSERT_EQ(g_lstProfile.m_nCount, 1);
  ASSERT_NE(g_pCurProfile, nullptr);
  EXPECT_NE(g_pCurProfile->dwID, firstId);
  EXPECT_EQ(std::u16string(g_pCurProfile->szName), u"Second");
  EXPECT_TRUE(Saved());
}

TEST_F(KeyPage, ExportedProfileComesBackWithItsMacrosAsANewProfile) {
  ASSERT_TRUE(OpenPage("5002"));
  gVar.bApplyNow = 0;
  MACRO m;
  ASSERT_EQ(NewMacro(u"Burst", &m), 1);
  m.Events[0] = {0x41, 1, 10};
  m.Events[1] = {0x41, 0, 0};
  ASSERT_EQ(AddMacro(&m), 1);
  const int kD = KeyOf('D');
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(k, m.dwID);
  page->ShowLayer(0);
  page->SelectKey(kD);
  // Goes through the page, so the key in the current profile plays the macro before the export
  // collects it.
  ASSERT_EQ(page->OnSetKeyFunc(&k), 1);

  // The file's title becomes the name of the imported profile, which is why "Shared" is expected
  // below.
  const fs::path file = g_szDataDir / "Shared.zyf";
  // The same path answers both the save and the open dialog, so the import reads what the export
  // has just written.
  plat::SetFileDialogHandler([&](const plat::FileDialogRequest&, std::u16string& p) {
    p = plat::Utf8ToUtf16(file.string());
    return true;
  });
  page->ExportProfile();
  ASSERT_EQ(fs::file_size(file), sizeof(PROFILEFILE));
  page->ImportProfile();
  ASSERT_EQ(g_lstProfile.m_nCount, 2);
  ASSERT_EQ(g_lstMacro.m_nCount, 2);
  // Imported profiles are appended, so the new one is at the tail of the list.
  const PROFILE* added = static_cast<PROFILE*>(g_lstProfile.m_pTail->pData);
  EXPECT_EQ(std::u16string(added->szName), u"Shared");
  // The macro is still in the list under its own id. The import therefore adds a second one with
  // the same name, and the key of the new profile must play that one.
  const uint32_t played = KeyMacroId(added->KeyInfo[0][kD]);
  EXPECT_NE(played, m.dwID);
  ASSERT_NE(FindMacro(played), nullptr);
  EXPECT_EQ(std::u16string(FindMacro(played)->szName), u"Burst");
  EXPECT_TRUE(Saved());

  // A file of another model is refused and changes nothing.
  gVar.nCurPID = 0x5001;
  boxes.clear();
  page->ImportProfile();
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"该配置与当前键盘不匹配"});
  EXPECT_EQ(g_lstProfile.m_nCount, 2);
}
