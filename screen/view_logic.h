#pragma once
// What the screen view and the import preview compute, without a window: the lattice picture of a frame,
// the picture overlay's placement, drag, zoom and merge, and the playback steps.
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace screen {

// A screen pixel takes L x L view pixels at a pitch of L + 1; L <= 0 draws stretched (the size is then the
// screen's own).
QSize LatticeViewSize(int screenW, int screenH, int lattice);
// The frame as the view shows it in a client area: L > 0 a lattice of squares on black (alpha ignored), cut
// at the area's edges; L <= 0 stretched over the area (one pixel wider and taller when enlarged).
QImage RenderFrame(const QImage& frame, int lattice, QSize client);

// Playback: wait at least 20 ms between frames, and step round.
inline int PlaybackWaitMs(int delayMs) { return delayMs < 20 ? 20 : delayMs; }
inline int NextFrame(int current, int count) { return count <= 0 ? -1 : (current + 1 >= count ? 0 : current + 1); }

// Frames the import preview plays: from start, at most limit of them.
struct PlayRange {
  int start = 0, length = 0;
  int Next(int current) const {
    return length <= 0 ? start : (current + 1 >= start + length || current < start ? start : current + 1);
  }
};
PlayRange MakePlayRange(int start, int limit, int frameCount);
// The import's selection of the screen's size, centred in the preview window.
QRect SelectionRect(QSize window, int screenW, int screenH);

// The picture the user places over the frames, in view pixels.
class PictureOverlay {
 public:
  // Loads a picture (a null one removes the overlay), fitted into the screen (see FitPicture).
  void Set(const QImage& picture, int screenW, int screenH, int lattice);
  void Clear() { *this = PictureOverlay(); }
  bool Has() const { return !m_picture.isNull(); }
  QRect Rect() const { return m_rect; }
  float Scale() const { return m_scale; }

  // Mouse: a press on the picture starts a drag; moves keep the picture on whole screen pixels.
  bool Press(QPoint pt);
  void Move(QPoint pt);
  void Release() { m_bDragging = false; }
  bool Dragging() const { return m_bDragging; }
  // Wheel notches (+120 grows by 1.1, -120 shrinks by 0.9 while the picture is wider than 5 lattice cells).
  void Wheel(int delta);

  // The picture at its scale, in screen pixels, and where it sits on the screen.
  QImage Scaled() const;
  QPoint ScreenPos() const;
  // Burns the picture into the current frame, or every frame (then current ends on the last one); the
  // indexes changed. The overlay stays; the caller saves the frames and then clears it.
  std::vector<int> MergeInto(std::vector<QImage>& frames, int& current, bool allFrames) const;

 private:
  int Pitch() const { return m_lattice > 0 ? m_lattice + 1 : 1; }
  QImage m_picture;
  QRect m_rect;
  float m_scale = 1.0f;
  int m_lattice = 1;
  bool m_bDragging = false;
  QPoint m_offset;
};

}  // namespace screen
