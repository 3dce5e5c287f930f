#pragma once
// What the lighting pages share: the store id they save to, pictures of the model, the effect list's look,
// value labels, check buttons, labels beside controls, and the page's mouse and key rules.
#include <QImage>
#include <QRect>
#include <string>

#include "controls/pngbtn.h"
#include "controls/treelist.h"

class CPageHost;
class QMouseEvent;
class QPainter;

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

// A left press on the page closes the popup menu and drags the main window.
void PageMousePress(QWidget* page, QMouseEvent* e);
// Enter, Esc, Space and F1 are swallowed by the pages.
bool IsPageSwallowedKey(int qtKey);
// The current keyboard is reached only through the Bluetooth receiver.
bool IsBtReceiverOnly();
