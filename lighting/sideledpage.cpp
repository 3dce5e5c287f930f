/*
 * Lets the user edit the side-light effect of the current profile. The controls are the working
 * copy: LoadFromProfile fills them from an effect's row, and SaveToProfile writes them back to the
 * row that nSideLedIndex names. Messages from the child controls arrive in OnMessage, whose
 * handlers bring controls and profile into step and then request the apply and the save. The
 * controls must therefore be loaded for the selected effect before anything saves them.
 */
#include "lighting/sideledpage.h"

#include <QPainter>

#include "controls/menu.h"
#include "device/apply.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "lighting/colorpanel.h"
#include "lighting/kbview.h"
#include "lighting/pagecommon.h"

namespace {

const QRect kRcSpeed = Ltrb(350, 659, 590, 673);
const QRect kRcBright = Ltrb(350, 569, 590, 583);
const QRect kRcOption = Ltrb(770, 615, 794, 639);
const QRect kRcLeft = Ltrb(350, 740, 380, 770);
const QRect kRcRight = Ltrb(390, 740, 420, 770);
// Swatches step by 35 + 15 = 50 px, so the seven start at x 770, 820 and so on up to 1070.
constexpr int kSwatchX = 770, kSwatchY = 565, kSwatchSize = 35, kSwatchGap = 15;
constexpr COLORREF kFrameChecked = 0xFAFAFA, kFrameUnchecked = 0x646464;

}  // namespace

CSideLedDlg::CSideLedDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg)
    : CLightPageWnd(parent, rcPage, pageBkg), m_pHost(host) {
  InitUI();
}

CSideLedDlg::~CSideLedDlg() = default;

void CSideLedDlg::InitUI() {
  // A nonzero nKbImgUse replaces nCurPID for the pictures only; the effect texts still load by
  // nCurPID.
  const int imgPid = gVar.nKbImgUse ? gVar.nKbImgUse : gVar.nCurPID;
  m_imgPage = LoadDevImage(imgPid, u"sideled.png");
  if (m_imgPage.isNull()) m_imgPage = LoadDevImage(imgPid, u"kbled.png");
  if (m_imgPage.isNull()) {
    char path[64];
    std::snprintf(path, sizeof path, "Dev/%04X/kbled.png", unsigned(imgPid) & 0xFFFF);
    MsgBoxInfo(this, "Load %s Failed", (g_szAppDir / path).string().c_str());
  }
  m_imgThumb = LoadSkinImage(u"slider.png");
  MakeEffectList(m_tree, this, kSideListId, height(), 37);
  FillEffectList();

  int lo = 0, hi = 0;
  auto slider = [&](CPngSliderBar& bar, CPngBtn& label, int id, int param, const QRect& rc) {
    SideRange(param, &lo, &hi);
    if (!m_imgThumb.isNull())
      CreatePngSliderBar(bar, this, m_pPageBkg, &m_imgThumb, u"bar_nr.png", u"bar_ov.png", nullptr, lo, hi, id, rc,
                         rc);
    MakeValueLabel(label, this, m_pPageBkg, QRect(rc.right() + 13, rc.top() - 3, 60, rc.height() + 6));
  };
  slider(m_sldSpeed, m_lblSpeed, kSideSpeedSliderId, gVar.nSideSpeed, kRcSpeed);
  slider(m_sldBright, m_lblBright, kSideBrightSliderId, gVar.nSideBri, kRcBright);
  for (int i = 0; i < kSideColours; ++i) {
    // The Qt parent owns the swatches, which is why m_pSwatch holds plain pointers and the
    // destructor frees nothing.
    auto* s = new CColorBtnDlg(this);
    s->setGeometry(kSwatchX + i * (kSwatchSize + kSwatchGap), kSwatchY, kSwatchSize, kSwatchSize);
    s->m_nIndex = i;
    s->m_clrColor = kSideColorTable[i];
    s->m_bChooser = 0;
    s->m_bChecked = 0;
    s->m_clrFrameOn = kFrameChecked;
    s->m_clrFrameOff = kFrameUnchecked;
    m_pSwatch[i] = s;
  }
  MakeCheck(m_chkOption, this, m_pPageBkg, kRcOption);
  MakeImageCheck(m_btnLeft, this, m_pPageBkg, u"direct_left_nr.png", u"direct_left_ov.png", kRcLeft);
  MakeImageCheck(m_btnRight, this, m_pPageBkg, u"direct_right_nr.png", u"direct_right_ov.png", kRcRight);
}

// Also runs on relabelling, so the list is emptied first and the profile's effect is selected
// again afterwards. Returns the number of effects listed.
int CSideLedDlg::FillEffectList() {
  LoadSideLedXmlText(gVar.nCurPID);
  m_tree.DeleteAllItems();
  const std::vector<EffectItem> items = SideEffectItems();
  for (const EffectItem& it : items) m_tree.InsertItem(TVI_ROOT, 0, 0, nullptr, it.name.c_str(), uint32_t(it.value), 0, 50);
  if (g_pCurProfile) m_tree.SelectByData(uint32_t(g_pCurProfile->nSideLedIndex));
  update();
  return int(items.size());
}

void CSideLedDlg::RefreshFromProfile() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  m_tree.SelectByData(uint32_t(p->nSideLedIndex));
  LoadFromProfile(p, p->nSideLedIndex);
}

// A null p means the current profile. Visibility follows the effect's flags in any case, but the
// values are loaded only when n maps to a row; otherwise the controls keep what they held before.
void CSideLedDlg::LoadFromProfile(PROFILE* p, int n) {
  if (!p) p = g_pCurProfile;
  if (!p) return;
  const int row = SideRow(n);
  m_show = SideShowFlags(n);
  m_sldSpeed.setVisible(m_show.speed);
  m_lblSpeed.setVisible(m_show.speed);
  m_sldBright.setVisible(m_show.bright);
  m_lblBright.setVisible(m_show.bright);
  m_btnLeft.setVisible(m_show.direct);
  m_btnRight.setVisible(m_show.direct);
  m_chkOption.setVisible(m_show.option);
  for (CColorBtnDlg* s : m_pSwatch) s->setVisible(m_show.colour);
  if (row >= 0) {
    const SIDELED& sl = p->SideLed[row];
    m_lblBright.SetText(QString::number(sl.byBright).toStdU16String(), 0);
    m_lblSpeed.SetText(QString::number(sl.bySpeed).toStdU16String(), 0);
    for (int i = 0; i < kSideColours; ++i) m_pSwatch[i]->SetCheck(sl.nColor == i);
    m_sldSpeed.SetPos(sl.bySpeed);
    m_sldBright.SetPos(sl.byBright);
    m_chkOption.SetCheck(sl.byOption ? 1 : 0);
    m_btnLeft.SetCheck(sl.byDirect == 0);
    m_btnRight.SetCheck(sl.byDirect == 1);
  }
  update();
}

// Copies the hidden controls too, so a setting the effect does not show relies on the value
// LoadFromProfile put there.
void CSideLedDlg::SaveToProfile() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  const int row = SideRow(p->nSideLedIndex);
  if (row < 0) return;  // a stored index that names no side effect changes nothing
  SIDELED& sl = p->SideLed[row];
  sl.bySpeed = uint8_t(m_sldSpeed.GetPos());
  sl.byBright = uint8_t(m_sldBright.GetPos());
  // A stored colour outside 0 to 6 checks no swatch on loading, and this loop then leaves nColor
  // unchanged.
  for (int i = 0; i < kSideColours; ++i)
    if (m_pSwatch[i]->m_bChecked) sl.nColor = i;
  sl.byOption = m_chkOption.GetCheck() ? 1 : 0;
  sl.byDirect = m_btnLeft.GetCheck() ? 0 : 1;
}

void CSideLedDlg::Save() {
  const int pid = LightStorePid(m_pHost);
  if (pid) SaveProfiles(pid);
}

// With bApplyNow off the edit stays in the profile in memory; effect and colour choices call Save
// themselves, whatever the flag says.
void CSideLedDlg::SaveIfNow() {
  if (!gVar.bApplyNow) return;
  RequestApply(APPLY_LED);
  Save();
}

void CSideLedDlg::OnEffectSelect() {
  CloseMenuDlg();
  const int n = SelectedEffect();
  PROFILE* p = g_pCurProfile;
  if (!p || n < 0) return;
  // No SaveToProfile here: the controls still show the previous effect, and writing them would
  // overwrite the new effect's row.
  p->nSideLedIndex = n;
  LoadFromProfile(p, n);
  if (gVar.bApplyNow) RequestApply(APPLY_LED);
  Save();
}

// Tracks a moving slider in its label only; the profile changes when WM_SLIDER_SETPOS arrives.
void CSideLedDlg::OnSliderMoving(int value, int id) {
  CPngBtn* label = id == kSideSpeedSliderId ? &m_lblSpeed : id == kSideBrightSliderId ? &m_lblBright : nullptr;
  if (!label) return;
  label->SetText(QString::number(value).toStdU16String(), 0);
  label->update();
}

void CSideLedDlg::OnSliderChanged(int value, int id) {
  OnSliderMoving(value, id);
  SaveToProfile();
  SaveIfNow();
}

void CSideLedDlg::OnColorBtn(int k) {
  if (k < 0 || k >= kSideColours) return;
  for (int i = 0; i < kSideColours; ++i) m_pSwatch[i]->SetCheck(i == k);
  // Choosing a colour switches the option off. This has to precede SaveToProfile, which reads the
  // check state.
  m_chkOption.SetCheck(0);
  SaveToProfile();
  if (gVar.bApplyNow) RequestApply(APPLY_LED);
  Save();
}

void CSideLedDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  if (h == m_chkOption.GetSafeHwnd()) {
    m_chkOption.SetCheck(!m_chkOption.GetCheck());
  } else if (h == m_btnLeft.GetSafeHwnd()) {
    // The arrows act as a pair, and clicking the one already checked leaves it checked.
    m_btnLeft.SetCheck(1);
    m_btnRight.SetCheck(0);
  } else if (h == m_btnRight.GetSafeHwnd()) {
    m_btnRight.SetCheck(1);
    m_btnLeft.SetCheck(0);
  } else {
    return;
  }
  SaveToProfile();
  SaveIfNow();
}

plat::LRESULT CSideLedDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_TREE_CLICK: OnEffectSelect(); return 0;
    // Both slider messages carry the value in wParam and the control id in lParam.
    case plat::WM_SLIDER_SETPOS: OnSliderChanged(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_SLIDER_TRACK: OnSliderMoving(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_CLRBTN_CHECK: OnColorBtn(int(lParam)); return 0;
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    default: return 0;
  }
}

void CSideLedDlg::PaintPicture(QPainter& p) {
  if (!m_imgPage.isNull()) p.drawImage(KbViewOrigin(m_imgPage.width(), m_imgPage.height()), m_imgPage);
}

void CSideLedDlg::PaintLabels(QPainter&, LabelPainter& lp) {
  // isHidden() tests the control's own state, whereas isVisible() would also be false under a
  // hidden parent.
  if (!m_sldBright.isHidden()) lp.Above(m_sldBright.geometry(), tc_adv_str[1], 24);
  if (!m_sldSpeed.isHidden()) lp.Above(m_sldSpeed.geometry(), tc_adv_str[2], 24);
  // The first swatch stands for all seven, since they are shown and hidden together.
  if (!m_pSwatch[0]->isHidden()) lp.Above(m_pSwatch[0]->geometry(), tc_adv_str[21], 24);
  if (!m_chkOption.isHidden()) lp.Right(m_chkOption.geometry(), tc_adv_str[20], 250);
}
