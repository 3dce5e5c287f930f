/*
 * Encodes full-size frames into an animated GIF in memory with giflib and writes the result to
 * disk in one go. ExportFrames picks PNG or GIF by the number of frames and drives GifWriter: file
 * name and size first, then the frames, then Save, which calls Encode. For each frame Palettise
 * tries ExactPalette and falls back to giflib's quantiser when there are too many colours. An
 * empty byte vector from Encode stands for failure, and Save relies on that.
 */
#include "screen/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include <QSaveFile>

#include "foundation/helpers.h"
#include "foundation/log.h"

namespace fs = std::filesystem;

namespace screen {

namespace {

// giflib hands back the vector given to EGifOpen as UserData; returning the full length tells it
// that everything was written.
int WriteMem(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Colours of a frame when it has at most 256: an open-addressing table of 1024 slots.
class ExactPalette {
 public:
  // false once a 257th colour turns up.
  bool Build(const QImage& img, std::vector<GifByteType>* indexes) {
    // Only the flags and the colour list need a reset: keys and indexes are read solely from slots
    // marked used. This lets one object serve all frames in turn.
    std::fill(std::begin(m_used), std::end(m_used), false);
    m_colours.clear();
    indexes->resize(size_t(img.width()) * size_t(img.height()));
    GifByteType* out = indexes->data();
    QRgb last = 0;
    int lastIndex = -1;
    for (int y = 0; y < img.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        // Alpha is masked off, so pixels that differ only in alpha share one table entry.
        const QRgb c = row[x] & 0xFFFFFF;
        // A run of equal pixels reuses the last index and skips the table lookup.
        if (lastIndex < 0 || c != last) {
          lastIndex = Find(c);
          if (lastIndex < 0) return false;
          last = c;
        }
        *out++ = GifByteType(lastIndex);
      }
    }
    return true;
  }
  const std::vector<QRgb>& Colours() const { return m_colours; }

 private:
  int Find(QRgb c) {
    // The shift keeps the top 10 bits of the 32-bit product, a slot from 0 to 1023. A collision
    // moves on to the next slot and wraps at the end; the search ends because at most 256 slots
    // are ever used.
    uint32_t h = (c * 2654435761u) >> 22;
    for (;; h = (h + 1) & 1023) {
      if (!m_used[h]) {
        // A free slot means the colour is new, so with 256 colours stored this is the 257th. Known
        // colours are still found when the table is full.
        if (m_colours.size() == 256) return -1;
        m_used[h] = true;
        m_key[h] = c;
        m_index[h] = uint8_t(m_colours.size());
        m_colours.push_back(c);
        return m_index[h];
      }
      if (m_key[h] == c) return m_index[h];
    }
  }
  bool m_used[1024];
  QRgb m_key[1024];
  uint8_t m_index[1024];
  std::vector<QRgb> m_colours;
};

struct MapFree {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFree>;

// Colour table and indexes of one frame.
bool Palettise(const QImage& img, ExactPalette& exact, std::vector<GifByteType>* indexes, MapPtr* map) {
  if (exact.Build(img, indexes)) {
    const std::vector<QRgb>& cols = exact.Colours();
    // GIF colour tables have a power of two as size, at least 2: 5 colours give a table of 8,
    // whose last three entries are filled with black.
    const int size = 1 << std::max(1, GifBitSize(int(cols.size())));
    map->reset(GifMakeMapObject(size, nullptr));
    if (!*map) return false;
    for (int i = 0; i < size; ++i) {
      const QRgb c = i < int(cols.size()) ? cols[size_t(i)] : 0;
      (*map)->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    return true;
  }
  const size_t n = size_t(img.width()) * size_t(img.height());
  // giflib's quantiser takes red, green and blue as separate planes, so the pixels are split
  // first.
  std::vector<GifByteType> r(n), g(n), b(n);
  size_t k = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x, ++k) {
      r[k] = GifByteType(qRed(row[x]));
      g[k] = GifByteType(qGreen(row[x]));
      b[k] = GifByteType(qBlue(row[x]));
    }
  }
  map->reset(GifMakeMapObject(256, nullptr));
  if (!*map) return false;
  // GifQuantizeBuffer reads the wanted table size from here and stores the resulting one in it.
  int size = 256;
  indexes->resize(n);
  if (GifQuantizeBuffer(unsigned(img.width()), unsigned(img.height()), &size, r.data(), g.data(), b.data(),
                        indexes->data(), (*map)->Colors) == GIF_ERROR)
    return false;
  return true;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

void GifWriter::SetFileName(const fs::path& path) {
  m_path = path;
  m_bOpen = !path.empty();
}

void GifWriter::AddFrame(const QImage& frame) {
  // width and height must be final before the first frame is added: frames are scaled to them
  // here, and Encode later walks each frame's indexes with the same two values.
  if (!m_bOpen || frame.isNull() || width <= 0 || height <= 0) return;
  QImage f = frame.size() == QSize(width, height)
                 ? frame
                 : frame.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  m_frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
}

std::vector<uint8_t> GifWriter::Encode(std::string* error) const {
  std::vector<uint8_t> bytes;
  if (m_frames.empty() || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    SetError(error, "no frames");
    return bytes;
  }
  int err = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteMem, &err);
  if (!gif) {
    SetError(error, GifErrorString(err));
    return {};
  }
  // Selects GIF89a, the version that defines the loop and delay extensions written below.
  EGifSetGifVersion(gif, true);
  // There is no global colour table; each image brings its own.
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK;
  if (ok) {
    const GifByteType app[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const int loop = std::clamp(loopCount, 0, 65535);
    // The sub-block is the id 1 and the loop count, low byte first: 300 loops give 1, 44, 1.
    const GifByteType sub[3] = {1, GifByteType(loop & 0xFF), GifByteType(loop >> 8)};
    ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, app) == GIF_OK && EGifPutExtensionBlock(gif, 3, sub) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
  }
  ExactPalette exact;
  std::vector<GifByteType> indexes;
  for (const QImage& f : m_frames) {
    if (!ok) break;
    MapPtr map;
    if (!Palettise(f, exact, &indexes, &map)) {
      ok = false;
      break;
    }
    GraphicsControlBlock gcb{};
    // Each frame is opaque and covers the whole screen, so the next one simply replaces it and
    // nothing needs clearing between them.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = std::clamp(delay, 0, 65535);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, width, height, false, map.get()) == GIF_OK;
    for (int y = 0; ok && y < height; ++y)
      ok = EGifPutLine(gif, indexes.data() + size_t(y) * size_t(width), width) == GIF_OK;
  }
  // The error is read before the close, which frees the GIF object. A failing close is reported
  // only when nothing failed earlier.
  if (!ok) SetError(error, GifErrorString(gif->Error));
  if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) {
    ok = false;
    SetError(error, GifErrorString(err));
  }
  // Half-written data is dropped, so callers can take any bytes they get as a complete GIF.
  if (!ok) bytes.clear();
  return bytes;
}

bool GifWriter::Save(std::string* error) {
  if (!m_bOpen || m_frames.empty()) {
    SetError(error, "nothing to save");
    return false;
  }
  const std::vector<uint8_t> bytes = Encode(error);
  // One file name serves one attempt, even when encoding failed; SetFileName must be called again
  // before another Save. The frames stay in the writer.
  m_bOpen = false;
  if (bytes.empty()) return false;
  // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed write
  // leaves the old file.
  QSaveFile file(QString::fromStdString(m_path.string()));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
      !file.commit()) {
    SetError(error, file.errorString().toStdString());
    file.cancelWriting();
    return false;
  }
  return true;
}

ExportResult ExportFrames(const std::vector<QImage>& frames, int delayMs, const fs::path& path,
                          std::string* error) {
  if (frames.empty()) return ExportResult::Nothing;
  if (frames.size() == 1) {
    // A single frame goes to the path as given; its extension is not looked at or changed.
    if (SavePng(frames.front(), path)) return ExportResult::Png;
    SetError(error, "cannot write " + path.string());
    LOG("ExportFrames: cannot write %s", path.string().c_str());
    return ExportResult::Failed;
  }
  GifWriter w;
  // Division drops the rest: 45 ms becomes 4 hundredths, and anything from 1 to 9 ms becomes 0.
  if (delayMs > 0) w.delay = delayMs / 10;
  w.SetFileName(path);
  w.width = frames.front().width();
  w.height = frames.front().height();
  for (const QImage& f : frames) w.AddFrame(f);
  std::string why;
  if (!w.Save(&why)) {
    LOG("ExportFrames: GIF %s not written: %s", path.string().c_str(), why.c_str());
    SetError(error, why);
    return ExportResult::Failed;
  }
  return ExportResult::Gif;
}

}  // namespace screen
