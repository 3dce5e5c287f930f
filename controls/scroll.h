#pragma once
// The skinned scroll bar and the scrolling view. The view keeps its scroll state (range, page, position per
// direction) itself, as a window keeps it in its own scroll bars, and shows two skinned child bars in their
// place. A derived view paints its content in OnDraw with the current positions.
//
// Scroll positions are 32-bit on both axes: a bar's drag message carries the low 16 bits of the position in
// the high word of wParam and, marked by kScrollPosMark in the low word of lParam, the upper 16 bits in the
// high word of lParam.
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "foundation/keyinfo.h"  // COLORREF
#include "platform/msgwnd.h"

class QPainter;

enum : unsigned { SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_TRACKPOS = 0x10, SIF_ALL = 0x17 };
enum : int { SB_HORZ = 0, SB_VERT = 1 };

struct SCROLLINFO {
  unsigned fMask = 0;
  std::int32_t nMin = 0;
  std::int32_t nMax = 0;
  std::uint32_t nPage = 0;
  std::int32_t nPos = 0;
  std::int32_t nTrackPos = 0;
};

// Low word of a scroll message's lParam that marks its high word as the upper half of the thumb position.
inline constexpr std::uint16_t kScrollPosMark = 0x6A6A;
// Control id of both skinned bars.
inline constexpr int kScrollBarId = 103;
// Shortest thumb, in pixels.
inline constexpr int kMinThumbLen = 15;

class CScrollViewEx;

class CMyScrollBar : public QWidget {
 public:
  CMyScrollBar();
  ~CMyScrollBar() override;

  // Places the thumb for the view's scroll state and repaints; ignored while the thumb is dragged.
  void SetScrollInfo(const SCROLLINFO& si);
  // Scroll position of a thumb offset, for the state taken at the press: offset x (max - min + 1) / bar
  // length, truncated, while the thumb is proportional to the page; a thumb held at its minimum length maps
  // its travel (bar length - thumb) onto range - page, so that the end of the bar reaches the last page.
  int PixelToPos(int offset) const;
  // One drag step to the mouse coordinate along the bar (y when vertical, x otherwise).
  virtual void OnMouseMove(const QPoint& pt);
  // What a left-button press and release on the bar do.
  void OnLButtonDown(const QPoint& pt);
  void OnLButtonUp();

  // The bar's look as a paint draws it.
  QImage RenderImage() const;
  int BarLength() const;

  COLORREF m_clrTrackBk = 0x71433C;
  std::unique_ptr<QImage> m_pTrackImage;
  std::unique_ptr<QImage> m_pThumbImage;  // three slices along the bar
  int m_nSlice = 0;
  COLORREF m_clrThumbFill = 0xffff00;
  int m_nThumbRadius = 0;  // cap size of the capsule thumb; 0 = rectangle
  int m_nBarWidth = 0;
  int m_nBarHeight = 0;
  CScrollViewEx* m_pView = nullptr;
  int m_bDragging = 0;
  int m_bVertical = 1;
  SCROLLINFO m_siDrag;
  int m_nThumbOffset = 0;
  int m_nThumbLen = 0;
  int m_nLastMouse = 0;
  int m_nCtrlId = 0;
  SCROLLINFO m_si;  // the state last placed

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  double TravelScale(const SCROLLINFO& si, int len) const;
  void Draw(QPainter& p) const;
  void DrawThumbImage(QPainter& p, const QRect& rc) const;
};

class CScrollViewEx : public plat::MsgTarget {
 public:
  explicit CScrollViewEx(QWidget* parent = nullptr);
  ~CScrollViewEx() override;

  // Makes both bars visible children (control id 103): the vertical one along the right edge, the
  // horizontal one along the bottom, each `barWidth` thick and `margin` from the edges.
  void CreateScrollBars(COLORREF clrTrack, CScrollViewEx* view, int margin, int barWidth, COLORREF clrThumb,
                        int thumbRadius);
  // Content height and width; a value of 0 or less leaves that direction alone.
  void SetScrollSizes(int totalH, int totalW = 0);
  // Sets the view's scroll state of the bar (SB_VERT / SB_HORZ) as a window does: the page is kept within
  // the range and the position within min .. max - page + 1. The stored position follows the state, and the
  // skinned bar is updated. Returns 1, 0 for an unknown bar.
  int SetScrollInfoEx(const SCROLLINFO& si, int bar);
  // The view's scroll state of the bar; 0 for an unknown bar.
  int GetScrollInfo(int bar, SCROLLINFO& si) const;
  // Shows each skinned bar whose page is smaller than its range, hides the others.
  void UpdateScrollBars();
  // Scrolls horizontally so that x is in view and vertically back to the top.
  void EnsureVisibleX(int x);

  virtual void OnVScroll(unsigned code, unsigned pos, plat::LPARAM lParam);
  virtual void OnHScroll(unsigned code, unsigned pos, plat::LPARAM lParam);
  // Paints the content for the given positions; empty here.
  virtual void OnDraw(QPainter& dc, int posX, int posY);
  // A wheel turn: +120 one line up, -120 one line down, other deltas nothing. Then, when m_bWheelNotify is
  // set and the point is not (0, 0), WM_VIEW_WHEEL (delta, view handle) is posted to the parent.
  void OnMouseWheel(int delta, const QPoint& screenPt);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // The client area as a paint draws it (without the child bars).
  QImage RenderContent();

  int m_nTotalW = 10;
  int m_nTotalH = 10;
  int m_nPageW = 0;
  int m_nPageH = 0;
  int m_nPosX = 0;
  int m_nPosY = 0;
  int m_bWheelNotify = 1;
  int m_nLineY = 50;
  CMyScrollBar m_barV;
  CMyScrollBar m_barH;

  static constexpr int kLineX = 50;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void Scroll(int bar, unsigned code, unsigned pos, plat::LPARAM lParam);
  SCROLLINFO m_si[2];  // SB_HORZ, SB_VERT
};
