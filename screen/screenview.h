#pragma once
// The screen view: holds the animation's frames, shows the current one as a lattice of screen pixels (or
// stretched), plays them with a timer on the UI thread, and carries the picture overlay that the user
// drags, zooms and merges into the frames. Its frames live as files in one folder (frame_files.h).
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "screen/view_logic.h"

class CScreenView : public QWidget {
 public:
  // folder: the product's frame folder; w x h the screen's size.
  CScreenView(QWidget* parent, std::filesystem::path folder, int screenW, int screenH, int lattice);
  // Writes "gif_delay.gcc"; the timer stops with the view.
  ~CScreenView() override;

  // Frames from their files, at most limit (and 512); the count. Loads the delay too when asked.
  int LoadFrames(int limit, bool withDelay = false);
  // Writes the list back as frame files 0.. in order (all or nothing); false when that fails.
  bool Rewrite();
  std::vector<QImage>& Frames() { return m_frames; }
  const std::vector<QImage>& Frames() const { return m_frames; }

  int Current() const { return m_nCur; }
  void SetCurrent(int index);
  int Delay() const { return m_nDelay; }
  void SetDelay(int ms);
  bool Playing() const { return m_bPlaying; }
  void SetPlaying(bool playing);
  // Milliseconds between frames while playing; 0 while stopped.
  int PlaybackInterval() const { return m_timer.isActive() ? m_timer.interval() : 0; }
  int Lattice() const { return m_nLattice; }

  // The picture overlay from a file; an unreadable one removes it. False when there is none afterwards.
  bool SetPictureOverlay(const std::filesystem::path& path);
  void RemovePictureOverlay();
  const screen::PictureOverlay& Overlay() const { return m_overlay; }
  // Burns the overlay into the current frame or every frame, saves them and drops the overlay; false when
  // a frame could not be saved (the others are kept).
  bool MergeOverlay(bool allFrames);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void OnTick();
  std::filesystem::path m_folder;
  int m_nScreenW, m_nScreenH;
  int m_nLattice;
  std::vector<QImage> m_frames;
  int m_nCur = -1;
  int m_nDelay = 0;
  bool m_bPlaying = false;
  screen::PictureOverlay m_overlay;
  QTimer m_timer;
};
