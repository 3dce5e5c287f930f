/*
 * Holds the geometry and pixel work behind the preview. A screen pixel becomes a square of lattice
 * view pixels followed by a one pixel gap, and RenderFrame, the view's size and the overlay all
 * count in that pitch. The overlay keeps its rectangle in view pixels, and ScreenPos and Scaled
 * turn it back into screen pixels for the merge.
 */
#include "screen/view_logic.h"

#include <algorithm>

#include <QPainter>

#include "screen/image_ops.h"

namespace screen {

QSize LatticeViewSize(int screenW, int screenH, int lattice) {
  // With a lattice of 4 the pitch is 5, so a screen 160 wide needs 800 pixels, the last gap
  // included. Without a lattice the view has the screen's own size.
  const int pitch = lattice > 0 ? lattice + 1 : 1;
  return QSize(std::max(screenW, 0) * pitch, std::max(screenH, 0) * pitch);
}

QImage RenderFrame(const QImage& frame, int lattice, QSize client) {
  if (client.isEmpty()) return QImage();
  QImage out(client, QImage::Format_ARGB32);
  out.fill(0xFF000000u);
  if (frame.isNull()) return out;
  if (lattice <= 0) {
    QPainter p(&out);
    QRect dst(QPoint(0, 0), client);
    if (frame.width() < client.width()) dst.adjust(0, 0, 1, 1);
    p.drawImage(dst, frame);
    return out;
  }
  const QImage src = frame.convertToFormat(QImage::Format_ARGB32);
  const int pitch = lattice + 1;
  for (int y = 0; y < src.height() && y * pitch < client.height(); ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    // Squares are cut at the client's edge. At lattice 4, pixel 2 fills 10 to 13 and 14 stays
    // black from the initial fill.
    const int y1 = std::min(y * pitch + lattice, client.height());
    for (int x = 0; x < src.width() && x * pitch < client.width(); ++x) {
      const QRgb c = in[x] | 0xFF000000u;
      const int x0 = x * pitch, x1 = std::min(x0 + lattice, client.width());
      for (int yy = y * pitch; yy < y1; ++yy) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(yy));
        std::fill(row + x0, row + x1, c);
      }
    }
  }
  return out;
}

PlayRange MakePlayRange(int start, int limit, int frameCount) {
  PlayRange r;
  // The start is fixed first, as the length depends on it: start 3, limit 10 and five frames give
  // a length of 2. With no frames both are 0.
  r.start = std::clamp(start, 0, std::max(frameCount - 1, 0));
  r.length = std::clamp(std::min(limit, frameCount - r.start), 0, std::max(frameCount, 0));
  return r;
}

QRect SelectionRect(QSize window, int screenW, int screenH) {
  return QRect((window.width() - screenW) / 2, (window.height() - screenH) / 2, screenW, screenH);
}

void PictureOverlay::Set(const QImage& picture, int screenW, int screenH, int lattice) {
  Clear();
  m_lattice = lattice;
  if (picture.isNull() || picture.width() == 0) return;
  m_picture = picture.convertToFormat(QImage::Format_ARGB32);
  const PictureFit fit = FitPicture(picture.width(), picture.height(), screenW, screenH);
  m_scale = fit.scale;
  m_rect = QRect(0, 0, fit.width * Pitch(), fit.height * Pitch());
}

bool PictureOverlay::Press(QPoint pt) {
  if (!Has() || !m_rect.contains(pt)) return false;
  m_bDragging = true;
  m_offset = pt - m_rect.topLeft();
  return true;
}

void PictureOverlay::Move(QPoint pt) {
  if (!m_bDragging) return;
  const QPoint at = pt - m_offset;
  // Dividing before multiplying snaps the overlay to whole screen pixels: at a pitch of 5, 13
  // becomes 10. Division rounds toward zero, so -3 becomes 0.
  m_rect.moveTopLeft(QPoint(at.x() / Pitch() * Pitch(), at.y() / Pitch() * Pitch()));
}

void PictureOverlay::Wheel(int delta) {
  if (m_bDragging || !Has()) return;
  if (delta >= 120) m_scale *= 1.1f;
  else if (delta <= -120 && m_lattice * 5 < m_rect.width()) m_scale *= 0.9f;
  else return;
  // Computed from the original picture, so rounding doesn't add up over many steps. The product is
  // cut to whole screen pixels before the pitch is applied.
  const int w = Pitch() * int(m_scale * float(m_picture.width()));
  const int h = Pitch() * int(m_scale * float(m_picture.height()));
  if (w > 1 && h > 1) m_rect.setSize(QSize(w, h));
}

QImage PictureOverlay::Scaled() const { return Has() ? ScaleBitmap(m_picture, m_scale) : QImage(); }

QPoint PictureOverlay::ScreenPos() const { return QPoint(m_rect.left() / Pitch(), m_rect.top() / Pitch()); }

// Returns the indexes of the changed frames so that the caller saves just those. An invalid
// current index without allFrames changes nothing and gives an empty list.
std::vector<int> PictureOverlay::MergeInto(std::vector<QImage>& frames, int& current, bool allFrames) const {
  std::vector<int> changed;
  if (!Has()) return changed;
  const QImage pic = Scaled();
  const QPoint at = ScreenPos();
  if (allFrames) {
    for (int i = 0; i < int(frames.size()); ++i) {
      frames[size_t(i)] = MergePicture(frames[size_t(i)], pic, at);
      changed.push_back(i);
      current = i;
    }
  } else if (current >= 0 && current < int(frames.size())) {
    frames[size_t(current)] = MergePicture(frames[size_t(current)], pic, at);
    changed.push_back(current);
  }
  return changed;
}

}  // namespace screen
