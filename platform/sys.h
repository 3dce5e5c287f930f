#pragma once
// Process-level services: single instance, autostart entry, starting programs, processor and memory
// load, session end, opening web addresses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/msg.h"

namespace plat {

// ---- Single instance ----------------------------------------------------------------------------------
// The first instance holds an exclusive flock on LockDir()/<lock name>.lock and listens on a local
// socket named after the window title; a later start finds the lock taken, connects to that socket so
// that the first instance wakes, and is told to exit.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // 1: this is the first instance (lock held, wake socket listening). 0: another instance holds the
  // lock; it was asked to wake when its socket answered.
  // Call on the UI thread (the socket is served by its event loop).
  int Acquire(const std::u16string& title, const std::string& lockName = "MUTEX_QV_ZY");
  // Where a wake goes: WM_TRAY_NOTIFY with wParam 0 and lParam WM_LBUTTONDBLCLK (0x203) is posted to it.
  // 0 (the default) drops wakes, as when the first instance has no window yet.
  void SetWakeTarget(HWND hwnd);
  // Gives up the lock and closes the socket (before a relaunch); safe to call twice.
  void Release();
  bool IsHeld() const;

  // Socket path used for a title (exposed for tests).
  static std::filesystem::path SocketPath(const std::u16string& title);
  // Folder of the lock and the socket: $XDG_RUNTIME_DIR when set; else a folder of this user's own in the
  // temporary folder, "kbconfig-<uid>", created with mode 0700 (a looser mode of our own folder is
  // tightened). Empty when that name is taken by something that is not our own folder (the program then
  // runs without the single-instance guard).
  static std::filesystem::path LockDir();

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

inline constexpr std::intptr_t kWakeLParam = 0x203;  // WM_LBUTTONDBLCLK

// ---- Tray ---------------------------------------------------------------------------------------------------
// Whether a tray host is there now (it may come and go while the program runs). Tests replace the query;
// null restores QSystemTrayIcon::isSystemTrayAvailable. Returns the previous query.
bool TrayAvailable();
using TrayAvailableFn = bool (*)();
TrayAvailableFn SetTrayAvailableFn(TrayAvailableFn fn);

// ---- Autostart -----------------------------------------------------------------------------------------
// $XDG_CONFIG_HOME/autostart/<title>.desktop. Characters of the title that could leave the folder or
// break the name ('/', '\', control characters) become '_'; an empty title gives "kbconfig".
std::filesystem::path AutostartEntryPath(const std::u16string& title);
bool HasAutostartEntry(const std::u16string& title);
// Writes the entry (temporary file + rename) that starts program with "-s"; 1 written, 0 failed.
int AddAutostartEntry(const std::u16string& title, const std::filesystem::path& program,
                      const std::filesystem::path& icon);
// 1 removed or absent, 0 when it could not be removed.
int RemoveAutostartEntry(const std::u16string& title);
// The Exec value of a desktop entry for program and its arguments: each quoted, with the entry's
// escaping rules applied (exposed for tests).
std::string DesktopExecLine(const std::filesystem::path& program, const std::vector<std::string>& args);

// ---- Programs -----------------------------------------------------------------------------------------
// Starts a program detached from this process; 1 started, 0 failed. An empty workDir keeps ours.
int StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args = {},
                 const std::filesystem::path& workDir = {});
// The native program standing for a Windows program name: a trailing ".exe" (any case) is dropped,
// so "Dev/5001/update.exe" becomes "Dev/5001/update".
std::filesystem::path NativeProgram(const std::filesystem::path& exePath);

// ---- Processor and memory load ----------------------------------------------------------------------------
// Totals of the "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
  uint64_t busy = 0;   // everything but idle and iowait
  uint64_t total = 0;  // user nice system idle iowait irq softirq steal
};
// Parses the first "cpu " line; false when there is none or it has fewer than four numbers.
bool ParseProcStat(std::string_view text, CpuTimes& out);
bool ReadCpuTimes(CpuTimes& out, const std::filesystem::path& file = "/proc/stat");
// Load between two samples in per cent, cut toward zero, 0..100; 0 when no time passed or the counters
// went backwards.
int CpuLoadPercent(const CpuTimes& prev, const CpuTimes& cur);

// Memory load in per cent from /proc/meminfo text: (MemTotal - MemAvailable) * 100 / MemTotal, with
// MemFree + Buffers + Cached when MemAvailable is missing; -1 when the text has no usable figures.
int ParseMemInfoLoad(std::string_view text);
// The memory load of this computer, 0..100; 0 when it cannot be read.
int GetMemoryLoad(const std::filesystem::path& file = "/proc/meminfo");

// ---- Session end --------------------------------------------------------------------------------------
// Runs fn on the UI thread when the session ends: on SIGTERM or SIGHUP (through a self-pipe; fn gets the
// signal number; with quitAfterSignal the application is then asked to exit) and on the session
// manager's save request (QGuiApplication::commitDataRequest; fn gets 0). Call on the UI thread after
// the application object exists; a second call replaces fn. 1 installed, 0 failed.
int InstallSessionEndHandler(std::function<void(int sig)> fn, bool quitAfterSignal = true);
void RemoveSessionEndHandler();

// ---- Web addresses ------------------------------------------------------------------------------------
// True for an absolute http or https address with a host.
bool IsWebAddress(const std::u16string& url);
// Opens a web address in the user's browser; other schemes are refused. 1 handed over, 0 refused/failed.
int OpenWebAddress(const std::u16string& url);

}  // namespace plat
