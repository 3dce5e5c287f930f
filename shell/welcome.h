#pragma once
// The start page: logo and title, one button per keyboard found (then one per receiver whose keyboard is
// off), and the window buttons. Picking a keyboard makes it current and opens the workspace for it; a
// foreign keyboard is handed to its own configurator.
#include <QImage>
#include <QRect>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "controls/pngbtn.h"
#include "platform/msgwnd.h"

class CHidDev;
class CWorkspaceHost;
struct DEVCELL;

inline constexpr int kWelcomeButtons = 10;
inline constexpr int kWelcomeBtnW = 350, kWelcomeBtnH = 38, kWelcomeBtnPitch = 68;

// One entry of the list: the online cells in list order, then the offline receivers.
struct WelcomeEntry {
  std::u16string text;
  CHidDev* pDev = nullptr;
  DEVCELL* pCell = nullptr;  // online entries only
  bool bCurrent = false;     // the cell is g_pCurDevCell
};

// The entries of the current lists (at most kWelcomeButtons), with their button texts.
std::vector<WelcomeEntry> BuildWelcomeEntries();
// Number of entries the lists hold, before the cut to kWelcomeButtons.
int CountWelcomeEntries();
// Place of button i when n buttons are shown on a page of the given size.
QRect WelcomeButtonRect(int i, int n, int nPageW, int nPageH);
// The skins the start page decodes when it is made.
std::vector<std::u16string> StartPageSkins();

class CWelcomDlg : public plat::MsgTarget {
 public:
  // A child of parent at 0,0, 1500 x 900; host is the main window (ShowPage, minimise, hide, and the
  // workspace it opens for a keyboard).
  CWelcomDlg(QWidget* parent, CWorkspaceHost* host);
  ~CWelcomDlg() override;

  int OnInitDialog();
  void InitUI();
  void ListDevices();
  static std::u16string GetDevName(int nPid, int nVid);
  void HighlightDevice(int nIndex);
  // The text of the settings button again (after a language change).
  void Relabel();
  // What a click of device button j does.
  void OnDeviceButton(int j);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  std::unique_ptr<QImage> m_pLogo;
  std::unique_ptr<QImage> m_pBkg;
  CPngBtn m_btnHome, m_btnMin, m_btnExit;
  std::array<CPngBtn, kWelcomeButtons> m_btnDev;
  CPngBtn m_btnSettings;
  // Number of buttons shown by the last ListDevices.
  int m_nShown = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void OnCommand(plat::HWND hBtn);
  void OnSelectDevice(DEVCELL* pCell);
  const QImage* Background() const;

  CWorkspaceHost* m_pHost;
};

// True for Enter, Escape, Space and F1, which the pages swallow.
bool IsSwallowedKey(int qtKey);
