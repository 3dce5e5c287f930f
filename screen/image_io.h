#pragma once
// Bounded decoding of pictures from outside: a file's size, a picture's dimensions and a GIF's frame count
// are checked against limits before any pixel buffer is made for them. GIFs are read frame by frame with
// giflib and composed onto their canvas as a viewer shows them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <QImage>

namespace screen {

struct ImageLimits {
  int maxSide = 4096;                    // width and height
  int64_t maxPixels = 4096LL * 4096;     // of one frame
  int maxFrames = 1024;                  // GIF frames decoded (the later ones are dropped)
  int64_t maxTotalPixels = 64LL << 20;   // of all decoded frames together (256 MB as ARGB)
  int64_t maxFileBytes = 256LL << 20;
};

struct Animation {
  std::vector<QImage> frames;   // ARGB32, all of the canvas size
  std::vector<int> delays;      // per frame, hundredths of a second
  int loopCount = -1;           // NETSCAPE loop count; -1 when the file has none
  bool truncated = false;       // frames were left out by a limit or the data ended early
  QSize size() const { return frames.empty() ? QSize() : frames.front().size(); }
};

// Decodes a GIF held in memory. No frames when it is not a GIF, its canvas breaks the limits or no frame
// could be decoded.
Animation DecodeGif(const uint8_t* data, size_t len, const ImageLimits& limits);
// A GIF file, or any other picture Qt reads as a single frame (delay 0).
Animation LoadAnimation(const std::filesystem::path& path, const ImageLimits& limits);
// The first frame of a picture file (PNG, JPEG, BMP, GIF, ...); null when unreadable or beyond the limits.
QImage LoadImageBounded(const std::filesystem::path& path, const ImageLimits& limits);

}  // namespace screen
