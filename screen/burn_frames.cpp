/*
 * Prepares what a burn sends, without touching a device. PlanBurn bounds its inputs, starts from
 * the full frame list, replaces it with an even selection from PickFrameIndices when drawing is
 * slower than the delay, and last cuts it to what can be numbered.
 */
#include "screen/burn_frames.h"

#include <algorithm>
#include <cmath>

namespace screen {

std::vector<uint8_t> ConvertToRgb565(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
  // Both formats store a pixel as one QRgb, which the row cast below relies on.
  const QImage src = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                         ? image
                         : image.convertToFormat(QImage::Format_ARGB32);
  const int w = src.width(), h = src.height();
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 2);
  uint8_t* p = out.data();
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb c = row[x];
      // Red 255, green 128, blue 8 give 0xF800 | 0x0400 | 0x0001 = 0xFC01.
      const uint16_t v = uint16_t((qRed(c) & 0xF8) << 8 | (qGreen(c) & 0xFC) << 3 | qBlue(c) >> 3);
      *p++ = uint8_t(v >> 8);
      *p++ = uint8_t(v);
    }
  }
  return out;
}

int PickFrameIndices(int m, int last, int* out) {
  if (m <= 0 || m > last + 1 || m > kMaxFrames || !out) return 0;
  if (m == 1) {
    out[0] = 0;
    return 1;
  }
  const double step = double(last) / double(m - 1);
  // With m = 3 and last = 7 the step is 3.5, giving 0, 4, 7.
  for (int i = 0; i < m - 1; ++i) out[i] = int(std::floor(step * i + 0.5));
  out[m - 1] = last;
  return m;
}

BurnPlan PlanBurn(int n, int delay, int drawTime) {
  BurnPlan plan;
  n = std::clamp(n, 0, kMaxFrames);
  delay = std::clamp(delay, 0, kMaxWireDelay);
  drawTime = std::max(drawTime, 0);
  plan.frames.resize(size_t(n));
  for (int i = 0; i < n; ++i) plan.frames[size_t(i)] = i;
  if (n >= 7 && delay < drawTime) {
    if (n * delay < drawTime) {
      plan.notOptimized = true;
    } else {
      // 10 frames at 10 ms with a 25 ms draw time give 4, picked as 0, 3, 6, 9.
      const int m = n * delay / drawTime;
      std::vector<int> picked(static_cast<size_t>(m));
      if (PickFrameIndices(m, n - 1, picked.data()) == m) plan.frames = std::move(picked);
    }
  }
  if (plan.frames.size() > size_t(kMaxWireFrames)) {
    plan.frames.resize(size_t(kMaxWireFrames));
    plan.capped = true;
  }
  plan.announceDelay = std::max(0, delay - drawTime);
  plan.finishDelay = delay;
  return plan;
}

}  // namespace screen
