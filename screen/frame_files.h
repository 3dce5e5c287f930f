#pragma once
// The animation on disk, in the keyboard's data folder: "screen_img<i>.png" per frame (the number is the
// frame's position) and "gif_delay.gcc", the frame delay as 4 bytes little-endian. Replacing the frames
// writes the new set beside the old one first, so a failed save leaves the old frames as they were.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <QImage>

namespace screen {

inline constexpr int kMaxFrameFiles = 512;

std::filesystem::path FrameFilePath(const std::filesystem::path& folder, int index);
std::filesystem::path GifDelayPath(const std::filesystem::path& folder);
// Folder of a product's frames: <data folder>/<PID as %04X>.
std::filesystem::path ScreenFolder(const std::filesystem::path& dataDir, int pid);

// Frames 0 .. min(limit, 512) - 1 that exist and can be read, in order; the others are skipped and the
// later ones close up. Files that are not of the screen's size are scaled to it when w and h are set.
std::vector<QImage> LoadFrames(const std::filesystem::path& folder, int limit, int w = 0, int h = 0);

// Delay stored in "gif_delay.gcc": 0 when the file cannot be opened, its first up to 4 bytes (little-endian,
// missing high bytes 0) otherwise, 101 when reading fails (logged "load_gif_delay failed").
uint32_t LoadGifDelay(const std::filesystem::path& folder);
// Writes the 4 bytes through a temporary file; false when that fails (the old file stays).
bool SaveGifDelay(const std::filesystem::path& folder, uint32_t delay);

// Makes frames the stored animation: every frame is saved to a temporary file first; only when all are
// saved do they take the place of "screen_img0.png" .. and the files numbered from frames.size() to 511
// are deleted. false (logged) when a save or a rename fails; the files saved so far are removed then.
bool ReplaceFrameFiles(const std::filesystem::path& folder, const std::vector<QImage>& frames);
// Deletes frame files 0 .. count - 1 (at most 512); false when one exists and cannot be deleted.
bool DeleteFrameFiles(const std::filesystem::path& folder, int count);

}  // namespace screen
