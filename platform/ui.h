#pragma once
// Window helpers: modal loops, window timers, the file / folder / colour dialogs behind seams, and text drawing
// into a rectangle with the DT_* rules of the program's captions.
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/msg.h"
#include "platform/msgbox.h"  // IDOK, IDCANCEL

class QDialog;
class QPainter;
class QWidget;

namespace plat {

// ---- modal loops ----

// Runs the dialog modally and returns the code it was ended with (EndModal); closing it by the window frame or
// Esc gives IDCANCEL. With a handler installed (tests), the handler gets the dialog instead and its result is
// returned; the dialog is not shown.
int RunModal(QDialog* dlg);
void EndModal(QDialog* dlg, int code);
using ModalHandler = std::function<int(QDialog*)>;
void SetModalHandler(ModalHandler handler);

// ---- timers ----

// Starts (or restarts with the new interval) timer `id` of the window; each tick delivers WM_TIMER with wParam
// = id and lParam 0 on the window's thread. Intervals below 10 ms become 10 ms. 1 on success, 0 when the window
// does not exist or the call is not made on the window's thread.
int SetTimer(HWND hwnd, std::uintptr_t id, unsigned ms);
// Stops timer `id` of the window; 1 when it existed, 0 otherwise. Timers end with their window.
int KillTimer(HWND hwnd, std::uintptr_t id);

// ---- file, folder and colour dialogs ----

struct FileDialogRequest {
  bool bSave = false;             // save dialog, else open dialog (an existing file)
  std::u16string strDefExt;       // default extension, with or without the dot (".zyf", "png")
  std::u16string strFileName;     // suggested name; a name with wildcards ("*.zyf") only filters
  std::u16string strFilter;       // "desc|patterns|desc|patterns||", patterns separated by ';'
  bool bOverwritePrompt = false;  // save dialog asks before replacing a file
};
struct ColorDialogCall {
  std::uint32_t clrInitial;  // 0x00BBGGRR
};

// True and the chosen path when the user picked a file.
bool ShowFileDialog(QWidget* parent, const FileDialogRequest& req, std::u16string& path);
// True and the chosen folder when the user picked one.
bool BrowseFolder(QWidget* parent, std::u16string& path);
// True and the chosen colour (0x00BBGGRR) when the user confirmed; clr is unchanged otherwise.
bool ChooseColor(QWidget* parent, std::uint32_t& clr);

// Test seams: a handler replaces the dialog (nullptr restores it); what it returns is the user's answer.
using FileDialogHandler = std::function<bool(const FileDialogRequest&, std::u16string& path)>;
using FolderDialogHandler = std::function<bool(std::u16string& path)>;
using ColorDialogHandler = std::function<bool(const ColorDialogCall&, std::uint32_t& clr)>;
void SetFileDialogHandler(FileDialogHandler handler);
void SetFolderDialogHandler(FolderDialogHandler handler);
void SetColorDialogHandler(ColorDialogHandler handler);

// The Qt name filters for a "desc|patterns|...||" filter ("*.*" matches every file).
QStringList FileFilterToQt(const std::u16string& filter);
// The suffix a file name gets when the user typed none: ".zyf" -> "zyf".
QString DefaultSuffix(const std::u16string& ext);

// ---- text in a rectangle ----

enum : unsigned {
  DT_TOP = 0x0,
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,  // with DT_SINGLELINE only
  DT_BOTTOM = 0x8,   // with DT_SINGLELINE only
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};

struct TextLine {
  QString text;  // as drawn (prefixes resolved, tabs expanded, ellipsis applied)
  int x = 0;     // left edge
  int y = 0;     // top of the line cell
  int width = 0;
};
struct TextLayout {
  std::vector<TextLine> lines;
  int lineHeight = 0;
  int height = 0;  // what DrawText returns
  QRect bounds;    // the rectangle DT_CALCRECT gives back
};

// Where the text goes in rc under the format:
// - DT_SINGLELINE: one line; line breaks become spaces; DT_VCENTER / DT_BOTTOM place it vertically.
// - otherwise lines end at "\r\n", "\n" or "\r", and with DT_WORDBREAK also between words where the next word
//   would pass the right edge (a word is never split; spaces at a break are dropped). Lines run from the top.
// - DT_END_ELLIPSIS: a line wider than rc ends in "..." where it fits (nothing when not even that fits).
// - Without DT_NOPREFIX "&x" is drawn "x" and "&&" as "&". DT_EXPANDTABS expands tabs to 8 columns.
// A rectangle of zero or negative width lays out one word per line under DT_WORDBREAK.
TextLayout LayoutText(const QFontMetrics& fm, const QString& text, const QRect& rc, unsigned format);

// Draws the text with the painter's font and pen, clipped to rc unless DT_NOCLIP, and returns the text's height
// (for a single line placed with DT_VCENTER / DT_BOTTOM: from rc's top to the text's bottom). With DT_CALCRECT
// nothing is drawn and rc receives the text's rectangle.
int DrawText(QPainter& painter, const QString& text, QRect& rc, unsigned format);
int DrawText(QPainter& painter, const std::u16string& text, QRect& rc, unsigned format);

}  // namespace plat
