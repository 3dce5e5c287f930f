#include "controls/scroll.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

#include "controls/pngbtn.h"

namespace {

std::int32_t ClampToInt32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

std::int64_t RangeOf(const SCROLLINFO& si) { return std::int64_t(si.nMax) - si.nMin + 1; }

}  // namespace

// ---- CMyScrollBar ----

CMyScrollBar::CMyScrollBar() {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

CMyScrollBar::~CMyScrollBar() = default;

int CMyScrollBar::BarLength() const { return m_bVertical ? height() : width(); }

void CMyScrollBar::SetScrollInfo(const SCROLLINFO& si) {
  if (m_bDragging) return;
  m_si = si;
  const std::int64_t r = RangeOf(si);
  const int len = BarLength();
  if (r <= 0 || len <= 0) {
    m_nThumbOffset = 0;
    m_nThumbLen = 0;
  } else {
    const double page = std::min<double>(si.nPage, double(r));
    m_nThumbLen = std::max(kMinThumbLen, int(double(len) * page / double(r)));
    const int room = std::max(0, len - m_nThumbLen);
    m_nThumbOffset = int(std::clamp(TravelScale(si, len) * (double(si.nPos) - si.nMin), 0.0, double(room)));
  }
  update();
}

// Pixels of thumb travel per scroll unit: bar length / range while the thumb is proportional to the page;
// a thumb held at its minimum length travels the bar less itself over the range less the page, so that its
// end still reaches the last page.
double CMyScrollBar::TravelScale(const SCROLLINFO& si, int len) const {
  const double r = double(RangeOf(si));
  if (r <= 0 || len <= 0) return 0;
  const double page = std::min<double>(si.nPage, r);
  if (double(len) * page / r >= kMinThumbLen) return len / r;
  const double units = r - page, pixels = double(len) - m_nThumbLen;
  if (units <= 0 || pixels <= 0) return 0;
  return pixels / units;
}

int CMyScrollBar::PixelToPos(int offset) const {
  const int len = BarLength();
  if (len <= 0) return 0;
  const double r = double(RangeOf(m_siDrag));
  if (r <= 0) return 0;
  const double page = std::min<double>(m_siDrag.nPage, r);
  if (double(len) * page / r >= kMinThumbLen) return ClampToInt32(std::int64_t(offset) * RangeOf(m_siDrag) / len);
  const double scale = TravelScale(m_siDrag, len);
  if (scale <= 0) return 0;
  return ClampToInt32(std::int64_t(offset / scale));
}

void CMyScrollBar::OnLButtonDown(const QPoint& pt) {
  if (m_bDragging) return;
  m_bDragging = 1;
  m_nLastMouse = m_bVertical ? pt.y() : pt.x();
  m_siDrag = SCROLLINFO{};
  if (m_pView) m_pView->GetScrollInfo(m_bVertical ? SB_VERT : SB_HORZ, m_siDrag);
}

void CMyScrollBar::OnMouseMove(const QPoint& pt) {
  if (!m_bDragging) return;
  const int coord = m_bVertical ? pt.y() : pt.x();
  if (coord == m_nLastMouse) return;
  const int room = std::max(0, BarLength() - m_nThumbLen);
  const int offset = int(std::clamp<std::int64_t>(std::int64_t(m_nThumbOffset) + coord - m_nLastMouse, 0, room));
  m_nLastMouse = coord;
  if (offset == m_nThumbOffset) return;
  m_nThumbOffset = offset;
  const std::uint32_t p = std::uint32_t(PixelToPos(offset));
  if (m_pView) {
    // Both directions carry the upper half of the position in the marked lParam.
    const plat::WPARAM w = plat::MAKEWPARAM(plat::SB_THUMBTRACK, plat::LOWORD(p));
    const plat::LPARAM l = plat::MAKELPARAM(kScrollPosMark, plat::HIWORD(p));
    plat::PostMessage(m_pView->GetSafeHwnd(), m_bVertical ? plat::WM_VSCROLL : plat::WM_HSCROLL, w, l);
  }
  repaint();
}

void CMyScrollBar::OnLButtonUp() {
  if (!m_bDragging) return;
  m_bDragging = 0;
  if (m_pView) plat::PostMessage(m_pView->GetSafeHwnd(), plat::WM_VSCROLL, plat::SB_THUMBPOSITION, 0);
}

void CMyScrollBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
}

void CMyScrollBar::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CMyScrollBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp();
}

QImage CMyScrollBar::RenderImage() const {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  if (off.isNull()) return off;
  off.fill(Qt::transparent);
  QPainter p(&off);
  Draw(p);
  return off;
}

void CMyScrollBar::paintEvent(QPaintEvent*) {
  const QImage off = RenderImage();
  QPainter p(this);
  p.drawImage(QPoint(0, 0), off);
}

void CMyScrollBar::Draw(QPainter& p) const {
  if (m_pTrackImage && !m_pTrackImage->isNull())
    p.drawImage(QPoint(0, 0), *m_pTrackImage);
  else
    p.fillRect(rect(), ColorFromRef(m_clrTrackBk));
  if (m_nThumbLen <= 0) return;
  const QRect rc = m_bVertical ? QRect(0, m_nThumbOffset, width(), m_nThumbLen)
                               : QRect(m_nThumbOffset, 0, m_nThumbLen, height());
  if (m_pThumbImage && !m_pThumbImage->isNull()) {
    DrawThumbImage(p, rc);
  } else if (m_nThumbRadius) {
    QPainterPath path;
    if (m_bVertical)
      AddCapsulePath(path, m_nThumbRadius, rc.x(), rc.y(), rc.width() - 1, rc.height(), false);
    else
      AddCapsulePath(path, m_nThumbRadius, rc.x(), rc.y(), rc.width(), rc.height() - 1, true);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(path, ColorFromRef(m_clrThumbFill));
    p.restore();
  } else {
    p.fillRect(rc, ColorFromRef(m_clrThumbFill));
  }
}

// Leading cap, the middle repeated (the last copy cut), trailing cap; along the bar's direction.
void CMyScrollBar::DrawThumbImage(QPainter& p, const QRect& rc) const {
  const QImage& img = *m_pThumbImage;
  const bool v = m_bVertical != 0;
  const int imgLen = v ? img.height() : img.width();
  const int imgAcross = v ? img.width() : img.height();
  const int slice = std::clamp(m_nSlice, 0, imgLen / 2);
  const int start = v ? rc.top() : rc.left();
  const int len = v ? rc.height() : rc.width();
  const int end = start + len;
  auto piece = [&](int from, int count, int at, int drawn) {
    if (count <= 0 || drawn <= 0) return;
    const QRect src = v ? QRect(0, from, imgAcross, drawn) : QRect(from, 0, drawn, imgAcross);
    const QRect dst = v ? QRect(rc.left(), at, rc.width(), drawn) : QRect(at, rc.top(), drawn, rc.height());
    p.drawImage(dst, img, src);
  };
  const int middle = imgLen - 2 * slice;
  if (middle > 0) {
    for (int at = start + slice; at < end - slice; at += middle)
      piece(slice, middle, at, std::min(middle, end - slice - at));
  }
  if (slice > 0) {
    piece(0, slice, start, std::min(slice, len));
    piece(imgLen - slice, slice, end - slice, std::min(slice, len));
  }
}

// ---- CScrollViewEx ----

CScrollViewEx::CScrollViewEx(QWidget* parent) : plat::MsgTarget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_barV.hide();
  m_barH.hide();
}

CScrollViewEx::~CScrollViewEx() = default;

void CScrollViewEx::CreateScrollBars(COLORREF clrTrack, CScrollViewEx* view, int margin, int barWidth,
                                     COLORREF clrThumb, int thumbRadius) {
  const int w = width(), h = height();
  m_barH.m_bVertical = 0;
  struct Place {
    CMyScrollBar* bar;
    QRect rc;
  };
  const Place places[] = {
      {&m_barV, QRect(w - barWidth - margin, margin, barWidth, h - 2 * margin)},
      {&m_barH, QRect(margin, h - barWidth - margin, w - 2 * margin, barWidth)},
  };
  for (const Place& pl : places) {
    CMyScrollBar& bar = *pl.bar;
    if (bar.parentWidget() != this) bar.setParent(this);
    bar.setGeometry(pl.rc);
    bar.m_nBarWidth = pl.rc.width();
    bar.m_nBarHeight = pl.rc.height();
    bar.m_nCtrlId = kScrollBarId;
    bar.m_pView = view;
    bar.m_clrTrackBk = clrTrack;
    bar.m_clrThumbFill = clrThumb;
    bar.m_nThumbRadius = thumbRadius;
    bar.SetScrollInfo(m_si[bar.m_bVertical ? SB_VERT : SB_HORZ]);
    bar.show();
  }
}

int CScrollViewEx::GetScrollInfo(int bar, SCROLLINFO& si) const {
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  si = m_si[bar];
  si.fMask = SIF_ALL;
  si.nTrackPos = si.nPos;
  return 1;
}

int CScrollViewEx::SetScrollInfoEx(const SCROLLINFO& si, int bar) {
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  SCROLLINFO& s = m_si[bar];
  if (si.fMask & SIF_RANGE) {
    s.nMin = si.nMin;
    s.nMax = std::max(si.nMax, si.nMin);
  }
  if (si.fMask & SIF_PAGE) s.nPage = si.nPage;
  const std::int64_t range = RangeOf(s);
  if (s.nPage > range) s.nPage = std::uint32_t(range);
  std::int64_t pos = (si.fMask & SIF_POS) ? si.nPos : s.nPos;
  const std::int64_t top = std::max<std::int64_t>(s.nMin, std::int64_t(s.nMax) - std::max<std::int64_t>(
                                                                                       std::int64_t(s.nPage) - 1, 0));
  pos = std::clamp<std::int64_t>(pos, s.nMin, top);
  s.nPos = std::int32_t(pos);
  s.fMask = SIF_ALL;
  s.nTrackPos = s.nPos;
  // The stored position always follows the state, also when a range change moved it.
  int& stored = bar == SB_VERT ? m_nPosY : m_nPosX;
  if (stored != s.nPos) {
    stored = s.nPos;
    update();
  }
  (bar == SB_VERT ? m_barV : m_barH).SetScrollInfo(s);
  return 1;
}

void CScrollViewEx::UpdateScrollBars() {
  m_barV.setVisible(m_barV.parentWidget() == this && std::int64_t(m_si[SB_VERT].nPage) < RangeOf(m_si[SB_VERT]));
  m_barH.setVisible(m_barH.parentWidget() == this && std::int64_t(m_si[SB_HORZ].nPage) < RangeOf(m_si[SB_HORZ]));
}

void CScrollViewEx::SetScrollSizes(int totalH, int totalW) {
  if (totalH > 0 && totalH != m_nTotalH) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE;
    si.nMin = 0;
    si.nMax = totalH - 1;
    si.nPage = std::uint32_t(std::max(0, m_nPageH));
    SetScrollInfoEx(si, SB_VERT);
    m_nTotalH = totalH;
  }
  if (totalW > 0 && totalW != m_nTotalW) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE;
    si.nMin = 0;
    si.nMax = totalW - 1;
    si.nPage = std::uint32_t(std::max(0, m_nPageW));
    if (totalW < m_nTotalW) {
      if (m_nPageW >= totalW) {
        si.fMask |= SIF_POS;
        si.nPos = 0;
      } else if (totalW < m_nPosX) {
        si.fMask |= SIF_POS;
        si.nPos = std::int32_t(std::int64_t(m_nPosX) * totalW / m_nTotalW);
      }
    }
    SetScrollInfoEx(si, SB_HORZ);
    m_nTotalW = totalW;
  }
  UpdateScrollBars();
}

void CScrollViewEx::EnsureVisibleX(int x) {
  const SCROLLINFO& h = m_si[SB_HORZ];
  if (x < h.nPos || std::int64_t(x) > std::int64_t(h.nPos) + h.nPage) {
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = ClampToInt32(std::min<std::int64_t>(x, RangeOf(h) - h.nPage));
    SetScrollInfoEx(si, SB_HORZ);
  }
  const SCROLLINFO& v = m_si[SB_VERT];
  if (v.nPos > 0 || std::int64_t(v.nPos) + v.nPage < 0) {
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = ClampToInt32(std::min<std::int64_t>(RangeOf(v) - v.nPage, 0));
    SetScrollInfoEx(si, SB_VERT);
  }
  update();
}

void CScrollViewEx::Scroll(int bar, unsigned code, unsigned pos, plat::LPARAM lParam) {
  SCROLLINFO si;
  GetScrollInfo(bar, si);
  const std::int64_t cur = si.nPos, lo = si.nMin, hi = si.nMax, page = si.nPage;
  const std::int64_t step = bar == SB_VERT ? m_nLineY : kLineX;
  std::int64_t next = cur;
  switch (code) {
    case plat::SB_LINEUP:
      next = std::max(cur - step, lo);
      break;
    case plat::SB_LINEDOWN:
      // never backwards when the position already lies past max - page
      next = std::max(cur, std::min(cur + step, hi - page));
      break;
    case plat::SB_PAGEUP:
      if (cur - page >= lo) next = cur - page;
      break;
    case plat::SB_PAGEDOWN:
      if (cur + page <= hi) next = cur + page;
      break;
    case plat::SB_THUMBTRACK:
      next = plat::LOWORD(pos);
      if (plat::LOWORD(std::uintptr_t(lParam)) == kScrollPosMark)
        next = std::int32_t(std::uint32_t(plat::HIWORD(std::uintptr_t(lParam))) << 16 | plat::LOWORD(pos));
      break;
    case plat::SB_TOP:
      next = lo;
      break;
    case plat::SB_BOTTOM:
      next = hi;
      break;
    case plat::SB_THUMBPOSITION:
      // end of a drag: the bar takes the view's state again
      // end of a drag of either bar: both take the view's state again
      m_barV.SetScrollInfo(m_si[SB_VERT]);
      m_barH.SetScrollInfo(m_si[SB_HORZ]);
      return;
    default:
      return;
  }
  SCROLLINFO set;
  set.fMask = SIF_POS;
  set.nPos = ClampToInt32(next);
  SetScrollInfoEx(set, bar);
}

void CScrollViewEx::OnVScroll(unsigned code, unsigned pos, plat::LPARAM lParam) { Scroll(SB_VERT, code, pos, lParam); }

void CScrollViewEx::OnHScroll(unsigned code, unsigned pos, plat::LPARAM lParam) { Scroll(SB_HORZ, code, pos, lParam); }

void CScrollViewEx::OnDraw(QPainter&, int, int) {}

void CScrollViewEx::OnMouseWheel(int delta, const QPoint& screenPt) {
  if (delta == 120)
    OnVScroll(plat::SB_LINEUP, 0, 0);
  else if (delta == -120)
    OnVScroll(plat::SB_LINEDOWN, 0, 0);
  else
    return;
  if (!m_bWheelNotify || screenPt == QPoint(0, 0)) return;
  const plat::HWND parent = plat::HandleOf(parentWidget());
  if (parent) plat::PostMessage(parent, plat::WM_VIEW_WHEEL, plat::WPARAM(std::intptr_t(delta)), GetSafeHwnd());
}

plat::LRESULT CScrollViewEx::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_VSCROLL:
      OnVScroll(plat::LOWORD(wParam), plat::HIWORD(wParam), lParam);
      return 0;
    case plat::WM_HSCROLL:
      OnHScroll(plat::LOWORD(wParam), plat::HIWORD(wParam), lParam);
      return 0;
    default:
      return plat::MsgTarget::OnMessage(msg, wParam, lParam);
  }
}

QImage CScrollViewEx::RenderContent() {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  if (off.isNull()) return off;
  off.fill(Qt::black);
  QPainter p(&off);
  OnDraw(p, m_nPosX, m_nPosY);
  return off;
}

void CScrollViewEx::paintEvent(QPaintEvent*) {
  const QImage off = RenderContent();
  QPainter p(this);
  p.drawImage(QPoint(0, 0), off);
}

void CScrollViewEx::wheelEvent(QWheelEvent* e) {
  OnMouseWheel(e->angleDelta().y(), e->globalPosition().toPoint());
  e->accept();
}
