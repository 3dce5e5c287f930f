/*
 * Runs a modal box that lets the user build one key function and leaves it as a KEYINFO in
 * m_Result. DoModal creates the controls once, and InitDialog finishes by loading the key's
 * present function from g_pCurProfile, so m_nKeyIndex and m_bMacroAllowed must be set before that.
 * The chosen kind, held in m_nKind, decides which controls show, how keystrokes are treated and
 * what m_dwFuncValue means. Button clicks and menu picks arrive through OnMessage, while keys
 * reach CaptureKey through HandleKey. OnConfirm turns this state into m_Result and closes the box,
 * or keeps it open when nothing usable is chosen.
 */
#include "keys/keypicker.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>

#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

// Right and bottom are exclusive here, while QRect built from two points includes both corners,
// hence the minus 1. Ltrb(770, 17, 800, 47) is 30 by 30 pixels.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

const QRect kRcExit = Ltrb(770, 17, 800, 47);
const QRect kRcOk = Ltrb(640, 403, 760, 435);
const QRect kRcKind = Ltrb(251, 237, 501, 275);
const QRect kRcFunc = Ltrb(512, 237, 762, 275);
const QRect kRcPlayMode = Ltrb(512, 295, 762, 333);
// Lies inside kRcFunc, and the check boxes below overlap kRcPlayMode. This works because SetKind
// never shows both sets at once.
const QRect kRcEdit = Ltrb(515, 240, 760, 273);
const QPoint kPtShift(515, 288), kPtCtrl(515 + 124, 288), kPtWin(515, 322), kPtAlt(515 + 124, 322);
constexpr int kCheck = 24;

// Covers the plain Shift, Ctrl and Alt codes (16 to 18), both Win keys (91, 92) and the left and
// right variants (160 to 165).
bool IsModifierVk(unsigned vk) { return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

// Cuts text to kMenuTextLen - 1 characters; the zeroed item supplies the terminator. The value is
// stored signed and OnMenuPick casts it back, so the bits survive.
void Add(std::vector<CMenuItem>& out, const std::u16string& text, uint32_t value) {
  CMenuItem it{};
  it.nType = kMenuRowType;
  it.nValue = int32_t(value);
  const size_t n = std::min(text.size(), size_t(kMenuTextLen - 1));
  std::memcpy(it.szText, text.data(), n * sizeof(char16_t));
  out.push_back(it);
}

// A macro's value is its id, stored beside a function word of macro type. For the other kinds the
// value is the complete function word.
KEYINFO Trial(int kind, uint32_t value) {
  KEYINFO k{};
  if (kind == kPickMacro) {
    k.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
    SetKeyMacroId(k, value);
  } else {
    k.dwFunc = value;
  }
  return k;
}

}  // namespace

int PickKindOf(const KEYINFO& ki) {
  const uint32_t type = KeyFuncType(ki.dwFunc), value = KeyFuncValue(ki.dwFunc);
  switch (type) {
    case 2: return kPickCombo;
    case 5: return kPickMacro;
    case 1: return kPickMouse;
    // Type 4 is shared by two menus: 49 and 50 (0x31 and 0x32) are the calculator and explorer
    // rows of the office list, the other values belong to media. For example 0x04000026 gives
    // media, 0x04000032 gives office.
    case 4: return value == 49 || value == 50 ? kPickOffice : kPickMedia;
    // Types without a case of their own, such as 6 and 7 from the office list, end up here, and so
    // does an unassigned function of type 0.
    default: return kPickOffice;
  }
}

// Row values are macro ids for kPickMacro and function words otherwise, matching what Trial
// expects. A key combination has no menu, so its list is empty.
std::vector<CMenuItem> PickMenuItems(int kind) {
  std::vector<CMenuItem> items;
  switch (kind) {
    case kPickMacro:
      for (const LISTNODE* n = g_lstMacro.m_pHead; n && items.size() < size_t(kMaxMenuItems); n = n->pNext) {
        const auto* m = static_cast<const MACRO*>(n->pData);
        // Leaves out macros with no recorded event, and those with id 0, because OnConfirm reads a
        // zero value as nothing chosen.
        if (!m || !m->dwID || !m->Events[0].wVk) continue;
        // The length is bounded by the array, so a name that fills it without a terminator is not
        // read past its end.
        size_t len = 0;
        while (len < std::size(m->szName) && m->szName[len]) ++len;
        Add(items, std::u16string(m->szName, len), m->dwID);
      }
      break;
    case kPickMouse:
      Add(items, tc_click, 0x01000011);
      Add(items, tc_menu, 0x01000013);
      Add(items, tc_middle, 0x01000012);
      Add(items, tc_forward, 0x01000014);
      Add(items, tc_back, 0x01000015);
      break;
    case kPickMedia:
      Add(items, tc_PL, 0x04000022);
      Add(items, tc_stop, 0x04000023);
      Add(items, tc_pre_media, 0x04000024);
      Add(items, tc_next_media, 0x04000025);
      Add(items, tc_vol_up, 0x04000026);
      Add(items, tc_vol_dw, 0x04000027);
      Add(items, tc_mute, 0x04000028);
      if (!tc_briup.empty()) {
        Add(items, tc_briup, 0x04000029);
        Add(items, tc_bridn, 0x0400002A);
      }
      break;
    case kPickOffice:
      Add(items, tc_kbmedia_explore, 0x04000032);
      Add(items, tc_kbmedia_cal, 0x04000031);
      Add(items, tc_office[1], 0x07000040);
      Add(items, tc_adv_str[14], 0x07000041);
      Add(items, tc_office[2], 0x07000042);
      Add(items, tc_office[3], 0x07000048);
      Add(items, tc_office[4], 0x06000055);
      Add(items, tc_office[5], 0x06000052);
      Add(items, tc_office[6], 0x06000050);
      Add(items, tc_office[7], 0x06000051);
      if (gVar.nCurFw != 0) {
        if (!tc_office[8].empty()) Add(items, tc_office[8], kFileOpenFunc);
        if (gVar.bShowMsScrollFunc) {
          Add(items, tc_scrollup, 0x01000018);
          Add(items, tc_scrolldown, 0x01000019);
        }
      }
      break;
    default: break;
  }
  return items;
}

CKeyFunPickDlg::CKeyFunPickDlg(QWidget* parent) : plat::MsgTargetT<QDialog>(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // With input methods off, keystrokes arrive as plain key events instead of being taken up by
  // text composition.
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

CKeyFunPickDlg::~CKeyFunPickDlg() {
  // The scroll menu reports its pick to this window's handle, so it must not outlive the box.
  if (g_pMenuSrDlg) CloseMenuSrDlg();
}

void CKeyFunPickDlg::InitDialog() {
  if (m_bBuilt) return;
  m_bBuilt = true;
  m_imgBk = LoadSkinImage(u"pickfundlg.png");
  setWindowTitle(QString::fromLatin1(kMsgDlgWindowText));
  // Without the skin picture the box takes a fixed 820 by 460, which still holds all the control
  // rectangles above.
  const QSize size = m_imgBk.isNull() ? QSize(820, 460) : m_imgBk.size();
  setFixedSize(size);
  QRect owner;
  if (QWidget* p = parentWidget() ? parentWidget()->window() : nullptr)
    owner = plat::ShownScreenRect(p);
  else if (QScreen* s = QGuiApplication::primaryScreen())
    owner = s->availableGeometry();
  // Centres on the owner window, or on the primary screen without one. An owner at left 100 and
  // 1220 wide puts an 820 wide box at 100 + 400 / 2 = 300.
  move(owner.left() + (owner.width() - size.width()) / 2, owner.top() + (owner.height() - size.height()) / 2);

  const QImage* bk = m_imgBk.isNull() ? nullptr : &m_imgBk;
  {
    const QPoint at = kRcExit.topLeft();
    CreatePngBtn(m_btnExit, u"exit_nr.png", this, bk, &at, u"exit_ov.png", u"exit_ov.png", 0, 0, nullptr, kRcExit);
  }
  InitPngTextBtn(m_btnOk, tc_apply.c_str(), this, kRcOk);
  for (CPngBtn* c : {static_cast<CPngBtn*>(&m_cmbKind), &m_btnFunc, static_cast<CPngBtn*>(&m_cmbPlayMode)}) {
    const QRect rc = c == &m_cmbKind ? kRcKind : c == &m_btnFunc ? kRcFunc : kRcPlayMode;
    const QPoint at = rc.topLeft();
    CreatePngBtn(*c, u"lang_nr.png", this, bk, &at, u"lang_ov.png", u"lang_ov.png", 0, 0, nullptr, rc);
    c->m_pFont = &g_fntUi;
  }
  const std::u16string* kinds[] = {&tc_combokey, &tc_mac_def, &tc_msfun, &tc_media, &tc_msg12};
  // The array index becomes the row value that SetKind receives, so the order of kinds must match
  // the numbering of the kPick constants.
  for (int i = 0; i < 5; ++i) m_cmbKind.AddItem(0, kinds[i]->c_str(), i);
  if (gVar.nCurFw == 0) m_cmbKind.m_dwHideMask |= 1u << kPickMouse;
  bool noMacro = !m_bMacroAllowed;
  // Entries are key numbers counted from 1 and 0 marks a free slot: an entry of 5 bars macros for
  // key index 4.
  for (uint8_t k : gVar.byNoSetToMacroKey)
    if (k && int(k) == m_nKeyIndex + 1) noMacro = true;
  if (noMacro) m_cmbKind.m_dwHideMask |= 1u << kPickMacro;
  // The row values go unchanged into byMode. Value 0 is the mode with a repeat count, which
  // OnPlayModePick asks for.
  m_cmbPlayMode.AddItem(0, tc_macro_msg20.c_str(), 0);
  m_cmbPlayMode.AddItem(0, tc_pick_mode_held.c_str(), 2);
  if (gVar.nCurFw != 0) m_cmbPlayMode.AddItem(0, tc_pick_mode_toggle.c_str(), 1);

  m_edtKey.setParent(this);
  m_edtKey.setObjectName(QStringLiteral("edit%1").arg(kPickerEditId));
  m_edtKey.setGeometry(kRcEdit);
  m_edtKey.setFont(g_fntUi.Font());
  m_edtKey.m_bBlockImeChar = 1;
  m_edtKey.setAttribute(Qt::WA_InputMethodEnabled, false);
  // Read-only because the text is just a display: CaptureKey writes the key name, and m_byCapKey
  // holds the real choice.
  m_edtKey.setReadOnly(true);
  m_edtKey.setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid rgb(48,50,58);"
                                        "border-radius:4px;padding:0 8px;}")
                             .arg(ColorFromRef(gVar.clrEditBkg ? gVar.clrEditBkg : RGB(30, 31, 36)).name(),
                                  ColorFromRef(gVar.clrTxt).name()));
  // The edit would otherwise receive the keystrokes itself while it has the focus, and HandleKey
  // would miss them.
  m_edtKey.installEventFilter(this);

  auto check = [&](CPngBtn& b, const QPoint& at) {
    const QRect rc(at, QSize(kCheck, kCheck));
    CreatePngBtn(b, u"check_nr.png", this, bk, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr, rc);
  };
  check(m_chkShift, kPtShift);
  check(m_chkCtrl, kPtCtrl);
  check(m_chkWin, kPtWin);
  check(m_chkAlt, kPtAlt);

  // Sets a valid starting state, an empty combination, which remains if ShowKeyFunc returns early
  // for a bad key index or a missing profile. All controls must exist by now.
  SetKind(kPickCombo);
  m_cmbKind.SelectByValue(kPickCombo);
  ShowKeyFunc();
}

int CKeyFunPickDlg::DoModal() {
  InitDialog();
  // Cleared before the run, so a cancelled box leaves an all-zero result.
  std::memset(&m_Result, 0, sizeof m_Result);
  const int r = plat::RunModal(this);
  return m_bEnded ? m_nEndCode : r;
}

void CKeyFunPickDlg::End(int code) {
  // Only the first call counts; a later one cannot replace the end code.
  if (m_bEnded) return;
  m_bEnded = true;
  m_nEndCode = code;
  plat::EndModal(this, code);
}

// Combinations show the edit and four check boxes, the other kinds the function button. The play
// mode also needs the macro kind and a nonzero nShowMacroOption.
void CKeyFunPickDlg::SetKind(int kind) {
  m_nKind = kind;
  const bool combo = kind == kPickCombo;
  m_edtKey.setVisible(combo);
  if (combo) m_edtKey.clear();
  for (CPngBtn* b : {&m_chkShift, &m_chkCtrl, &m_chkWin, &m_chkAlt}) b->setVisible(combo);
  m_btnFunc.setVisible(!combo);
  m_cmbPlayMode.setVisible(kind == kPickMacro && gVar.nShowMacroOption != 0);
  // The check box captions are painted by paintEvent rather than by the buttons, so their area
  // must be redrawn when the kind changes. Keep this rectangle around them if the boxes move.
  update(Ltrb(506, 277, 810, 360));
}

void CKeyFunPickDlg::ShowFuncText(const KEYINFO& trial) {
  m_btnFunc.SetText(KeyFuncText(trial), 0);
  m_btnFunc.update();
}

void CKeyFunPickDlg::ShowKeyFunc() {
  const PROFILE* p = g_pCurProfile;
  if (m_nKeyIndex < 0 || m_nKeyIndex >= kKeyCount || !p) return;
  // A layer number out of range is read as layer 0, which keeps the KeyInfo index valid.
  const int layer = p->nCurLayer >= 0 && p->nCurLayer < kLayerCount ? p->nCurLayer : 0;
  const KEYINFO& ki = p->KeyInfo[layer][m_nKeyIndex];
  const int kind = PickKindOf(ki);
  // Must come before the fields are filled, because SetKind clears the edit text.
  SetKind(kind);
  if (kind == kPickCombo) {
    // Modifier bits are Ctrl 1, Shift 2, Alt 4 and Win 8, so 0x03 checks Shift and Ctrl. OnConfirm
    // packs them the same way.
    m_chkShift.SetCheck(ki.byModifier & 0x02 ? 1 : 0);
    m_chkCtrl.SetCheck(ki.byModifier & 0x01 ? 1 : 0);
    m_chkWin.SetCheck(ki.byModifier & 0x08 ? 1 : 0);
    m_chkAlt.SetCheck(ki.byModifier & 0x04 ? 1 : 0);
    // The layout conversion is for the displayed name only. m_byCapKey keeps the stored code, so
    // confirming without a new keystroke returns the same key.
    m_edtKey.setText(QString::fromStdU16String(VkToKeyName(UnmapVkByLayout(ki.byKey))));
    m_byCapKey = ki.byKey;
  } else if (kind == kPickMacro) {
    const MACRO* m = FindMacro(KeyMacroId(ki));
    if (m) {
      m_dwFuncValue = m->dwID;
      ShowFuncText(ki);
      m_cmbPlayMode.SelectByValue(ki.byMode);
      // For a macro, byRGB carries the repeat count; 0 is taken as 1.
      m_nRepeat = ki.byRGB ? ki.byRGB : 1;
    }
  } else {
    m_dwFuncValue = ki.dwFunc;
    ShowFuncText(ki);
  }
  m_cmbKind.SelectByValue(kind);
}

// Opens the menu just below the function button, inset by one pixel on each side. The choice comes
// later as WM_MENU_PICK; an empty list opens nothing and returns 0.
int CKeyFunPickDlg::BuildFuncMenus() {
  const std::vector<CMenuItem> items = PickMenuItems(m_nKind);
  if (items.empty()) return 0;
  const QPoint at = m_btnFunc.mapToGlobal(QPoint(0, m_btnFunc.height())) + QPoint(1, 0);
  ShowScrollMenu(int(items.size()), GetSafeHwnd(), m_btnFunc.width() - 2, &at, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv,
                 items.data());
  return int(items.size());
}

void CKeyFunPickDlg::OnMenuPick(int value) {
  CloseMenuSrDlg();
  CloseMenuDlg();
  m_dwFuncValue = uint32_t(value);
  // Drops the path of an earlier pick. If the file dialog is then cancelled the path stays empty,
  // and OnConfirm will not accept the file function.
  m_strFile.clear();
  const KEYINFO trial = Trial(m_nKind, m_dwFuncValue);
  if (m_dwFuncValue == kFileOpenFunc) {
    plat::FileDialogRequest req;
    req.strFilter = u"Files|*.*||";
    std::u16string chosen;
    if (plat::ShowFileDialog(this, req, chosen)) m_strFile = plat::Utf16ToUtf8(chosen);
  }
  ShowFuncText(trial);
}

void CKeyFunPickDlg::CaptureKey(unsigned vk, unsigned releaseFlag) {
  // Ignores an event identical to the last one. Press and release differ in the flag, so pressing
  // the same key again after its release still counts.
  if (vk == m_nLastVk && releaseFlag == m_nLastFlag) return;
  m_nLastVk = vk;
  m_nLastFlag = releaseFlag;
  // Only presses of ordinary keys are stored. Modifiers are chosen with the check boxes, and a
  // code above 0xFF would not fit in m_byCapKey.
  if (releaseFlag || IsModifierVk(vk) || vk == 0 || vk > 0xFF) return;
  // Key events give position codes already: no layout remap here.
  m_byCapKey = uint8_t(vk);
  m_edtKey.setText(QString::fromStdU16String(FormatKeyCombo(0, m_byCapKey, 0)));
  m_edtKey.end(false);
}

void CKeyFunPickDlg::OnPlayModePick(int value) {
  if (value != 0) return;
  int n = m_nRepeat;
  const std::u16string init = plat::Utf8ToUtf16(std::to_string(m_nRepeat));
  // The count is later stored in one byte, hence the range 1 to 255: an entry of 300 becomes 255.
  // If InputNumber returns false the count goes back to 1, not to its former value.
  m_nRepeat = InputNumber(this, tc_macro_loop1, init.c_str(), &n) ? std::clamp(n, 1, 255) : 1;
}

// Leaving the switch by break means nothing was chosen: the message below appears and the box
// stays open. A complete choice calls End and returns.
void CKeyFunPickDlg::OnConfirm() {
  std::memset(&m_Result, 0, sizeof m_Result);
  switch (m_nKind) {
    case kPickCombo: {
      const uint8_t bits = (m_chkShift.GetCheck() ? 0x02 : 0) | (m_chkCtrl.GetCheck() ? 0x01 : 0) |
                           (m_chkWin.GetCheck() ? 0x08 : 0) | (m_chkAlt.GetCheck() ? 0x04 : 0);
      // Modifiers alone are accepted: Ctrl and Shift without a key give byModifier 0x03 and byKey
      // 0.
      if (!m_byCapKey && !bits) break;
      m_Result.dwFunc = MakeKeyFunc(2, 0);
      m_Result.byModifier = bits;
      m_Result.byKey = m_byCapKey;
      End(plat::IDOK);
      return;
    }
    case kPickMacro:
      if (!m_dwFuncValue || m_cmbPlayMode.m_nCurSel < 0) break;
      m_Result = Trial(kPickMacro, m_dwFuncValue);
      m_Result.byMode = uint8_t(m_cmbPlayMode.m_nCurValue);
      // Other modes leave byRGB at 0, since they have no count.
      if (m_cmbPlayMode.m_nCurValue == 0) m_Result.byRGB = uint8_t(m_nRepeat);
      End(plat::IDOK);
      return;
    default:
      if (!m_dwFuncValue) break;
      if (KeyFuncType(m_dwFuncValue) == 10 && m_strFile.empty()) return;  // a file must be chosen first
      m_Result.dwFunc = m_dwFuncValue;
      // The file function also records which key it belongs to; the path itself is not part of
      // m_Result and stays in m_strFile.
      if (KeyFuncType(m_dwFuncValue) == 10) m_Result.dwExtra = uint32_t(m_nKeyIndex);
      End(plat::IDOK);
      return;
  }
  ShowMsg(this, tc_msg13);
}

void CKeyFunPickDlg::ToggleCheck(CPngBtn& b) {
  b.SetCheck(!b.GetCheck());
  b.update();
}

void CKeyFunPickDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  if (h == m_btnExit.GetSafeHwnd()) {
    End(plat::IDCANCEL);
  } else if (h == m_btnOk.GetSafeHwnd()) {
    OnConfirm();
  } else if (h == m_cmbKind.GetSafeHwnd()) {
    SetKind(m_cmbKind.m_nCurValue);
    // A value chosen under one kind is meaningless under another, as a macro id is not a function
    // word. The user therefore picks again after each use of the kind list.
    m_dwFuncValue = 0;
    m_btnFunc.SetText(u"", 0);
  } else if (h == m_btnFunc.GetSafeHwnd()) {
    BuildFuncMenus();
  } else if (h == m_cmbPlayMode.GetSafeHwnd()) {
    OnPlayModePick(m_cmbPlayMode.m_nCurValue);
  } else {
    for (CPngBtn* b : {&m_chkShift, &m_chkCtrl, &m_chkWin, &m_chkAlt})
      if (h == b->GetSafeHwnd()) ToggleCheck(*b);
  }
}

// WM_COMMAND brings the control's handle in lParam, WM_MENU_PICK the value of the chosen row in
// wParam.
plat::LRESULT CKeyFunPickDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    case plat::WM_MENU_PICK: OnMenuPick(int(wParam)); return 0;
    default: return 0;
  }
}

// Returns true when the key is used up here. For a combination that is every key, so Esc or Enter
// can be assigned instead of reaching QDialog, which would act on them.
bool CKeyFunPickDlg::HandleKey(QKeyEvent* e) {
  if (m_nKind != kPickCombo) {
    // Enter, Esc, Space and F1 do not end or act on the box.
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
      case Qt::Key_Space:
      case Qt::Key_F1: return true;
      default: return false;
    }
  }
  // Auto-repeat is dropped, and a release is marked with 0x80 so that CaptureKey can tell it from
  // a press.
  if (!e->isAutoRepeat()) CaptureKey(plat::VkFromKeyEvent(e), e->type() == QEvent::KeyRelease ? 0x80 : 0);
  return true;
}

bool CKeyFunPickDlg::eventFilter(QObject* obj, QEvent* e) {
  if (obj == &m_edtKey && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease))
    return HandleKey(static_cast<QKeyEvent*>(e));
  return plat::MsgTargetT<QDialog>::eventFilter(obj, e);
}

void CKeyFunPickDlg::keyPressEvent(QKeyEvent* e) {
  // Serves keys that arrive while the edit lacks the focus; those HandleKey declines get the
  // normal dialog treatment.
  if (!HandleKey(e)) plat::MsgTargetT<QDialog>::keyPressEvent(e);
}

void CKeyFunPickDlg::keyReleaseEvent(QKeyEvent* e) {
  if (!HandleKey(e)) plat::MsgTargetT<QDialog>::keyReleaseEvent(e);
}

void CKeyFunPickDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!m_imgBk.isNull()) p.drawImage(0, 0, m_imgBk);
  else p.fillRect(rect(), QColor(18, 18, 21));
  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  QRect title = Ltrb(50, 15, width() - 50, 47);
  plat::DrawText(p, tc_msg10, title, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER | plat::DT_END_ELLIPSIS);
  const unsigned left = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS;
  QRect caption = Ltrb(kRcKind.left(), kRcKind.top() - 34, kRcKind.left() + 500, kRcKind.top() - 8);
  plat::DrawText(p, tc_msg11, caption, left);
  if (m_nKind == kPickCombo) {
    const struct {
      const CPngBtn* b;
      const char16_t* text;
    } labels[] = {{&m_chkShift, u"Shift"}, {&m_chkCtrl, u"Ctrl"}, {&m_chkWin, u"Win"}, {&m_chkAlt, u"Alt"}};
    for (const auto& l : labels) {
      // The caption starts 8 pixels right of its box: Shift at x 515 has its text at 515 + 24 + 8
      // = 547.
      QRect rc(l.b->x() + kCheck + 8, l.b->y() - 3, 90, kCheck + 6);
      plat::DrawText(p, std::u16string(l.text), rc, left);
    }
  }
}
