/*
 * Holds the page's rules for default animations, typed delays and frame insertion, working on
 * plain values without a window. Installing decodes the GIF and checks its size before it hands
 * the frames to the frame files, so a refusal for either reason comes before any write.
 */
#include "screen/frame_list.h"

#include <algorithm>
#include <cstdio>

#include "screen/burn_frames.h"
#include "screen/frame_files.h"
#include "screen/image_io.h"

namespace fs = std::filesystem;

namespace screen {

fs::path DefaultGifPath(const fs::path& progDir, int gifPid, int curPid) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", unsigned(gifPid ? gifPid : curPid) & 0xFFFF);
  return progDir / "Dev" / hex / "screen.gif";
}

DefaultGifResult InstallDefaultGif(const fs::path& gif, int screenW, int screenH, int defDelay,
                                   const fs::path& folder) {
  DefaultGifResult r;
  ImageLimits limits;
  limits.maxFrames = kMaxFrameFiles;
  const Animation a = LoadAnimation(gif, limits);
  if (a.frames.empty()) return r;
  if (a.size() != QSize(screenW, screenH)) {
    r.status = DefaultGifResult::WrongSize;
    return r;
  }
  if (!ReplaceFrameFiles(folder, a.frames)) {
    r.status = DefaultGifResult::NotWritten;
    return r;
  }
  r.status = DefaultGifResult::Installed;
  r.frames = int(a.frames.size());
  // A default delay other than 0 wins; otherwise the GIF's hundredths become milliseconds, so 12
  // gives 120. The front delay exists because the decoder adds a delay with each frame.
  r.delayMs = std::clamp(defDelay ? defDelay : a.delays.front() * 10, 0, kMaxWireDelay);
  return r;
}

int DelayFromText(const std::u16string& text, bool* replaced) {
  if (replaced) *replaced = false;
  if (text.empty()) return -1;
  long long v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // Stops at the first value over the limit, so a very long number cannot overflow v. Reading
    // also ends at the first character that is no digit: "12a" gives 12.
    if (v > kMaxWireDelay) break;
  }
  if (v > kMaxWireDelay) {
    if (replaced) *replaced = true;
    return kMaxWireDelay;
  }
  return int(v);
}

bool InsertFrame(std::vector<QImage>& frames, int& current, QImage frame, int maxFrames) {
  if (frame.isNull() || int(frames.size()) >= std::min(maxFrames, kMaxFrameFiles)) return false;
  if (frames.empty()) {
    frames.push_back(std::move(frame));
    current = 0;
    return true;
  }
  if (current < 0 || current >= int(frames.size())) return false;
  // With frame 2 current, the new one goes in at index 3 and current becomes 3.
  frames.insert(frames.begin() + current + 1, std::move(frame));
  ++current;
  return true;
}

}  // namespace screen
