#pragma once
// The strip of frame thumbnails under the screen view: shows the view's frames side by side in a scrolling
// view, marks the current one and makes a clicked one current.
#include <QImage>
#include <QSize>

#include "controls/scroll.h"

class CScreenView;

namespace screen {

struct StripGeometry {
  int thumbW = 0, thumbH = 0, pitch = 0, totalW = 0;
};
// Thumbnails as high as the window minus the bottom margin and 50, as wide as the frame's aspect gives,
// `spacing` apart and before the first; the content is two spacings wider than the thumbnails.
StripGeometry EditStripGeometry(int windowH, int bottomMargin, int spacing, QSize frame, int count);
// Content width of a strip, scrolled back to its start; the vertical bar stays hidden.
void ScrollStripHome(CScrollViewEx& v, int totalW);
// The thumbnail under x at scroll position s; a click in the gap before a thumbnail picks that one.
inline int StripHitIndex(int x, int scroll, int pitch) { return pitch > 0 ? (x + scroll) / pitch : -1; }

}  // namespace screen

class CFrameEditView : public CScrollViewEx {
 public:
  CFrameEditView(QWidget* parent, CScreenView* view);
  // Sizes and scroll range again after the frame list changed; back to the start.
  void Refresh();
  int Selected() const { return m_nSelected; }
  const screen::StripGeometry& Geometry() const { return m_geo; }

  void OnDraw(QPainter& dc, int posX, int posY) override;

  int m_nSpacing = 15;
  int m_nBottomMargin = 10;

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  CScreenView* m_pView;
  screen::StripGeometry m_geo;
  int m_nSelected = -1;
};
