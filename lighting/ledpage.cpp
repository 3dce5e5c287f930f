/*
 * Runs the lighting page: it shows the controls that fit the chosen effect, loads them from the
 * profile and writes changes back. OnMessage turns control messages into handler calls; a handler
 * typically updates the controls, calls SaveToProfile to copy them into g_pCurProfile or
 * g_AudioDct, then requests an apply with flags for what changed. ShowEffect works the other way,
 * from stored values to controls, and also starts or stops music capture. SaveToProfile reads
 * whatever the controls show, so they must be loaded for the profile's current effect before it
 * runs.
 */
#include "lighting/ledpage.h"

#include <QPainter>
#include <algorithm>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "lighting/audiodct.h"
#include "lighting/colorpanel.h"
#include "lighting/kbview.h"
#include "lighting/pagecommon.h"
#include "platform/ui.h"

namespace {

// Left column: a label above each slider, the value right of it.
const QRect kRcBright = Ltrb(350, 548, 590, 562);
const QRect kRcSpeed = Ltrb(350, 598, 590, 612);
const QRect kRcGroup = Ltrb(350, 629, 600, 667);
const QRect kRcSleep = Ltrb(350, 706, 590, 720);
// The music rectangles overlap those of speed, group and sleep: this one spans y 570 to 608 while
// the speed slider starts at 598. The two sets share the column, so they have to be shown in turn.
const QRect kRcMusicMode = Ltrb(350, 570, 600, 608);
const QRect kRcSens = Ltrb(350, 648, 590, 662);
const QRect kRcLevel = Ltrb(350, 698, 590, 712);
const QRect kRcAutoGain = Ltrb(350, 740, 374, 764);
const QRect kRcSwatch = Ltrb(770, 540, 820, 580);
const QRect kRcOption = Ltrb(1000, 548, 1024, 572);
const QRect kRcPanel = Ltrb(790, 650, 1320, 790);
const QRect kRcMeter = Ltrb(500, 219, 1200, 379);
constexpr int kValueGap = 12, kValueWidth = 60;
constexpr int kLabelAbove = 24;

// The n >= 0 test keeps a "nothing selected" value of -1 from matching a negative nGaoshouIndex.
bool IsGroupEffect(int n) { return n >= 0 && n == gVar.nGaoshouIndex; }

}  // namespace

CLedDlg::CLedDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg)
    : CLightPageWnd(parent, rcPage, pageBkg), m_pHost(host), m_engine(CreateMusicEngine()) {
  // The order matters: reset values go in first so that ReadAudioDct can replace them, and InitUI
  // comes last because it fills the music controls from g_AudioDct.
  ResetMusicSettings();
  ReadAudioDct();
  InitUI();
}

CLedDlg::~CLedDlg() {
  // The music thread and the capture end before the view and the controls they read go.
  plat::KillTimer(GetSafeHwnd(), kTimerMusicResume);
  m_engine->StopMusicThread();
  m_engine->StopCapture();
  // Written once the music thread and capture have been stopped, and before the engine is
  // released.
  WriteAudioDct();
  m_engine.reset();
}

int CLedDlg::StorePid() const { return LightStorePid(m_pHost); }

void CLedDlg::SetValueText(CPngBtn& label, const std::u16string& text) {
  label.SetText(text, 0);
  label.update();
}

// The value label is made even when the thumb image is missing and the bar is skipped.
// QRect::right() is left + width - 1, hence the + 1: a bar at x 350 that is 240 wide has right()
// 589, so its label starts at 602.
void CLedDlg::MakeSlider(CPngSliderBar& bar, CPngBtn& label, int id, int lo, int hi, const QRect& rc) {
  if (!m_imgThumb.isNull())
    CreatePngSliderBar(bar, this, m_pPageBkg, &m_imgThumb, u"bar_nr.png", u"bar_ov.png", nullptr, lo, hi, id, rc, rc);
  MakeValueLabel(label, this, m_pPageBkg,
                 QRect(rc.right() + 1 + kValueGap, rc.top() - 3, kValueWidth, rc.height() + 6));
}

void CLedDlg::InitUI() {
  // A nonzero nKbImgUse takes the place of the product id for the page picture; the keyboard view
  // below still uses nCurPID.
  const int imgPid = gVar.nKbImgUse ? gVar.nKbImgUse : gVar.nCurPID;
  m_imgPage = LoadDevImage(imgPid, u"kbled.png");
  if (m_imgPage.isNull()) m_imgPage = LoadDevImage(imgPid, u"keyimg.png");
  // Reached with a null image only after both file names failed. The page is built anyway, and
  // PaintPicture then draws no picture.
  if (m_imgPage.isNull()) MsgBoxInfo(this, "Load led kb image failed, PID=%04X", unsigned(imgPid));
  m_imgThumb = LoadSkinImage(u"slider.png");

  MakeEffectList(m_tree, this, kLedListId, height(), gVar.bShowMusic ? 37 : 38);
  FillEffectList(true);

  m_pView = new CKBColorDlg(this);
  m_pView->m_nMode = kKbModeColour;
  m_pView->m_clrHover = gVar.clrKeyOv;
  m_pView->m_clrSelect = gVar.clrKeyDn;
  m_pView->m_clrState = 255;
  m_pView->m_nDrawType = gVar.nKbDrawType;
  InitKbView(m_pView, u"keyimg.png", gVar.nCurPID, m_pPageBkg);
  // The view stays hidden until ShowEffect meets the group effect.
  m_pView->hide();

  {
    const QPoint at = kRcGroup.topLeft();
    CreatePngBtn(m_cmbGroup, u"lang_nr.png", this, m_pPageBkg, &at, u"lang_ov.png", u"lang_ov.png", 0, 0, nullptr,
                 kRcGroup);
    FillGroupSelector();
  }
  int lo = 0, hi = 0;
  SpeedRange(&lo, &hi);
  MakeSlider(m_sldSpeed, m_lblSpeed, kSpeedSliderId, lo, hi, kRcSpeed);
  MakeSlider(m_sldBright, m_lblBright, kBrightSliderId, 0, BrightMax(), kRcBright);
  MakeSlider(m_sldSleep, m_lblSleep, kSleepSliderId, 1, 4, kRcSleep);
  // ShowEffect leaves the sleep controls alone when bShowSleepTime is off, so hiding them here is
  // what keeps them off the page.
  if (!gVar.bShowSleepTime) {
    m_sldSleep.hide();
    m_lblSleep.hide();
  }

  m_pSwatch = new CColorBtnDlg(this);
  m_pSwatch->setGeometry(kRcSwatch);
  m_pSwatch->m_bChooser = 1;
  m_pSwatch->m_clrFrameOff = 0x3A3230;
  m_pSwatch->m_clrFrameOn = 0x3A3230;
  MakeCheck(m_chkOption, this, m_pPageBkg, kRcOption);

  m_pPanel = new CClrPanelDlg(this);
  m_pPanel->setGeometry(kRcPanel);
  m_pPanel->m_clrBk = gVar.clrLstBoxBkg;
  m_pPanel->InitUI();

  // The music combo, sliders and check box are created only under this flag, so code that shows
  // them or handles their commands tests it too. The thread starts after m_pView exists because
  // its context carries that pointer.
  if (gVar.bShowMusic) {
    m_engine->CreatePeakMeter(this, kRcMeter);
    m_engine->SetPeakMeterBackdrop(m_pPageBkg);
    MusicContext ctx;
    ctx.hPage = GetSafeHwnd();
    ctx.pView = m_pView;
    m_engine->StartMusicThread(ctx);
    const QPoint at = kRcMusicMode.topLeft();
    CreatePngBtn(m_cmbMusicMode, u"lang_nr.png", this, m_pPageBkg, &at, u"lang_ov.png", u"lang_ov.png", 0, 0, nullptr,
                 kRcMusicMode);
    FillMusicModes();
    MakeSlider(m_sldLevel, m_lblLevel, kLevelSliderId, kMusicLevelMin, kMusicLevelMax, kRcLevel);
    MakeCheck(m_chkAutoGain, this, m_pPageBkg, kRcAutoGain);
    MakeSlider(m_sldSens, m_lblSens, kSensSliderId, 0, kSensitivityMax, kRcSens);
  }
  // The controls above were just created, so they are hidden until ShowEffect selects music.
  ShowMusicControls(false);
}

// Deleting the items drops the selection; a caller that refills a list in use must select the
// effect again, as RelabelTexts does.
void CLedDlg::FillEffectList(bool bWithMusic) {
  LoadLedXmlText(gVar.nCurPID);
  m_tree.DeleteAllItems();
  const std::vector<EffectItem> items = LightEffectItems(bWithMusic, &m_nEffectCount);
  for (const EffectItem& it : items)
    m_tree.InsertItem(TVI_ROOT, 0, 0, nullptr, it.name.c_str(), uint32_t(it.value), 0, 50);
  gVar.nLedModeNum = uint8_t(m_nEffectCount);
}

void CLedDlg::FillGroupSelector() {
  m_cmbGroup.m_lstItems[0].RemoveAll();
  // The item value is the zero-based group and the text is one-based, so group 0 reads as the
  // label followed by 1.
  for (int g = 0; g < GroupCount(); ++g) {
    const std::u16string text = tc_adv_str[8] + u" " + QString::number(g + 1).toStdU16String();
    m_cmbGroup.AddItem(0, text.c_str(), g);
  }
  m_cmbGroup.SelectByValue(g_pCurProfile ? GroupIndex(g_pCurProfile->nCurGroup) : 0);
}

void CLedDlg::FillMusicModes() {
  m_cmbMusicMode.m_lstItems[0].RemoveAll();
  for (const EffectItem& it : MusicModeItems()) m_cmbMusicMode.AddItem(0, it.name.c_str(), it.value);
  m_cmbMusicMode.SelectByValue(AudioLoad(g_AudioDct.nMusicMode));
}

// The list data is unsigned; the cast turns 0xFFFFFFFF back into -1, which the handlers test as
// "no selection".
int CLedDlg::SelectedEffect() const { return int(m_tree.GetSelData()); }

// The colour given to keys by a click or a band selection: the picked one on an RGB keyboard,
// otherwise the fixed clrGaoshou.
COLORREF CLedDlg::Brush() const { return gVar.bRGBKb ? m_clrCur : gVar.clrGaoshou; }

void CLedDlg::ShowMusicControls(bool bMusic) {
  if (!gVar.bShowMusic) return;
  m_engine->ShowPeakMeter(bMusic);
  m_cmbMusicMode.setVisible(bMusic);
  m_chkAutoGain.setVisible(bMusic);
  m_sldLevel.setVisible(bMusic);
  m_lblLevel.setVisible(bMusic);
  // The sensitivity slider is for manual gain, so it shows only while automatic gain is off.
  const bool manual = bMusic && !AudioLoad(g_AudioDct.bAutoGain);
  m_sldSens.setVisible(manual);
  m_lblSens.setVisible(manual);
}

void CLedDlg::LoadGroupIntoView(PROFILE* p, int g) {
  const int n = CKbKeyMap::UiKeyCount();
  g = GroupIndex(g);
  // Keys at or past the UI key count are cleared so that no colour left from the previous group
  // gets copied into this one when SaveToProfile stores the whole view.
  for (int i = 0; i < kKbViewKeys; ++i) m_pView->m_Keys[i].clrKey = i < n ? p->GroupColor[g][i] : 0;
  m_pView->m_nSelKey = kKbViewNoKey;
  m_pView->update();
}

// A null p means the current profile. Values are loaded from the effect's row in LedMode; with a
// negative row the speed, brightness and option controls are not reloaded from the profile. The
// visibility flags in m_show must be settled, including the changes for music, before the
// setVisible calls that read them.
void CLedDlg::ShowEffect(int n, PROFILE* p) {
  if (!p) p = g_pCurProfile;
  if (!p) return;
  const int row = LedRow(n);
  const bool music = n == kMusicLedIndex;
  m_show = music ? LedShow{} : LightShowFlags(n);
  if (row >= 0) {
    const LEDMODE& lm = p->LedMode[row];
    SetValueText(m_lblBright, QString::number(BrightText(lm.byBright)).toStdU16String());
    SetValueText(m_lblSpeed, QString::number(lm.bySpeed).toStdU16String());
  }
  if (gVar.bShowMusic) {
    ShowMusicControls(music);
    if (music) {
      m_show.option = m_show.colour = gVar.bRGBKb != 0;
      // Capture is started only if it isn't running, since ShowEffect is also called to refresh a
      // page that already plays music. The silence clock restarts so that quiet time from before
      // does not count towards the idle message.
      if (!m_engine->IsCapturing()) m_engine->StartCapture();
      SetMusicOff(0);
      m_engine->RestartSilenceClock();
      m_bMusicOn = true;
    } else {
      m_engine->StopCapture();
      SetMusicOff(1);
      m_bMusicOn = false;
    }
    if (music) {
      m_cmbMusicMode.SelectByValue(AudioLoad(g_AudioDct.nMusicMode));
      m_chkOption.SetCheck(AudioLoad(g_AudioDct.bOption));
      m_chkAutoGain.SetCheck(AudioLoad(g_AudioDct.bAutoGain));
      m_clrCur = AudioLoad(g_AudioDct.clrMusic);
      m_pSwatch->SetColor(m_clrCur);
      const int sens = AudioLoad(g_AudioDct.nSensitivity);
      m_sldSens.SetPos(sens);
      SetValueText(m_lblSens, QString::asprintf("%2.1f", double(GainOf(sens))).toStdU16String());
      m_sldLevel.SetPos(AudioLoad(g_AudioDct.nMusicLevel));
      SetValueText(m_lblLevel, QString::number(AudioLoad(g_AudioDct.nMusicLevel)).toStdU16String());
      // The engine keeps its own gain state, so the loaded settings have to be pushed to it as
      // well as to the controls.
      m_engine->SetAutoGain(AudioLoad(g_AudioDct.bAutoGain) != 0);
      m_engine->SetGain(GainOf(sens));
    }
  }
  const bool sleepShown = gVar.bShowSleepTime && !music;
  m_sldBright.setVisible(m_show.bright);
  m_lblBright.setVisible(m_show.bright);
  m_sldSpeed.setVisible(m_show.speed);
  m_lblSpeed.setVisible(m_show.speed);
  m_chkOption.setVisible(m_show.option);
  m_pSwatch->setVisible(m_show.colour && gVar.bRGBKb);
  m_pPanel->setVisible(m_show.colour && gVar.bRGBKb);
  if (row >= 0) {
    const LEDMODE& lm = p->LedMode[row];
    m_sldSpeed.SetPos(lm.bySpeed);
    // A stored brightness above this keyboard's maximum is held to the end of the slider.
    m_sldBright.SetPos(std::min<int>(lm.byBright, BrightMax()));
    m_chkOption.SetCheck(lm.byOption ? 1 : 0);
    m_clrCur = lm.clr[0] & 0xFFFFFF;
    m_pSwatch->SetColor(m_clrCur);
  }
  if (gVar.bShowSleepTime) {
    const bool any = m_show.speed || m_show.bright || m_show.option || m_show.colour;
    m_sldSleep.setVisible(sleepShown && any);
    m_lblSleep.setVisible(sleepShown && any);
  }
  if (IsGroupEffect(row)) {
    m_cmbGroup.SelectByValue(GroupIndex(p->nCurGroup));
    LoadGroupIntoView(p, p->nCurGroup);
    m_pView->m_bBandSelect = 1;
    m_pView->show();
    // With a single group there is nothing to choose, so the selector stays hidden.
    m_cmbGroup.setVisible(m_cmbGroup.GetCount() > 1);
  } else {
    m_pView->hide();
    m_cmbGroup.hide();
    m_pView->m_bBandSelect = 0;
  }
  update();
}

// The stored nLedIndex, not the list selection, decides where the values go, so OnEffectSelect
// sets it first. Music values go to g_AudioDct and the engine and leave the profile untouched;
// other effects write their own LedMode row.
void CLedDlg::SaveToProfile() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  if (p->nLedIndex == kMusicLedIndex) {
    // A negative value means no item is selected, and the stored mode is then kept.
    if (m_cmbMusicMode.m_nCurValue >= 0) AudioStore(g_AudioDct.nMusicMode, int32_t(m_cmbMusicMode.m_nCurValue));
    AudioStore(g_AudioDct.bOption, int32_t(m_chkOption.GetCheck() ? 1 : 0));
    AudioStore(g_AudioDct.clrMusic, m_clrCur);
    AudioStore(g_AudioDct.nSensitivity, int32_t(std::clamp(m_sldSens.GetPos(), 0, kSensitivityMax)));
    AudioStore(g_AudioDct.nMusicLevel, int32_t(std::clamp(m_sldLevel.GetPos(), kMusicLevelMin, kMusicLevelMax)));
    AudioStore(g_AudioDct.bAutoGain, int32_t(m_chkAutoGain.GetCheck() ? 1 : 0));
    m_engine->SetGain(GainOf(AudioLoad(g_AudioDct.nSensitivity)));
    m_engine->SetAutoGain(AudioLoad(g_AudioDct.bAutoGain) != 0);
    return;
  }
  const int row = LedRow(p->nLedIndex);
  if (row < 0) return;  // a stored index that names no effect changes nothing
  LEDMODE& lm = p->LedMode[row];
  lm.bySpeed = uint8_t(m_sldSpeed.GetPos());
  lm.byBright = uint8_t(m_sldBright.GetPos());
  lm.clr[0] = m_clrCur;
  lm.byOption = m_chkOption.GetCheck() ? 1 : 0;
  // Sleep time belongs to the profile as a whole, not to the effect's row.
  p->nSleepTime = m_sldSleep.GetPos();
  if (IsGroupEffect(row)) {
    // The selector wins when it has a value; otherwise the profile's current group is kept. All
    // view colours are then copied into that group, so the view must already be showing it.
    const int g = m_cmbGroup.m_nCurValue >= 0 ? GroupIndex(m_cmbGroup.m_nCurValue) : GroupIndex(p->nCurGroup);
    p->nCurGroup = uint16_t(g);
    for (int i = 0; i < kKbViewKeys; ++i) p->GroupColor[g][i] = m_pView->m_Keys[i].clrKey;
  }
}

// Saves even when immediate apply is off, unlike ApplyIfNow. A StorePid of 0 means there is no
// store to write.
void CLedDlg::Apply(int f) {
  if (gVar.bApplyNow) RequestApply(f);
  if (const int pid = StorePid()) SaveProfiles(pid);
}

// With bApplyNow off this neither applies nor saves, so a slider or option change stays in the
// profile in memory.
void CLedDlg::ApplyIfNow(int f) {
  if (!gVar.bApplyNow) return;
  RequestApply(f);
  if (const int pid = StorePid()) SaveProfiles(pid);
}

void CLedDlg::OnEffectSelect() {
  CloseMenuDlg();
  const int n = SelectedEffect();
  // Refused before nLedIndex changes, so the profile keeps its previous effect.
  if (n == kMusicLedIndex && IsBtReceiverOnly()) {
    ShowMsg(this, tc_msg28);
    return;
  }
  PROFILE* p = g_pCurProfile;
  if (!p || n < 0) return;
  p->nLedIndex = n;
  ShowEffect(n, p);
  // Music needs no apply here: ShowEffect has already started capture, and the music thread sends
  // the frames.
  if (n == kMusicLedIndex) return;
  // With the option unticked the effect uses the picked colour, so the colour table is requested
  // along with the effect.
  int f = m_chkOption.GetCheck() ? APPLY_LED : APPLY_LED | APPLY_RGBTAB;
  if (IsGroupEffect(n)) {
    f |= APPLY_KEYCOLOR;
    // Assigned rather than OR-ed: selecting the effect marks just the shown group, while colour
    // edits add theirs to the mask.
    p->dwGroupMask = GroupBit(p->nCurGroup);
  }
  LightPause(kEffectApplyPauseMs);
  Apply(f);
}

// Updates the label while the thumb is dragged; nothing is stored until OnSliderChanged.
void CLedDlg::OnSliderMoving(int value, int id) {
  switch (id) {
    case kSpeedSliderId: SetValueText(m_lblSpeed, QString::number(value).toStdU16String()); break;
    case kBrightSliderId: SetValueText(m_lblBright, QString::number(BrightText(value)).toStdU16String()); break;
    case kSleepSliderId: SetValueText(m_lblSleep, SleepText(value)); break;
    case kSensSliderId:
      SetValueText(m_lblSens, QString::asprintf("%2.1f", double(GainOf(value))).toStdU16String());
      break;
    case kLevelSliderId: SetValueText(m_lblLevel, QString::number(value).toStdU16String()); break;
    default: break;
  }
}

void CLedDlg::OnSliderChanged(int value, int id) {
  OnSliderMoving(value, id);
  SaveToProfile();
  // Music settings need no apply, since the music thread reads g_AudioDct again on its polls.
  if (SelectedEffect() != kMusicLedIndex) ApplyIfNow(APPLY_LED);
}

// For the group effect the colour is just kept in m_clrCur, where Brush finds it on an RGB
// keyboard. For other effects it also unticks the option, so byOption is stored as 0 together with
// the new colour.
void CLedDlg::OnColorPicked(COLORREF clr) {
  m_clrCur = clr & 0xFFFFFF;
  m_pSwatch->SetColor(m_clrCur);
  PROFILE* p = g_pCurProfile;
  const int n = SelectedEffect();
  if (IsGroupEffect(n)) return;  // the brush of the next key clicks
  m_chkOption.SetCheck(0);
  SaveToProfile();
  if (n != kMusicLedIndex && p) Apply(APPLY_LED | APPLY_RGBTAB);
}

void CLedDlg::OnKeyClick(int nKey) {
  CloseMenuDlg();
  PROFILE* p = g_pCurProfile;
  if (!p || nKey < 0 || nKey >= kKbViewKeys) return;
  // An nMaxKeyNum of 0 sets no limit.
  if (gVar.nMaxKeyNum != 0 && nKey >= gVar.nMaxKeyNum) return;
  // The entries are one-based and 0 marks an unused one: an entry of 5 blocks nKey 4.
  for (uint8_t k : gVar.byKeyNotToSetColor)
    if (k != 0 && k == nKey + 1) return;
  KBKEY& key = m_pView->m_Keys[nKey];
  // A click toggles: a coloured key goes to 0 and an uncoloured one takes the brush.
  key.clrKey = key.clrKey ? 0 : Brush();
  m_pView->update();
  SaveToProfile();
  // The bit is added so that groups edited earlier stay marked.
  p->dwGroupMask |= GroupBit(p->nCurGroup);
  Apply(APPLY_KEYCOLOR);
}

// Paints the band-selected keys instead of toggling them; entries outside the view's key range are
// skipped.
void CLedDlg::OnKeysSelected() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  for (int16_t k : m_pView->m_nBandKeys)
    if (k >= 0 && k < kKbViewKeys) m_pView->m_Keys[k].clrKey = Brush();
  m_pView->update();
  SaveToProfile();
  p->dwGroupMask |= GroupBit(p->nCurGroup);
  Apply(APPLY_KEYCOLOR);
}

void CLedDlg::OnCommand(plat::HWND h) {
  PROFILE* p = g_pCurProfile;
  if (!h || !p) return;
  int f = 0;
  if (h == m_cmbGroup.GetSafeHwnd()) {
    const int g = GroupIndex(m_cmbGroup.m_nCurValue);
    // The new group's colours must be in the view before SaveToProfile runs below. Otherwise the
    // previous group's colours would be stored under the new group.
    LoadGroupIntoView(p, g);
    p->dwGroupMask = GroupBit(g);
    f = APPLY_KEYCOLOR;
  } else if (h == m_chkOption.GetSafeHwnd()) {
    // The page flips the check state itself before reading it for the flags.
    m_chkOption.SetCheck(!m_chkOption.GetCheck());
    f = m_chkOption.GetCheck() ? APPLY_LED : APPLY_LED | APPLY_RGBTAB;
  } else if (gVar.bShowMusic && h == m_cmbMusicMode.GetSafeHwnd()) {
    f = APPLY_LED;
  } else if (gVar.bShowMusic && h == m_chkAutoGain.GetSafeHwnd()) {
    m_chkAutoGain.SetCheck(!m_chkAutoGain.GetCheck());
    if (SelectedEffect() == kMusicLedIndex) {
      const bool manual = !m_chkAutoGain.GetCheck();
      m_sldSens.setVisible(manual);
      m_lblSens.setVisible(manual);
    }
    f = APPLY_LED;
  } else {
    return;
  }
  SaveToProfile();
  if (SelectedEffect() != kMusicLedIndex) ApplyIfNow(f);
}

// Ends music after a long silence and returns to the default effect. SetMusicOff(1) comes before
// RefreshFrom, which would otherwise see music as on and could arm the resume timer again.
void CLedDlg::OnMusicIdle() {
  m_engine->StopCapture();
  SetMusicOff(1);
  m_bMusicOn = false;
  if (g_pCurProfile) g_pCurProfile->nLedIndex = gVar.nDefLedIndex;
  RefreshFrom(nullptr);
  LightPause(kEffectApplyPauseMs);
  Apply(APPLY_LED);
}

void CLedDlg::OnTimer(unsigned id) {
  if (id != kTimerMusicResume) return;
  // Killed on its first tick, which makes it a one-shot timer.
  plat::KillTimer(GetSafeHwnd(), kTimerMusicResume);
  m_bTimerMusic = false;
  if (SelectedEffect() == kMusicLedIndex) return;
  if (!m_tree.SelectByData(uint32_t(kMusicLedIndex))) return;
  ShowEffect(kMusicLedIndex, g_pCurProfile);
}

void CLedDlg::RefreshFrom(PROFILE* p) {
  if (!p) p = g_pCurProfile;
  // Tested before ShowEffect, because showing a built-in effect switches music off and the
  // condition would be lost. The timer then brings music back after kMusicResumeMs.
  if (AudioLoad(g_AudioDct.bMusicOff) == 0 && gVar.bRememberPage && gVar.bShowMusic) {
    plat::SetTimer(GetSafeHwnd(), kTimerMusicResume, kMusicResumeMs);
    m_bTimerMusic = true;
  }
  if (!p) return;
  m_tree.SelectByData(uint32_t(p->nLedIndex));
  ShowEffect(p->nLedIndex, p);
  // Held to the slider's range, so a stored 0 is shown as 1.
  const int sleep = std::clamp(int(p->nSleepTime), 1, 4);
  m_sldSleep.SetPos(sleep);
  SetValueText(m_lblSleep, SleepText(sleep));
}

void CLedDlg::RelabelTexts() {
  FillEffectList(true);
  if (g_pCurProfile) m_tree.SelectByData(uint32_t(g_pCurProfile->nLedIndex));
  // Refilling a combo clears its items, so the chosen value is read first and selected again
  // afterwards.
  const int g = m_cmbGroup.m_nCurValue;
  FillGroupSelector();
  if (g >= 0) m_cmbGroup.SelectByValue(g);
  SetValueText(m_lblSleep, SleepText(m_sldSleep.GetPos()));
  if (gVar.bShowMusic) {
    const int m = m_cmbMusicMode.m_nCurValue;
    FillMusicModes();
    if (m >= 0) m_cmbMusicMode.SelectByValue(m);
  }
  update();
}

plat::LRESULT CLedDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_TREE_CLICK: OnEffectSelect(); return 0;
    case plat::WM_SLIDER_SETPOS: OnSliderChanged(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_SLIDER_TRACK: OnSliderMoving(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_CLRBTN_COLOR:
    case plat::WM_CLRPANEL_COLOR: OnColorPicked(COLORREF(wParam)); return 0;
    case plat::WM_KB_KEYCLICK: OnKeyClick(int(std::intptr_t(wParam))); return 0;
    case plat::WM_KB_SELECTED: OnKeysSelected(); return 0;
    case plat::WM_MUSIC_IDLE: OnMusicIdle(); return 0;
    case plat::WM_TIMER: OnTimer(unsigned(wParam)); return 0;
    case plat::WM_MENU_PICK: CloseMenuDlg(); return 0;
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    default: return 0;
  }
}

void CLedDlg::PaintPicture(QPainter& p) {
  const bool music = SelectedEffect() == kMusicLedIndex;
  // The keyboard view and the music meter take the picture's place, so it is drawn only when
  // neither is in use.
  if (m_pView->isHidden() && !music && !m_imgPage.isNull())
    p.drawImage(KbViewOrigin(m_imgPage.width(), m_imgPage.height()), m_imgPage);
}

void CLedDlg::PaintLabels(QPainter& p, LabelPainter& lp) {
  auto above = [&](const QWidget& w, const std::u16string& text) {
    // isHidden() reports the control's own state, unlike isVisible(), which also depends on its
    // parents.
    if (!w.isHidden()) lp.Above(w.geometry(), text, kLabelAbove);
  };
  above(m_sldBright, tc_adv_str[1]);
  above(m_sldSpeed, tc_adv_str[2]);
  above(m_sldSleep, gVar.nCurFw != 0 ? tc_adv_str[39] : tc_adv_str[23]);
  if (!m_pSwatch->isHidden()) {
    lp.Left(m_pSwatch->geometry(), tc_adv_str[21], 150);
    p.setPen(QColor(0x28, 0x28, 0x28));
    p.setBrush(Qt::NoBrush);
    // Leaves a gap of one pixel round the widget: one at x 770 and 50 wide covers 770 to 819, and
    // the frame's sides fall on 768 and 821.
    p.drawRect(m_pSwatch->geometry().adjusted(-2, -2, 1, 1));
    p.drawRect(m_pPanel->geometry().adjusted(-2, -2, 1, 1));
  }
  if (!m_chkOption.isHidden()) lp.Right(m_chkOption.geometry(), tc_adv_str[20], 250);
  if (gVar.bShowMusic) {
    above(m_cmbMusicMode, tc_music[8]);
    above(m_sldSens, tc_music[2]);
    above(m_sldLevel, tc_adv_str[1]);
    if (!m_chkAutoGain.isHidden()) lp.Right(m_chkAutoGain.geometry(), tc_music[10], 220);
  }
}
