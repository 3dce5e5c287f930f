/*
 * Runs the page on which the user builds the keyboard's screen animation. Button clicks arrive in
 * OnMessage, OnCommand finds the handler by window handle, and the handler edits the frame list,
 * which m_pView owns and the strip shares. Edits to that list are written to m_folder and then
 * repainted, so files, preview and strip stay in step. The constructor depends on its order: the
 * folder first, then the controls, then captions and frames. The delay field and the view's delay
 * mirror each other, with signals blocked whenever the page itself writes the text.
 */
#include "screen/screenpage.h"

#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "controls/menu.h"
#include "device/apply.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/drawtext.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "screen/burn_frames.h"
#include "screen/burndlg.h"
#include "screen/dialogs.h"
#include "screen/frame_files.h"
#include "screen/frame_list.h"
#include "screen/framestrip.h"
#include "screen/gif_writer.h"
#include "screen/importdlg.h"
#include "screen/screenview.h"

namespace fs = std::filesystem;

namespace {

// Layout (page coordinates): preview at x 100, the command column 140 pixels right of it, a second column
// for the delay, the burn and the hour format, the image buttons beside the strip.
constexpr int kViewX = 100;
constexpr int kBtnW = 140, kBtnH = 35, kBtnGap = 20;
constexpr int kCheck = 24;
constexpr int kImgBtn = 20, kImgGap = 12;
constexpr int kBurnW = 200;
constexpr int kCol2Gap = 160;  // from the command column to the second column

// Keeps the configured limit between 1 and kMaxFrameFiles, so a setting of 0 still allows one
// frame. Every load, import and insertion on this page takes its limit from here.
int ScreenFrameLimit() { return std::clamp(gVar.nMaxScreenFrame, 1, screen::kMaxFrameFiles); }

std::u16string Filter(const char16_t* f) { return f; }

fs::path PathOf(const std::u16string& p) { return fs::path(plat::Utf16ToUtf8(p)); }

// Callers read chosen only after true; on false they give up the command with the frames
// unchanged.
bool PickFile(QWidget* parent, const char16_t* filter, std::u16string& chosen) {
  plat::FileDialogRequest req;
  req.strDefExt = u"png";
  req.strFilter = Filter(filter);
  return plat::ShowFileDialog(parent, req, chosen);
}

}  // namespace


// Without a host the page gets no background image and paintEvent shows its plain fill. The page
// keeps the pointer, not a copy, so the host's image has to outlive it.
std::unique_ptr<CPage> MakeScreenPage(QWidget* parent, CPageHost* host, const QRect& rc) {
  return std::make_unique<CScreenDlg>(parent, host, rc, host ? host->PageBackground() : nullptr);
}

CScreenDlg::CScreenDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background)
    : plat::MsgTarget(parent), m_pHost(host), m_pBkg(background) {
  hide();
  setGeometry(rc);
  // The view receives this folder in BuildControls, so it must be known before the controls are
  // made. A missing host counts as product id 0.
  m_folder = screen::ScreenFolder(g_szDataDir, host ? host->StorePid() : 0);
  std::error_code ec;
  // With the error_code overload a directory that can't be created doesn't throw out of the
  // constructor.
  fs::create_directories(m_folder, ec);
  BuildControls();
  RelabelTexts();
  // The second argument also loads the stored delay, which is why ShowDelay comes after this call
  // and not before it.
  m_pView->LoadFrames(ScreenFrameLimit(), true);
  ShowDelay();
  // The default animation is installed only when no frame was loaded, so a user's stored frames
  // are not replaced at start.
  if (m_pView->Frames().empty()) LoadDefaultGif();
  m_pStrip->Refresh();
  RefreshFromProfile();
}

CScreenDlg::~CScreenDlg() {
  plat::KillTimer(GetSafeHwnd(), kAutoPlayTimer);
  // The add menu was opened with this page's handle as its target, so an open one is closed along
  // with the page unless g_bMenuDlgBusy is set.
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
}

// Places everything relative to the preview, whose size follows from the screen's size and the
// lattice. The captions stay empty here; RelabelTexts fills them in and then corrects the widths
// and the second column.
void CScreenDlg::BuildControls() {
  const int lattice = gVar.nLatticeW;
  m_pView = new CScreenView(this, m_folder, gVar.nScreenW, gVar.nScreenH, lattice);
  const QSize vs = screen::LatticeViewSize(gVar.nScreenW, gVar.nScreenH, lattice);
  m_pView->setGeometry(kViewX, gVar.nScreenViewY, vs.width(), vs.height());
  m_pStrip = new CFrameEditView(this, m_pView);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: a view at y 60 with
  // height 200 has bottom 259 and ends at 260. The same holds for right() below.
  const int stripY = m_pView->geometry().bottom() + 1 + gVar.nFrameViewSp;
  m_pStrip->setGeometry(kViewX, stripY, 2 * vs.width(), 140);
  m_pStrip->CreateScrollBars(RGB(30, 30, 30), m_pStrip, 0, 10, gVar.clrThumb, 5);

  const int colX = m_pView->geometry().right() + 1 + 140, top = m_pView->y();
  // Rows repeat every 55 pixels, the button height plus the gap, so row(2) starts 110 below the
  // top of the preview.
  auto row = [&](int i) { return QRect(colX, top + i * (kBtnH + kBtnGap), kBtnW, kBtnH); };
  InitPngTextBtn(m_btnOpen, u"", this, row(0));
  InitPngTextBtn(m_btnOverlay, u"", this, row(1));
  InitPngTextBtn(m_btnMerge, u"", this, row(2));
  const QImage* bk = m_pBkg;
  auto check = [&](CPngBtn& b, QPoint at) {
    const QRect rc(at, QSize(kCheck, kCheck));
    CreatePngBtn(b, u"check_nr.png", this, bk, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr, rc);
  };
  check(m_chkAllFrames, QPoint(colX + 30, row(2).bottom() + 1 + 5));
  // The all-frames check takes a row of its own under the merge button.
  auto row2 = [&](int i) { return row(i).translated(0, kCheck + 10); };
  // The check occupies 150 to 174 below the top, while row(3) would start at 165 and overlap it.
  // Moved down by 34, the button starts at 199.
  InitPngTextBtn(m_btnRemoveOverlay, u"", this, row2(3));
  InitPngTextBtn(m_btnPlay, u"", this, row2(4));

  const int col2X = colX + kBtnW + kCol2Gap;
  m_edtDelay.setParent(this);
  m_edtDelay.setObjectName(QStringLiteral("edit%1").arg(kScreenDelayEditId));
  m_edtDelay.setGeometry(col2X, top + 30, 200, kBtnH);
  m_edtDelay.setFont(g_fntUi.Font());
  // Lets only digits in but also accepts an empty field. It sets no upper bound; OnDelayEdited
  // deals with the range.
  m_edtDelay.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_edtDelay));
  // A clrEditBkg of 0 counts as not set and gives the dark grey instead.
  m_edtDelay.setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid rgb(48,50,58);"
                                          "border-radius:4px;padding:0 8px;}")
                               .arg(ColorFromRef(gVar.clrEditBkg ? gVar.clrEditBkg : RGB(30, 31, 36)).name(),
                                    ColorFromRef(gVar.clrTxt).name()));
  connect(&m_edtDelay, &QLineEdit::textChanged, this, [this] { OnDelayEdited(); });
  InitPngTextBtn(m_btnBurn, u"", this, QRect(col2X, top + 30 + kBtnH + kBtnGap, kBurnW, kBtnH));
  check(m_chkHourFormat, QPoint(col2X, top + 30 + 2 * (kBtnH + kBtnGap) + 6));
  // Hiding the check also removes its label, because paintEvent skips the text beside a hidden
  // control.
  m_chkHourFormat.setVisible(gVar.bShowHourFormat != 0);

  auto image = [&](CPngBtn& b, const char16_t* nr, const char16_t* ov, int i) {
    const QRect rc(m_pStrip->geometry().right() + 1 + 12, stripY + i * (kImgBtn + kImgGap), kImgBtn, kImgBtn);
    const QPoint at = rc.topLeft();
    CreatePngBtn(b, nr, this, bk, &at, ov, ov, 0, 1, nullptr, rc);
  };
  image(m_btnAdd, u"add_nr.png", u"add_ov.png", 0);
  image(m_btnDel, u"del_nr.png", u"del_ov.png", 1);
  image(m_btnExport, u"export_nr.png", u"export_ov.png", 2);
  image(m_btnClear, u"clear_nr.png", u"clear_ov.png", 3);
}

// Sets the texts first, since the widths are measured from them. Labels that aren't controls are
// drawn in paintEvent, so the closing update() is what brings them to the new language.
void CScreenDlg::RelabelTexts() {
  m_btnOpen.SetText(tc_screen[7], 0);
  m_btnOverlay.SetText(tc_screen[8], 0);
  m_btnMerge.SetText(tc_screen[9], 0);
  m_btnRemoveOverlay.SetText(tc_screen[10], 0);
  m_btnPlay.SetText(tc_PL, 0);
  m_btnBurn.SetText(tc_screen[12], 0);
  m_btnExport.SetTipText(tc_macro_msg4);
  m_btnDel.SetTipText(tc_macro_msg10);
  m_btnAdd.SetTipText(tc_macro_msg5);
  m_btnClear.SetTipText(tc_adv_str[40]);
  // Captions are shown whole: the command column widens for the longest, the second column moves with it.
  CPngBtn* column[] = {&m_btnOpen, &m_btnOverlay, &m_btnMerge, &m_btnRemoveOverlay, &m_btnPlay};
  // Starts from kBtnW and not from the present button width, so the result doesn't depend on the
  // captions shown before.
  int w = kBtnW;
  for (CPngBtn* b : column) w = screen::CaptionWidth(b->m_strText, w);
  for (CPngBtn* b : column) screen::ResizeTextBtn(*b, w);
  // With w at 180 the second column starts 340 pixels right of m_btnOpen's left edge, against 300
  // at the normal width. Only x changes; the rows keep their y.
  const int col2X = m_btnOpen.x() + w + kCol2Gap;
  m_edtDelay.move(col2X, m_edtDelay.y());
  m_btnBurn.move(col2X, m_btnBurn.y());
  screen::ResizeTextBtn(m_btnBurn, screen::CaptionWidth(m_btnBurn.m_strText, kBurnW));
  m_chkHourFormat.move(col2X, m_chkHourFormat.y());
  update();
}

// Without a current profile the check keeps the state it has.
void CScreenDlg::RefreshFromProfile() {
  if (g_pCurProfile) m_chkHourFormat.SetCheck(g_pCurProfile->byHourFormat ? 1 : 0);
  m_chkHourFormat.update();
}

void CScreenDlg::ShowDelay() {
  // setText emits textChanged, which would run OnDelayEdited and send the number straight back to
  // the view.
  const QSignalBlocker block(&m_edtDelay);
  m_edtDelay.setText(QString::number(m_pView->Delay()));
}

// Pass strip as false when the number of frames is unchanged or the strip has been refreshed
// already. The page itself is repainted too, because it draws the frame count above the strip.
void CScreenDlg::RefreshAll(bool strip) {
  if (strip) m_pStrip->Refresh();
  m_pView->update();
  m_pStrip->update();
  update();
}

void CScreenDlg::StopForCommand() {
  // Playing() has to be read before playback stops, or the state would be lost. A second command
  // in a row finds playback stopped and records false.
  m_bWasPlaying = m_pView->Playing();
  m_pView->SetPlaying(false);
  m_pStrip->update();
}

void CScreenDlg::Rewrite() {
  if (!m_pView->Rewrite()) ShowMsgText(tc_screen_save_failed.c_str(), this);
}

// Installs the default animation as frame files in m_folder and then loads it from there, the same
// way as stored frames. An unreadable GIF ends quietly; a wrong size or a failed write shows a
// message, and in all three cases the view keeps its frames.
void CScreenDlg::LoadDefaultGif() {
  const int pid = m_pHost ? m_pHost->StorePid() : 0;
  const fs::path gif = screen::DefaultGifPath(g_szAppDir, gVar.wGifPID, pid);
  const screen::DefaultGifResult r =
      screen::InstallDefaultGif(gif, gVar.nScreenW, gVar.nScreenH, gVar.nDefGIFDelay, m_folder);
  switch (r.status) {
    case screen::DefaultGifResult::Unreadable: return;
    case screen::DefaultGifResult::WrongSize: ShowMsgText(u"默认GIF的分辨率跟屏幕的分辨率不一致", this); return;
    case screen::DefaultGifResult::NotWritten: ShowMsgText(tc_screen_save_failed.c_str(), this); return;
    case screen::DefaultGifResult::Installed: break;
  }
  m_pView->LoadFrames(ScreenFrameLimit());
  // LoadFrames was called without the delay, so the GIF's own delay is set here and can't be
  // overwritten by a stored one.
  m_pView->SetDelay(r.delayMs);
  ShowDelay();
  m_pView->SetPlaying(false);
  RefreshAll();
}

// Hiding the page stops playback and remembers whether it ran; showing it resumes only in that
// case. A pending start is cancelled first, so a page hidden within the 700 ms doesn't begin to
// play unseen.
void CScreenDlg::SetAutoPlay(bool shown) {
  if (!shown) {
    plat::KillTimer(GetSafeHwnd(), kAutoPlayTimer);
    m_bWasPlaying = m_pView->Playing();
    m_pView->SetPlaying(false);
  } else if (m_bWasPlaying) {
    // Playback starts from the WM_TIMER case in OnMessage, which kills this timer at its first
    // tick.
    plat::SetTimer(GetSafeHwnd(), kAutoPlayTimer, kAutoPlayDelayMs);
  }
  m_pStrip->update();
}

// ---- commands ----

void CScreenDlg::OnOpen() {
  StopForCommand();
  std::u16string chosen;
  if (!PickFile(this, u"Image Files|*.png;*.jpg;*bmp;*gif||", chosen)) return;
  CPickImageDlg dlg(this);
  dlg.m_strPath = PathOf(chosen);
  dlg.m_strTitle = plat::Utf8ToUtf16(dlg.m_strPath.filename().string());
  dlg.m_nLimit = ScreenFrameLimit();
  dlg.m_bSingle = 0;
  // The dialog is given the frame folder, and after IDOK the frames are read back from it rather
  // than taken from the dialog.
  dlg.m_folder = m_folder;
  if (dlg.DoModal() != plat::IDOK) return;
  m_pView->SetDelay(std::max(dlg.m_nDelay, 0));
  ShowDelay();
  // LoadFrames keeps a current index that is still valid. Clearing it first makes the imported
  // animation start at frame 0 instead of, say, the old frame 7.
  m_pView->SetCurrent(-1);
  m_pView->LoadFrames(ScreenFrameLimit());
  RefreshAll();
}

void CScreenDlg::OnPlayPause() {
  m_pView->SetPlaying(!m_pView->Playing());
  // Records the user's choice, so that SetAutoPlay(true) doesn't restart an animation that was
  // paused by hand.
  m_bWasPlaying = m_pView->Playing();
  m_pStrip->update();
}

void CScreenDlg::OnOverlay() {
  StopForCommand();
  // The overlay is merged into frames, so without one there is nothing to place it on. Playback
  // has stopped by now even if the user then cancels.
  if (m_pView->Frames().empty()) return;
  std::u16string chosen;
  if (!PickFile(this, u"Image Files|*.png;*.jpg;*bmp||", chosen)) return;
  m_pView->SetPictureOverlay(PathOf(chosen));
}

void CScreenDlg::OnMerge() {
  StopForCommand();
  // With no overlay MergeOverlay reports success, so the button then does nothing visible. The
  // all-frames check decides between every frame and the current one.
  if (!m_pView->MergeOverlay(m_chkAllFrames.GetCheck() != 0)) ShowMsgText(tc_screen_save_failed.c_str(), this);
  RefreshAll(false);
}

void CScreenDlg::OnRemoveOverlay() {
  StopForCommand();
  m_pView->RemovePictureOverlay();
}

void CScreenDlg::OnAdd() {
  StopForCommand();
  // Checked before the menu opens, so the user isn't led through choosing a picture that can't be
  // added.
  if (int(m_pView->Frames().size()) >= ScreenFrameLimit()) {
    ShowMsgText(tc_screen[13].c_str(), this);
    return;
  }
  CMenuItem items[2] = {};
  SetMenuItem(items, 0, kMenuRowType, kAddBlackFrame, tc_screen[14].c_str());
  SetMenuItem(items, 1, kMenuRowType, kAddImageFrame, tc_screen[15].c_str());
  const QPoint at = m_btnAdd.mapToGlobal(QPoint(0, m_btnAdd.height()));
  // The choice comes back later as WM_MENU_PICK with the item's value in wParam, and OnMessage
  // passes it to OnAddFrame.
  ShowMenuDlg(&at, GetSafeHwnd(), 160, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, 0, items, 2);
}

// Any kind other than kAddBlackFrame asks for a picture. A cancelled file choice, a cancelled
// dialog or an empty result leaves the list untouched.
void CScreenDlg::OnAddFrame(int kind) {
  QImage frame;
  if (kind == kAddBlackFrame) {
    frame = QImage(gVar.nScreenW, gVar.nScreenH, QImage::Format_ARGB32);
    frame.fill(0xFF000000u);
  } else {
    std::u16string chosen;
    if (!PickFile(this, u"Image Files|*.png;*.jpg;*bmp||", chosen)) return;
    CPickImageDlg dlg(this);
    dlg.m_strPath = PathOf(chosen);
    dlg.m_strTitle = plat::Utf8ToUtf16(dlg.m_strPath.filename().string());
    dlg.m_nLimit = 1;
    // In single mode the picture is taken from m_result, so no folder is handed over, unlike in
    // OnOpen.
    dlg.m_bSingle = 1;
    if (dlg.DoModal() != plat::IDOK || dlg.m_result.isNull()) return;
    frame = dlg.m_result;
  }
  int cur = m_pView->Current();
  if (!screen::InsertFrame(m_pView->Frames(), cur, std::move(frame), ScreenFrameLimit())) return;
  // SetCurrent checks the index against the list, so it must follow the insertion: with three
  // frames, index 3 is valid only once the fourth is in.
  m_pView->SetCurrent(cur);
  Rewrite();
  RefreshAll();
  m_pView->SetCurrent(cur);
  m_pStrip->EnsureVisibleX(cur * m_pStrip->Geometry().pitch);
}

void CScreenDlg::OnDelete() {
  StopForCommand();
  // A reference to the view's own list, so the erase below changes what the view shows and what
  // Rewrite saves.
  std::vector<QImage>& f = m_pView->Frames();
  const int cur = m_pView->Current();
  if (cur < 0 || cur >= int(f.size())) return;
  f.erase(f.begin() + cur);
  // The frame that moves into the gap becomes current, or the new last one if the end was deleted.
  // Deleting index 4 of five frames gives 3, index 1 stays 1, and deleting the only frame gives
  // -1.
  const int next = cur >= int(f.size()) ? int(f.size()) - 1 : cur;
  Rewrite();
  m_pStrip->Refresh();
  m_pView->SetCurrent(next);
  if (next >= 0) m_pStrip->EnsureVisibleX(next * m_pStrip->Geometry().pitch);
  // The strip was refreshed above, before the scrolling, so only repainting remains.
  RefreshAll(false);
}

void CScreenDlg::OnClear() {
  // Playback needs no stop here, since OnTick returns at once while the list is empty.
  m_pView->Frames().clear();
  m_pView->SetCurrent(-1);
  Rewrite();
  RefreshAll();
}

void CScreenDlg::OnExport() {
  StopForCommand();
  const std::vector<QImage>& f = m_pView->Frames();
  if (f.empty()) return;
  // One frame is offered as a PNG and two or more as a GIF; the extension, suggested name and
  // filter all follow this flag.
  const bool one = f.size() == 1;
  plat::FileDialogRequest req;
  req.bSave = true;
  req.bOverwritePrompt = true;
  req.strDefExt = one ? u".png" : u".gif";
  req.strFileName = one ? u"NewPNG" : u"NewGIF";
  req.strFilter = one ? u"png(*.png)|*.png|" : u"gif(*.gif)|*.gif|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen) || chosen.empty()) return;
  std::string err;
  // Only Failed brings a message. The detailed reason goes to the log, the user sees the general
  // text.
  if (screen::ExportFrames(f, m_pView->Delay(), PathOf(chosen), &err) == screen::ExportResult::Failed) {
    LOG("ExportFrames: %s", err.c_str());
    ShowMsgText(tc_screen_save_failed.c_str(), this);
  }
}

void CScreenDlg::OnBurn() {
  StopForCommand();
  {
    // The block ends dev's lifetime before the modal dialog runs. A wireless device is refused,
    // while having no device at all still lets the dialog open.
    CDevRef dev = CDevRef::Current();
    if (dev && dev->IsWireless()) {
      ShowMsgText(tc_screen[19].c_str(), this);
      return;
    }
  }
  if (m_pView->Frames().empty()) return;
  CBurnScreenDlg dlg(this);
  const std::vector<QImage>& f = m_pView->Frames();
  // The dialog works on its own list, cut to kMaxFrames from the front. QImage shares its pixels
  // until written, so this copy is cheap.
  dlg.m_frames.assign(f.begin(), f.begin() + std::min<size_t>(f.size(), screen::kMaxFrames));
  dlg.m_nGIFDelay = m_pView->Delay();
  dlg.DoModal();
  RefreshAll(false);
}

void CScreenDlg::OnHourFormat() {
  StopForCommand();
  // The check turns over even without a profile; the value is then stored nowhere. With one, it
  // goes to the device at once only if bApplyNow is set.
  m_chkHourFormat.SetCheck(!m_chkHourFormat.GetCheck());
  m_chkHourFormat.update();
  if (!g_pCurProfile) return;
  g_pCurProfile->byHourFormat = m_chkHourFormat.GetCheck() ? 1 : 0;
  if (gVar.bApplyNow) RequestApply(APPLY_LED);
}

void CScreenDlg::OnDelayEdited() {
  bool replaced = false;
  const int d = screen::DelayFromText(m_edtDelay.text().toStdU16String(), &replaced);
  // A negative result means the text gave no delay, so the view keeps the previous one while the
  // user is still typing.
  if (d < 0) return;
  m_pView->SetDelay(d);
  if (replaced) {
    // Without the blocker this setText would call OnDelayEdited again from inside itself. The
    // cursor goes to the end so that typing can continue there.
    const QSignalBlocker block(&m_edtDelay);
    m_edtDelay.setText(QStringLiteral("65535"));
    m_edtDelay.setCursorPosition(m_edtDelay.text().size());
  }
}

// ---- messages and painting ----

void CScreenDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  // Using any other control dismisses an open add menu. The add button is left out, since OnAdd
  // deals with the menu itself.
  if (h != m_btnAdd.GetSafeHwnd() && g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  if (h == m_btnOpen.GetSafeHwnd()) OnOpen();
  else if (h == m_btnPlay.GetSafeHwnd()) OnPlayPause();
  else if (h == m_btnOverlay.GetSafeHwnd()) OnOverlay();
  else if (h == m_btnMerge.GetSafeHwnd()) OnMerge();
  else if (h == m_chkAllFrames.GetSafeHwnd()) {
    // Only the mark changes here; OnMerge reads it when the merge is asked for.
    m_chkAllFrames.SetCheck(!m_chkAllFrames.GetCheck());
    m_chkAllFrames.update();
  } else if (h == m_btnRemoveOverlay.GetSafeHwnd()) OnRemoveOverlay();
  else if (h == m_btnAdd.GetSafeHwnd()) OnAdd();
  else if (h == m_btnDel.GetSafeHwnd()) OnDelete();
  else if (h == m_btnClear.GetSafeHwnd()) OnClear();
  else if (h == m_btnExport.GetSafeHwnd()) OnExport();
  else if (h == m_btnBurn.GetSafeHwnd()) OnBurn();
  else if (h == m_chkHourFormat.GetSafeHwnd()) OnHourFormat();
}

plat::LRESULT CScreenDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    case plat::WM_MENU_PICK:
      // The menu is closed first because OnAddFrame may open modal dialogs.
      if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
      OnAddFrame(int(wParam));
      return 0;
    case plat::WM_TIMER:
      if (wParam == kAutoPlayTimer) {
        // Ends the timer at its first tick, which makes it a single delayed start.
        plat::KillTimer(GetSafeHwnd(), kAutoPlayTimer);
        m_pView->SetPlaying(true);
      }
      return 0;
    default: return 0;
  }
}

void CScreenDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(18, 18, 21));
  if (m_pBkg && !m_pBkg->isNull()) p.drawImage(0, 0, *m_pBkg);
  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  const unsigned fmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS;
  auto label = [&](const std::u16string& text, QRect rc) { plat::DrawText(p, text, rc, fmt); };
  auto beside = [&](const std::u16string& text, const QWidget& w, int width) {
    // The text box is 8 pixels taller than its control and shares its centre, so a 24 pixel check
    // gets a 32 pixel label. isHidden() tests the control's own state and not whether the page is
    // on show.
    if (!w.isHidden()) label(text, QRect(w.x() + w.width() + 10, w.y() - 4, width, w.height() + 8));
  };
  const QRect v = m_pView->geometry(), s = m_pStrip->geometry();
  label(tc_screen[4], QRect(v.left(), v.top() - 34, v.width(), 28));
  const std::u16string strip = tc_screen[5] + u"  (" + plat::Utf8ToUtf16(std::to_string(m_pView->Frames().size())) +
                               u" " + tc_screen[18] + u")";
  label(strip, QRect(s.left(), s.top() - 34, s.width(), 28));
  beside(tc_screen[2], m_btnOverlay, 140);
  beside(tc_screen[6], m_chkAllFrames, 140);
  label(tc_screen[16], QRect(m_edtDelay.x(), m_edtDelay.y() - 30, 260, 26));
  beside(tc_adv_str[44], m_chkHourFormat, 220);
  // Panels behind the preview and the strip.
  p.setPen(QColor(48, 50, 58));
  p.setBrush(Qt::NoBrush);
  // A one pixel outline drawn with drawRect ends one pixel past the rectangle's last column and
  // row. Widened by one at the left and top, it lies just outside the child widget, which would
  // otherwise cover it.
  p.drawRect(v.adjusted(-1, -1, 0, 0));
  p.drawRect(s.adjusted(-1, -1, 0, 0));
}

void CScreenDlg::mousePressEvent(QMouseEvent* e) {
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  plat::MsgTarget::mousePressEvent(e);
}
