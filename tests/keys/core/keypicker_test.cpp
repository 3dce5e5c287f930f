// The key function picker as an offscreen box: the kind and state it opens in for each stored function,
// what each kind hands back on confirmation, the capture of keys, and the key tip's lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "tests/foundation/records/store_fixture.h"
#include "controls/msgdlg.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "platform/text.h"
#include "keys/keypicker.h"
#include "keys/keytip.h"
#include "platform/keys.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

namespace {

KEYINFO Func(uint32_t f) {
  KEYINFO k{};
  k.dwFunc = f;
  return k;
}

}  // namespace

class KeyPickerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    m_oldAppDir = g_szAppDir;
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    LoadLangText(g_szAppDir / "Text" / "English" / "text.xml");
    gVar.nCurFw = 1;
    gVar.nShowMacroOption = 1;
    std::memset(&m_profile, 0, sizeof m_profile);
    m_profile.dwMagicNumber = kProfileMagic;
    m_profile.dwID = 5;
    m_profile.nCurLayer = 1;
    g_pCurProfile = AddProfile(&m_profile);
    SetMsgDlgHandler([this](CMsgDlg& dlg) {
      m_boxes.push_back(dlg.m_strText.empty() ? dlg.m_strTitle : dlg.m_strText);
      if (dlg.m_nMode == MSGDLG_NUMBER) {
        if (m_number.empty()) return int(plat::IDCANCEL);
        dlg.m_pEdit->setText(QString::fromStdU16String(m_number));
        dlg.ClickOk();
        return dlg.EndCode();
      }
      return int(plat::IDOK);
    });
  }
  void TearDown() override {
    SetMsgDlgHandler(nullptr);
    g_szAppDir = m_oldAppDir;
    StoreTest::TearDown();
  }
  std::unique_ptr<CKeyFunPickDlg> Open(int key, const KEYINFO& stored) {
    g_pCurProfile->KeyInfo[1][key] = stored;
    auto dlg = std::make_unique<CKeyFunPickDlg>();
    dlg->m_nKeyIndex = key;
    dlg->InitDialog();
    return dlg;
  }
  void Key(CKeyFunPickDlg& d, uint32_t evdev, bool release, bool repeat = false) {
    QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, 0, Qt::NoModifier, evdev + 8,
                plat::VkFromEvdevCode(evdev), 0, QString(), repeat);
    QCoreApplication::sendEvent(&d, &e);
  }

  PROFILE m_profile;
  fs::path m_oldAppDir;
  std::vector<std::u16string> m_boxes;
  std::u16string m_number;
};

TEST_F(KeyPickerTest, OpensInTheKindOfTheStoredFunction) {
  KEYINFO combo = Func(MakeKeyFunc(2, 0));
  combo.byModifier = 0x03;
  combo.byKey = 65;
  const struct {
    KEYINFO ki;
    int kind;
    bool funcShown;
  } cases[] = {
      {combo, kPickCombo, false},      {Func(0x01000011), kPickMouse, true}, {Func(0x04000022), kPickMedia, true},
      {Func(0x04000031), kPickOffice, true}, {Func(0x04000032), kPickOffice, true},
      {Func(0x07000040), kPickOffice, true}, {Func(0), kPickOffice, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ki.dwFunc);
    auto d = Open(3, c.ki);
    EXPECT_EQ(d->m_nKind, c.kind);
    EXPECT_EQ(d->m_cmbKind.m_nCurValue, c.kind);
    EXPECT_EQ(d->m_btnFunc.isHidden(), !c.funcShown);
    if (c.kind != kPickCombo) {
      EXPECT_EQ(d->m_dwFuncValue, c.ki.dwFunc);
    }
  }
  // Ctrl + Shift + A opens with both boxes checked and comes back unchanged.
  auto d = Open(3, combo);
  EXPECT_TRUE(d->m_chkCtrl.GetCheck() && d->m_chkShift.GetCheck());
  EXPECT_FALSE(d->m_chkAlt.GetCheck() || d->m_chkWin.GetCheck());
  EXPECT_EQ(d->m_edtKey.text(), QStringLiteral("A"));
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.dwFunc, 0x02000000u);
  EXPECT_EQ(d->m_Result.byModifier, 0x03);
  EXPECT_EQ(d->m_Result.byKey, 65);
}

TEST_F(KeyPickerTest, CaptureTakesOneKeyAndLeavesModifiersToTheBoxes) {
  auto d = Open(4, Func(MakeKeyFunc(2, 0)));
  Key(*d, 42, false);  // left Shift alone: nothing
  Key(*d, 42, true);
  EXPECT_EQ(d->m_byCapKey, 0);
  d->ToggleCheck(d->m_chkShift);
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.dwFunc, 0x02000000u);
  EXPECT_EQ(d->m_Result.byModifier, 0x02);
  EXPECT_EQ(d->m_Result.byKey, 0);

  d = Open(4, Func(MakeKeyFunc(2, 0)));
  Key(*d, 1, false);   // Esc is captured as a key
  Key(*d, 28, false);  // and so is Enter; the box stays open
  Key(*d, 28, false, true);
  EXPECT_EQ(d->m_byCapKey, plat::VkFromEvdevCode(28));
  EXPECT_EQ(d->m_Result.dwFunc, 0u);
  Key(*d, 44, false);  // the key at the US position of Z
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.byKey, 90);
  EXPECT_EQ(d->m_Result.byModifier, 0);
}

TEST_F(KeyPickerTest, MacroKindAsksForTheRepeatCount) {
  MACRO m;
  ASSERT_EQ(NewMacro(u"Burst", &m), 1);
  m.Events[0] = {0x41, 1, 0};
  AddMacro(&m);
  auto d = Open(5, Func(MakeKeyFunc(2, 0)));
  d->SetKind(kPickMacro);
  d->OnMenuPick(int(m.dwID));
  EXPECT_EQ(d->m_btnFunc.GetText(), u"Burst");
  d->OnConfirm();  // no play mode chosen yet
  EXPECT_EQ(m_boxes.back(), tc_msg13);
  const struct {
    const char16_t* typed;
    int repeat;
  } rows[] = {{u"300", 255}, {u"", 1}, {u"7", 7}};
  for (const auto& r : rows) {
    m_number = r.typed;
    d->m_cmbPlayMode.SelectByValue(0);
    d->OnPlayModePick(0);
    EXPECT_EQ(d->m_nRepeat, r.repeat) << plat::Utf16ToUtf8(r.typed);
  }
  d->OnConfirm();
  EXPECT_EQ(KeyFuncType(d->m_Result.dwFunc), 5u);
  EXPECT_EQ(KeyMacroId(d->m_Result), m.dwID);
  EXPECT_EQ(d->m_Result.byMode, 0);
  EXPECT_EQ(d->m_Result.byRGB, 7);

  // A key that already plays the macro opens on it, with its mode and repeat count.
  KEYINFO stored = d->m_Result;
  stored.byMode = 2;
  auto again = Open(5, stored);
  EXPECT_EQ(again->m_nKind, kPickMacro);
  EXPECT_EQ(again->m_dwFuncValue, m.dwID);
  EXPECT_EQ(again->m_cmbPlayMode.m_nCurValue, 2);
}

TEST_F(KeyPickerTest, OtherKindsReturnTheirFunctionAndTheFileFunctionNeedsAFile) {
  auto d = Open(6, Func(0x04000022));
  d->SetKind(kPickMedia);
  d->OnMenuPick(0x04000026);
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.dwFunc, 0x04000026u);

  plat::SetFileDialogHandler([](const plat::FileDialogRequest&, std::u16string&) { return false; });
  d = Open(6, Func(0x04000022));
  d->SetKind(kPickOffice);
  d->OnMenuPick(int(kFileOpenFunc));
  m_boxes.clear();
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.dwFunc, 0u);  // stays open, no message
  EXPECT_TRUE(m_boxes.empty());
  plat::SetFileDialogHandler([](const plat::FileDialogRequest&, std::u16string& p) {
    p = u"/usr/bin/true";
    return true;
  });
  d->OnMenuPick(int(kFileOpenFunc));
  d->OnConfirm();
  EXPECT_EQ(d->m_Result.dwFunc, kFileOpenFunc);
  EXPECT_EQ(d->m_Result.dwExtra, 6u);
  plat::SetFileDialogHandler(nullptr);
}

TEST_F(KeyPickerTest, MenusFollowTheFirmwareAndTheDescription) {
  auto lastValue = [](int kind) {
    const auto items = PickMenuItems(kind);
    return items.empty() ? 0 : uint32_t(items.back().nValue);
  };
  gVar.bShowMsScrollFunc = 1;
  EXPECT_EQ(lastValue(kPickOffice), 0x01000019u);
  gVar.nCurFw = 0;
  EXPECT_EQ(lastValue(kPickOffice), 0x06000051u);  // ends with the seventh office function
  EXPECT_EQ(PickMenuItems(kPickMouse).size(), 5u);
  EXPECT_TRUE(PickMenuItems(kPickCombo).empty());
  auto d = Open(7, Func(0));
  EXPECT_TRUE(d->m_cmbKind.m_dwHideMask & (1u << kPickMouse));
  EXPECT_EQ(d->m_cmbPlayMode.GetCount(), 2);  // no value 1 on the older firmware
  gVar.nCurFw = 1;
  gVar.byNoSetToMacroKey[0] = 8;  // key number 8 is index 7
  d = Open(7, Func(0));
  EXPECT_TRUE(d->m_cmbKind.m_dwHideMask & (1u << kPickMacro));
}

// The box as the user meets it: running modally and worked by the mouse through the window system, so that
// a popup the modal box blocks takes no input. The kind popup picks a kind, the function button opens the
// function menu and a row of it picks a function, and a popup still open when the box ends goes with it.
TEST_F(KeyPickerTest, PopupsWorkInsideTheRunningBoxAndEndWithIt) {
  auto d = Open(3, Func(0x07000040));
  ASSERT_EQ(d->m_nKind, kPickOffice);
  const auto click = [](QWindow* w, const QPoint& pt) {
    if (!w) return;
    QTest::mouseMove(w, pt);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pt);
    QCoreApplication::processEvents();
  };
  int kindPicked = -1;
  uint32_t funcPicked = 0;
  bool funcMenuOpened = false, openBeforeEnd = false;
  QPointer<CMenuDlg> openAtEnd;
  QTimer::singleShot(0, d.get(), [&] {
    QWindow* box = d->windowHandle();
    click(box, d->m_cmbKind.geometry().center());
    if (CMenuDlg* menu = g_pMenuDlg) {
      // the pick closes the popup
      for (int i = 0; i < menu->m_nRows; ++i)
        if (menu->m_Items[i].nValue == kPickMedia) {
          click(menu->windowHandle(), menu->m_rcRows[i].center());
          break;
        }
    }
    kindPicked = d->m_nKind;
    click(box, d->m_btnFunc.geometry().center());
    if (CMenuSrDlg* menu = g_pMenuSrDlg) {
      funcMenuOpened = true;
      // the second row: stop
      click(menu->windowHandle(), QPoint(menu->width() / 2, menu->m_nMargin + menu->m_nRowHeight * 3 / 2));
    }
    funcPicked = d->m_dwFuncValue;
    click(box, d->m_cmbKind.geometry().center());
    openAtEnd = g_pMenuDlg;
    openBeforeEnd = openAtEnd && openAtEnd->isVisible();
    click(box, d->m_btnExit.geometry().center());
    if (d->isVisible()) plat::EndModal(d.get(), plat::IDOK);  // the exit button did not end the box
  });
  EXPECT_EQ(d->DoModal(), int(plat::IDCANCEL));
  EXPECT_EQ(kindPicked, kPickMedia);
  EXPECT_EQ(d->m_cmbKind.m_nCurValue, kPickMedia);
  EXPECT_TRUE(funcMenuOpened);
  EXPECT_EQ(funcPicked, 0x04000023u);
  EXPECT_EQ(d->m_btnFunc.GetText(), KeyFuncText(Func(0x04000023)));
  // the kind popup was open when the box ended, and is gone with it
  EXPECT_TRUE(openBeforeEnd);
  EXPECT_EQ(g_pMenuDlg, nullptr);
  EXPECT_TRUE(openAtEnd.isNull());
}

TEST_F(KeyPickerTest, TipLinesByFunctionType) {
  MACRO m;
  ASSERT_EQ(NewMacro(u"Burst", &m), 1);
  AddMacro(&m);
  gVar.KeyInfo[1][9] = Func(MakeKeyFunc(2, 0));
  gVar.KeyInfo[1][9].byKey = 66;
  KEYINFO macroKey = Func(MakeKeyFunc(kKeyFuncMacro, 0));
  SetKeyMacroId(macroKey, m.dwID);
  KEYINFO gone = macroKey;
  SetKeyMacroId(gone, 0x123);
  const struct {
    KEYINFO ki;
    std::u16string kind;
    std::u16string func;
  } rows[] = {
      {macroKey, tc_mac_def, u"Burst"},
      {gone, tc_mac_def, u""},
      {Func(0x01000011), tc_msfun, tc_click},
      {Func(0x04000026), tc_media, tc_vol_up},
      {Func(MakeKeyFunc(6, 155)), tc_combokey, KeyFuncText(Func(MakeKeyFunc(6, 155)))},
      {Func(MakeKeyFunc(7, 0x40)), tc_msg12, KeyFuncText(Func(MakeKeyFunc(7, 0x40)))},
      {Func(MakeKeyFunc(8, 162)), tc_key_off, KeyFuncText(Func(MakeKeyFunc(8, 162)))},
      {Func(MakeKeyFunc(11, 1)), tc_adv_str[41], KeyFuncText(Func(MakeKeyFunc(11, 1)))},
      {Func(MakeKeyFunc(3, 1)), u"", KeyFuncText(Func(MakeKeyFunc(3, 1)))},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.ki.dwFunc);
    g_pCurProfile->KeyInfo[1][9] = r.ki;
    const auto lines = TipLines(g_pCurProfile, 9);
    EXPECT_EQ(lines[0], u"B");
    EXPECT_EQ(lines[1], r.kind);
    EXPECT_EQ(lines[2], r.func);
  }
  g_pCurProfile->nCurLayer = 4;
  EXPECT_EQ(TipLines(g_pCurProfile, 9), (std::array<std::u16string, 3>{}));
  g_pCurProfile->nCurLayer = 1;
  EXPECT_EQ(TipLines(g_pCurProfile, -1), (std::array<std::u16string, 3>{}));

  CreateTipsDlg();
  ShowTipsDlg(9, 1, 100, 50, 353, 172);
  ASSERT_TRUE(g_pTipsDlg->isVisible());
  EXPECT_EQ(g_pTipsDlg->geometry(), QRect(100, 50, 253, 122));
  HideKeyTip();
  EXPECT_FALSE(g_pTipsDlg->isVisible());
  EXPECT_EQ(g_pTipsDlg->m_nKeyIndex, -1);
  EXPECT_EQ(TipRectForKey(QRect(400, 300, 53, 50)), QRect(300, 173, 253, 122));
  DestroyTipsDlg();
}
