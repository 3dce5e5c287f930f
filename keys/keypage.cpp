/*
 * Runs the key page: a profile list, a keyboard picture with layer buttons, and a palette of
 * functions that the page paints itself. Child controls report through OnMessage, which hands each
 * message to a handler; choices from the palette, the menu and the picker all end in OnSetKeyFunc,
 * which stores, marks, applies and saves. The handlers share g_pCurProfile, its nCurLayer and
 * m_nSelKey, so a key has to be selected before a function can be given to it, and ShowLayer drops
 * that selection. List rows carry a profile's dwID, and the handlers look the record up in
 * g_lstProfile from it.
 */
#include "keys/keypage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <cstring>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/apply.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "keys/keyassign.h"
#include "keys/keypicker.h"
#include "keys/keytip.h"
#include "keys/macropage.h"
#include "keys/profilefile.h"
#include "lighting/kbview.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

namespace {

// Right and bottom are exclusive, while QRect's two-point constructor includes both corners, hence
// the minus 1: Ltrb(0, 67, 284, 835) is 284 wide and 768 high.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

constexpr int kCellH = 38;
const QRect kRcProfileList = Ltrb(0, 67, 284, 835);

std::u16string Cut(const std::u16string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::u16string NameOf(const PROFILE& p) {
  size_t n = 0;
  while (n < std::size(p.szName) && p.szName[n]) ++n;
  return std::u16string(p.szName, n);
}

// The field is zeroed first so that a shorter name leaves no tail of the old one; the copy itself
// writes no terminator and relies on those zeros.
void SetName(PROFILE& p, const std::u16string& name) {
  std::memset(p.szName, 0, sizeof p.szName);
  const std::u16string n = Cut(name, 19);
  std::memcpy(p.szName, n.data(), n.size() * sizeof(char16_t));
}

// One row of cells from x, each width w (or the widths given).
int Row(PaletteLayout& out, int x, int y, std::initializer_list<uint8_t> codes, int w) {
  for (uint8_t c : codes) {
    out.cells.push_back({c, QRect(x, y, w, kCellH), false});
    x += w;
  }
  return x;
}

// Gives the x just past the first cell with that code, or 0 when it has not been placed yet, so a
// column can only be measured after its row was added.
int RightOf(const PaletteLayout& l, uint8_t code) {
  for (const PaletteCell& c : l.cells)
    if (c.code == code) return c.rc.left() + c.rc.width();
  return 0;
}

// The label of a palette cell: the key's name, the text of a launch or media code without one.
std::u16string CellLabel(uint8_t code) {
  // Keypad digits 96 to 105 borrow the name of the plain digit, so 97 is looked up as 49.
  std::u16string name = VkToKeyName(code >= 96 && code <= 105 ? uint8_t(code - 48) : code);
  if (!name.empty()) return name;
  switch (code) {
    case 141: return tc_vol_up;
    case 142: return tc_vol_dw;
    case 143: return tc_mute;
    case 153: return tc_kbmedia_cal;
    case 154: return tc_kbmedia_explore;
    default: return plat::Utf8ToUtf16(std::to_string(code));
  }
}

}  // namespace

// Each column starts 5 pixels right of a cell in the column before it, so the order of the blocks
// matters and a changed width moves everything to its right. The digits end at 310 + 5 * 42 = 520,
// which puts the letters at 525, the modifiers at 747, the function keys at 972 and the keypad at
// 1233.
PaletteLayout BuildPalette() {
  PaletteLayout l;
  // digits
  Row(l, 310, 548, {49, 50, 51, 52, 53}, 42);
  Row(l, 310, 598, {54, 55, 56, 57, 48}, 42);
  l.captions.push_back({&tc_adv_str[4], QRect(310, 504, 210, 43)});

  // functions: the description's own list, or the FN and channel cells of newer keyboards
  std::vector<std::pair<uint8_t, bool>> fun;
  bool own = false;
  for (int i = 0; i < 4; ++i) own = own || gVar.byOtherFun[i] != 0;
  if (own) {
    // The list ends at its first zero or after eight codes. Codes from 250 up count as FN cells,
    // which disappear from the palette on layer 3.
    for (int i = 0; i < 8 && gVar.byOtherFun[i]; ++i) fun.push_back({gVar.byOtherFun[i], gVar.byOtherFun[i] >= 250});
  } else if (gVar.nCurFw != 0) {
    const int ch = gVar.nChannel;
    fun.push_back({250, true});
    // Bit 4 of byLayerMask is the one that hides the button of layer 2 in BuildControls; the
    // second FN cell goes with it.
    if (!(ch & 0x20) && !(gVar.byLayerMask & 4)) fun.push_back({251, true});
    const struct {
      uint8_t code;
      int bit;
    } rest[] = {{156, 0x01}, {155, 0x02}, {157, 0x04}, {158, 0x08}, {159, 0x10},
                {235, 0x40}, {218, 0x80}, {215, 0x100}, {195, 0x200}};
    // A set bit takes its cell away and the later ones close up: with nChannel 0x03, codes 156 and
    // 155 are missing and 157 follows the FN cells.
    for (const auto& r : rest)
      if (!(ch & r.bit)) fun.push_back({r.code, false});
  }
  for (size_t i = 0; i < fun.size(); ++i) {
    // Four cells to a row: the fifth, i = 4, starts the second row at x 310, y 732.
    const int x = 310 + int(i % 4) * 42, y = 682 + int(i / 4) * 50;
    l.cells.push_back({fun[i].first, QRect(x, y, 42, kCellH), fun[i].second});
  }
  if (!fun.empty()) l.captions.push_back({&tc_msg22, QRect(310, 637, 210, 43)});

  // letters and punctuation
  const int xl = RightOf(l, 53) + 5;
  Row(l, xl, 548, {65, 66, 67, 68, 69, 70, 71}, 31);
  Row(l, xl, 593, {72, 73, 74, 75, 76, 77, 78}, 31);
  Row(l, xl, 638, {79, 80, 81, 82, 83, 84, 85}, 31);
  Row(l, xl, 683, {86, 87, 88, 89, 90}, 31);
  Row(l, xl, 728, {189, 187, 221, 219, 220, 186}, 31);
  Row(l, xl, 773, {222, 192, 188, 191, 190}, 31);
  l.captions.push_back({&tc_adv_str[10], QRect(xl, 504, 217, 43)});

  // modifiers and arrows
  const int xm = RightOf(l, 71) + 5;
  Row(l, xm, 588, {162, 160, 164, 91}, 55);
  Row(l, xm, 676, {163, 161, 165, 92}, 55);
  l.rcLeft = QRect(xm + 5, 588 - 33, 120, 31);
  l.rcRight = QRect(xm + 5, 676 - 33, 120, 31);
  l.captions.push_back({&tc_adv_str[11], QRect(xm, 504, 220, 43)});
  Row(l, xm, 778, {38, 40, 37, 39}, 55);
  l.captions.push_back({&tc_adv_str[15], QRect(xm, 732, 220, 43)});

  // function keys and editing keys
  const int xf = RightOf(l, 91) + 5;
  Row(l, xf, 548, {112, 113, 114, 115, 116, 117, 118, 119}, 32);
  // The widths change within this row, so each part starts where the last one ended: 972 + 5 * 32
  // = 1132, then 42 more to 1174, then 54 more to 1228, level with the end of the row above.
  int x = Row(l, xf, 592, {120, 121, 122, 123, 27}, 32);
  x = Row(l, x, 592, {9}, 42);
  Row(l, x, 592, {13}, 54);
  Row(l, xf, 636, {93, 45, 19, 32}, 64);
  Row(l, xf, 680, {36, 35, 46, 145}, 64);
  Row(l, xf, 724, {34, 33, 20}, 85);
  Row(l, xf, 768, {8, 44}, 95);
  l.captions.push_back({&tc_adv_str[16], QRect(xf, 504, 256, 43)});

  // keypad
  const int xk = RightOf(l, 119) + 5;
  Row(l, xk, 548, {97, 98, 99, 100, 101}, 33);
  Row(l, xk, 592, {102, 103, 104, 105, 96}, 33);
  Row(l, xk, 636, {107, 109, 106, 111, 110}, 33);
  Row(l, xk, 680, {144}, 88);
  Row(l, xk, 724, {253}, 63);
  l.captions.push_back({&tc_adv_str[17], QRect(xk, 504, 165, 43)});
  return l;
}

std::unique_ptr<CPage> MakeKeyPage(QWidget* parent, CPageHost* host, const QRect& rc) {
  return std::make_unique<CKeyDlg>(parent, host, rc, host ? host->PageBackground() : nullptr);
}

CKeyDlg::CKeyDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background)
    : plat::MsgTarget(parent), m_pHost(host), m_pBkg(background) {
  hide();
  setGeometry(rc);
  // Without tracking, Qt sends move events only while a button is held, and the palette would show
  // no hover.
  setMouseTracking(true);
  // A web key on layer 0 makes the touch byte part of what is sent.
  gVar.bHasTouchKey = 0;
  // Looks at the defaults, not at what the user assigned, and must be done before BuildControls,
  // which creates the touch switch only when the flag is set.
  for (int k = 0; k < kKeyCount; ++k)
    if (KeyFuncType(gVar.KeyInfo[0][k].dwFunc) == kWebKeyType) gVar.bHasTouchKey = 1;
  m_palette = BuildPalette();
  BuildControls();
  CreateTipsDlg();
  // The rows must exist before RefreshFromProfile selects one by id and RelabelTexts walks them.
  FillProfileList();
  RefreshFromProfile();
  RelabelTexts();
}

// The menu was given this page's handle as the receiver of its pick, so it is closed while the
// page still exists.
CKeyDlg::~CKeyDlg() {
  CloseMenuDlg();
  DestroyTipsDlg();
}

// A host that gives 0, or no host at all, falls back to the product id in use, so saving and
// selecting agree on one store.
int CKeyDlg::StorePid() const {
  const int pid = m_pHost ? m_pHost->StorePid() : 0;
  return pid ? pid : gVar.nCurPID;
}

void CKeyDlg::BuildControls() {
  const QImage* bk = m_pBkg;
  m_imgCaption = LoadSkinImage(u"icon_menu.png");
  m_lstProfile.Create(TVS_SHOWSELALWAYS, kRcProfileList, this, kProfileListId);
  SetListLook(m_lstProfile, 38, true);

  MakeListButtons({&m_btnAdd, &m_btnDel, &m_btnRename, &m_btnImport, &m_btnExport}, this, bk);
  m_btnAdd.SetTipText(tc_macro_msg5);
  m_btnDel.SetTipText(tc_macro_msg10);
  m_btnRename.SetTipText(tc_macro_msg9);
  m_btnImport.SetTipText(tc_macro_msg3);
  m_btnExport.SetTipText(tc_macro_msg4);

  m_pView = new CKBColorDlg(this);
  m_pView->m_nMode = kKbModePick;
  m_pView->m_clrHover = gVar.clrKeyOv;
  m_pView->m_clrSelect = gVar.clrKeyDn;
  m_pView->m_clrState = gVar.clrKeyHasFunc;
  m_pView->m_nDrawType = 1;
  m_pView->m_bHoverNotify = 1;
  m_pView->m_bShowState = 1;
  // The picture must be set up before the layer buttons, which take their position from the view's
  // geometry. keyimg.png is tried only when InitKbView fails with keycfg.png.
  if (gVar.bKeyUseLEDImg) {
    InitKbView(m_pView, u"kbled.png", gVar.nCurPID, bk);
  } else if (!InitKbView(m_pView, u"keycfg.png", gVar.nCurPID, bk)) {
    InitKbView(m_pView, u"keyimg.png", gVar.nCurPID, bk);
  }
  m_pView->show();

  // Layer buttons above the picture's top-left corner, 100 pixels apart.
  const QPoint origin = m_pView->geometry().topLeft() + QPoint(7, -38);
  int x = origin.x();
  for (int l = 0; l < kLayerCount; ++l) {
    const QRect rc(x, origin.y(), 24, 24);
    const QPoint at = rc.topLeft();
    CreatePngBtn(m_btnLayer[l], u"check_nr.png", this, bk, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr, rc);
    // The mask can hide any layer but 0; a mask of 2 hides layer 1. Firmware type 0 shows at most
    // layers 0 and 1, and those only with bShow10FNLayer set. On the others, layer 3 also goes
    // when the mask is 0 and there are fewer than four layers.
    bool hidden = l > 0 && (gVar.byLayerMask & (1 << l));
    if (gVar.nCurFw == 0) hidden = hidden || (gVar.bShow10FNLayer ? l >= 2 : true);
    else if (l == 3 && gVar.byLayerMask == 0 && gVar.nLayerNum < 4) hidden = true;
    m_btnLayer[l].setVisible(!hidden);
    // A hidden button takes no space: with layer 1 hidden, layer 2 stands 100 pixels after layer
    // 0, not 200.
    if (!hidden) x += 100;
  }
  if (gVar.bHasTouchKey) {
    int last = origin.x();
    // isHidden tells whether the button itself was hidden. isVisible would be false for all of
    // them here, because the page is still hidden while its constructor runs.
    for (int l = 0; l < kLayerCount; ++l)
      if (!m_btnLayer[l].isHidden()) last = m_btnLayer[l].x();
    const QRect rc(last + 150, origin.y() - 1, 89, 27);
    const QPoint at = rc.topLeft();
    CreatePngBtn(m_btnSwitch, u"sw_nr.png", this, bk, &at, u"sw_nr.png", u"sw_dn.png", 1, 0, nullptr, rc);
  }
}

void CKeyDlg::FillProfileList() {
  m_lstProfile.DeleteAllItems();
  HTREEITEM sel = 0;
  for (const LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    const auto* p = static_cast<const PROFILE*>(n->pData);
    if (!p || !p->dwID) continue;
    // The id becomes the row's data, the link by which OnProfileSelect, SelectedProfile and
    // RelabelTexts find the record again.
    const HTREEITEM h = m_lstProfile.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(*p).c_str(), p->dwID, 0, 30);
    if (p == g_pCurProfile) sel = h;
  }
  if (sel) m_lstProfile.SelectItem(sel);
}

void CKeyDlg::RelabelTexts() {
  int n = 1;
  // The number counts rows, including those skipped below: when the second of three profiles was
  // named by the user, the other two get 1 and 3.
  for (HTREEITEM h = m_lstProfile.GetRootItem(); h; h = m_lstProfile.GetNextSiblingItem(h), ++n) {
    const CTreeItemData* r = m_lstProfile.GetItemRecord(h);
    PROFILE* p = nullptr;
    for (LISTNODE* node = g_lstProfile.m_pHead; node && r; node = node->pNext)
      if (static_cast<PROFILE*>(node->pData)->dwID == r->dwData) p = static_cast<PROFILE*>(node->pData);
    if (!p || p->bUserNamed) continue;
    SetName(*p, CopyLangText(tc_proname) + plat::Utf8ToUtf16(std::to_string(n)));
    m_lstProfile.SetItemText(h, NameOf(*p).c_str());
  }
  update();
}

bool CKeyDlg::LayerShown(int layer) const {
  return layer >= 0 && layer < kLayerCount && !m_btnLayer[layer].isHidden();
}

void CKeyDlg::RefreshFromProfile() {
  PROFILE* p = g_pCurProfile;
  // Firmware type 0 goes back to layer 0 on each refresh, even when its layer 1 button is shown.
  if (p && gVar.nCurFw == 0) p->nCurLayer = 0;
  ShowLayer(p && p->nCurLayer >= 0 && p->nCurLayer < kLayerCount ? p->nCurLayer : 0);
  if (p && m_btnSwitch.IsCreated() && m_btnSwitch.GetCheck() != (p->byTouchKey ? 1 : 0)) {
    m_btnSwitch.SetCheck(p->byTouchKey ? 1 : 0);
    m_btnSwitch.update();
  }
  if (p) {
    const uint32_t id = p->dwID;
    m_lstProfile.SelectByData(id);
  }
}

void CKeyDlg::ShowLayer(int layer) {
  // Exactly one button ends up checked for a valid layer, so the layer buttons behave as a radio
  // group.
  for (int l = 0; l < kLayerCount; ++l) m_btnLayer[l].SetCheck(l == layer);
  if (m_pView) m_pView->m_nSelKey = kKbViewNoKey;
  // With -1 WriteKeyFunc refuses to write, so after a layer change a palette click alters nothing
  // until a key is clicked again.
  m_nSelKey = -1;
  if (g_pCurProfile) {
    g_pCurProfile->nCurLayer = layer;
    RefreshKeyMarks(layer);
  }
  // Layer 3 is the one layer an FN key does not span, so the FN cells go away there. Painting,
  // hovering and clicking all test this flag and have to keep doing so, or an unseen cell would
  // react.
  m_bShowFn = layer != 3;
  if (m_pView) {
    std::memset(m_pView->m_nKeyNotToSet, 0, 4);
    if (gVar.nKLayerNum & (1 << layer))
      for (int i = 0; i < 11 && gVar.byKLayerMask[i]; ++i) {
        m_pView->m_nKeyNotToSet[i] = gVar.byKLayerMask[i];
        LOG("pKbColorDlg->m_nKeyNotToSet[%d]=%d", i, gVar.byKLayerMask[i]);
      }
  }
  update();
}

void CKeyDlg::RefreshKeyMarks(int layer) {
  PROFILE* p = g_pCurProfile;
  if (!p || !m_pView || layer < 0 || layer >= kLayerCount) return;
  // Must come before the comparison: a key whose macro is gone is then back at its default and
  // gets no mark. The change reaches the store only with the next save.
  ResetMissingMacroKeys(p, layer);
  const int n = std::min(CKbKeyMap::UiKeyCount(), kKeyCount);
  for (int k = 0; k < n; ++k)
    m_pView->SetKeyState(k, IsDefaultKeyFunc(p->KeyInfo[layer][k], gVar.KeyInfo[layer][k]) ? 0 : 1);
}

int CKeyDlg::KeyState(int key) const {
  return m_pView && key >= 0 && key < kKbViewKeys ? int(m_pView->m_Keys[key].nState) : 0;
}

void CKeyDlg::SaveStore() { SaveProfiles(StorePid()); }

// With bApplyNow off nothing is requested here, but the callers write to the store either way.
void CKeyDlg::ApplyIfNow(int flags) {
  if (gVar.bApplyNow) RequestApply(flags);
}

// The result is also the answer to WM_SET_KEYFUNC: 0 only when the key already holds the same
// combination, 1 for a written key and also for a null pointer or no selected key. An unwritten
// edit is neither applied nor saved.
int CKeyDlg::OnSetKeyFunc(const KEYINFO* k) {
  if (!k) return 1;
  const KeyEdit e = WriteKeyFunc(g_pCurProfile, m_nSelKey, *k, gVar.nCurFw);
  if (!e.handled) return 0;
  if (!e.written) return 1;
  if (m_pView) m_pView->SetKeyState(m_nSelKey, e.isDefault ? 0 : 1);
  ApplyIfNow(APPLY_KEYS);
  SaveStore();
  return 1;
}

void CKeyDlg::OnKeyClick(int key) {
  CloseMenuDlg();
  m_nSelKey = key;
}

void CKeyDlg::OnKeyRClick(int key) {
  if (key < 0 || key >= kKeyCount) return;
  // The default on layer 0 decides, not the present function, so a web key keeps its web entry
  // after being reassigned. Its menu opens only while layer 0 is checked.
  const bool web = KeyFuncType(gVar.KeyInfo[0][key].dwFunc) == kWebKeyType;
  if (web && !m_btnLayer[0].GetCheck()) return;
  m_nSelKey = key;
  CMenuItem items[kMaxMenuItems] = {};
  SetMenuItem(items, 0, kMenuRowType, kKeyMenuDefault, tc_msg9.c_str());
  if (web) SetMenuItem(items, 1, kMenuRowType, kKeyMenuWeb, tc_adv_str[41].c_str());
  else SetMenuItem(items, 1, kMenuRowType, kKeyMenuOff, tc_key_off.c_str());
  SetMenuItem(items, 2, kMenuRowType, kKeyMenuPicker, tc_msg10.c_str());
  for (int i = 0; i < 3; ++i) m_nLastMenu[i] = items[i].nValue;
  const RECT& rk = m_pView->m_Keys[key].rcKey;
  // View coordinates become screen coordinates, so the menu opens at the lower left corner of the
  // key.
  const QPoint at = m_pView->mapToGlobal(QPoint(rk.left, rk.bottom));
  ShowMenuDlg(&at, GetSafeHwnd(), 250, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, 0, items, 3);
}

void CKeyDlg::OnKeyHover(int key) {
  // A negative key means that the pointer is over no key, and the tip goes. The other early
  // returns below leave a shown tip alone.
  if (key < 0) {
    HideKeyTip();
    return;
  }
  const PROFILE* p = g_pCurProfile;
  if (!p || p->nCurLayer < 0 || p->nCurLayer > 3 || key >= kKeyCount || !m_pView) return;
  if (p->KeyInfo[p->nCurLayer][key].dwFunc == 0) return;
  const RECT& rk = m_pView->m_Keys[key].rcKey;
  const QPoint tl = m_pView->mapToGlobal(QPoint(rk.left, rk.top));
  const QRect tip = TipRectForKey(QRect(tl, QSize(RectWidth(rk), RectHeight(rk))));
  ShowTipsDlg(key, 1, tip.left(), tip.top(), tip.left() + tip.width(), tip.top() + tip.height());
}

void CKeyDlg::OnMenuPick(int value) {
  HideKeyTip();
  CloseMenuDlg();
  PROFILE* p = g_pCurProfile;
  if (!p || m_nSelKey < 0 || m_nSelKey >= kKeyCount || p->nCurLayer < 0 || p->nCurLayer > 3) return;
  const int L = p->nCurLayer;
  switch (value) {
    case kKeyMenuDefault: {
      const KEYINFO k = gVar.KeyInfo[L][m_nSelKey];
      if (KeyFuncType(k.dwFunc) == kWebKeyType) {
        // The default web function needs its address back as well, and before OnSetKeyFunc, which
        // saves the profile. Clearing first and copying one byte less than the field keeps the
        // string terminated.
        std::memset(p->szWebUrl, 0, sizeof p->szWebUrl);
        std::strncpy(p->szWebUrl, gVar.szTouchWeb, sizeof p->szWebUrl - 1);
      }
      OnSetKeyFunc(&k);
      break;
    }
    case kKeyMenuOff: {
      KEYINFO k{};
      k.dwFunc = kKeyOffFunc;
      OnSetKeyFunc(&k);
      break;
    }
    case kKeyMenuPicker: {
      CKeyFunPickDlg dlg(this);
      dlg.m_nKeyIndex = m_nSelKey;
      // Macros are not offered on layer 3; the flag has to be set before DoModal runs the dialog.
      if (L == 3) dlg.m_bMacroAllowed = 0;
      if (dlg.DoModal() != plat::IDOK) break;
      const KEYINFO k = dlg.m_Result;
      // Only firmware type 0 has the per-layer macro limit; refusing here leaves the key as it
      // was.
      if (KeyFuncType(k.dwFunc) == kKeyFuncMacro && gVar.nCurFw == 0 &&
          !MacroCountAllows(*p, L, m_nSelKey, KeyMacroId(k))) {
        ShowMsg(this, LangTextOr(tc_macro_msg21, kMacroSlotsFullFallback));
        break;
      }
      OnSetKeyFunc(&k);
      break;
    }
    case kKeyMenuWeb: {
      std::u16string text;
      if (!InputText(this, tc_adv_str[42], text)) break;
      char url[81];
      // The address goes to a local buffer first, so a text that fails keeps the profile's present
      // address.
      if (!WebUrlFromText(text, url)) {
        ShowMsg(this, u"The URL is incorrectly formatted or too long.");
        break;
      }
      std::memcpy(p->szWebUrl, url, sizeof p->szWebUrl);
      KEYINFO k{};
      k.dwFunc = MakeKeyFunc(kWebKeyType, 0);
      // The fresh KEYINFO starts at zero, so the extra value is taken over from the key's default.
      k.dwExtra = gVar.KeyInfo[L][m_nSelKey].dwExtra;
      OnSetKeyFunc(&k);
      break;
    }
    default: break;
  }
}

void CKeyDlg::OnPaletteClick(const QPoint& pt) {
  for (size_t i = 0; i < m_palette.cells.size(); ++i) {
    const PaletteCell& c = m_palette.cells[i];
    if ((c.fn && !m_bShowFn) || !c.rc.contains(pt)) continue;
    // The pressed cell stays filled until another one is clicked, even when no key was selected
    // and nothing gets written.
    m_nPressedCell = int(i);
    update();
    const KEYINFO k = PaletteKeyFunc(c.code);
    OnSetKeyFunc(&k);
    return;
  }
}

PROFILE* CKeyDlg::SelectedProfile() const {
  // The wider signed type keeps "no selection", a negative value, apart from the ids, which use
  // all 32 bits.
  const int64_t id = m_lstProfile.GetSelData();
  if (id < 0) return nullptr;
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    auto* p = static_cast<PROFILE*>(n->pData);
    if (p && p->dwID == uint32_t(id)) return p;
  }
  return nullptr;
}

// Makes the profile of the clicked row current; an empty handle or an id no longer in the list
// changes nothing.
void CKeyDlg::OnProfileSelect(HTREEITEM hItem) {
  const CTreeItemData* r = hItem ? m_lstProfile.GetItemRecord(hItem) : nullptr;
  if (!r) return;
  for (LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    auto* p = static_cast<PROFILE*>(n->pData);
    if (!p || p->dwID != r->dwData) continue;
    g_pCurProfile = p;
    // The keyboard may still hold the previous profile, so all four layers are marked for sending:
    // 1 + 2 + 4 + 8 = 15. This has to precede the apply below.
    p->dwDirtyLayer = 15;
    if (m_pHost) m_pHost->RefreshPages();
    else RefreshFromProfile();
    ApplyIfNow(APPLY_KEYS);
    SaveCurProfileId(StorePid());
    return;
  }
}

void CKeyDlg::OnNewProfile() {
  std::u16string name;
  if (!InputText(this, tc_msg14, name)) return;
  PROFILE p;
  NewProfile(name.c_str(), &p);
  // Keeps RelabelTexts from replacing the typed name with a numbered one.
  p.bUserNamed = 1;
  PROFILE* added = AddProfile(&p);
  if (!added) return;
  // The row is built from the record AddProfile returned, not from the local p. The new profile is
  // listed but does not become current.
  m_lstProfile.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(*added).c_str(), added->dwID, 0, 30);
  m_lstProfile.update();
  SaveStore();
}

void CKeyDlg::OnDeleteProfile() {
  if (g_lstProfile.m_nCount <= 1) return;
  const HTREEITEM h = m_lstProfile.GetSelectedItem();
  PROFILE* victim = SelectedProfile();
  if (!h || !victim) return;
  // The next profile becomes current before the selected one is freed.
  HTREEITEM next = m_lstProfile.GetNextSiblingItem(h);
  // The last row has no next one, so the row before it takes over. The count test at the top keeps
  // the final profile from being deleted.
  if (!next) next = m_lstProfile.GetPrevSiblingItem(h);
  const uint32_t victimId = victim->dwID;
  m_lstProfile.SelectItem(next);
  // The selected profile need not be the current one; only when it is does the neighbour have to
  // be made current, with its refresh and apply.
  if (g_pCurProfile == victim) OnProfileSelect(next);
  // A running apply may still read the old current profile.
  if (!WaitApplyIdle(5000)) {
    LOG("Delete profile: apply worker still busy, profile kept");
    return;
  }
  RemoveProfile(victimId);
  m_lstProfile.DeleteItem(h);
  m_lstProfile.update();
  SaveStore();
  SaveCurProfileId(StorePid());
}

void CKeyDlg::OnRenameProfile() {
  PROFILE* p = SelectedProfile();
  if (!p) return;
  std::u16string name;
  // An empty name counts as a cancel here, unlike in OnNewProfile, which passes it on.
  if (!InputText(this, tc_msg14, name) || name.empty()) return;
  SetName(*p, name);
  p->bUserNamed = 1;
  // The text is read back from the profile, so the row shows the name as cut to 19 characters.
  m_lstProfile.SetItemText(m_lstProfile.GetSelectedItem(), NameOf(*p).c_str());
  m_lstProfile.update();
  SaveStore();
}

void CKeyDlg::OnTouchSwitch() {
  if (!m_btnSwitch.IsCreated()) return;
  m_btnSwitch.SetCheck(!m_btnSwitch.GetCheck());
  m_btnSwitch.update();
  if (PROFILE* p = g_pCurProfile) p->byTouchKey = uint8_t(m_btnSwitch.GetCheck());
  ApplyIfNow(APPLY_LED);
  SaveStore();
}

void CKeyDlg::ExportProfile() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  PROFILEFILE image;
  // The image is built before the dialog opens. The count of dropped macros is reported only once
  // the file is written, so a cancelled export says nothing.
  const int dropped = BuildProfileFile(*p, uint32_t(gVar.nCurPID), &image);
  plat::FileDialogRequest req;
  req.bSave = true;
  req.strDefExt = u".zyf";
  req.strFileName = Cut(NameOf(*p), 19) + u".zyf";
  req.strFilter = u"zyf(*.zyf)|*.zyf|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  if (!WriteProfileFile(fs::path(plat::Utf16ToUtf8(chosen)), image)) {
    ShowMsg(this, kCreateProfileFailed);
    return;
  }
  if (dropped > 0) ShowMsg(this, tc_profile_macros_dropped);
}

void CKeyDlg::ImportProfile() {
  plat::FileDialogRequest req;
  req.strDefExt = u".zyf";
  req.strFileName = u"*.zyf";
  req.strFilter = u"zyf(*.zyf)|*.zyf|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  const fs::path path(plat::Utf16ToUtf8(chosen));
  auto image = std::make_unique<PROFILEFILE>();
  const ProfileFileCheck check = ReadProfileFile(path, uint32_t(gVar.nCurPID), image.get());
  if (check != ProfileFileCheck::kOk) {
    ShowMsg(this, ProfileFileMessage(check));
    return;
  }
  const ProfileImport got = ImportProfileFile(*image, Cut(FileTitleOf(path), 19));
  // Without a macro page there are no rows to add, but the imported macros are still saved at the
  // end.
  if (CMacroDlg* macros = MacroPage())
    for (MACRO* m : got.macros)
      if (m) macros->AddMacroItem(*m);
  // An import may yield no profile; then no row is added and both stores are still written.
  if (got.pProfile) {
    m_lstProfile.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(*got.pProfile).c_str(), got.pProfile->dwID, 0, 30);
    m_lstProfile.update();
  }
  SaveStore();
  SaveMacros();
}

void CKeyDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  if (h == m_btnAdd.GetSafeHwnd()) OnNewProfile();
  else if (h == m_btnDel.GetSafeHwnd()) OnDeleteProfile();
  else if (h == m_btnRename.GetSafeHwnd()) OnRenameProfile();
  else if (h == m_btnImport.GetSafeHwnd()) ImportProfile();
  else if (h == m_btnExport.GetSafeHwnd()) ExportProfile();
  else if (m_btnSwitch.IsCreated() && h == m_btnSwitch.GetSafeHwnd()) OnTouchSwitch();
  else
    for (int l = 0; l < kLayerCount; ++l)
      if (h == m_btnLayer[l].GetSafeHwnd()) {
        ShowLayer(l);
        CloseMenuDlg();
      }
}

plat::LRESULT CKeyDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    case plat::WM_KB_KEYCLICK: OnKeyClick(int(wParam)); return 0;
    case plat::WM_KB_KEYRCLICK: OnKeyRClick(int(wParam)); return 0;
    case plat::WM_KB_KEYHOVER: OnKeyHover(int(wParam)); return 0;
    case plat::WM_MENU_PICK: OnMenuPick(int(wParam)); return 0;
    // The pointer belongs to the sender and is read only during this call; WriteKeyFunc copies the
    // value into the profile.
    case plat::WM_SET_KEYFUNC: return OnSetKeyFunc(reinterpret_cast<const KEYINFO*>(lParam));
    case plat::WM_TREE_CLICK:
      if (int(wParam) == kProfileListId) OnProfileSelect(HTREEITEM(lParam));
      return 0;
    case plat::WM_SLIDER_SETPOS: return 1;
    default: return 0;
  }
}

void CKeyDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Order matters: the plain fill shows where there is no background image, and the list column is
  // painted over the image.
  p.fillRect(rect(), QColor(5, 5, 5));
  if (m_pBkg && !m_pBkg->isNull()) p.drawImage(0, 0, *m_pBkg);
  p.fillRect(Ltrb(0, 0, 284, 835), ColorFromRef(gVar.clrLstBoxBkg));
  const QColor txt = ColorFromRef(gVar.clrTxt);
  const unsigned centre = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER | plat::DT_END_ELLIPSIS;
  const unsigned left = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS;

  // layer and switch labels
  p.setFont(g_fntSmall.Font());
  p.setPen(txt);
  const std::u16string layerText[] = {tc_msg18, gVar.nCurFw ? tc_msg19 : std::u16string(u"FN"), tc_msg20, tc_msg21};
  for (int l = 0; l < kLayerCount; ++l) {
    if (m_btnLayer[l].isHidden()) continue;
    const QRect b = m_btnLayer[l].geometry();
    // The last visible label may reach 108 pixels from its button's left edge. With a neighbour
    // 100 pixels on, it stops 4 short of it: from offset 29, after the 24-pixel button, it gets 96
    // - 23 - 6 = 67 pixels.
    int right = b.left() + 108;  // up to the next visible button
    for (int n = l + 1; n < kLayerCount; ++n)
      if (!m_btnLayer[n].isHidden()) {
        right = std::min(right, m_btnLayer[n].x() - 4);
        break;
      }
    QRect rc(b.right() + 6, b.top() - 4, right - b.right() - 6, b.height() + 8);
    plat::DrawText(p, layerText[l], rc, left);
  }
  if (m_btnSwitch.IsCreated()) {
    const QRect b = m_btnSwitch.geometry();
    QRect rc(b.right() + 10, b.top(), 500, b.height());
    plat::DrawText(p, tc_adv_str[43], rc, left);
  }

  // palette
  const QColor bar = ColorFromRef(gVar.clrLstBoxBkg), cell(38, 39, 45), line(48, 50, 58);
  for (const PaletteCaption& c : m_palette.captions) {
    p.fillRect(c.rc, bar);
    if (!m_imgCaption.isNull()) p.drawImage(c.rc.left() + 5, c.rc.top() + (c.rc.height() - m_imgCaption.height()) / 2, m_imgCaption);
    QRect rc = c.rc.adjusted(42, 0, -4, 0);
    plat::DrawText(p, *c.text, rc, left);
  }
  p.setFont(g_fntSmall.Font());
  for (size_t i = 0; i < m_palette.cells.size(); ++i) {
    const PaletteCell& c = m_palette.cells[i];
    if (c.fn && !m_bShowFn) continue;
    const QRect r = c.rc.adjusted(1, 1, -2, -2);
    p.setPen(int(i) == m_nHoverCell ? ColorFromRef(gVar.clrKeyHasFunc) : line);
    p.setBrush(int(i) == m_nPressedCell ? ColorFromRef(gVar.clrKeyHasFunc) : cell);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(txt);
    const std::u16string name = CellLabel(c.code);
    // A long name is drawn smaller rather than cut, down to 9 pixels.
    QFont f = g_fntSmall.Font();
    // A 31-pixel cell leaves 24 for text: a name needing 36 at 12 pixels would come to 8 and is
    // held at 9. Qt gives -1 for the size unit a font was not set in, so a font set in points
    // takes the second branch, with 7 points as its floor.
    const int avail = r.width() - 4, need = QFontMetrics(f).horizontalAdvance(QString::fromStdU16String(name));
    if (need > avail && f.pixelSize() > 0) f.setPixelSize(std::max(9, f.pixelSize() * avail / need));
    else if (need > avail && f.pointSizeF() > 0) f.setPointSizeF(std::max(7.0, f.pointSizeF() * avail / need));
    p.setFont(f);
    QRect t = r.adjusted(2, 0, -2, 0);
    plat::DrawText(p, name, t, centre);
  }
  p.setFont(g_fntSmall.Font());
  QRect rl = m_palette.rcLeft, rr = m_palette.rcRight;
  plat::DrawText(p, std::u16string(u"Left"), rl, left);
  plat::DrawText(p, std::u16string(u"Right"), rr, left);
  if (gVar.bShowKeyComment && !tc_keycomment.empty() && !m_btnLayer[3].isHidden() && m_pView) {
    const QRect v = m_pView->geometry();
    QRect rc(0, v.bottom() + 15, width(), 40);
    p.setFont(g_fntUi.Font());
    plat::DrawText(p, tc_keycomment, rc, centre);
  }
}

void CKeyDlg::mousePressEvent(QMouseEvent* e) {
  // The palette gets the press first, with the selected key still in place; a press anywhere on
  // the page then removes the tip and an open menu.
  if (e->button() == Qt::LeftButton) OnPaletteClick(e->position().toPoint());
  HideKeyTip();
  CloseMenuDlg();
  if (e->button() == Qt::LeftButton)
    plat::StartWindowMove(this);
  plat::MsgTarget::mousePressEvent(e);
}

void CKeyDlg::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  int hover = -1;
  for (size_t i = 0; i < m_palette.cells.size() && hover < 0; ++i) {
    const PaletteCell& c = m_palette.cells[i];
    if ((!c.fn || m_bShowFn) && c.rc.contains(pt)) hover = int(i);
  }
  // Repaints only when the pointer enters another cell or leaves the palette, not on every move.
  if (hover != m_nHoverCell) {
    m_nHoverCell = hover;
    update();
  }
  plat::MsgTarget::mouseMoveEvent(e);
}

void CKeyDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
    // The event stays accepted, so these keys end here and do not travel on to the parent widget.
    case Qt::Key_F1: return;
    default: plat::MsgTarget::keyPressEvent(e);
  }
}
