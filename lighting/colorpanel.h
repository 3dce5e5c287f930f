#pragma once
// The colour tools of the lighting pages.
// CClrPanelDlg: colour wheel, eight presets, red/green/blue bars (0..255) and number fields; a pick posts
//   WM_CLRPANEL_COLOR (colour, 0) to the parent.
// CColorBtnDlg: one coloured square. Chooser mode: a click opens the colour dialog (plat::ChooseColor) and
//   posts WM_CLRBTN_COLOR (colour, index) on OK. Check mode: a click posts WM_CLRBTN_CHECK (1 when not
//   checked, 0 when checked; index) and leaves the state to the page.
#include <QImage>
#include <QRect>
#include <memory>

#include "controls/slider.h"
#include "foundation/keyinfo.h"
#include "platform/msgwnd.h"

class QLineEdit;

inline constexpr int kClrBarIds[3] = {2167, 2168, 2169};  // notify ids of the red, green, blue bars
inline constexpr int kClrEditIds[3] = {4101, 4102, 4103};
inline constexpr COLORREF kPresetColors[8] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00,
                                              0xFF0000, 0xFFFF00, 0xFF00FF, 0xFFFFFF};
inline constexpr int kClrNotifyBars = 1, kClrNotifyFields = 2, kClrNotifyPost = 4;

class CClrPanelDlg : public plat::MsgTarget {
 public:
  explicit CClrPanelDlg(QWidget* parent);
  ~CClrPanelDlg() override;
  // Loads the images and makes the bars and fields; the start colour 0xFFC704 shown, nothing posted.
  void InitUI();
  // m_clrCur = colour; flag 1 moves the bars, flag 2 writes the fields, flag 4 posts the colour.
  void NotifyColor(COLORREF clr, int flags);
  // True when the point is on a preset square or the wheel.
  bool InPickArea(QPoint pt) const;
  // A left click at pt (panel coordinates): the pixel shown there, when in the pick area.
  void PickAt(QPoint pt);
  // A field's text changed (index 0..2), as typing reports it.
  void OnFieldEdited(int i);
  QLineEdit* Field(int i) const { return m_edit[i]; }
  CPngSliderBar& Bar(int i) { return m_bar[i]; }
  QImage Render() const;
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  COLORREF m_clrBk = 0x141414;
  COLORREF m_clrCur = 0xFFC704;
  QRect m_rcPreset[8];

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void PaintTo(QPainter& p) const;
  COLORREF ColorOfBars() const;

  QLineEdit* m_edit[3] = {};
  CPngSliderBar m_bar[3];
  QImage m_wheel;
  QImage m_sliderImg;
  bool m_bSetting = false;  // fields written by the panel itself
};

class CColorBtnDlg : public plat::MsgTarget {
 public:
  explicit CColorBtnDlg(QWidget* parent);
  ~CColorBtnDlg() override;
  void SetColor(COLORREF clr);
  void SetCheck(int bChecked);
  QImage Render() const;

  COLORREF m_clrColor = 0x00FF00;
  int m_bChooser = 1;
  int m_bChecked = 0;
  COLORREF m_clrFrameOn = 0x969696;
  COLORREF m_clrFrameOff = 0x00FF00;
  int m_nIndex = 0;
  int m_bNone = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void PaintTo(QPainter& p) const;
};
