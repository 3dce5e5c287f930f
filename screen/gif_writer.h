#pragma once
// Animated GIF writer on giflib, and the export of the screen animation: one frame as PNG, two or more as
// a GIF. Every frame gets its own colour table: its exact colours when it has at most 256, else a table
// quantised by giflib. The file is written beside its target and renamed over it when complete.
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

namespace screen {

class GifWriter {
 public:
  int width = 320;
  int height = 240;
  int loopCount = 0;  // 0: forever
  int delay = 100;    // hundredths of a second, every frame

  void SetFileName(const std::filesystem::path& path);
  // Draws the frame scaled to width x height into a new frame of the file (only once a file name is set).
  void AddFrame(const QImage& frame);
  int FrameCount() const { return int(m_frames.size()); }
  // Encodes the frames into the file; false (with *error) when there is no file name or frame, or writing
  // fails; the file that was there stays then.
  bool Save(std::string* error = nullptr);
  // The GIF bytes of the frames added so far; empty without frames.
  std::vector<uint8_t> Encode(std::string* error = nullptr) const;

 private:
  bool m_bOpen = false;
  std::filesystem::path m_path;
  std::vector<QImage> m_frames;
};

enum class ExportResult { Nothing, Png, Gif, Failed };
// Exports frames to path: none gives Nothing, one is saved as PNG, more become a GIF of the first frame's
// size whose delay is delayMs / 10 hundredths (100 when delayMs is 0 or less), looping forever.
ExportResult ExportFrames(const std::vector<QImage>& frames, int delayMs, const std::filesystem::path& path,
                          std::string* error = nullptr);

}  // namespace screen
