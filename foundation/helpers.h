#pragma once
// Small helpers shared by many pages: folders and files, the information box, the administrator test,
// fitting a text into a rectangle, image crop and PNG save, key lookups in the keyboard description and the
// search rules of the effect script files.
#include <cstdint>
#include <filesystem>
#include <string>

#include <QImage>
#include <QRect>

class QPainter;

// Creates every folder of path that is missing: for a file path the folders above the file, for a folder
// path ending in '/' all of it. 1 when they all exist afterwards; 0 (logged) at the first one that cannot be
// made, keeping the folders made before it.
int MakeSureFolderExist(const std::filesystem::path& path);

// Descriptor of a file created (or truncated) for reading and writing, creating missing folders; the caller
// closes it. kInvalidFile on failure.
inline constexpr int kInvalidFile = -1;
int MyCreateFile(const std::filesystem::path& path);

// Copies source to target without overwriting an existing target, creating the target's missing folders.
// 1 or 0; an empty path gives 0.
int MyCopyFile(const std::filesystem::path& source, const std::filesystem::path& target);

// System information box (caption "Info", OK) with the formatted text cut to 259 UTF-16 units.
// The owner is accepted for the callers' sake; the box has no owner. Returns the button pressed.
[[gnu::format(printf, 2, 3)]] int MsgBoxInfo(const void* owner, const char* fmt, ...);

// Non-zero when the process runs as root. There is no elevated relaunch here: RunAsAdmin only logs; the
// missing access to a keyboard is explained by the udev-rule message instead.
int IsUserAdmin();
void RunAsAdmin(const std::filesystem::path& program);

inline constexpr uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }

// Where FitTextToRect draws a text of the measured size: rc itself when the text fits on one line, else rc
// grown or shrunk evenly at top and bottom to centre a block of ceil(textWidth / rc width) lines. An empty
// rectangle for a rectangle without width (nothing is drawn then).
QRect FitTextBlock(int textWidth, int textHeight, const QRect& rc, bool* singleLine = nullptr);
// Draws text in rc with the painter's font: one left-aligned, vertically centred line when it fits, else
// word-wrapped in the centred block; end ellipsis, no clipping.
void FitTextToRect(QPainter& painter, const std::u16string& text, const QRect& rc);

// Copy of the area [left, right) x [top, bottom) in the image's own format; a null image for a null source
// or an area that is empty or not inside the image.
QImage CropBitmap(const QImage& image, int left, int top, int right, int bottom);
// Index of the PNG writer among the image writers, -1 when PNG cannot be written.
int GetEncoderClsid();
// Writes the image as PNG (whole or not at all): 1, or 0 for a null image, no PNG writer or a write failure.
int SavePng(const QImage& image, const std::filesystem::path& path);

// <data folder>/<current PID as %04X>/screen_img<index>.png
std::filesystem::path GetScreenImgPath(int index);

// Matrix position of the first layer-0 key of the keyboard description that produces vk (a modifier key
// matches the key whose modifier byte has its bit), its row in *row; -1 when none or vk is 0.
int FindKeyByVk(int vk, int* row);
// Row of that key, -1 when none.
int GetKeySlotByVk(int vk);

// Effect script to use for a file name: the current product's Cartoon and ET folders, those of the product
// whose pictures it borrows, then the layout's Cartoon and ET folders; empty when none exists.
std::filesystem::path FindEffectScript(const std::filesystem::path& name);
// Effect table file: the current product's ET folder, the borrowed product's (or its layout's), then the
// current layout's; empty when none exists.
std::filesystem::path FindEtFile(const std::filesystem::path& name);
