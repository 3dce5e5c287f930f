/*
 * Stores and loads an animation as numbered PNG files plus a small delay file. LoadFrames tries
 * each number in turn and skips gaps, so whatever lies under a valid number becomes part of the
 * animation; ReplaceFrameFiles therefore also clears the numbers its new set does not use. Writers
 * go through a temporary name and a rename, and all paths come from the small helpers, so readers
 * and writers agree on names.
 */
#include "screen/frame_files.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "foundation/helpers.h"
#include "foundation/log.h"
#include "screen/image_io.h"

namespace fs = std::filesystem;

namespace screen {

fs::path FrameFilePath(const fs::path& folder, int index) {
  return folder / ("screen_img" + std::to_string(index) + ".png");
}

fs::path GifDelayPath(const fs::path& folder) { return folder / "gif_delay.gcc"; }

fs::path ScreenFolder(const fs::path& dataDir, int pid) {
  char hex[8];
  // Four digits and the terminator fit because the mask keeps 16 bits: 0x1A2 gives "01A2".
  std::snprintf(hex, sizeof hex, "%04X", unsigned(pid) & 0xFFFF);
  return dataDir / hex;
}

std::vector<QImage> LoadFrames(const fs::path& folder, int limit, int w, int h) {
  std::vector<QImage> frames;
  const int n = std::clamp(limit, 0, kMaxFrameFiles);
  for (int i = 0; i < n; ++i) {
    std::error_code ec;
    const fs::path p = FrameFilePath(folder, i);
    if (!fs::is_regular_file(p, ec)) continue;
    QImage img = LoadImageBounded(p, ImageLimits{});
    if (img.isNull() || img.width() == 0) continue;
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (w > 0 && h > 0 && img.size() != QSize(w, h))
      img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    frames.push_back(std::move(img));
  }
  return frames;
}

uint32_t LoadGifDelay(const fs::path& folder) {
  std::ifstream f(GifDelayPath(folder), std::ios::binary);
  if (!f.is_open()) return 0;
  // Zeroed so that a short file reads as a number with zero high bytes: the two bytes 2C 01 give
  // 300.
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  // Reaching the end early also sets the fail bit, so a short or empty file must not be taken for
  // a read error here.
  if (f.bad() || (f.fail() && f.gcount() == 0 && !f.eof())) {
    LOG("load_gif_delay failed");
    return 101;
  }
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool SaveGifDelay(const fs::path& folder, uint32_t delay) {
  const fs::path target = GifDelayPath(folder);
  fs::path tmp = target;
  tmp += ".tmp";
  const unsigned char b[4] = {uint8_t(delay), uint8_t(delay >> 8), uint8_t(delay >> 16), uint8_t(delay >> 24)};
  {
    // The stream lives in its own block so that it is closed before the rename below.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f.is_open()) return false;
    f.write(reinterpret_cast<const char*>(b), 4);
    f.flush();
    if (!f) {
      f.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

namespace {

fs::path NewFramePath(const fs::path& folder, int index) {
  fs::path p = FrameFilePath(folder, index);
  p += ".new";
  return p;
}

void RemoveNew(const fs::path& folder, int count) {
  std::error_code ec;
  for (int i = 0; i < count; ++i) fs::remove(NewFramePath(folder, i), ec);
}

}  // namespace

bool ReplaceFrameFiles(const fs::path& folder, const std::vector<QImage>& frames) {
  const int n = int(std::min<size_t>(frames.size(), size_t(kMaxFrameFiles)));
  if (n && !MakeSureFolderExist(folder / "")) return false;
  for (int i = 0; i < n; ++i) {
    if (!SavePng(frames[size_t(i)], NewFramePath(folder, i))) {
      LOG("ReplaceFrameFiles: cannot save frame %d", i);
      // No final name has been touched yet, so removing the temporaries 0 to i - 1 leaves the old
      // animation in place.
      RemoveNew(folder, i);
      return false;
    }
  }
  for (int i = 0; i < n; ++i) {
    std::error_code ec;
    fs::rename(NewFramePath(folder, i), FrameFilePath(folder, i), ec);
    if (ec) {
      LOG("ReplaceFrameFiles: cannot rename frame %d: %s", i, ec.message().c_str());
      RemoveNew(folder, n);
      return false;
    }
  }
  bool ok = true;
  // With 3 new frames this removes 3 to 511, else LoadFrames would append the old ones. A file
  // that does not exist is no error for remove, and an empty frame list deletes the whole
  // animation.
  for (int i = n; i < kMaxFrameFiles; ++i) {
    std::error_code ec;
    fs::remove(FrameFilePath(folder, i), ec);
    if (ec) ok = false;
  }
  return ok;
}

bool DeleteFrameFiles(const fs::path& folder, int count) {
  bool ok = true;
  for (int i = 0; i < std::clamp(count, 0, kMaxFrameFiles); ++i) {
    std::error_code ec;
    fs::remove(FrameFilePath(folder, i), ec);
    if (ec) {
      LOG("Delete File Error=0x%x", unsigned(ec.value()));
      ok = false;
    }
  }
  return ok;
}

}  // namespace screen
