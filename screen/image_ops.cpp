/*
 * Works on whole pictures held in memory, turning one decoded by image_io.h into frames the screen
 * can show. An import records moves, zooms and quarter turns in an OperList; ReplayOps draws the
 * picture through them onto a black canvas, RenderSelection cuts the selection out of it, and
 * ImportFrames does this for a run of frames before handing them to ReplaceFrameFiles. Overlays
 * take a separate path: FitPicture works out size and factor, and MergePicture draws the scaled
 * picture over a frame. Null pictures mark failure, so callers test the result.
 */
#include "screen/image_ops.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "screen/frame_files.h"
#include "screen/image_io.h"

namespace screen {

// Two passes, because the threshold is known only once the whole picture has been summed. The
// comparison is strict, so a picture of one even colour turns black, even if that colour is white.
// Alpha plays no part and comes out opaque.
void ToMonochrome(QImage& image) {
  if (image.isNull()) return;
  image = image.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  std::vector<uint8_t> luma;
  try {
    luma.resize(size_t(w) * size_t(h));
  } catch (const std::bad_alloc&) {
    // Without memory for the luma table the picture keeps its colours, already converted to
    // ARGB32.
    return;
  }
  int64_t sum = 0;
  size_t k = 0;
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x, ++k) {
      const float l = 0.3f * float(qRed(row[x])) + 0.59f * float(qGreen(row[x])) + 0.11f * float(qBlue(row[x]));
      luma[k] = uint8_t(std::clamp(int(l), 0, 255));
      sum += luma[k];
    }
  }
  const int64_t mean = sum / (int64_t(w) * h);
  k = 0;
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x, ++k) row[x] = luma[k] > mean ? 0xFFFFFFFFu : 0xFF000000u;
  }
}

QImage ScaleBitmap(const QImage& image, float factor) {
  if (image.isNull()) return QImage();
  const int w = int(factor * float(image.width())), h = int(factor * float(image.height()));
  // Caps the result at 2^26 pixels; the 64-bit product keeps the comparison from overflowing.
  if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26)) return QImage();
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  QImage out(w, h, QImage::Format_ARGB32);
  std::vector<int> sx(static_cast<size_t>(w));
  // The source columns are the same for every row, so they are worked out once. At factor 2 the
  // columns 0, 1, 2, 3 read from 0.25, 0.75, 1.25, 1.75, that is 0, 0, 1, 1. The clamp catches
  // rounding at the right edge.
  for (int x = 0; x < w; ++x) sx[size_t(x)] = std::clamp(int((float(x) + 0.5f) / factor), 0, src.width() - 1);
  for (int y = 0; y < h; ++y) {
    const int syy = std::clamp(int((float(y) + 0.5f) / factor), 0, src.height() - 1);
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(syy));
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = in[sx[size_t(x)]];
  }
  return out;
}

PictureFit FitPicture(int w, int h, int screenW, int screenH) {
  PictureFit fit{w, h, 1.0f};
  if (w <= 0 || h <= 0 || screenW <= 1 || screenH <= 1) return fit;
  if (w <= screenW && h <= screenH) return fit;
  const float byWidth = float(screenW - 1) / float(w), byHeight = float(screenH - 1) / float(h);
  // The tighter side decides. 300 x 100 on 128 x 64 gives 0.423 against 0.63, so the width becomes
  // 127 and the height 42. 200 x 100 gives 0.635 against 0.63, so the height becomes 63 and the
  // width 126.
  if (byWidth <= byHeight) {
    fit.width = screenW - 1;
    fit.height = int(float(fit.width) / (float(w) / float(h)));
    fit.scale = byWidth;
  } else {
    fit.height = screenH - 1;
    fit.width = int(float(fit.height) * (float(w) / float(h)));
    // Taken from the truncated width, so that the factor matches the width reported.
    fit.scale = float(fit.width) / float(w);
  }
  return fit;
}

QImage MergePicture(const QImage& frame, const QImage& scaledPicture, QPoint at) {
  QImage out(frame.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(0, 0, frame);
  if (!scaledPicture.isNull()) p.drawImage(at, scaledPicture);
  return out;
}

// A drag arrives as many small moves; summing them keeps the list at one entry. (3, 1) followed by
// (2, -4) is stored as (5, -3).
void OperList::AddTranslate(int dx, int dy) {
  if (!m_ops.empty() && m_ops.back().type == ImageOp::Translate) {
    m_ops.back().a += dx;
    m_ops.back().b += dy;
    return;
  }
  m_ops.push_back({ImageOp::Translate, dx, dy, 1.0f});
}

void OperList::AddScale(float factor) {
  if (!m_ops.empty() && m_ops.back().type == ImageOp::Scale) {
    m_ops.back().f *= factor;
    return;
  }
  m_ops.push_back({ImageOp::Scale, 0, 0, factor});
}

void OperList::AddRotate(int angle) {
  if (!m_ops.empty() && m_ops.back().type == ImageOp::Rotate) {
    int& a = m_ops.back().a;
    a += angle;
    if (a == 360 || a == -360) a = 0;
    return;
  }
  m_ops.push_back({ImageOp::Rotate, angle, 0, 1.0f});
}

void OperList::Place(QSize image, QSize window, const QRect& selection) {
  if (image == selection.size())
    AddTranslate(selection.x(), selection.y());
  else if (image.width() <= window.width() && image.height() <= window.height())
    AddTranslate((window.width() - image.width()) / 2, (window.height() - image.height()) / 2);
}

QImage ReplayOps(const QImage& image, const std::vector<ImageOp>& ops, int w, int h) {
  if (w <= 0 || h <= 0) return QImage();
  QImage out(w, h, QImage::Format_ARGB32);
  out.fill(0xFF000000u);
  if (image.isNull()) return out;
  QPainter p(&out);
  int r = 0;
  const qreal iw = image.width(), ih = image.height();
  for (const ImageOp& op : ops) {
    switch (op.type) {
      case ImageOp::Translate:
        // After a turn the painter's axes are turned too, so the move is converted to keep its
        // direction on the canvas. At 90 degrees the painter's x points down and its y points
        // left, hence (b, -a) still goes a to the right and b down.
        if (r == 0) p.translate(op.a, op.b);
        else if (r == 90 || r == -270) p.translate(op.b, -op.a);
        else if (r == 270 || r == -90) p.translate(-op.b, op.a);
        else if (r == 180 || r == -180) p.translate(-op.a, -op.b);
        break;
      case ImageOp::Scale: p.scale(op.f, op.f); break;
      case ImageOp::Rotate: {
        const int a = op.a;
        // The painter turns about its origin, which would swing the picture off to the left or
        // above. The shift comes first to bring it back: a 40 x 20 picture turned by 90 moves
        // right by 20 and then covers 20 x 40 from the origin. Other angles, 0 included, change
        // nothing.
        if (a == 90 || a == -270) p.translate(ih, 0);
        else if (a == 180 || a == -180) p.translate(iw, ih);
        else if (a == 270 || a == -90) p.translate(0, iw);
        else break;
        p.rotate(a);
        r += a;
        if (r == 360 || r == -360) r = 0;
        // keep the running angle one of the named quarter turns
        if (r > 270) r -= 360;
        if (r < -270) r += 360;
        break;
      }
      default: break;
    }
  }
  p.drawImage(0, 0, image);
  return out;
}

QImage RenderSelection(const QImage& image, const std::vector<ImageOp>& ops, QSize window, const QRect& selection,
                       bool rgbScreen) {
  const QImage all = ReplayOps(image, ops, window.width(), window.height());
  if (all.isNull() || !all.rect().contains(selection) || selection.isEmpty()) return QImage();
  QImage cut = all.copy(selection).convertToFormat(QImage::Format_ARGB32);
  // Done after the cut, so the mean comes from the selection alone and not from the canvas around
  // it.
  if (!rgbScreen) ToMonochrome(cut);
  return cut;
}

ImportResult ImportFrames(const Animation& anim, const std::vector<ImageOp>& ops, int start, int limit,
                          QSize window, const QRect& selection, bool rgbScreen,
                          const std::filesystem::path& folder) {
  ImportResult res;
  const int n = int(anim.frames.size());
  if (n == 0 || start < 0 || start >= n || limit <= 0) return res;
  // With 10 frames, start 4 and limit 64 the end is 10 and six frames are taken.
  const int end = std::min({n, start + limit, start + kMaxFrameFiles});
  std::vector<QImage> frames;
  for (int i = start; i < end; ++i) {
    QImage f = RenderSelection(anim.frames[size_t(i)], ops, window, selection, rgbScreen);
    // All frames are rendered before the folder is touched, so one failure here leaves the stored
    // ones as they were.
    if (f.isNull()) return res;
    frames.push_back(std::move(f));
  }
  if (!ReplaceFrameFiles(folder, frames)) return res;
  res.ok = true;
  res.written = int(frames.size());
  res.delayMs = anim.delays.empty() ? 0 : anim.delays.front() * 10;
  return res;
}

}  // namespace screen
