#pragma once
// The application object: prepares the process (program folder, configuration, data folder, language
// texts, single instance, fonts), runs the main window until it is closed, then cleans up.
#include <memory>
#include <string>

#include "platform/sys.h"

class CVarnoxDlg;

// Version code of the operating system (the table of the Windows versions; everything else is 0).
// platformId 1: the 9x family, 2: the NT family.
int OsVersionCode(int platformId, int major, int minor);
// The code of this system: 0 (not one of the tabled versions).
int GetOsVersionCode();

class CVarnoxApp {
 public:
  CVarnoxApp() = default;
  CVarnoxApp(const CVarnoxApp&) = delete;
  CVarnoxApp& operator=(const CVarnoxApp&) = delete;

  // The whole interactive life of the program; returns 0 (as the framework's FALSE).
  int InitInstance(int argc, char** argv);
  // Releases the single-instance guard, logs the exit, frees the fonts; returns the exit code.
  int ExitInstance();
  // Gives up the single-instance guard (safe to call twice).
  void CloseMutex();

  // True when this process ended at once because another instance runs.
  bool IsSecondInstance() const { return m_bSecond; }

  plat::SingleInstance m_hMutex;
  int m_bFontsMade = 0;
  int m_nOsCode = 0;
  int m_bHasArgs = 0;

 private:
  bool m_bSecond = false;
};

extern CVarnoxApp* g_pApp;

// Registers the pages and workspace hooks of the page subsystems; InitInstance calls it.
void RegisterProgramPages();

// The program: CVarnoxApp's start-up and exit. The application object (QApplication) must exist.
int RunVarnoxApp(int argc, char** argv);
