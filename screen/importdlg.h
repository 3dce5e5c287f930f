#pragma once
// The import dialog: the picture (or every frame of a GIF) in a preview with a selection of the screen's
// size, moved with the mouse, zoomed with the wheel and turned by quarter turns; a strip of the GIF's
// frames picks the first frame to take. OK renders the picture through the selection: one frame (single
// mode) or the stored frames of the animation (multi mode). Playback of an animated preview runs on a
// UI timer, which stops with the preview.
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <filesystem>
#include <string>

#include "controls/pngbtn.h"
#include "controls/scroll.h"
#include "platform/msgwnd.h"
#include "screen/image_io.h"
#include "screen/image_ops.h"
#include "screen/view_logic.h"

class CPreviewDlg : public plat::MsgTarget {
 public:
  CPreviewDlg(QWidget* parent, int screenW, int screenH);

  // Loads the picture and places it; false (and the system box "打开图片失败") when it cannot be read.
  bool LoadImage(const std::filesystem::path& path);
  bool HasImage() const { return !m_anim.frames.empty(); }
  void AddRotate(int angle);
  // Plays frames start .. start + limit - 1 (as far as they go).
  void PlayFrom(int start, int limit);
  void Stop() { m_timer.stop(); }
  bool Playing() const { return m_timer.isActive(); }

  const screen::Animation& Anim() const { return m_anim; }
  const screen::OperList& Ops() const { return m_ops; }
  screen::OperList& Ops() { return m_ops; }
  QRect Selection() const { return m_rcSel; }
  int Current() const { return m_nCur; }
  int DelayMs() const { return m_nDelay; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int m_nScreenW, m_nScreenH;
  screen::Animation m_anim;
  screen::OperList m_ops;
  QRect m_rcSel;
  screen::PlayRange m_range;
  int m_nCur = 0;
  int m_nDelay = 0;
  bool m_bDragging = false;
  QPoint m_ptLast;
  QTimer m_timer;
};

// The strip of an imported GIF's frames: frames outside [picked, picked + range) are dimmed; a click picks
// the first frame (and tells the parent WM_FRAME_PICK in single-pick mode).
class CFrameView : public CScrollViewEx {
 public:
  explicit CFrameView(QWidget* parent);
  // Thumbnails of the frames; the first one picked.
  void LoadFrames(const std::vector<QImage>* frames);
  int Picked() const { return m_nPicked; }
  void Pick(int index);
  // Marked thumbnails (framed in cyan): in single-pick mode only the picked one; otherwise each click
  // toggles the clicked one.
  bool Marked(int index) const { return index >= 0 && size_t(index) < m_marks.size() && m_marks[size_t(index)]; }
  int ThumbW() const { return m_nThumbW; }
  int Pitch() const { return m_nSpacing + m_nThumbW; }

  void OnDraw(QPainter& dc, int posX, int posY) override;

  int m_nSpacing = 15;
  int m_nThumbH = 0;   // preset by the dialog
  int m_nRange = 0;    // the frame limit
  int m_bSinglePick = 1;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  const std::vector<QImage>* m_pFrames = nullptr;
  int m_nThumbW = 0;
  int m_nPicked = -1;
  std::vector<bool> m_marks;
};

class CPickImageDlg : public plat::MsgTargetT<QDialog> {
 public:
  explicit CPickImageDlg(QWidget* parent = nullptr);

  // Set by the page before DoModal.
  std::filesystem::path m_strPath;
  std::u16string m_strTitle;
  int m_nLimit = 64;
  int m_bSingle = 1;
  std::filesystem::path m_folder;  // multi mode: where the frames are stored

  // Builds the dialog (once) and loads the picture; DoModal does it.
  void InitDialog();
  int DoModal();
  // OK: single mode renders m_result; multi mode makes the stored frames. Ends the dialog when done.
  void OnOk();
  void OnCancel();

  // Results: the frame (single mode); the frames written and their delay (multi mode).
  QImage m_result;
  int m_nWritten = 0;
  int m_nDelay = 0;

  CPreviewDlg* Preview() { return m_pPreview; }
  CFrameView* Strip() { return m_pStrip; }
  CPngBtn m_btnExit, m_btnOk, m_btnCancel, m_btnRotR, m_btnRotL;

 protected:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void End(int code);
  CPreviewDlg* m_pPreview = nullptr;
  CFrameView* m_pStrip = nullptr;
  bool m_bBuilt = false;
  bool m_bEnded = false;
  int m_nEndCode = 0;
};
