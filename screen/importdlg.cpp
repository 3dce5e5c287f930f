/*
 * Lets the user place a picture under a selection of the screen's size and renders what lies
 * inside it. InitDialog builds the controls and loads the picture into the preview, which owns the
 * decoded frames and the operation list; the strip only points at those frames. A click in the
 * strip sends WM_FRAME_PICK to the dialog, which restarts the preview there. OnOk renders with the
 * preview's own operations, size and selection, so the result matches what was shown. Whichever
 * way the dialog closes through End, the first code given counts.
 */
#include "screen/importdlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "controls/msgdlg.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/drawtext.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "screen/dialogs.h"
#include "screen/burn_frames.h"
#include "screen/framestrip.h"

namespace {

// Right and bottom are exclusive here, while QRect's two-point constructor includes its second
// corner, hence the - 1. Ltrb(1, 90, 699, 560) is 698 x 470.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

const QSize kDlgSize(700, 720);
const QRect kRcExit = Ltrb(674, 10, 684, 26);
const QRect kRcOk = Ltrb(225, 680, 345, 710);
const QRect kRcCancel = Ltrb(355, 680, 475, 710);
const QRect kRcPreview = Ltrb(1, 90, 699, 560);
// bottom() is the last row inside, 559, so the strip starts at 570, ten rows below the preview. It
// reads kRcPreview and has to stay defined after it.
const QRect kRcStrip(10, kRcPreview.bottom() + 11, 680, 60);
// Wider than 80 pixels so that the captions of every language fit.
const QRect kRcRotR = Ltrb(699 - 10 - 130, 52, 699 - 10, 84);
const QRect kRcRotL = Ltrb(699 - 150 - 130, 52, 699 - 150, 84);
// Alpha 200 of 255 over a dark grey: what lies under the veil stays faintly visible.
constexpr QRgb kVeil = 0xC81E1E1Eu;

screen::ImageLimits ImportLimits() {
  screen::ImageLimits l;
  l.maxFrames = screen::kMaxFrames;
  return l;
}

}  // namespace

// ---- preview ----

CPreviewDlg::CPreviewDlg(QWidget* parent, int screenW, int screenH)
    : plat::MsgTarget(parent), m_nScreenW(screenW), m_nScreenH(screenH) {
  // paintEvent covers the whole widget, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // A tick is skipped while hidden or dragging, but the timer runs on, so playback resumes by
    // itself afterwards.
    if (!isVisible() || m_bDragging || m_anim.frames.size() < 2) return;
    m_nCur = m_range.Next(m_nCur);
    update();
  });
}

void CPreviewDlg::resizeEvent(QResizeEvent*) { m_rcSel = screen::SelectionRect(size(), m_nScreenW, m_nScreenH); }

// Drops the old picture, its operations and its playback before the new one is judged, so a failed
// load leaves the preview empty. A strip showing these frames holds a pointer to the vector
// replaced here and needs LoadFrames again after each load.
bool CPreviewDlg::LoadImage(const std::filesystem::path& path) {
  m_ops.Clear();
  m_timer.stop();
  m_anim = screen::LoadAnimation(path, ImportLimits());
  m_nCur = 0;
  m_nDelay = 0;
  m_range = {};
  // Qt holds back the resize event of a hidden widget until it is shown, though size() is already
  // right. The selection is therefore computed here too, before Place reads it.
  m_rcSel = screen::SelectionRect(size(), m_nScreenW, m_nScreenH);
  if (m_anim.frames.empty()) {
    plat::SystemMessageBox(u"打开图片失败", u"");
    update();
    return false;
  }
  // Hundredths of a second to milliseconds: 7 becomes 70. A still picture keeps 0.
  if (m_anim.frames.size() > 1 && !m_anim.delays.empty()) m_nDelay = m_anim.delays.front() * 10;
  m_ops.Place(m_anim.size(), size(), m_rcSel);
  update();
  return true;
}

void CPreviewDlg::AddRotate(int angle) {
  m_ops.AddRotate(angle);
  update();
}

void CPreviewDlg::PlayFrom(int start, int limit) {
  if (!HasImage()) return;
  m_range = screen::MakePlayRange(start, limit, int(m_anim.frames.size()));
  m_nCur = m_range.start;
  // A still picture needs no timer. Starting a running timer restarts it, so the picked frame gets
  // its full wait.
  if (m_anim.frames.size() > 1) m_timer.start(screen::PlaybackWaitMs(m_nDelay));
  update();
}

void CPreviewDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QImage* frame = HasImage() ? &m_anim.frames[size_t(std::clamp(m_nCur, 0, int(m_anim.frames.size()) - 1))]
                                   : nullptr;
  // Without a picture ReplayOps returns a plain black canvas, so the background is painted either
  // way.
  p.drawImage(0, 0, screen::ReplayOps(frame ? *frame : QImage(), m_ops.Ops(), width(), height()));
  QRegion veil(rect());
  // The selection is taken out of the clip, so only the area around it is dimmed.
  veil -= QRegion(m_rcSel);
  p.setClipRegion(veil);
  p.fillRect(rect(), QColor::fromRgba(kVeil));
  p.setClipping(false);
  p.setPen(QColor(200, 200, 200));
  p.setBrush(Qt::NoBrush);
  // drawRect with a thin pen covers one pixel more than the width and height. Growing the
  // rectangle to the left and top puts the outline just outside the selection, hiding none of its
  // pixels.
  p.drawRect(m_rcSel.adjusted(-1, -1, 0, 0));
  p.setFont(g_fntSmall.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  const std::u16string caption = tc_screen[11] + u" " + plat::Utf8ToUtf16(std::to_string(m_nScreenW)) + u" x " +
                                 plat::Utf8ToUtf16(std::to_string(m_nScreenH));
  // 200 pixels wider on both sides, so that a caption longer than a narrow selection still fits
  // and stays centred under it.
  QRect rc(m_rcSel.left() - 200, m_rcSel.bottom() + 9, m_rcSel.width() + 400, 20);
  plat::DrawText(p, caption, rc, plat::DT_SINGLELINE | plat::DT_CENTER | plat::DT_TOP);
}

void CPreviewDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !HasImage()) return;
  m_bDragging = true;
  m_ptLast = e->position().toPoint();
}

void CPreviewDlg::mouseMoveEvent(QMouseEvent* e) {
  if (!m_bDragging) return;
  const QPoint pt = e->position().toPoint();
  const QPoint d = pt - m_ptLast;
  // Each event adds only the step since the last one; OperList sums the steps into a single move.
  m_ptLast = pt;
  if (d.isNull()) return;
  m_ops.AddTranslate(d.x(), d.y());
  update();
}

void CPreviewDlg::mouseReleaseEvent(QMouseEvent*) { m_bDragging = false; }

void CPreviewDlg::wheelEvent(QWheelEvent* e) {
  const int d = e->angleDelta().y();
  if (!HasImage() || !d) return;
  // Only the direction counts, not how far the wheel turned. One step in and one out leave 1.1 x
  // 0.9 = 0.99, not exactly the old size.
  m_ops.AddScale(d > 0 ? 1.1f : 0.9f);
  update();
}

void CPreviewDlg::keyPressEvent(QKeyEvent* e) {
  // Accepting the key ends its way here, so it does not travel on to the parent dialog.
  if (screen::IsSwallowedKey(e->key())) e->accept();
  else plat::MsgTarget::keyPressEvent(e);
}

// ---- frame strip ----

CFrameView::CFrameView(QWidget* parent) : CScrollViewEx(parent) {}

// Keeps the pointer and copies nothing, so the vector must outlive its use here and be loaded
// again when its contents change. Null and an empty vector both clear the strip and set the pick
// to -1.
void CFrameView::LoadFrames(const std::vector<QImage>* frames) {
  m_pFrames = frames && !frames->empty() ? frames : nullptr;
  m_nPicked = -1;
  m_marks.clear();
  if (!m_pFrames) {
    update();
    return;
  }
  if (m_nThumbH <= 0) m_nThumbH = std::max(height() - m_barH.height() - 8, 1);
  const QSize s = m_pFrames->front().size();
  // The width follows the first frame's aspect: 120 x 60 at a height of 45 gives 90, and with the
  // spacing of 15 a pitch of 105. The inner max avoids a division by zero, the outer one a
  // thumbnail without width.
  m_nThumbW = std::max(s.width() * m_nThumbH / std::max(s.height(), 1), 1);
  screen::ScrollStripHome(*this, Pitch() * int(m_pFrames->size()) + 30);
  m_marks.assign(m_pFrames->size(), false);
  m_nPicked = 0;
  if (m_bSinglePick) m_marks[0] = true;
  update();
}

void CFrameView::Pick(int index) {
  if (!m_pFrames) return;
  // m_marks has one entry per frame since LoadFrames, so the clamped index fits both vectors.
  m_nPicked = std::clamp(index, 0, int(m_pFrames->size()) - 1);
  if (m_bSinglePick) {
    m_marks.assign(m_pFrames->size(), false);
    m_marks[size_t(m_nPicked)] = true;
  } else {
    m_marks[size_t(m_nPicked)] = !m_marks[size_t(m_nPicked)];
  }
  update();
}

void CFrameView::OnDraw(QPainter& dc, int posX, int) {
  if (!m_pFrames || m_nThumbW <= 0) return;
  const int n = int(m_pFrames->size());
  const int y = (height() - m_nThumbH - 8) / 2;
  // Starts at the first thumbnail that can be in view. With a pitch of 105 and posX 250 that is
  // index 2, drawn at 15 + 210 - 250 = -25, so it shows cut off at the left edge.
  for (int i = posX / Pitch(); i < n; ++i) {
    const int x = m_nSpacing + i * Pitch() - posX;
    if (x >= width()) break;
    const QRect thumb(x, y, m_nThumbW, m_nThumbH);
    dc.drawImage(thumb, (*m_pFrames)[size_t(i)]);
    if (m_nRange > 0 && (i < m_nPicked || i >= m_nPicked + m_nRange)) dc.fillRect(thumb, QColor::fromRgba(kVeil));
    if (Marked(i)) {
      dc.setPen(QColor(0, 255, 255));
      dc.setBrush(Qt::NoBrush);
      dc.drawRect(thumb.adjusted(-1, -1, 0, 0));
    }
  }
}

void CFrameView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_pFrames || Pitch() <= 0) return;
  // The gap to the left of a thumbnail counts as part of it. With a pitch of 105 and a scroll of
  // 250, a click at 100 gives 350 / 105 = 3.
  const int i = (int(e->position().x()) + m_nPosX) / Pitch();
  if (i < 0 || i >= int(m_pFrames->size())) return;
  Pick(i);
  if (m_bSinglePick) {
    // The dialog restarts its preview from the picked frame.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* dlg = dynamic_cast<CPickImageDlg*>(w)) {
        // wParam carries the frame index, which the dialog passes to PlayFrom as the new start.
        plat::PostMessage(dlg->GetSafeHwnd(), plat::WM_FRAME_PICK, plat::WPARAM(i), 0);
        break;
      }
  }
}

void CFrameView::keyPressEvent(QKeyEvent* e) {
  if (screen::IsSwallowedKey(e->key())) e->accept();
  else CScrollViewEx::keyPressEvent(e);
}

// ---- dialog ----

CPickImageDlg::CPickImageDlg(QWidget* parent) : plat::MsgTargetT<QDialog>(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QString::fromLatin1(kMsgDlgWindowText));
  setObjectName(QString::fromLatin1(kMsgDlgWindowText));
}

// Runs once, so the path, limit and mode must be set before the first call; later changes to the
// path load nothing.
void CPickImageDlg::InitDialog() {
  if (m_bBuilt) return;
  m_bBuilt = true;
  setFixedSize(kDlgSize);
  screen::CenterOverOwner(this);
  {
    const QPoint at = kRcExit.topLeft();
    CreatePngBtn(m_btnExit, u"icon18x18/exit_nr.png", this, nullptr, &at, u"icon18x18/exit_ov.png",
                 u"icon18x18/exit_ov.png", 0, 0, nullptr, kRcExit);
  }
  InitPngTextBtn(m_btnOk, tc_ok.c_str(), this, kRcOk);
  InitPngTextBtn(m_btnCancel, tc_cancel.c_str(), this, kRcCancel);
  InitPngTextBtn(m_btnRotR, tc_screen[20].c_str(), this, kRcRotR);
  InitPngTextBtn(m_btnRotL, tc_screen[21].c_str(), this, kRcRotL);
  {
    // Both turn buttons as wide as the longer caption needs, right-aligned as before.
    const int w = screen::CaptionWidth(tc_screen[21], screen::CaptionWidth(tc_screen[20], kRcRotR.width()));
    screen::ResizeTextBtn(m_btnRotR, w);
    screen::ResizeTextBtn(m_btnRotL, w);
    m_btnRotR.move(kRcRotR.right() + 1 - w, kRcRotR.y());
    // Keeps the 10 pixel gap of the two constants: 559 - 548 - 1. At the default width of 130 the
    // button lands at 559 - 10 - 130 = 419, its constant's left edge.
    m_btnRotL.move(m_btnRotR.x() - (kRcRotR.left() - kRcRotL.right() - 1) - w, kRcRotL.y());
  }

  m_pPreview = new CPreviewDlg(this, gVar.nScreenW, gVar.nScreenH);
  m_pPreview->setGeometry(kRcPreview);
  m_pStrip = new CFrameView(this);
  // Has to come before LoadImage, which places the picture and the selection by the preview's
  // size.
  m_pStrip->setGeometry(kRcStrip);
  m_pStrip->CreateScrollBars(RGB(30, 30, 30), m_pStrip, 0, 8, gVar.clrThumb, 4);
  m_pStrip->m_nThumbH = kRcStrip.height() - 15;
  m_pStrip->m_nRange = m_bSingle ? 1 : m_nLimit;

  // A failed load leaves the dialog open with an empty preview and strip; OK then ends it as a
  // cancel.
  if (m_pPreview->LoadImage(m_strPath)) {
    m_pStrip->LoadFrames(&m_pPreview->Anim().frames);
    m_pPreview->PlayFrom(0, m_bSingle ? 1 : m_nLimit);
  }
}

int CPickImageDlg::DoModal() {
  InitDialog();
  const int r = plat::RunModal(this);
  if (m_pPreview) m_pPreview->Stop();
  // A code given to End wins over RunModal's own result. Nothing resets m_bEnded, so one object
  // serves one run.
  return m_bEnded ? m_nEndCode : r;
}

void CPickImageDlg::End(int code) {
  if (m_bEnded) return;
  m_bEnded = true;
  m_nEndCode = code;
  if (m_pPreview) m_pPreview->Stop();
  plat::EndModal(this, code);
}

void CPickImageDlg::OnOk() {
  // Makes sure the preview and strip exist when OK is called without DoModal.
  InitDialog();
  CPreviewDlg& pv = *m_pPreview;
  pv.Stop();
  if (!pv.HasImage()) {
    End(plat::IDCANCEL);
    return;
  }
  const bool rgb = gVar.bRGBScreen != 0;
  // Picked() is -1 while the strip is empty.
  const int start = std::max(m_pStrip->Picked(), 0);
  if (m_bSingle) {
    m_result = screen::RenderSelection(pv.Anim().frames[size_t(start)], pv.Ops().Ops(), pv.size(), pv.Selection(),
                                       rgb);
    End(m_result.isNull() ? plat::IDCANCEL : plat::IDOK);
    return;
  }
  const screen::ImportResult r =
      screen::ImportFrames(pv.Anim(), pv.Ops().Ops(), start, m_nLimit, pv.size(), pv.Selection(), rgb, m_folder);
  if (!r.ok) {
    // Nothing on disk changed; the dialog stays so that the user can try again or cancel.
    LOG("CPickImageDlg: frames not written");
    ShowMsgText(tc_screen_save_failed.c_str(), this);
    return;
  }
  m_nWritten = r.written;
  // Unlike r.delayMs, the preview's delay is 0 for a picture of a single frame, even if the file
  // gives one.
  m_nDelay = pv.DelayMs();
  End(plat::IDOK);
}

void CPickImageDlg::OnCancel() { End(plat::IDCANCEL); }

plat::LRESULT CPickImageDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: {
      // lParam carries the handle of the button that was pressed.
      const plat::HWND h = plat::HWND(lParam);
      if (h == m_btnOk.GetSafeHwnd()) OnOk();
      else if (h == m_btnCancel.GetSafeHwnd() || h == m_btnExit.GetSafeHwnd()) OnCancel();
      else if (h == m_btnRotR.GetSafeHwnd()) m_pPreview->AddRotate(90);
      else if (h == m_btnRotL.GetSafeHwnd()) m_pPreview->AddRotate(-90);
      return 0;
    }
    case plat::WM_FRAME_PICK:
      if (m_pPreview && m_pPreview->HasImage()) m_pPreview->PlayFrom(int(wParam), m_bSingle ? 1 : m_nLimit);
      return 0;
    default: return 0;
  }
}

void CPickImageDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(18, 18, 21));
  p.setPen(QColor(48, 50, 58));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setPen(ColorFromRef(gVar.clrTxt));
  p.setFont(g_fntUi.Font());
  QRect title(20, 12, 600, 30);
  plat::DrawText(p, m_strTitle.empty() ? tc_screen[1] : tc_screen[1] + u": " + m_strTitle, title,
                 plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS);
  p.setFont(g_fntSmall.Font());
  p.setPen(ColorFromRef(gVar.clrTxt).darker(130));
  // Fills the space between strip and buttons: from 639, with a height of 680 - 629 - 16 = 35.
  QRect hint(20, kRcStrip.bottom() + 10, width() - 40, kRcOk.top() - kRcStrip.bottom() - 16);
  plat::DrawText(p, tc_screen[3], hint,
                 plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER | plat::DT_END_ELLIPSIS);
}

void CPickImageDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    if (QWindow* w = windowHandle()) w->startSystemMove();
  QDialog::mousePressEvent(e);
}

void CPickImageDlg::keyPressEvent(QKeyEvent* e) {
  if (screen::IsSwallowedKey(e->key())) e->accept();
  else QDialog::keyPressEvent(e);
}
