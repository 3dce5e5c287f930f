#pragma once
// The lighting page: the keyboard's built-in effect with speed, brightness, colour, option and sleep time,
// key-group colours on the keyboard view, and the music effect (capture, band meter and music thread
// through IMusicEngine; its settings in g_AudioDct / "audio.dct").
//
// Every change goes into g_pCurProfile (or g_AudioDct for the music effect), reaches the keyboard through
// RequestApply when gVar.bApplyNow is set, and is saved to the host's store id. UI thread only.
#include <memory>

#include "controls/combobtn.h"
#include "controls/pngbtn.h"
#include "controls/slider.h"
#include "controls/treelist.h"
#include "lighting/ledlogic.h"
#include "lighting/music_iface.h"
#include "lighting/pagecommon.h"

class CKBColorDlg;
class CClrPanelDlg;
class CColorBtnDlg;

inline constexpr int kLedListId = 261;
inline constexpr int kSpeedSliderId = 148, kBrightSliderId = 149, kSleepSliderId = 150;
inline constexpr int kSensSliderId = 161, kLevelSliderId = 162;
inline constexpr unsigned kTimerMusicResume = 2178;
inline constexpr int kMusicResumeMs = 3000;
inline constexpr int kEffectApplyPauseMs = 100;

class CLedDlg : public CLightPageWnd {
 public:
  CLedDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg);
  ~CLedDlg() override;

  // ---- CPage ----
  void RelabelTexts() override;
  void RefreshFromProfile() override { RefreshFrom(nullptr); }
  void FillEffectList(bool bWithMusic) override;

  void RefreshFrom(PROFILE* p);
  void ShowEffect(int n, PROFILE* p);
  void SaveToProfile();

  // ---- handlers (the message map calls these) ----
  void OnEffectSelect();
  void OnSliderChanged(int value, int id);
  void OnSliderMoving(int value, int id);
  void OnColorPicked(COLORREF clr);
  void OnKeyClick(int nKey);
  void OnKeysSelected();
  void OnCommand(plat::HWND h);
  void OnMusicIdle();
  void OnTimer(unsigned id);
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // The selected list value, -1 when none.
  int SelectedEffect() const;
  bool MusicOn() const { return m_bMusicOn; }
  IMusicEngine& Engine() { return *m_engine; }

  // Controls (public for the tests and the tour, which drive them as a user would).
  CTreeCtrlExZy m_tree;
  CPngSliderBar m_sldSpeed, m_sldBright, m_sldSleep, m_sldSens, m_sldLevel;
  CPngBtn m_lblSpeed, m_lblBright, m_lblSleep, m_lblSens, m_lblLevel;
  CComboBtn m_cmbGroup, m_cmbMusicMode;
  CPngBtn m_chkOption, m_chkAutoGain;
  CColorBtnDlg* m_pSwatch = nullptr;
  CClrPanelDlg* m_pPanel = nullptr;
  CKBColorDlg* m_pView = nullptr;
  COLORREF m_clrCur = 0x00FF00;
  LedShow m_show;
  int m_nEffectCount = 0;

 protected:
  void PaintPicture(QPainter& p) override;
  void PaintLabels(QPainter& p, LabelPainter& lp) override;

 private:
  void InitUI();
  void MakeSlider(CPngSliderBar& bar, CPngBtn& label, int id, int lo, int hi, const QRect& rc);
  void SetValueText(CPngBtn& label, const std::u16string& text);
  void FillGroupSelector();
  void FillMusicModes();
  void LoadGroupIntoView(PROFILE* p, int g);
  void ShowMusicControls(bool bMusic);
  // RequestApply(f) when gVar.bApplyNow, then the profile store is saved.
  void Apply(int f);
  void ApplyIfNow(int f);
  int StorePid() const;
  COLORREF Brush() const;

  CPageHost* m_pHost;
  std::unique_ptr<IMusicEngine> m_engine;
  QImage m_imgPage;  // the page picture while the keyboard view is hidden
  QImage m_imgThumb;
  bool m_bMusicOn = false;
  bool m_bTimerMusic = false;
};
