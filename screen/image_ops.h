#pragma once
// Image logic of the screen animation without windows: reduction to black and white, hard-edged scaling,
// fitting a picture overlay into the screen, merging it into a frame, and the import's operation list
// (move, zoom, rotate) with its replay through the selection.
#include <filesystem>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>

namespace screen {

struct Animation;

// Every pixel above the mean luma (0.3 R + 0.59 G + 0.11 B, truncated) becomes opaque white, every other
// one opaque black.
void ToMonochrome(QImage& image);
// New image of (trunc(factor x w), trunc(factor x h)), nearest neighbour from pixel centres; null for a null
// image or a size below one pixel.
QImage ScaleBitmap(const QImage& image, float factor);

// Size a picture overlay takes on a W x H screen and the factor from its own pixels: a picture that fits
// keeps its size and factor 1; a larger one is shrunk, aspect kept, until it is at most W - 1 wide and at
// most H - 1 high.
struct PictureFit {
  int width = 0, height = 0;
  float scale = 1.0f;
};
PictureFit FitPicture(int w, int h, int screenW, int screenH);
// The frame with the picture drawn over it at `at` (screen pixels), as a new ARGB image of the frame's size.
QImage MergePicture(const QImage& frame, const QImage& scaledPicture, QPoint at);

// One operation of the import: translate (a = dx, b = dy), scale (f), rotate (a = degrees).
struct ImageOp {
  enum Type { Translate = 1, Scale = 2, Rotate = 3 };
  int type = Translate;
  int a = 0, b = 0;
  float f = 1.0f;
};

// Operations in the order the user made them; each merges into the last one when it is of the same type.
class OperList {
 public:
  void Clear() { m_ops.clear(); }
  void AddTranslate(int dx, int dy);
  void AddScale(float factor);
  // A sum of +-360 becomes 0 (the operation stays, turning nothing).
  void AddRotate(int angle);
  // First placement of a loaded image: exactly the selection's size covers the selection; one that fits
  // the window is centred in it; a larger one stays at 0,0.
  void Place(QSize image, QSize window, const QRect& selection);
  const std::vector<ImageOp>& Ops() const { return m_ops; }

 private:
  std::vector<ImageOp> m_ops;
};

// The image seen through the operations on a w x h opaque black canvas (the last operation acts first).
QImage ReplayOps(const QImage& image, const std::vector<ImageOp>& ops, int w, int h);
// ReplayOps at the window's size, cut to the selection, black and white unless the screen is coloured.
QImage RenderSelection(const QImage& image, const std::vector<ImageOp>& ops, QSize window, const QRect& selection,
                       bool rgbScreen);

struct ImportResult {
  bool ok = false;   // false: nothing was written and the stored frames are untouched
  int written = 0;
  int delayMs = 0;   // first frame's delay x 10
};
// Makes frames start .. start + limit - 1 of the animation (as far as it goes) the stored frames of folder.
// Without an image, or when the frames cannot all be saved, nothing on disk changes.
ImportResult ImportFrames(const Animation& anim, const std::vector<ImageOp>& ops, int start, int limit,
                          QSize window, const QRect& selection, bool rgbScreen,
                          const std::filesystem::path& folder);

}  // namespace screen
