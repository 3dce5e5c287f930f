#pragma once
// The settings page of the device workspace (tab 5): language, start with the session, tap function,
// debounce, reset to defaults, and the driver and firmware update checks with their download progress.
// It lives as long as the workspace, also while no keyboard is open.
#include <QImage>
#include <filesystem>
#include <memory>

#include "controls/combobtn.h"
#include "controls/pngbtn.h"
#include "controls/slider.h"
#include "platform/msgwnd.h"
#include "shell/page.h"
#include "shell/update.h"

inline constexpr int kTapSliderNotifyId = 149;
inline constexpr int kTapSliderLength = 240;
inline constexpr int kTapThumbAllowance = 14;

// The tap values of gVar.nTapRange: byte 0 to byte 1, at most kSliderTableMax; the count written.
int TapRangeValues(int nTapRange, int32_t* out);

class CCfgDlg : public plat::MsgTarget, public CPage, public CUpdatePage {
 public:
  // A hidden child of parent; pHost may be null (then the language switch relabels nothing else, and a
  // launched package does not end the program). Made through the page registry (RegisterShellPages).
  CCfgDlg(QWidget* parent, CPageHost* pHost);
  ~CCfgDlg() override;

  // InitUI, then g_pCfgDlg = this and the page registers with the update check.
  int OnInitDialog();
  void InitUI();

  // CPage
  QWidget* Widget() override { return this; }
  void RelabelTexts() override;
  void RefreshFromProfile() override;
  void OnNewDevice() override;
  void ShowNoDevice() override;
  void StartDriverUpdate() override { OnDrvUpdate(); }
  // The driver and firmware buttons (tab 5 shows them unless updates are off).
  void ShowUpdateButtons(bool bShow) override;
  // Badge of the driver (1) or firmware (2) button; the number of the two that carry one.
  void SetUpdateIcon(int nKind, const QImage* pIcon) override;
  int UpdateIconCount() const override;

  void SaveToProfile();

  void OnLanguagePick(int nIndex);
  void OnDrvUpdate();
  void OnFwUpdate();
  void OnReset();
  void OnUpdateResult(int nKind, int nResult);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // CUpdatePage
  QObject* PageObject() override { return this; }
  plat::HWND PageHwnd() override { return GetSafeHwnd(); }
  int IsInteractive() override { return m_bInteractive; }
  int AskYesNo(const char16_t* szTextId) override;
  void ShowDownloadProgress(bool bShow) override;
  void SetProgressPos(int nPos) override;
  void SetDriverFile(const std::filesystem::path& file) override { m_strDrvFile = file; }
  void SetFirmwareFile(const std::filesystem::path& file) override { m_strFwFile = file; }

  // ---- controls and state ----
  QImage m_imgBarNr, m_imgBarOv, m_imgSlider;
  CComboBtn m_cmbLang;
  CPngBtn m_chkStartup;
  CPngBtn m_btnReset;
  CPngBtn m_chkTap;
  CPngSliderBar m_sldTap;
  CPngBtn m_lblTap;
  CPngBtn m_rdoDebounce1, m_rdoDebounce2;
  std::atomic<int> m_bInteractive{0};
  CPngBtn m_btnDrvUpdate, m_btnFwUpdate;
  CPngHProgressBar m_prgDownload;
  std::filesystem::path m_strDrvFile, m_strFwFile;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void OnCommand(plat::HWND h);
  void SetTapLabel(int nValue);
  void BuildTapTable();
  void ShowTapControls(bool bBox);
  int CurrentFw(bool* pHasKeyboard, bool* pOwnHandle) const;
  void ApplyLedIfNow();

  CPageHost* m_pHost;
  bool m_bTapAvail = false;
};

extern CCfgDlg* g_pCfgDlg;
