#pragma once
// The side-LED page: one of up to eight side-light effects with speed, brightness, one of seven colours,
// a direction and an option, stored in PROFILE.SideLed and sent with RequestApply(APPLY_LED). UI thread only.
#include "controls/pngbtn.h"
#include "controls/slider.h"
#include "controls/treelist.h"
#include "lighting/ledlogic.h"
#include "lighting/pagecommon.h"

class CColorBtnDlg;

inline constexpr int kSideListId = 261;
inline constexpr int kSideSpeedSliderId = 151, kSideBrightSliderId = 152;
inline constexpr int kSideColours = 7;
inline constexpr COLORREF kSideColorTable[kSideColours] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                                            0xFF00FF, 0xFFFF00, 0xFFFFFF};

class CSideLedDlg : public CLightPageWnd {
 public:
  CSideLedDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg);
  ~CSideLedDlg() override;

  void RelabelTexts() override { FillEffectList(); }
  // Selects PROFILE.nSideLedIndex and loads its row.
  void RefreshFromProfile() override;

  int FillEffectList();
  void LoadFromProfile(PROFILE* p, int n);
  void SaveToProfile();

  void OnEffectSelect();
  void OnSliderChanged(int value, int id);
  void OnSliderMoving(int value, int id);
  void OnColorBtn(int k);
  void OnCommand(plat::HWND h);
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  int SelectedEffect() const { return int(m_tree.GetSelData()); }

  CTreeCtrlExZy m_tree;
  CPngSliderBar m_sldSpeed, m_sldBright;
  CPngBtn m_lblSpeed, m_lblBright;
  CColorBtnDlg* m_pSwatch[kSideColours] = {};
  CPngBtn m_chkOption, m_btnLeft, m_btnRight;
  LedShow m_show;

 protected:
  void PaintPicture(QPainter& p) override;
  void PaintLabels(QPainter& p, LabelPainter& lp) override;

 private:
  void InitUI();
  void Save();
  void SaveIfNow();

  CPageHost* m_pHost;
  QImage m_imgPage;
  QImage m_imgThumb;
};
