#pragma once
// The screen page of the device workspace (tab 6) for keyboards with an LCD screen: the animation in a
// preview with its frame strip, and the commands that build it (import, frames added and deleted, the
// picture overlay and its merge, the delay, export, the burn into the keyboard and the clock's hour
// format). Everything runs on the UI thread; the burn runs in its dialog (burndlg.h).
#include <QImage>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "platform/msgwnd.h"
#include "shell/page.h"

class CScreenView;
class CFrameEditView;

inline constexpr int kScreenDelayEditId = 263;
inline constexpr int kAutoPlayTimer = 2304;
inline constexpr int kAutoPlayDelayMs = 700;
// Values of the add menu.
enum : int { kAddBlackFrame = 0, kAddImageFrame = 1 };

class CScreenDlg : public plat::MsgTarget, public CPage {
 public:
  // A hidden child of parent at rc; loads the stored frames of the host's product id (the default
  // animation when none are stored).
  CScreenDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background);
  ~CScreenDlg() override;

  // CPage
  QWidget* Widget() override { return this; }
  void RelabelTexts() override;
  void RefreshFromProfile() override;
  void SetAutoPlay(bool shown) override;
  void LoadDefaultGif() override;

  // ---- commands (public for the tests and the tour) ----
  void OnOpen();
  void OnPlayPause();
  void OnOverlay();
  void OnMerge();
  void OnRemoveOverlay();
  void OnAdd();  // opens the add menu (or says the list is full)
  void OnAddFrame(int kind);
  void OnDelete();
  void OnClear();
  void OnExport();
  void OnBurn();
  void OnHourFormat();
  void OnDelayEdited();

  CScreenView* View() { return m_pView; }
  CFrameEditView* Strip() { return m_pStrip; }
  const std::filesystem::path& Folder() const { return m_folder; }

  CPngBtn m_btnOpen, m_btnOverlay, m_btnMerge, m_chkAllFrames, m_btnRemoveOverlay, m_btnPlay, m_btnBurn,
      m_chkHourFormat;
  CPngBtn m_btnAdd, m_btnDel, m_btnExport, m_btnClear;
  CMyEdit m_edtDelay;

 protected:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void BuildControls();
  void OnCommand(plat::HWND h);
  void StopForCommand();
  void RefreshAll(bool strip = true);
  void ShowDelay();
  void Rewrite();

  CPageHost* m_pHost;
  const QImage* m_pBkg;
  std::filesystem::path m_folder;
  CScreenView* m_pView = nullptr;
  CFrameEditView* m_pStrip = nullptr;
  bool m_bWasPlaying = false;
};

std::unique_ptr<CPage> MakeScreenPage(QWidget* parent, CPageHost* host, const QRect& rc);
