/*
 * Loads still pictures and animated GIFs from files within the limits the caller sets. A file is
 * read whole into memory after its size is checked; its first bytes then decide between the GIF
 * decoder, built on giflib, and Qt's image reader. DecodeGif composes each image onto one running
 * canvas and stores a copy of the whole canvas per frame, so frames can be shown independently.
 * Frames and delays are added in pairs and keep the same length. Failure shows as an empty result,
 * while a GIF that breaks off midway keeps the frames decoded so far and is marked truncated.
 */
#include "screen/image_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace fs = std::filesystem;

namespace screen {

namespace {

struct MemSource {
  const uint8_t* data;
  size_t len, pos;
};

int ReadMem(GifFileType* gif, GifByteType* buf, int want) {
  auto* s = static_cast<MemSource*>(gif->UserData);
  // pos never passes len, so the subtraction cannot wrap. At the end fewer bytes than wanted are
  // returned, which giflib treats as a read error.
  const size_t n = std::min(size_t(std::max(want, 0)), s->len - s->pos);
  std::memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// Six bytes is the length of the full signature; the four compared are common to GIF87a and
// GIF89a.
bool IsGif(const uint8_t* d, size_t len) { return len >= 6 && std::memcmp(d, "GIF8", 4) == 0; }

QRgb MapColour(const ColorMapObject* map, int index) {
  // An index outside the table, or no table at all, gives opaque black.
  if (!map || index < 0 || index >= map->ColorCount) return qRgb(0, 0, 0);
  const GifColorType& c = map->Colors[index];
  return qRgb(c.Red, c.Green, c.Blue);
}

// Control block of the next image: delay, disposal and transparent index.
struct Control {
  // Pixel indexes run from 0 to 255, so -1 matches none and means no transparency.
  int delay = 0, disposal = 0, transparent = -1;
};

// Reads one image's pixels into the canvas; false when its data is broken.
bool DrawImage(GifFileType* gif, QImage& canvas, const Control& ctl, std::vector<GifPixelType>& line) {
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (d.Width <= 0 || d.Height <= 0) return true;
  line.resize(size_t(d.Width));
  // Interlaced rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then 2 and
  // 6, then 1, 3, 5, 7 and 9.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = d.Interlace ? kStart[pass] : 0; r < d.Height; r += d.Interlace ? kStep[pass] : 1) {
      // The line is read even when it falls outside the canvas: the data comes in sequence, and
      // skipping a read would shift the rows after it.
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      const int y = d.Top + r;
      if (y < 0 || y >= canvas.height()) continue;
      QRgb* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
      for (int c = 0; c < d.Width; ++c) {
        const int x = d.Left + c;
        // A transparent pixel leaves what earlier frames drew there.
        if (x < 0 || x >= canvas.width() || line[size_t(c)] == ctl.transparent) continue;
        row[x] = MapColour(map, line[size_t(c)]);
      }
    }
  }
  return true;
}

}  // namespace

Animation DecodeGif(const uint8_t* data, size_t len, const ImageLimits& limits) {
  Animation out;
  if (!data || !IsGif(data, len) || int64_t(len) > limits.maxFileBytes) return out;
  MemSource src{data, len, 0};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadMem, &err));
  if (!gif) return out;
  const int w = gif->SWidth, h = gif->SHeight;
  // Checked before the canvas is allocated, with the product in 64 bits so that it cannot
  // overflow.
  if (w <= 0 || h <= 0 || w > limits.maxSide || h > limits.maxSide || int64_t(w) * h > limits.maxPixels) return out;

  QImage canvas(w, h, QImage::Format_ARGB32);
  if (canvas.isNull()) return out;
  canvas.fill(qRgba(0, 0, 0, 0));
  Control ctl;
  std::vector<GifPixelType> line;
  int64_t total = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      out.truncated = true;
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
        out.truncated = true;
        break;
      }
      bool netscape = false;
      bool first = true;
      while (ext) {
        // The first byte of a sub-block is its length and the data starts at ext + 1. A null ext
        // ends the extension.
        const int n = ext[0];
        if (first && code == GRAPHICS_EXT_FUNC_CODE && n >= 4) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(size_t(n), ext + 1, &gcb) == GIF_OK) {
            ctl.delay = gcb.DelayTime;
            ctl.disposal = gcb.DisposalMode;
            ctl.transparent = gcb.TransparentColor;
          }
        } else if (first && code == APPLICATION_EXT_FUNC_CODE && n == 11) {
          netscape = std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0;
        } else if (!first && netscape && n >= 3 && ext[1] == 1) {
          // The loop count is in the sub-block after the application name: data 1, 5, 0 gives 5.
          out.loopCount = ext[2] | ext[3] << 8;
        }
        first = false;
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          out.truncated = true;
          return out;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    // Tested before the image is decoded. A frame counts as the full canvas however small its
    // image is, because that is what gets stored: at 1000 x 1000 each one adds 1,000,000 pixels.
    if (int(out.frames.size()) >= limits.maxFrames || total + int64_t(w) * h > limits.maxTotalPixels) {
      out.truncated = true;
      break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      out.truncated = true;
      break;
    }
    const GifImageDesc d = gif->Image;
    // This must be taken before drawing; the copy is made only when the image asks for the earlier
    // canvas to be restored.
    const QImage before = ctl.disposal == DISPOSE_PREVIOUS ? canvas.copy() : QImage();
    if (!DrawImage(gif.get(), canvas, ctl, line)) {
      out.truncated = true;
      out.frames.push_back(canvas.copy());  // what arrived of it, as a viewer shows it
      out.delays.push_back(ctl.delay);
      break;
    }
    out.frames.push_back(canvas.copy());
    out.delays.push_back(ctl.delay);
    total += int64_t(w) * h;
    // Disposal follows the storing of the frame, so it changes only what the next image is drawn
    // on.
    if (ctl.disposal == DISPOSE_BACKGROUND) {
      // The image may reach past the canvas; clipping keeps the fill inside the row, and an empty
      // overlap runs no loop.
      const QRect r = QRect(d.Left, d.Top, d.Width, d.Height).intersected(canvas.rect());
      for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        std::fill(row + r.left(), row + r.left() + r.width(), qRgba(0, 0, 0, 0));
      }
    } else if (ctl.disposal == DISPOSE_PREVIOUS && !before.isNull()) {
      canvas = before;
    }
    // A control block applies to one image only. A following image without its own gets delay 0,
    // no disposal and no transparency.
    ctl = Control{};
  }
  if (out.frames.empty()) out.loopCount = -1;
  return out;
}

namespace {

bool ReadFileBounded(const fs::path& path, int64_t maxBytes, QByteArray* out) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (ec || int64_t(size) > maxBytes) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->resize(qsizetype(size));
  f.read(out->data(), std::streamsize(size));
  // A file that yields fewer bytes than its reported size counts as unreadable.
  return f.gcount() == std::streamsize(size);
}

QImage ReadQtImage(const QByteArray& bytes, const ImageLimits& limits) {
  QBuffer buf;
  buf.setData(bytes);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  // Pixels stay as stored; an orientation noted in the file is not applied.
  reader.setAutoTransform(false);
  // The size usually comes from the header, so too large a picture is turned away before its
  // pixels are decoded.
  const QSize s = reader.size();
  // A reader that cannot tell the size beforehand is held by Qt's own allocation limit.
  if (s.isValid() && (s.width() > limits.maxSide || s.height() > limits.maxSide ||
                      int64_t(s.width()) * s.height() > limits.maxPixels))
    return QImage();
  QImage img = reader.read();
  if (img.isNull() || img.width() > limits.maxSide || img.height() > limits.maxSide) return QImage();
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

Animation LoadAnimation(const fs::path& path, const ImageLimits& limits) {
  QByteArray bytes;
  if (!ReadFileBounded(path, limits.maxFileBytes, &bytes)) return {};
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
  // The content decides, so a GIF under another extension still loads with all its frames.
  if (IsGif(d, size_t(bytes.size()))) return DecodeGif(d, size_t(bytes.size()), limits);
  Animation a;
  QImage img = ReadQtImage(bytes, limits);
  if (!img.isNull()) {
    a.frames.push_back(std::move(img));
    a.delays.push_back(0);
  }
  return a;
}

QImage LoadImageBounded(const fs::path& path, const ImageLimits& limits) {
  QByteArray bytes;
  if (!ReadFileBounded(path, limits.maxFileBytes, &bytes)) return QImage();
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (IsGif(d, size_t(bytes.size()))) {
    ImageLimits one = limits;
    // Stops the decoder after the first image; the truncated mark this can leave is not looked at
    // here.
    one.maxFrames = 1;
    Animation a = DecodeGif(d, size_t(bytes.size()), one);
    return a.frames.empty() ? QImage() : a.frames.front();
  }
  return ReadQtImage(bytes, limits);
}

}  // namespace screen
