/*
 * Lays out, draws and hit-tests a row of thumbnails of the frames held by the screen view. Refresh
 * computes the geometry once from the first frame and the window height; drawing and clicks then
 * rely on it, so it must run again whenever the frame list changes. The view owns the frames and
 * the current index, and the strip keeps only a copy of that index.
 */
#include "screen/framestrip.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "screen/screenview.h"

namespace screen {

StripGeometry EditStripGeometry(int windowH, int bottomMargin, int spacing, QSize frame, int count) {
  StripGeometry g;
  // The geometry stays all zero here, and a pitch of 0 is what drawing and clicks test for an
  // empty strip.
  if (frame.isEmpty() || count <= 0) return g;
  g.thumbH = std::max(windowH - bottomMargin - 50, 1);
  // A 320 x 240 frame at thumbH 60 becomes 80 wide; the lower bound of 1 keeps very narrow frames
  // visible and the pitch positive.
  g.thumbW = std::max(frame.width() * g.thumbH / frame.height(), 1);
  g.pitch = g.thumbW + spacing;
  g.totalW = g.pitch * count + 2 * spacing;
  return g;
}

void ScrollStripHome(CScrollViewEx& v, int totalW) {
  v.SetScrollSizes(v.height(), totalW);
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = 0;
  v.SetScrollInfoEx(si, SB_HORZ);
  v.m_nPosX = 0;
  v.UpdateScrollBars();
  v.m_barV.hide();  // strips scroll sideways only
}

}  // namespace screen

CFrameEditView::CFrameEditView(QWidget* parent, CScreenView* view) : CScrollViewEx(parent), m_pView(view) {}

void CFrameEditView::Refresh() {
  const std::vector<QImage>& f = m_pView->Frames();
  m_geo = f.empty() ? screen::StripGeometry{}
                    : screen::EditStripGeometry(height(), m_nBottomMargin, m_nSpacing, f.front().size(), int(f.size()));
  screen::ScrollStripHome(*this, std::max(m_geo.totalW, 1));
  m_nSelected = m_pView->Current();
  update();
}

void CFrameEditView::OnDraw(QPainter& dc, int posX, int) {
  // Read again at each paint, so a current frame changed through the view is marked correctly.
  m_nSelected = m_pView->Current();
  const std::vector<QImage>& f = m_pView->Frames();
  if (f.empty() || m_geo.pitch <= 0) return;
  const int bar = m_barH.isVisible() ? m_nBottomMargin : 0;
  const int y = (height() - bar - m_geo.thumbH) / 2 + 4;
  dc.setFont(g_fntUi.Font());
  // Starts at the thumbnail under the scroll position: with pitch 95, spacing 15 and posX 200, i
  // is 2 and its x is 15 + 190 - 200 = 5.
  for (int i = posX / m_geo.pitch; i < int(f.size()); ++i) {
    const int x = m_nSpacing + i * m_geo.pitch - posX;
    if (x >= width()) break;
    const QRect thumb(x, y, m_geo.thumbW, m_geo.thumbH);
    dc.drawImage(thumb, f[size_t(i)]);
    dc.setPen(ColorFromRef(gVar.clrTxt));
    dc.drawText(QRect(x + (m_geo.thumbW - 40) / 2, y - 20, 40, 17), Qt::AlignCenter, QString::number(i + 1));
    if (i == m_nSelected) {
      dc.setPen(QColor(0, 255, 255));
      dc.setBrush(Qt::NoBrush);
      dc.drawRect(QRect(x - 1, y - 1, m_geo.thumbW + 2, m_geo.thumbH + 3).adjusted(0, 0, -1, -1));
    }
  }
}

void CFrameEditView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || m_geo.pitch <= 0) return;
  m_nSelected = screen::StripHitIndex(int(e->position().x()), m_nPosX, m_geo.pitch);
  m_pView->SetCurrent(m_nSelected);
  update();
}
