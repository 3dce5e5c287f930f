#pragma once
// Window helpers: modal loops, window timers, the file / folder / colour dialogs behind seams, and (through
// platform/drawtext.h) text drawing into a rectangle with the DT_* rules of the program's captions.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drawtext.h"
#include "platform/msg.h"
#include "platform/msgbox.h"  // IDOK, IDCANCEL

class QDialog;
class QRect;
class QWidget;

namespace plat {

// ---- modal loops ----

// Runs the dialog modally and returns the code it was ended with (EndModal); closing it by the window frame or
// Esc gives IDCANCEL. With a handler installed (tests), the handler gets the dialog instead and its result is
// returned; the dialog is not shown.
int RunModal(QDialog* dlg);
void EndModal(QDialog* dlg, int code);
using ModalHandler = std::function<int(QDialog*)>;
ModalHandler SetModalHandler(ModalHandler handler);  // returns the previous handler

// ---- windows shown scaled ----

// The window the user sees for w: w's top-level window, or, when that window is shown scaled inside a
// graphics view, the view's window.
QWidget* ShownWindow(QWidget* w);
// The rectangle on screen that w's top-level window covers as it is shown (scaled inside a view).
QRect ShownScreenRect(const QWidget* w);
// Starts the window manager's move of the window the user sees for w (a press on a window's empty area).
void StartWindowMove(QWidget* w);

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

// Test seams: a handler replaces the dialog (nullptr restores it); what it returns is the user's answer. Each
// setter returns the previous handler.
using FileDialogHandler = std::function<bool(const FileDialogRequest&, std::u16string& path)>;
using FolderDialogHandler = std::function<bool(std::u16string& path)>;
using ColorDialogHandler = std::function<bool(const ColorDialogCall&, std::uint32_t& clr)>;
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);
FolderDialogHandler SetFolderDialogHandler(FolderDialogHandler handler);
ColorDialogHandler SetColorDialogHandler(ColorDialogHandler handler);

// The Qt name filters for a "desc|patterns|...||" filter ("*.*" matches every file).
QStringList FileFilterToQt(const std::u16string& filter);
// The suffix a file name gets when the user typed none: ".zyf" -> "zyf".
QString DefaultSuffix(const std::u16string& ext);

// ---- the widget side of the core's services ----

// Installs the message box window (SetMessageBoxWindow) and the top-level window search (SetWindowFinder)
// over Qt Widgets. The program's main and the test programs with windows call it once, after the
// QApplication is made.
void InstallUiServices();

}  // namespace plat
