// fuzz-deps: screen
// GIF reader on arbitrary bytes, within the import's limits (kept small here), and what the import does
// with the frames: RGB565, black and white, the operation replay.
#include <cstddef>
#include <cstdint>

#include "screen/burn_frames.h"
#include "screen/image_io.h"
#include "screen/image_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  screen::ImageLimits limits;
  limits.maxSide = 1024;
  limits.maxPixels = 1 << 18;
  limits.maxFrames = 32;
  limits.maxTotalPixels = 1 << 21;
  const screen::Animation a = screen::DecodeGif(data, size, limits);
  if (a.frames.size() != a.delays.size()) __builtin_trap();
  for (const QImage& f : a.frames) {
    if (f.size() != a.size()) __builtin_trap();
    if (screen::ConvertToRgb565(f).size() != size_t(f.width()) * size_t(f.height()) * 2) __builtin_trap();
  }
  if (!a.frames.empty()) {
    QImage first = a.frames.front();
    screen::ToMonochrome(first);
    screen::OperList ops;
    ops.Place(first.size(), QSize(64, 48), QRect(16, 12, 32, 24));
    ops.AddRotate(90);
    screen::RenderSelection(first, ops.Ops(), QSize(64, 48), QRect(16, 12, 32, 24), false);
  }
  return 0;
}
