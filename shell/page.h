#pragma once
// The pages of the device workspace. Each page (key, macro, lighting, custom effect, settings, screen,
// side LED) implements CPage; the workspace asks the page registry for a page of a kind, so a page plugs
// in by registering its factory once at start-up, without a change to the workspace. A kind without a
// factory gets an empty placeholder page.
//
// Rules for pages:
// - The page window is a child of the parent the factory gets and is shown and hidden by the workspace.
//   Destroying the CPage destroys its window (a page class usually is its own window).
// - A page stores no record of a product id when it is destroyed: the workspace saves the profile and
//   effect stores of the product id it loaded (PageStorePid) before it replaces the pages. Pages that
//   save after an edit save to PageStorePid(), which stays the loaded id while the keyboard is unplugged.
// - Pages reach keyboards only through CHidDev's virtual operations and RequestApply.
// - A page talks to its CPageHost, never to a sibling page or the concrete workspace: what a page needs of
//   the others goes through the host, and the host interface grows when a page needs more.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/msg.h"

// Tab numbers of the workspace, 1 to 7.
enum PageKind : int {
  kPageKey = 1,
  kPageMacro = 2,
  kPageLight = 3,
  kPageCustom = 4,
  kPageCfg = 5,
  kPageScreen = 6,
  kPageSideLed = 7,
};
inline constexpr int kFirstTab = 1;
inline constexpr int kLastTab = 7;
inline constexpr bool IsValidTab(int t) { return t >= kFirstTab && t <= kLastTab; }

// What a page may ask of the workspace that holds it.
class CPageHost {
 public:
  virtual ~CPageHost() = default;
  // Reloads every page from g_pCurProfile.
  virtual void RefreshPages() = 0;
  virtual void ShowTab(int nTab) = 0;
  // The product id whose profile and effect stores are loaded (0 before the first keyboard).
  virtual int StorePid() const = 0;
  // The workspace window (WM_COMMAND and other messages) and the main window.
  virtual plat::HWND WorkspaceHwnd() const = 0;
  virtual plat::HWND MainHwnd() const = 0;
  // Asks of the settings page; a host without them (a test's) ignores them.
  // The language changed: the start page and every page take their captions again.
  virtual void OnLanguageChanged() {}
  // Hides the main window and ends the program as the tray's Exit does.
  virtual void ExitProgram() {}
  // Update marks: 1 a newer driver, 2 a newer firmware (the settings tab, its buttons, the start page's
  // settings button).
  virtual void ShowUpdateBadges(int) {}
  // The screen page back to its default animation (reset to defaults); nothing without a screen page.
  virtual void LoadDefaultScreen() {}
  // The picture behind every page (page coordinates), which pages draw and their buttons show at their
  // corners; null when there is none.
  virtual const QImage* PageBackground() const { return nullptr; }
};

class CPage {
 public:
  virtual ~CPage() = default;
  // The page window.
  virtual QWidget* Widget() = 0;
  // Captions from the UI text table again (after a language change).
  virtual void RelabelTexts() {}
  // Controls from g_pCurProfile (the side-LED page also selects PROFILE.nSideLedIndex in its list; the
  // screen page sets its hour-format button).
  virtual void RefreshFromProfile() {}
  // A keyboard became current (macro and settings pages, which live as long as the workspace).
  virtual void OnNewDevice() {}
  // The macro page: true while it records (no tab change then).
  virtual bool IsRecording() const { return false; }
  // The custom effect page: stops its player and writer threads before the stores are replaced.
  virtual void StopLive() {}
  // The screen page: playback while its tab is shown.
  virtual void SetAutoPlay(bool) {}
  // The lighting page: refills its effect list, with or without the music effect.
  virtual void FillEffectList(bool) {}
  // The screen page: back to the default animation (reset to defaults).
  virtual void LoadDefaultGif() {}
  // The settings page: the page without a keyboard (only what needs none stays).
  virtual void ShowNoDevice() {}
  // The settings page: starts the driver update check, whose progress it shows.
  virtual void StartDriverUpdate() {}
  // The settings page: its driver and firmware update buttons.
  virtual void ShowUpdateButtons(bool) {}
  // The settings page: the badge of the driver (1) or firmware (2) button; how many of the two carry one.
  virtual void SetUpdateIcon(int, const QImage*) {}
  virtual int UpdateIconCount() const { return 0; }
};

// Makes the page of one kind as a hidden child of parent, placed at rcPage (workspace coordinates).
using PageFactory = std::function<std::unique_ptr<CPage>(QWidget* parent, CPageHost* host, const QRect& rcPage)>;

// Registers (or, with an empty factory, removes) the factory of a kind 1 to 7; others are ignored.
void RegisterPageFactory(int nKind, PageFactory factory);
bool HasPageFactory(int nKind);
// The registered page, or an empty placeholder page when the kind has no factory (or it gave none).
std::unique_ptr<CPage> CreateWorkspacePage(int nKind, QWidget* parent, CPageHost* host, const QRect& rcPage);

// The empty page shown in a slot whose page does not exist yet.
class CPlaceholderPage : public CPage {
 public:
  CPlaceholderPage(int nKind, QWidget* parent, const QRect& rcPage);
  ~CPlaceholderPage() override;
  QWidget* Widget() override { return m_pWnd; }
  int Kind() const { return m_nKind; }

 private:
  int m_nKind;
  QWidget* m_pWnd;
};

// Registers the pages the shell makes itself (the settings page). The main window calls it before it
// makes the workspace; the other subsystems register their pages the same way.
void RegisterShellPages();

// Product id of the stores the workspace loaded; 0 when there is none. Pages save to it.
int PageStorePid();

// The main window background ("main_nr.png", loaded by the main window, shared by the start page and the
// workspace) and the part of it under g_rcPage (made by the workspace, the background of the pages).
extern std::unique_ptr<QImage> g_pMainBkg;
extern std::unique_ptr<QImage> g_pPageBkg;

// Hooks into the lighting subsystem that the workspace uses; each is set by that subsystem when it
// exists, a null hook does nothing.
struct WorkspaceHooks {
  void (*pfnSetMusicOff)(int bOff) = nullptr;  // first field of the music settings ("audio.dct")
  void (*pfnResetMusicSettings)() = nullptr;   // music settings back to their defaults
  void (*pfnHideKeyTip)() = nullptr;           // hides the key tip window (key index -1)
};
// The hooks in use (UI thread); the setter returns the hooks set before.
const WorkspaceHooks& CurrentWorkspaceHooks();
WorkspaceHooks SetWorkspaceHooks(const WorkspaceHooks& hooks);
