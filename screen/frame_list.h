#pragma once
// Rules of the screen page that need no window: installing the model's default animation, the delay
// edit's bound and where a new frame goes.
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

namespace screen {

// <program folder>/Dev/<PID as %04X>/screen.gif, PID the description's GIF product id when set, else the
// current product's.
std::filesystem::path DefaultGifPath(const std::filesystem::path& progDir, int gifPid, int curPid);

struct DefaultGifResult {
  enum Status { Unreadable, WrongSize, NotWritten, Installed } status = Unreadable;
  int frames = 0;   // frames written
  int delayMs = 0;  // first frame's delay x 10, or the description's default delay when set; at most 65535
};
// Makes the frames of the GIF the stored animation of folder when it is of the screen's size. Nothing on disk
// changes unless it is Installed.
DefaultGifResult InstallDefaultGif(const std::filesystem::path& gif, int screenW, int screenH, int defDelay,
                                   const std::filesystem::path& folder);

// Delay typed into the delay edit: its number, 65535 for a larger one or one that does not fit (then
// *replaced is set and the edit shows "65535"); -1 for an empty text (the delay stays).
int DelayFromText(const std::u16string& text, bool* replaced);

// Adds a frame as the page does: into an empty list as frame 0; after the current frame otherwise, which
// then becomes current; dropped (false) when frames exist but none is current or the list is full.
bool InsertFrame(std::vector<QImage>& frames, int& current, QImage frame, int maxFrames);

}  // namespace screen
