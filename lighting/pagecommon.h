#pragma once
// What the lighting pages share: the store id they save to, pictures of the model, the effect list's look,
// value labels, check buttons, labels beside controls, and the page's mouse and key rules.
#include <QImage>
#include <QRect>
#include <string>

#include "controls/pngbtn.h"
#include "controls/treelist.h"
#include "platform/msgwnd.h"
#include "shell/page.h"

class QKeyEvent;
class QMouseEvent;
class QPainter;
class LabelPainter;

// A rectangle from left, top, right, bottom as the layouts give them (right and bottom exclusive).
inline QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

// The host's store id, else the current product id.
int LightStorePid(const CPageHost* host);
// "Dev/<pid>/<file>" of the program folder; null image when it cannot be read.
QImage LoadDevImage(int pid, const char16_t* file);
// The effect list at the page's left edge, 284 wide, from y 10 to the page bottom.
void MakeEffectList(CTreeCtrlExZy& tree, QWidget* parent, int id, int pageHeight, int itemHeight);
// A caption-only button showing a slider's value.
void MakeValueLabel(CPngBtn& label, QWidget* parent, const QImage* pageBkg, const QRect& rc);
void MakeCheck(CPngBtn& check, QWidget* parent, const QImage* pageBkg, const QRect& rc);
// A check button with its own pictures ("direct_left_nr.png" ...).
void MakeImageCheck(CPngBtn& check, QWidget* parent, const QImage* pageBkg, const char16_t* nr, const char16_t* ov,
                    const QRect& rc);

// Labels of the controls, in g_fntUi and gVar.clrTxt.
class LabelPainter {
 public:
  explicit LabelPainter(QPainter& p);
  void Above(const QRect& ctrl, const std::u16string& text, int height);
  void Left(const QRect& ctrl, const std::u16string& text, int width);
  void Right(const QRect& ctrl, const std::u16string& text, int width);

 private:
  void Pen();
  QPainter& m_p;
};

// The current keyboard is reached only through the Bluetooth receiver.
bool IsBtReceiverOnly();

// The window of a lighting page: painting (page background, the page's picture, the control area from
// (294, 512) to the page bottom, the labels), the left press that drags the main window, and the
// swallowed keys.
class CLightPageWnd : public plat::MsgTarget, public CPage {
 public:
  QWidget* Widget() override { return this; }

 protected:
  CLightPageWnd(QWidget* parent, const QRect& rcPage, const QImage* pageBkg);
  // What lies under the control area (the keyboard picture).
  virtual void PaintPicture(QPainter& p) = 0;
  // The labels of the visible controls.
  virtual void PaintLabels(QPainter& p, LabelPainter& lp) = 0;

  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

  const QImage* m_pPageBkg;
};
