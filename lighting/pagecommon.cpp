/*
 * Builds the controls, pictures and window behaviour that lighting pages share, styled from the
 * global colours and font. The Make functions create a control first and then override its look.
 * CLightPageWnd starts hidden and paints in layers, calling its subclass for the picture and then
 * for the labels, to which it hands a LabelPainter working on the same QPainter.
 */
#include "lighting/pagecommon.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cstdio>

#include "controls/menu.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "lighting/kbview.h"
#include "platform/ui.h"
#include "shell/page.h"

int LightStorePid(const CPageHost* host) {
  const int pid = host ? host->StorePid() : 0;
  return pid ? pid : gVar.nCurPID;
}

// The mask keeps the folder name at four hex digits, so it fits the buffer: pid 0x1A2 gives
// "01A2".
QImage LoadDevImage(int pid, const char16_t* file) {
  char folder[8];
  std::snprintf(folder, sizeof folder, "%04X", unsigned(pid) & 0xFFFF);
  const std::filesystem::path path = g_szAppDir / "Dev" / folder / std::filesystem::path(std::u16string(file));
  return LoadKbPicture(path);
}

// A page of 10 pixels or less still gets a list one pixel high.
void MakeEffectList(CTreeCtrlExZy& tree, QWidget* parent, int id, int pageHeight, int itemHeight) {
  const QRect rc(0, 10, 284, std::max(1, pageHeight - 10));
  tree.Create(0x50000000u | TVS_SHOWSELALWAYS, rc, parent, id);
  SetListLook(tree, itemHeight, false);
  tree.show();
}

void MakeValueLabel(CPngBtn& label, QWidget* parent, const QImage* pageBkg, const QRect& rc) {
  label.Create(parent, rc);
  // One colour for all three states, so the caption does not change under the mouse.
  label.m_clrTextNormal = gVar.clrBtnTxtNr;
  label.m_clrTextOver = gVar.clrBtnTxtNr;
  label.m_clrTextDown = gVar.clrBtnTxtNr;
  label.m_pFont = &g_fntUi;
  label.m_clrBk = gVar.clrLstBoxBkg;
  (void)pageBkg;
}

void MakeCheck(CPngBtn& check, QWidget* parent, const QImage* pageBkg, const QRect& rc) {
  const QPoint at = rc.topLeft();
  CreatePngBtn(check, u"check_nr.png", parent, pageBkg, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr, rc);
  check.m_clrBk = gVar.clrLstBoxBkg;
}

void MakeImageCheck(CPngBtn& check, QWidget* parent, const QImage* pageBkg, const char16_t* nr, const char16_t* ov,
                    const QRect& rc) {
  const QPoint at = rc.topLeft();
  CreatePngBtn(check, nr, parent, pageBkg, &at, ov, ov, 1, 0, nullptr, rc);
  check.m_clrBk = gVar.clrLstBoxBkg;
}

LabelPainter::LabelPainter(QPainter& p) : m_p(p) {}

void LabelPainter::Pen() {
  m_p.setFont(g_fntUi.Font());
  m_p.setPen(ColorFromRef(gVar.clrTxt));
}

namespace {
constexpr unsigned kLabelFmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_END_ELLIPSIS;
}

// Leaves two free pixels: a control at y 100 with height 20 gets its label on rows 78 to 97.
void LabelPainter::Above(const QRect& c, const std::u16string& text, int height) {
  QRect rc(c.left(), c.top() - height - 2, 240, height);
  Pen();
  plat::DrawText(m_p, text, rc, kLabelFmt | plat::DT_LEFT);
}

void LabelPainter::Left(const QRect& c, const std::u16string& text, int width) {
  QRect rc(c.left() - width - 12, c.top(), width, c.height());
  Pen();
  plat::DrawText(m_p, text, rc, kLabelFmt | plat::DT_RIGHT);
}

void LabelPainter::Right(const QRect& c, const std::u16string& text, int width) {
  // Growing by 4 pixels at top and bottom keeps the text centred on the control while giving it
  // more height.
  QRect rc(c.right() + 12, c.top() - 4, width, c.height() + 8);
  Pen();
  plat::DrawText(m_p, text, rc, kLabelFmt | plat::DT_LEFT);
}

CLightPageWnd::CLightPageWnd(QWidget* parent, const QRect& rcPage, const QImage* pageBkg)
    : plat::MsgTarget(parent), m_pPageBkg(pageBkg) {
  setGeometry(rcPage);
  hide();
}

void CLightPageWnd::paintEvent(QPaintEvent* e) {
  // Straight into the window's back buffer, and only what the repainted area touches.
  QPainter p(this);
  const QRect dirty = e->rect();
  // The order matters: the fill shows wherever the background picture does not draw, and the
  // control area covers the lower part of the page's picture before the labels go on top.
  p.fillRect(dirty, QColor(18, 18, 21));
  DrawImagePart(p, m_pPageBkg, dirty);
  PaintPicture(p);
  p.fillRect(QRect(QPoint(294, 512), QPoint(1405, height() - 1)) & dirty, ColorFromRef(gVar.clrLstBoxBkg));
  LabelPainter lp(p);
  PaintLabels(p, lp);
  if (gVar.nUIDebug) {
    p.setPen(QColor(255, 0, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void CLightPageWnd::mousePressEvent(QMouseEvent* e) {
  // Any button closes an open menu that is not busy; only the left one goes on to move the window.
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  if (e->button() == Qt::LeftButton)
    plat::StartWindowMove(this);
}

void CLightPageWnd::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  // Returning without the base call leaves the event accepted, so Qt does not pass these keys to
  // the parent.
  if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape || k == Qt::Key_Space || k == Qt::Key_F1) return;
  plat::MsgTarget::keyPressEvent(e);
}

bool IsBtReceiverOnly() {
  CDevRef dev = CDevRef::Current();
  // True only when the device has no handle of its own and its delegate is Bluetooth; no current
  // device gives false.
  return dev && !dev->GetHandle() && dev->m_pDelegate && dev->m_pDelegate->m_bBT;
}
