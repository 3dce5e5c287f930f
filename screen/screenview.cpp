/*
 * Keeps the animation in memory and shows, plays and changes it. The frame list and the current
 * index are the shared state: loading, the timer and the merge move the index, and painting draws
 * whatever it points at, or plain black when it is -1. Mouse and wheel input goes to the picture
 * overlay, which stays apart from the frames until MergeOverlay writes it into them and saves the
 * changed files.
 */
#include "screen/screenview.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "foundation/helpers.h"
#include "foundation/log.h"
#include "screen/burn_frames.h"
#include "screen/frame_files.h"
#include "screen/image_io.h"
#include "screen/image_ops.h"

CScreenView::CScreenView(QWidget* parent, std::filesystem::path folder, int screenW, int screenH, int lattice)
    : QWidget(parent), m_folder(std::move(folder)), m_nScreenW(screenW), m_nScreenH(screenH), m_nLattice(lattice) {
  // RenderFrame fills the whole client area, so Qt needn't erase it before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves arrive only while a button is down and the cursor couldn't change over
  // the overlay.
  setMouseTracking(true);
  resize(screen::LatticeViewSize(screenW, screenH, lattice));
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTick(); });
}

CScreenView::~CScreenView() {
  m_timer.stop();
  // SetDelay changes the value in memory only; it is written to the folder here.
  screen::SaveGifDelay(m_folder, uint32_t(m_nDelay));
}

int CScreenView::LoadFrames(int limit, bool withDelay) {
  m_frames = screen::LoadFrames(m_folder, limit, m_nScreenW, m_nScreenH);
  // Keeps the current frame where possible: index 9 becomes 3 when four frames load, -1 becomes 0,
  // and an empty list gives -1.
  if (m_nCur >= int(m_frames.size())) m_nCur = m_frames.empty() ? -1 : int(m_frames.size()) - 1;
  if (m_nCur < 0 && !m_frames.empty()) m_nCur = 0;
  // The bound is applied while the value is unsigned, so a huge stored number can't turn negative
  // in the cast.
  if (withDelay) SetDelay(int(std::min<uint32_t>(screen::LoadGifDelay(m_folder), screen::kMaxWireDelay)));
  update();
  return int(m_frames.size());
}

bool CScreenView::Rewrite() {
  if (!screen::ReplaceFrameFiles(m_folder, m_frames)) {
    LOG("OnAddOrDel: frames not written");
    return false;
  }
  update();
  return true;
}

void CScreenView::SetCurrent(int index) {
  m_nCur = index >= 0 && index < int(m_frames.size()) ? index : -1;
  update();
}

void CScreenView::SetDelay(int ms) {
  m_nDelay = std::clamp(ms, 0, screen::kMaxWireDelay);
  // A stopped timer is left alone; SetPlaying gives it the delay when it starts.
  if (m_timer.isActive()) m_timer.setInterval(screen::PlaybackWaitMs(m_nDelay));
}

void CScreenView::SetPlaying(bool playing) {
  m_bPlaying = playing;
  if (playing) m_timer.start(screen::PlaybackWaitMs(m_nDelay));
  else m_timer.stop();
}

void CScreenView::OnTick() {
  // The timer keeps running while the view is hidden, but the animation doesn't advance.
  if (!m_bPlaying || !isVisible() || m_frames.empty()) return;
  m_nCur = screen::NextFrame(m_nCur, int(m_frames.size()));
  update();
}

bool CScreenView::SetPictureOverlay(const std::filesystem::path& path) {
  // An empty path and an unreadable file both yield a null image, which clears the overlay.
  m_overlay.Set(path.empty() ? QImage() : screen::LoadImageBounded(path, screen::ImageLimits{}), m_nScreenW,
                m_nScreenH, m_nLattice);
  update();
  return m_overlay.Has();
}

void CScreenView::RemovePictureOverlay() {
  m_overlay.Clear();
  unsetCursor();
  update();
}

bool CScreenView::MergeOverlay(bool allFrames) {
  if (!m_overlay.Has()) return true;
  // m_nCur is passed by reference: merging into all frames leaves the last one current.
  const std::vector<int> changed = m_overlay.MergeInto(m_frames, m_nCur, allFrames);
  bool ok = true;
  // A failed save doesn't stop the others, and the overlay is dropped in either case.
  for (int i : changed)
    if (!SavePng(m_frames[size_t(i)], screen::FrameFilePath(m_folder, i))) {
      LOG("MergeOverlay: frame %d not saved", i);
      ok = false;
    }
  RemovePictureOverlay();
  return ok;
}

void CScreenView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool hasFrame = m_nCur >= 0 && m_nCur < int(m_frames.size());
  if (!hasFrame) {
    p.drawImage(0, 0, screen::RenderFrame(QImage(), m_nLattice, size()));
    return;
  }
  const QImage& frame = m_frames[size_t(m_nCur)];
  if (!m_overlay.Has()) {
    p.drawImage(0, 0, screen::RenderFrame(frame, m_nLattice, size()));
    return;
  }
  // The frame as the merge would make it, so that transparent parts of the picture show the frame.
  p.drawImage(0, 0, screen::RenderFrame(screen::MergePicture(frame, m_overlay.Scaled(), m_overlay.ScreenPos()),
                                        m_nLattice, size()));
  p.setPen(QColor(0, 0, 255));
  p.setBrush(Qt::NoBrush);
  p.drawRect(m_overlay.Rect().adjusted(0, 0, -1, -1));
}

void CScreenView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && m_overlay.Press(e->position().toPoint())) {
    // Keeps the moves and the release coming here when the pointer leaves the view during a drag.
    grabMouse();
    return;
  }
  QWidget::mousePressEvent(e);
}

void CScreenView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (m_overlay.Dragging()) {
    m_overlay.Move(pt);
    update();
    return;
  }
  if (m_overlay.Has() && m_overlay.Rect().contains(pt)) setCursor(Qt::SizeAllCursor);
  else unsetCursor();
}

void CScreenView::mouseReleaseEvent(QMouseEvent* e) {
  if (m_overlay.Dragging()) {
    releaseMouse();
    m_overlay.Release();
    update();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void CScreenView::wheelEvent(QWheelEvent* e) {
  const int d = e->angleDelta().y();
  if (m_overlay.Has() && !m_overlay.Dragging() && d) {
    // Any scroll counts as one full step, because Wheel ignores amounts below 120, such as a
    // touchpad's 15.
    m_overlay.Wheel(d > 0 ? 120 : -120);
    update();
  }
}
