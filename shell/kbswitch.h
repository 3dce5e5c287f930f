#pragma once
// Switching the current keyboard, without windows. The stores of the keyboard shown go to its product id,
// the new keyboard's description and profiles are read, and the device steps follow: the firmware offer,
// the clock and the system-parameter thread. The workspace calls it and does the window part (its pages
// and tab bar) through the host. UI thread.
#include <filesystem>

// What a keyboard switch asks of the workspace.
class CKbSwitchHost {
 public:
  virtual ~CKbSwitchHost() = default;
  // The custom effect page stops its player and writer threads.
  virtual void StopLivePages() = 0;
  // The stores the pages keep for the product id (the custom page's effects).
  virtual void SavePageStores(int nPid) = 0;
  // The main window loads the profiles of the product id and makes one current.
  virtual void LoadDeviceProfiles(int nPid) = 0;
  // The pages of the new keyboard: rebuilt, the tab bar laid out, refreshed, one shown, the battery asked.
  virtual void ShowNewDevice() = 0;
  // The firmware offer: true to start the updater.
  virtual bool AskFirmwareUpdate() = 0;
  // The updater was started: the program ends.
  virtual void CloseProgram() = 0;
  // The updater could not be started.
  virtual void ReportRunFailed(const std::filesystem::path& program) = 0;
};

// The foreign keyboard of the start page: never switched to.
inline constexpr int kForeignKbPid = 0x6461;
// How long a switch waits for a running apply; a worker stuck in a transfer does not freeze the window.
inline constexpr int kSwitchApplyWaitMs = 5000;

// Switches to the keyboard of product id nPid. nStorePid names the product id whose stores are loaded (0 for
// none; it may differ from gVar.nCurPID after an unplug) and becomes nPid. The apply worker has finished
// what it runs before any store or gVar's keyboard part changes. False, and nothing done, for the foreign
// keyboard, 0 and the keyboard already current.
bool SwitchKeyboard(int nPid, int& nStorePid, CKbSwitchHost& host);

// "<data folder>/<PID as %04X>/".
void MakePidDataFolder(int nPid);
