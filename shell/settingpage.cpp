/*
 * Shows the settings page and carries choices between its controls, the current profile and the
 * update check. InitUI builds the controls; RefreshFromProfile copies g_pCurProfile into them and
 * SaveToProfile copies them back, after which an apply is requested if gVar.bApplyNow is set.
 * Clicks, slider moves and update results all arrive in OnMessage, and clicks go on to OnCommand,
 * which tells controls apart by window handle. OnInitDialog has to run before the other methods,
 * since the constructor leaves the controls unmade.
 */
#include "shell/settingpage.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/sys.h"
#include "platform/ui.h"

// Set by OnInitDialog and cleared by the destructor; a plain pointer that owns nothing.
CCfgDlg* g_pCfgDlg = nullptr;

namespace {

// left, top, right, bottom as the layout gives them.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

// Right and bottom are exclusive: 17 to 267 is 250 wide and 99 to 137 is 38 high. QRect includes
// both corner points, which is why Ltrb takes one off each.
const QRect kRcLang = Ltrb(17, 99, 267, 137);
const QRect kRcTap = Ltrb(24, 190, 48, 214);
const QRect kRcTapSlider = Ltrb(24, 229, 264, 243);
// Below the track, so that the value never covers the thumb it describes.
const QRect kRcTapLabel = Ltrb(99, 249, 189, 269);
const QRect kRcStartup = Ltrb(24, 312, 48, 336);
const QRect kRcReset = Ltrb(26, 357, 271, 391);
const QRect kRcDrv = Ltrb(26, 409, 271, 443);
const QRect kRcFw = Ltrb(26, 461, 271, 495);
// Only the corner is fixed; the size is that of the bar image, or 240 x 14 when the image is
// missing.
const QPoint kPtProgress(26, 595);
const QRect kRcRadio1 = Ltrb(26, 650, 45, 668);
const QRect kRcRadio2 = Ltrb(26, 678, 45, 696);
const QPoint kPtUpdateIcon(215, 8);

// The lookup, the adding and the removing of the autostart entry all take the title from here, so
// that they mean the same entry.
std::u16string AutostartTitle() { return gVar.pszTitle(); }

std::filesystem::path OwnProgram() {
  return std::filesystem::path(QCoreApplication::applicationFilePath().toStdString());
}

// Label rectangle beside or above a control, from its geometry (right and bottom exclusive).
QRect LabelRect(const QWidget& w, int dl, int dt, int dr, int db, bool fromRight, bool rightFromLeft) {
  // QRect::right() and bottom() lie one pixel inside the edge, so the edges are worked out from
  // width and height. Example: a box at 24 to 48 with dl 12, dr 232 and fromRight set gives a
  // label from 48 + 12 = 60 to 48 + 232 = 280.
  const QRect g = w.geometry();
  const int left = g.left(), top = g.top(), right = g.left() + g.width(), bottom = g.top() + g.height();
  const int l = (fromRight ? right : left) + dl;
  const int r = (rightFromLeft ? left : right) + dr;
  return Ltrb(l, top + dt, r, bottom + db);
}

}  // namespace

// A null out only counts. Example: 0x0502 has low byte 2 and next byte 5, so 2, 3, 4, 5 are
// written and 4 is returned. A high byte below the low one gives 0.
int TapRangeValues(int nTapRange, int32_t* out) {
  const int lo = nTapRange & 0xFF;
  const int hi = (nTapRange >> 8) & 0xFF;
  int n = 0;
  for (int v = lo; v <= hi && n < kSliderTableMax; ++v) {
    if (out) out[n] = v;
    ++n;
  }
  return n;
}

CCfgDlg::CCfgDlg(QWidget* parent, CPageHost* pHost) : plat::MsgTarget(parent), m_pHost(pHost) { hide(); }

// Only stores how the page is made; nothing is built until the factory is called. The size is set
// before OnInitDialog, and the page is handed over hidden.
void RegisterShellPages() {
  RegisterPageFactory(kPageCfg, [](QWidget* parent, CPageHost* host, const QRect& rcPage) -> std::unique_ptr<CPage> {
    auto page = std::make_unique<CCfgDlg>(parent, host);
    page->setGeometry(rcPage);
    page->OnInitDialog();
    page->hide();
    return page;
  });
}

CCfgDlg::~CCfgDlg() {
  // A running check or download is stopped before the page it reports to goes.
  if (GetUpdatePage() == this) {
    // Must come before SetUpdatePage(nullptr): the stop reaches the running download's abort flag
    // through the registered page.
    StopUpdateThread();
    SetUpdatePage(nullptr);
  }
  // A later page may have taken the pointer over; that one is left alone.
  if (g_pCfgDlg == this) g_pCfgDlg = nullptr;
}

// The controls exist before the page is registered, because the update thread may call the page as
// soon as it can find it.
int CCfgDlg::OnInitDialog() {
  InitUI();
  g_pCfgDlg = this;
  SetUpdatePage(this);
  return 1;
}

// The three images are members and are loaded first: the slider and the progress bar are given
// their addresses.
void CCfgDlg::InitUI() {
  m_imgBarNr = LoadSkinImage(u"bar_nr.png");
  m_imgBarOv = LoadSkinImage(u"bar_ov.png");
  m_imgSlider = LoadSkinImage(u"slider.png");
  const QImage* bk = g_pPageBkg.get();

  // Language selector.
  {
    const QPoint at = kRcLang.topLeft();
    CreatePngBtn(m_cmbLang, u"lang_nr.png", this, bk, &at, u"lang_ov.png", u"lang_ov.png", 0, gVar.bBtnTips, nullptr,
                 kRcLang);
    // The list ends at the first language without a name. Each item's value is its index in
    // gVar.Lang, which is what SelectByValue and OnLanguagePick work with.
    for (int i = 0; i < kMaxLang && gVar.Lang[i].szName[0]; ++i) m_cmbLang.AddItem(0, gVar.Lang[i].szName, i);
    m_cmbLang.SelectByValue(gVar.nLangIndex);
  }

  // The box carries no text of its own; paintEvent draws the label beside it.
  auto makeCheck = [&](CPngBtn& b, const QRect& rc) {
    const QPoint at = rc.topLeft();
    CreatePngBtn(b, u"check_nr.png", this, bk, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr, rc);
  };
  makeCheck(m_chkTap, kRcTap);

  // Without slider.png the slider bar is not created, and BuildTapTable tests for that before it
  // touches the slider.
  if (!m_imgSlider.isNull())
    CreatePngSliderBar(m_sldTap, this, bk, &m_imgSlider, u"bar_nr.png", u"bar_ov.png", nullptr, 0, 0,
                       kTapSliderNotifyId, kRcTapSlider, kRcTapSlider);
  BuildTapTable();

  m_lblTap.Create(this, kRcTapLabel);
  m_lblTap.m_clrTextNormal = gVar.clrBtnTxtNr;
  m_lblTap.m_clrTextOver = gVar.clrBtnTxtOv;
  m_lblTap.m_clrTextDown = gVar.clrBtnTxtDn;
  m_lblTap.m_pFont = &g_fntUi;
  m_lblTap.m_clrBk = gVar.clrLstBoxBkg;
  if (bk) m_lblTap.m_pBkImage = CPngBtn::CropImage(kRcTapLabel, bk);

  makeCheck(m_chkStartup, kRcStartup);
  // The tick mirrors the system's autostart entry, not the profile, and is read just once, here.
  m_chkStartup.SetCheck(plat::HasAutostartEntry(AutostartTitle()) ? 1 : 0);

  InitPngTextBtn(m_btnReset, tc_msg5.c_str(), this, kRcReset);
  InitPngTextBtn(m_btnDrvUpdate, tc_adv_str[22].c_str(), this, kRcDrv);
  InitPngTextBtn(m_btnFwUpdate, tc_adv_str[24].c_str(), this, kRcFw);

  CreatePngProgress(m_prgDownload, this, &m_imgBarNr, &m_imgBarOv,
                    QRect(kPtProgress, m_imgBarNr.isNull() ? QSize(240, 14) : m_imgBarNr.size()));
  m_prgDownload.SetRange(1, 100);
  m_prgDownload.SetPos(1);
  m_prgDownload.hide();

  auto makeRadio = [&](CPngBtn& b, const QRect& rc) {
    const QPoint at = rc.topLeft();
    CreatePngBtn(b, u"radio_nr.png", this, bk, &at, u"radio_ov.png", u"radio_dn.png", 1, 0, nullptr, rc);
    b.m_clrBk = gVar.clrLstBoxBkg;
  };
  makeRadio(m_rdoDebounce1, kRcRadio1);
  makeRadio(m_rdoDebounce2, kRcRadio2);

  // The buttons are made in either case, so the methods that use them need no test for updates
  // being off.
  if (gVar.nNoUpdate) {
    m_btnDrvUpdate.hide();
    m_btnFwUpdate.hide();
  }
}

// The slider runs over table indexes while m_dwValues holds the tap values: values 2 to 5 give n =
// 4 and positions 0 to 3. The bar and its inner slider both keep the limits and must agree. An
// empty range leaves the maximum at 0 and sets no scale.
void CCfgDlg::BuildTapTable() {
  if (!m_sldTap.IsCreated()) return;
  CPngSlider& s = m_sldTap.m_Slider;
  const int n = TapRangeValues(gVar.nTapRange, s.m_dwValues);
  s.m_nValues = uint32_t(n);
  s.m_nMin = m_sldTap.m_nMin = 0;
  s.m_nMax = m_sldTap.m_nMax = n > 0 ? n - 1 : 0;
  if (n > 0) {
    int32_t scale[kSliderTableMax];
    CalcScalePos(kTapSliderLength, kTapThumbAllowance, scale, n);
    s.SetScalePos(n, scale);
    // A rebuild puts the slider back on the first value, so a caller that wants the profile's
    // value has to set it afterwards.
    s.SetPos(s.m_dwValues[0], 0);
  }
  m_sldTap.update();
}

void CCfgDlg::SetTapLabel(int nValue) {
  m_lblTap.SetText(QString::number(nValue).toStdU16String(), 0);
  m_lblTap.update();
}

// The slider and its value follow the tick of m_chkTap, so the tick must be set before this is
// called. With bBox false all three are hidden.
void CCfgDlg::ShowTapControls(bool bBox) {
  m_chkTap.setVisible(bBox);
  const bool bSlider = bBox && m_chkTap.GetCheck();
  m_sldTap.setVisible(bSlider);
  m_lblTap.setVisible(bSlider);
}

// Only the buttons hold a copy of their text. The labels are read from the text tables on each
// paint, so update() is enough for them.
void CCfgDlg::RelabelTexts() {
  m_btnReset.SetText(tc_msg5, 0);
  m_btnDrvUpdate.SetText(tc_adv_str[22], 0);
  m_btnFwUpdate.SetText(tc_adv_str[24], 0);
  update();
}

// A result of 0 means either no keyboard or one whose m_nFW is 0; pHasKeyboard tells the two
// apart. Both pointers may be null. The CDevRef holds the device while its fields are read.
int CCfgDlg::CurrentFw(bool* pHasKeyboard, bool* pOwnHandle) const {
  CDevRef dev = CDevRef::Current();
  if (pHasKeyboard) *pHasKeyboard = bool(dev);
  if (pOwnHandle) *pOwnHandle = dev && dev->GetHandle() != nullptr;
  return dev ? dev->m_nFW : 0;
}

void CCfgDlg::RefreshFromProfile() {
  bool hasKb = false;
  const int fw = CurrentFw(&hasKb, nullptr);
  PROFILE* p = g_pCurProfile;
  if (!p || !hasKb) return;
  // With m_nFW 0 the tap controls keep their state; the debounce pair below is set all the same.
  if (fw != 0) {
    // The profile stores the function as "off", the box shows it as "on", so the value is turned
    // round here and again in SaveToProfile.
    m_chkTap.SetCheck(p->bTapOff == 0 ? 1 : 0);
    m_sldTap.SetPos(p->nTap);
    SetTapLabel(p->nTap);
    // The mask is tested again because it may have changed since OnNewDevice worked out
    // m_bTapAvail.
    if (gVar.byLayerMask & 0x08)
      ShowTapControls(false);
    else
      ShowTapControls(m_bTapAvail);
  }
  // A value other than 0 or 1 leaves both buttons unchecked.
  m_rdoDebounce1.SetCheck(p->byDebounce == 0 ? 1 : 0);
  m_rdoDebounce2.SetCheck(p->byDebounce == 1 ? 1 : 0);
}

void CCfgDlg::OnNewDevice() {
  bool hasKb = false;
  const int fw = CurrentFw(&hasKb, nullptr);
  if (!hasKb) return;
  // Has to be set before RefreshFromProfile, which reads it to decide what to show.
  m_bTapAvail = fw != 0 && gVar.nLayerNum > 3 && !(gVar.byLayerMask & 0x08);
  if (fw != 0) RefreshFromProfile();
  // The range belongs to the keyboard, so the table is made anew. That moves the slider to the
  // first value, and the next line puts the profile's value back.
  BuildTapTable();
  if (g_pCurProfile && fw != 0) m_sldTap.SetPos(g_pCurProfile->nTap);
  // The slider and its value only while the tap function is on.
  ShowTapControls(m_bTapAvail);
  // What the page without a keyboard hid comes back with one.
  m_chkStartup.show();
  m_btnReset.show();
  if (gVar.nNoUpdate) {
    m_btnDrvUpdate.hide();
    m_btnFwUpdate.hide();
  } else {
    m_btnDrvUpdate.show();
    m_btnFwUpdate.show();
  }
  // One non-zero entry of the four is enough to show both choices.
  const bool debounce = gVar.byDebounceUI[0] || gVar.byDebounceUI[1] || gVar.byDebounceUI[2] || gVar.byDebounceUI[3];
  m_rdoDebounce1.setVisible(debounce);
  m_rdoDebounce2.setVisible(debounce);
  update();
}

void CCfgDlg::ShowNoDevice() {
  // Without a keyboard none of its choices is shown (also with updates off, where they would stay unset).
  if (!gVar.nNoUpdate) m_btnDrvUpdate.show();
  // The language selector is not in the list and stays usable. OnNewDevice brings the hidden
  // controls back as far as the new keyboard allows.
  for (QWidget* w : std::initializer_list<QWidget*>{&m_chkTap, &m_sldTap, &m_lblTap, &m_chkStartup, &m_btnReset,
                                                    &m_btnFwUpdate, &m_rdoDebounce1, &m_rdoDebounce2})
    w->hide();
  update();
}

// Writes all the values whichever control changed, so the controls must already mirror the
// profile. It changes the profile in memory; OnReset is the method here that also calls
// SaveProfiles.
void CCfgDlg::SaveToProfile() {
  PROFILE* p = g_pCurProfile;
  if (!p) return;
  p->bTapOff = m_chkTap.GetCheck() ? 0 : 1;
  p->nTap = m_sldTap.GetPos();
  p->byDebounce = m_rdoDebounce1.GetCheck() ? 0 : 1;
}

// Does not look at gVar.nNoUpdate; that is left to the caller.
void CCfgDlg::ShowUpdateButtons(bool bShow) {
  m_btnDrvUpdate.setVisible(bShow);
  m_btnFwUpdate.setVisible(bShow);
}

// Keeps the pointer, not the picture, so the image must outlive its use by the button. Null takes
// the badge off, and UpdateIconCount goes by that. A kind other than 1 means the firmware button.
void CCfgDlg::SetUpdateIcon(int nKind, const QImage* pIcon) {
  CPngBtn& b = nKind == 1 ? m_btnDrvUpdate : m_btnFwUpdate;
  b.m_pIcon = pIcon;
  b.m_ptIcon = kPtUpdateIcon;
  b.update();
}

int CCfgDlg::UpdateIconCount() const { return (m_btnDrvUpdate.m_pIcon ? 1 : 0) + (m_btnFwUpdate.m_pIcon ? 1 : 0); }

void CCfgDlg::ApplyLedIfNow() {
  if (gVar.bApplyNow) RequestApply(APPLY_LED);
}

void CCfgDlg::OnLanguagePick(int nIndex) {
  // The callback captures the page, so the page must still exist when it runs.
  SwitchLanguage(nIndex, [this] {
    if (m_pHost)
      m_pHost->OnLanguageChanged();
    else
      RelabelTexts();
  });
}

void CCfgDlg::OnDrvUpdate() {
  LOG("Drv Update clicked. g_bUpdateing=%d", g_bUpdateing.load());
  if (g_bUpdateing.load()) return;
  if (!HasUpdateAddress()) {
    // Nowhere to look: say so instead of doing nothing.
    ShowMsg(this, CopyLangText(tc_adv_str[33]));
    return;
  }
  // Set before the start, because UpdateThread reads it once near its beginning. If no thread
  // starts it is taken back, or a later background check would pass for one the user asked for.
  m_bInteractive = 1;
  if (!StartUpdateThread(kUpdateDriver)) m_bInteractive = 0;
}

void CCfgDlg::OnFwUpdate() {
  LOG("Fw Update clicked. g_bUpdateing=%d", g_bUpdateing.load());
  bool hasKb = false, own = false;
  const int fw = CurrentFw(&hasKb, &own);
  // A keyboard without a handle of its own is turned away, as in UpdateThread. With no keyboard,
  // or with m_nFW 0, the check goes ahead.
  if (hasKb && fw != 0 && !own) {
    LOG("current dev is wirelesss, no support update");
    return;
  }
  if (g_bUpdateing.load()) return;
  if (!HasUpdateAddress()) {
    ShowMsg(this, CopyLangText(tc_adv_str[33]));
    return;
  }
  m_bInteractive = 1;
  if (!StartUpdateThread(kUpdateFirmware)) m_bInteractive = 0;
}

void CCfgDlg::OnReset() {
  if (!g_pCurProfile) return;
  {
    // The inner block destroys the box before the reset begins. Its modal loop lets other events
    // run, so the profile pointer is read again afterwards.
    CMsgDlg box(this);
    box.m_nMode = MSGDLG_YESNO;
    box.m_strTitle = CopyLangText(tc_msg5);
    box.m_strText = CopyLangText(tc_msg6);
    if (box.DoModal() != plat::IDOK) return;
  }
  PROFILE* p = g_pCurProfile;
  if (!p) return;  // the keyboard went away while the box was open
  InitProfile(p);
  if (auto fn = CurrentWorkspaceHooks().pfnResetMusicSettings) fn();
  if (gVar.bShowScreen && m_pHost) m_pHost->LoadDefaultScreen();
  // The pid of the page store comes first and gVar.nCurPID second; when both are 0 nothing is
  // saved.
  const int pid = PageStorePid() ? PageStorePid() : gVar.nCurPID;
  if (pid) SaveProfiles(pid);
  // After InitProfile, so that the pages read the default values and not the old ones.
  if (m_pHost) m_pHost->RefreshPages();
  if (gVar.bApplyNow) RequestApply(APPLY_KEYS | APPLY_LED | APPLY_KEYCOLOR | APPLY_RESET | APPLY_RGBTAB);
}

// The two failure kinds are settled by nKind alone; nResult counts just for driver and firmware.
void CCfgDlg::OnUpdateResult(int nKind, int nResult) {
  m_bInteractive = 0;
  auto box = [this](const std::u16string& text) { ShowMsg(this, text); };
  if (nKind == kUpdKindFailed) {
    box(CopyLangText(tc_adv_str[32]));
    return;
  }
  if (nKind == kUpdKindNoVersionFile) {
    box(CopyLangText(tc_adv_str[33]));
    return;
  }
  if (nKind != kUpdKindDriver && nKind != kUpdKindFirmware) return;
  switch (nResult) {
    case kUpdNewer:
      if (m_pHost) m_pHost->ShowUpdateBadges(nKind);
      break;
    case kUpdDownloaded: {
      // UpdateThread sets the path and waits for that call before it posts the result, so it is in
      // place here.
      const std::filesystem::path file = nKind == kUpdKindDriver ? m_strDrvFile : m_strFwFile;
      const int r = LaunchUpdatePackage(nKind, file);
      // 0 is a refused or failed start and is reported; 1 is a started package and ends the
      // program through the host; -1, for an empty path, does nothing.
      if (r == 0) {
        box(CopyLangText(tc_adv_str[32]));
      } else if (r == 1 && m_pHost) {
        m_pHost->ExitProgram();
      }
      break;
    }
    case kUpdCurrent:
      box(CopyLangText(tc_adv_str[25]));
      break;
    default:
      break;
  }
}

// A null or unknown id still asks, with an empty text. The leading :: is needed because this
// member hides the free function of the same name.
int CCfgDlg::AskYesNo(const char16_t* szTextId) {
  std::u16string* entry = szTextId ? FindTextEntry(szTextId) : nullptr;
  return ::AskYesNo(this, entry ? *entry : std::u16string()) ? 1 : 0;
}

void CCfgDlg::ShowDownloadProgress(bool bShow) {
  m_prgDownload.setVisible(bShow);
  update();
}

// Keeps the value inside the bar's range of 1 to 100, so 0 is shown as 1.
void CCfgDlg::SetProgressPos(int nPos) { m_prgDownload.SetPos(nPos < 1 ? 1 : nPos > 100 ? 100 : nPos); }

plat::LRESULT CCfgDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND:
      OnCommand(plat::HWND(lParam));
      return 0;
    case plat::WM_SLIDER_TRACK:
      // While the thumb moves just the number follows; the profile is written and the apply
      // requested on WM_SLIDER_SETPOS.
      if (int(lParam) == kTapSliderNotifyId) SetTapLabel(int(wParam));
      return 0;
    case plat::WM_SLIDER_SETPOS:
      if (int(lParam) == kTapSliderNotifyId) {
        SetTapLabel(int(wParam));
        SaveToProfile();
        ApplyLedIfNow();
      }
      return 0;
    case plat::WM_UPDATE_RESULT:
      OnUpdateResult(int(wParam), int(lParam));
      return 0;
    default:
      return 0;
  }
}

void CCfgDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  // Comes before the dispatch, so an open menu is gone whichever control was clicked.
  DestroyMenuEx();
  if (h == m_cmbLang.GetSafeHwnd()) {
    OnLanguagePick(m_cmbLang.m_nCurValue);
  } else if (h == m_chkStartup.GetSafeHwnd()) {
    // The click does not change the tick by itself; it is turned over here, and the new state
    // decides between adding and removing the entry.
    m_chkStartup.SetCheck(!m_chkStartup.GetCheck());
    m_chkStartup.update();
    if (m_chkStartup.GetCheck())
      plat::AddAutostartEntry(AutostartTitle(), OwnProgram(), g_szAppDir / "appico.ico");
    else
      plat::RemoveAutostartEntry(AutostartTitle());
  } else if (h == m_btnReset.GetSafeHwnd()) {
    OnReset();
  } else if (h == m_btnDrvUpdate.GetSafeHwnd()) {
    OnDrvUpdate();
  } else if (h == m_btnFwUpdate.GetSafeHwnd()) {
    OnFwUpdate();
  } else if (h == m_chkTap.GetSafeHwnd()) {
    // Toggled first, because ShowTapControls and SaveToProfile both read the new state.
    m_chkTap.SetCheck(!m_chkTap.GetCheck());
    ShowTapControls(true);
    SaveToProfile();
    ApplyLedIfNow();
  } else if (h == m_rdoDebounce1.GetSafeHwnd() || h == m_rdoDebounce2.GetSafeHwnd()) {
    // Both buttons are set each time, which keeps the pair exclusive; a click on the checked one
    // leaves it checked.
    const bool first = h == m_rdoDebounce1.GetSafeHwnd();
    m_rdoDebounce1.SetCheck(first ? 1 : 0);
    m_rdoDebounce2.SetCheck(first ? 0 : 1);
    SaveToProfile();
    ApplyLedIfNow();
  }
}

void CCfgDlg::paintEvent(QPaintEvent*) {
  // Everything is drawn into this buffer and copied to the window in one step, so no half-drawn
  // page appears.
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  buf.fill(QColor(18, 18, 21));
  QPainter p(&buf);
  if (g_pPageBkg && !g_pPageBkg->isNull()) p.drawImage(0, 0, *g_pPageBkg);
  p.fillRect(QRect(QPoint(0, 11), QPoint(285, height() - 1)), ColorFromRef(gVar.clrLstBoxBkg));

  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  const unsigned fmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS;
  // Example for the selector at 99 to 137, 38 high: the top is 99 - 35 = 64 and the bottom 137 -
  // 48 = 89, which leaves 10 pixels above the control.
  auto label = [&](const std::u16string& text, QRect rc) { plat::DrawText(p, text, rc, fmt); };
  // above the language selector
  label(tc_adv_str[13], LabelRect(m_cmbLang, 0, -35, 0, -(m_cmbLang.height() + 10), false, false));
  // isHidden() asks about the control's own state; isVisible() would also be false while a parent
  // is hidden.
  if (!m_chkStartup.isHidden()) label(tc_adv_str[12], LabelRect(m_chkStartup, 12, 0, 232, 0, true, false));
  if (!m_chkTap.isHidden()) label(tc_msg24, LabelRect(m_chkTap, 12, 0, 232, 0, true, false));
  if (!m_prgDownload.isHidden()) {
    const QRect g = m_prgDownload.geometry();
    label(tc_adv_str[31], Ltrb(g.left(), g.top() - 28, g.left() + 220, g.top() - 8));
  }
  if (!m_rdoDebounce1.isHidden()) {
    const QRect g = m_rdoDebounce1.geometry();
    label(tc_adv_str[36], Ltrb(g.left(), g.top() - 32, g.left() + g.width() + 200, g.top() - 10));
    label(tc_adv_str[38], LabelRect(m_rdoDebounce1, 5, 0, 228, 0, true, false));
  }
  if (!m_rdoDebounce2.isHidden()) label(tc_adv_str[37], LabelRect(m_rdoDebounce2, 5, 0, 228, 0, true, false));
  if (gVar.nUIDebug) {
    p.setPen(QColor(255, 0, 0));
    // One less in each direction, since a one-pixel outline is drawn just outside the given width
    // and height.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  p.end();
  QPainter screen(this);
  screen.drawImage(0, 0, buf);
}

void CCfgDlg::mousePressEvent(QMouseEvent* e) {
  // A press on the bare page closes an open menu unless that menu is busy, and a left press also
  // starts moving the window.
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  if (e->button() == Qt::LeftButton)
    plat::StartWindowMove(this);
  plat::MsgTarget::mousePressEvent(e);
}
