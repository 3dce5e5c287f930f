#include "controls/slider.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "platform/msgbox.h"

namespace {

void Warn(const char16_t* text, const char16_t* caption) {
  plat::SystemMessageBox(text, caption, plat::MB_OK | plat::MB_ICONWARNING);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int TableCount(uint32_t n) { return int(std::min<uint32_t>(n, kSliderTableMax)); }

}  // namespace

// ---- CPngSlider ----

CPngSlider::CPngSlider() {
  setFocusPolicy(Qt::NoFocus);
  hide();
}

CPngSlider::~CPngSlider() = default;

bool CPngSlider::Create(int notifyId, const QImage* thumb, QWidget* parent, int ctrlId) {
  if (!parent) return false;
  m_nNotifyId = notifyId;
  if (!thumb || thumb->width() == 0) {
    m_ownThumb = std::make_unique<QImage>(1, 1, QImage::Format_ARGB32_Premultiplied);
    m_ownThumb->fill(Qt::transparent);
    m_pThumb = m_ownThumb.get();
    m_bOwnThumb = 1;
  } else {
    m_pThumb = thumb;
    m_bOwnThumb = 0;
  }
  m_nCtrlId = ctrlId;
  if (parentWidget() != parent) setParent(parent);
  setGeometry(0, 0, m_pThumb->width(), m_pThumb->height());
  show();
  raise();
  m_bCreated = true;
  return true;
}

int CPngSlider::ParentLength() const {
  const QWidget* p = parentWidget();
  if (!p) return 0;
  return m_bVertical ? p->height() : p->width();
}

int CPngSlider::ValueToPos(int value) const {
  int pos = value;
  if (m_nValues) {
    const int n = TableCount(m_nValues);
    pos = -1;
    for (int i = 0; i < n; ++i)
      if (m_dwValues[i] == value) {
        pos = m_nMin + i;
        break;
      }
    if (pos < 0) return -1;
  }
  if (pos < m_nMin || pos > m_nMax) return -1;
  return pos;
}

bool CPngSlider::PosToValue(int pos, int& value) const {
  if (pos < m_nMin || pos > m_nMax) return false;
  if (!m_nValues) {
    value = pos;
    return true;
  }
  const long long idx = (long long)pos - m_nMin;
  if (idx >= TableCount(m_nValues)) return false;
  value = m_dwValues[idx];
  return true;
}

int CPngSlider::PosPixel(int pos) const {
  const long long idx = (long long)pos - m_nMin;
  if (m_nScales) {
    // A scale table shorter than the range (accepted after the warning) holds its last pixel.
    const int n = TableCount(m_nScales);
    return m_nScalePos[std::clamp<long long>(idx, 0, n - 1)];
  }
  const int range = m_nMax - m_nMin;
  if (range <= 0) return 0;  // a one-position range sits at the start
  return int((ParentLength() / range) * idx);
}

int CPngSlider::PosToPixel(int value) const {
  const int pos = ValueToPos(value);
  if (pos < 0) return -1;
  return PosPixel(pos) + 1;
}

int CPngSlider::PixelToPos(int a, int L, int lo, int hi) const {
  int result = lo;
  if (m_nScales) {
    const int n = TableCount(m_nScales);
    int best = 0;
    long long bestDist = -1;
    for (int i = 0; i < n; ++i) {
      const long long d = std::llabs((long long)a - m_nScalePos[i]);
      if (bestDist < 0 || d <= bestDist) {  // on equal distance the later one wins
        bestDist = d;
        best = i;
      }
    }
    result = lo + best;
  } else if (hi > lo && L > 0) {
    const long long range = (long long)hi - lo;
    const long long f = range * a / L;
    const long long s = L / range;
    result = int(lo + f);
    if (std::llabs(a - s * (f + 1)) < std::llabs(a - s * f)) result = int(lo + f + 1);
  }
  return hi < lo ? lo : Clamp(result, lo, hi);
}

bool CPngSlider::ValueUnderThumb(int& value) const {
  const int centre = m_bVertical ? y() + height() / 2 : x() + width() / 2;
  const int pos = PixelToPos(centre, ParentLength(), m_nMin, m_nMax);
  return PosToValue(pos, value);
}

void CPngSlider::MoveThumbTo(int pixel) {
  if (m_bVertical)
    move(m_nCrossPos, pixel - height() / 2);
  else
    move(pixel - width() / 2, m_nCrossPos);
  update();
}

CPngSliderBar* CPngSlider::FillBar() const {
  auto* bar = dynamic_cast<CPngSliderBar*>(parentWidget());
  return bar && bar->m_pFillImg ? bar : nullptr;
}

void CPngSlider::PostToParent(unsigned msg, int value) {
  const plat::HWND parent = plat::HandleOf(parentWidget());
  if (parent) plat::PostMessage(parent, msg, plat::WPARAM(std::intptr_t(value)), plat::LPARAM(m_nNotifyId));
}

void CPngSlider::SetPos(int value, int notify) {
  int pos = value;
  if (m_nValues) {
    pos = -1;
    const int n = TableCount(m_nValues);
    for (int i = 0; i < n; ++i)
      if (m_dwValues[i] == value) {
        pos = m_nMin + i;
        break;
      }
    if (pos < 0) return;
  }
  if (pos < m_nMin || pos > m_nMax) pos = m_nMin;
  m_nPos = pos;
  MoveThumbTo(PosPixel(pos));
  if (CPngSliderBar* bar = FillBar()) {
    bar->m_nFillPos = std::max(0, PosToPixel(value));
    bar->update();
  }
  if (notify) {
    int v = 0;
    if (PosToValue(m_nPos, v)) PostToParent(plat::WM_SLIDER_SETPOS, v);
  }
}

void CPngSlider::SetScalePos(int count, const int32_t* positions) {
  if (!positions) return;
  if (count != m_nMax - m_nMin + 1) Warn(u"CPngSlider::SetScalePos  dwScale and Range unmatch!", u"Warning");
  const int n = Clamp(count, 0, kSliderTableMax);
  std::copy(positions, positions + n, m_nScalePos);
  m_nScales = uint32_t(n);
}

void CPngSlider::paintEvent(QPaintEvent*) {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::transparent);
  {
    QPainter p(&off);
    if (m_clrBk != 0)
      p.fillRect(rect(), ColorFromRef(m_clrBk));
    else if (m_pBkImage)
      p.drawImage(QPoint(0, 0), *m_pBkImage, geometry());
    if (m_pThumb) p.drawImage(QPoint(0, 0), *m_pThumb);
  }
  QPainter(this).drawImage(QPoint(0, 0), off);
}

void CPngSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_bEnabled) return;
  m_bDragging = 1;
  m_ptPress = e->position().toPoint();
  m_bDragStartValid = PosToValue(m_nPos, m_nDragStartValue);
  // The value under the thumb when the drag starts, so that only changes are reported.
  m_nLastTrack = m_bDragStartValid ? m_nDragStartValue : 0;
}

void CPngSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!m_bDragging) return;
  const QWidget* p = parentWidget();
  if (!p) return;
  const QPoint at = mapToParent(e->position().toPoint());
  if (m_bVertical) {
    const int top = Clamp(at.y() - m_ptPress.y(), 0, std::max(0, p->height() - height()));
    move(x(), top);
  } else {
    const int left = Clamp(at.x() - m_ptPress.x(), 0, std::max(0, p->width() - width()));
    move(left, y());
  }
  if (m_bTrackNotify) {
    int v = 0;
    if (ValueUnderThumb(v) && v != m_nLastTrack) {
      m_nLastTrack = v;
      PostToParent(plat::WM_SLIDER_TRACK, v);
    }
  }
  if (CPngSliderBar* bar = FillBar()) {
    bar->m_nFillPos = m_bVertical ? y() : x();
    bar->update();
  }
}

void CPngSlider::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_bDragging) return;
  m_bDragging = 0;
  int v = 0;
  if (ValueUnderThumb(v)) {
    SetPos(v, !m_bDragStartValid || v != m_nDragStartValue);
  } else {
    // No value there (a table shorter than the range): back to the current position, nothing reported.
    MoveThumbTo(PosPixel(m_nPos));
    if (CPngSliderBar* bar = FillBar()) {
      bar->m_nFillPos = PosPixel(m_nPos) + 1;
      bar->update();
    }
  }
  m_nLastTrack = 0;
}

// ---- CPngSliderBar ----

CPngSliderBar::CPngSliderBar() {
  setFocusPolicy(Qt::NoFocus);
  hide();
}

CPngSliderBar::~CPngSliderBar() = default;

bool CPngSliderBar::Create(QWidget* parent, const QRect& rc) {
  if (!parent || !m_pThumb || m_pThumb->width() == 0) return false;
  if (parentWidget() != parent) setParent(parent);
  setGeometry(rc);
  if (!m_Slider.Create(m_nNotifyId, m_pThumb, this, m_nCtrlId)) {
    plat::SystemMessageBox(u"Create slider failed", u"Warrning", plat::MB_OK | plat::MB_ICONWARNING);
    return false;
  }
  show();
  m_bCreated = true;
  return true;
}

void CPngSliderBar::SetPos(int value) { m_Slider.SetPos(value, m_bNotifyOnSet); }

int CPngSliderBar::GetPos() const {
  int v = 0;
  return m_Slider.PosToValue(m_Slider.m_nPos, v) ? v : 0;
}

plat::LRESULT CPngSliderBar::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM) {
  if (msg == plat::WM_SLIDER_SETPOS || msg == plat::WM_SLIDER_TRACK) {
    const plat::HWND parent = plat::HandleOf(parentWidget());
    if (parent) plat::PostMessage(parent, msg, wParam, plat::LPARAM(m_nNotifyId));
  }
  return 0;
}

void CPngSliderBar::paintEvent(QPaintEvent*) {
  if (!m_pTrackImg) return;
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::transparent);
  {
    QPainter p(&off);
    p.drawImage(QPoint(0, 0), *m_pTrackImg);
    if (m_pFillImg && m_nFillPos > 0) {
      const QRect part = m_bVertical ? QRect(0, 0, m_pFillImg->width(), m_nFillPos)
                                     : QRect(0, 0, m_nFillPos, m_pFillImg->height());
      p.drawImage(QPoint(0, 0), *m_pFillImg, part);
    }
  }
  QPainter p(this);
  p.drawImage(QPoint(0, 0), off);
  if (m_bDebug) {
    p.setPen(QColor(255, 0, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const CPngSlider& s = m_Slider;
    for (int pos = s.m_nMin; pos <= s.m_nMax; ++pos) {
      const int i = pos - s.m_nMin;
      QColor c(255, 0, 0);
      if (s.m_nScales) {
        if (i % 50 == 0)
          c = ColorFromRef(0xff0000);
        else if (i % 10 == 0)
          c = QColor(255, 255, 255);
      }
      const int px = s.PosPixel(pos);
      p.setPen(c);
      if (m_bVertical)
        p.drawPoint(width() / 2, px);
      else
        p.drawPoint(px, height() / 2);
    }
  }
}

void CPngSliderBar::mousePressEvent(QMouseEvent* e) { e->accept(); }

void CPngSliderBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || m_bLocked) return;
  const int oldValue = GetPos();
  const QPoint at = e->position().toPoint();
  const int pos = m_Slider.PixelToPos(m_bVertical ? at.y() : at.x(), m_bVertical ? height() : width(),
                                      m_Slider.m_nMin, m_Slider.m_nMax);
  int value = 0;
  if (!m_Slider.PosToValue(pos, value)) return;  // a position without a table entry sets nothing
  m_Slider.SetPos(value, 0);
  if (m_pFillImg) m_nFillPos = std::max(0, m_Slider.PosToPixel(value));
  update();
  if (value != oldValue) {
    const plat::HWND parent = plat::HandleOf(parentWidget());
    if (parent)
      plat::PostMessage(parent, plat::WM_SLIDER_SETPOS, plat::WPARAM(std::intptr_t(value)),
                        plat::LPARAM(m_nNotifyId));
  }
}

namespace {

// A picture drawn over the piece of the background at src; where the background does not cover src the
// ground stays transparent.
std::unique_ptr<QImage> Compose(const QImage* bk, const QRect& src, const QImage& pic, const QPoint& at,
                                const QSize& picSize) {
  if (src.isEmpty()) return nullptr;
  auto img = std::make_unique<QImage>(src.size(), QImage::Format_ARGB32_Premultiplied);
  if (img->isNull()) return nullptr;
  img->fill(Qt::transparent);
  QPainter p(img.get());
  if (bk && !bk->isNull()) p.drawImage(QPoint(0, 0), *bk, src);
  p.drawImage(QRect(at, picSize), pic, QRect(QPoint(0, 0), picSize));
  return img;
}

}  // namespace

int CreatePngSliderBar(CPngSliderBar& bar, QWidget* parent, const QImage* bkImage, const QImage* thumb,
                       const char16_t* track, const char16_t* fill, const QPoint* offset, int nMin, int nMax,
                       int notifyId, const QRect& src, const QRect& wnd) {
  if (!thumb || thumb->width() == 0) {
    plat::SystemMessageBox(u"Slider img is null", u"Error", plat::MB_OK | plat::MB_ICONERROR);
    return 0;
  }
  const std::u16string trackName = track ? track : u"";
  const QImage trackPic = LoadSkinImage(trackName);
  if (trackPic.width() == 0) {
    plat::SystemMessageBox(u"File not exist: " + trackName, u"Error", plat::MB_OK | plat::MB_ICONERROR);
    return 0;
  }
  QImage fillPic;
  if (fill && *fill) fillPic = LoadSkinImage(fill);

  bar.m_bVertical = 0;
  bar.m_nNotifyId = notifyId;
  bar.m_nCtrlId = 104;
  bar.m_pThumb = thumb;
  if (!bar.Create(parent, wnd)) return 0;

  if (offset) bar.m_ptTrack = *offset;
  const QSize picSize(std::min(trackPic.width(), wnd.width()), std::min(trackPic.height(), wnd.height()));
  bar.m_pTrackImg = Compose(bkImage, src, trackPic, bar.m_ptTrack, picSize);
  bar.m_pFillImg = fillPic.width() > 0 ? Compose(bkImage, src, fillPic, bar.m_ptTrack, picSize) : nullptr;

  bar.m_nMin = nMin;
  bar.m_nMax = nMax;
  bar.m_Slider.m_nMin = nMin;
  bar.m_Slider.m_nMax = nMax;
  bar.m_Slider.SetPos(nMin, bar.m_bNotifyOnSet);
  bar.m_Slider.SetBkImage(bar.m_pTrackImg.get());
  bar.m_Slider.m_bTrackNotify = 1;
  bar.m_bDebug = gVar.nUIDebug;
  bar.update();
  return 1;
}

int CalcScalePos(int length, int thumbSize, int32_t* out, int count) {
  if (!out || count <= 0) return count < 0 ? 0 : count;
  if (count == 1) {
    // One position: nothing to spread.
    out[0] = thumbSize / 2;
    return 1;
  }
  const double step = double(length - thumbSize) / double(count - 1);
  if (step <= 0) Warn(u"Scale num too much", u"Warning");
  for (int i = 0; i < count; ++i) out[i] = int32_t(std::floor(thumbSize / 2 + i * step));
  return count;
}

// ---- CMSliderBar ----

CMSliderBar::CMSliderBar() {
  setFocusPolicy(Qt::NoFocus);
  hide();
}

CMSliderBar::~CMSliderBar() = default;

bool CMSliderBar::Create(QWidget* parent, const QRect& rc, const QImage* thumb) {
  if (!parent) return false;
  if (parentWidget() != parent) setParent(parent);
  setGeometry(rc);
  m_rcCtrl = rc;
  m_nNotifyId = 0x801;
  m_pThumb = thumb && !thumb->isNull() ? thumb : nullptr;
  m_nThumbWidth = m_pThumb ? m_pThumb->width() : 0;
  show();
  return true;
}

void CMSliderBar::SetBar(const QImage* barImg, const QRect& rc, COLORREF clrTrack, COLORREF clrFill) {
  m_pBarImg = barImg;
  m_rcCtrl = rc;
  m_clrTrack = clrTrack;
  m_clrFill = clrFill;
  const int w = rc.width(), h = rc.height();
  m_rcTrack = QRect(0, (h - 8) / 2, w, 8);
  m_nRadius = 8;
  update();
}

int CMSliderBar::ItemCount() const { return Clamp(m_nItemNum, 0, kSliderTableMax); }

int CMSliderBar::NearestItem(int a) const {
  const int n = ItemCount();
  if (n <= 0) return -1;
  const int mid = n / 2;
  const int from = a < m_nItemPos[mid] ? 0 : mid;
  const int to = a < m_nItemPos[mid] ? mid : n - 1;
  int best = from;
  int bestDist = -1;
  for (int i = from; i <= to; ++i) {
    const int d = std::abs(a - m_nItemPos[i]);
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return Clamp(best, 0, n - 1);
}

void CMSliderBar::SetDefaultPos() {
  const int n = ItemCount();
  for (int i = 0; i < n; ++i)
    if (m_nItemValue[i] == 58) {
      m_nCurIndex = i;
      m_nThumbPos = m_nItemPos[i];
      update();
      return;
    }
}

QImage CMSliderBar::Render() const {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::black);
  QPainter p(&off);
  if (m_pBarImg) p.drawImage(rect(), *m_pBarImg);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF tr(m_rcTrack.x(), m_rcTrack.y(), m_rcTrack.width(), m_rcTrack.height());
  auto shape = [&](qreal w) {
    QPainterPath path;
    if (m_nRadius)
      AddCapsulePath(path, m_nRadius, tr.x(), tr.y(), w, tr.height(), true);
    else
      path.addRect(QRectF(tr.x(), tr.y(), w, tr.height()));
    return path;
  };
  p.fillPath(shape(tr.width()), ColorFromRef(m_clrTrack));
  if (m_clrFill != 0 && m_nThumbPos > 0) p.fillPath(shape(std::min<qreal>(m_nThumbPos, tr.width())), ColorFromRef(m_clrFill));
  if (m_pThumb) p.drawImage(QPoint(m_nThumbPos - m_nThumbWidth / 2, 0), *m_pThumb);
  return off;
}

void CMSliderBar::paintEvent(QPaintEvent*) { QPainter(this).drawImage(QPoint(0, 0), Render()); }

void CMSliderBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (ItemCount() <= 0) {
    // Nothing to snap to: say so and start no drag.
    Warn(u"m_nItemNum<=0", u"Warning");
    return;
  }
  const int x = e->position().toPoint().x();
  m_nCurIndex = Clamp(m_nCurIndex, 0, ItemCount() - 1);
  m_nPressPos = m_nThumbPos;
  m_bDragging = 1;
  m_nLastTrack = -1;
  m_nDragOffset = m_nItemPos[m_nCurIndex] - x;
}

void CMSliderBar::mouseMoveEvent(QMouseEvent* e) {
  if (!m_bDragging) return;
  const int x = e->position().toPoint().x();
  const int lo = m_rcTrack.left() + m_nThumbWidth / 2;
  const int hi = m_rcTrack.left() + m_rcTrack.width() - m_nThumbWidth / 2;
  m_nThumbPos = hi < lo ? lo : Clamp(x + m_nDragOffset, lo, hi);
  repaint();
  if (m_bTrackNotify) {
    const int idx = NearestItem(m_nThumbPos);
    if (idx >= 0 && idx != m_nLastTrack) {
      m_nLastTrack = idx;
      const plat::HWND parent = plat::HandleOf(parentWidget());
      if (parent)
        plat::PostMessage(parent, plat::WM_SLIDER_TRACK, plat::WPARAM(std::intptr_t(m_nItemValue[idx])),
                          plat::LPARAM(m_nNotifyId));
    }
  }
}

void CMSliderBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_bDragging) return;
  m_bDragging = 0;
  const int at = m_nThumbPos == m_nPressPos ? e->position().toPoint().x() : m_nThumbPos;
  const int idx = NearestItem(at);
  if (idx >= 0) {
    m_nThumbPos = m_nItemPos[idx];
    if (idx != m_nCurIndex) {
      m_nCurIndex = idx;
      const plat::HWND parent = plat::HandleOf(parentWidget());
      if (parent)
        plat::PostMessage(parent, plat::WM_SLIDER_SETPOS, plat::WPARAM(std::intptr_t(m_nItemValue[idx])),
                          plat::LPARAM(m_nNotifyId));
    }
  }
  update();
}

int CalcMSliderScale(int thumbWidth, int trackWidth, int16_t* out) {
  const double step = double(trackWidth - thumbWidth) / 18.0;
  if (step <= 0) Warn(u"Scale num too much", u"Warning");
  if (!out) return 19;
  for (int i = 0; i < 19; ++i) out[i] = int16_t(std::floor(thumbWidth / 2 + i * step));
  return 19;
}

// ---- CPngHProgressBar ----

CPngHProgressBar::CPngHProgressBar() {
  setFocusPolicy(Qt::ClickFocus);
  hide();
}

CPngHProgressBar::~CPngHProgressBar() = default;

bool CPngHProgressBar::Create(const QRect& rc, QWidget* owner) {
  if (!owner) return false;
  if (parentWidget() != owner) setParent(owner);
  m_pOwner = owner;
  m_rcBar = rc;
  setGeometry(rc);
  m_nMin = 0;
  m_nMax = 10;
  m_nPos = 0;
  m_bDraggable = 1;
  show();
  return true;
}

void CPngHProgressBar::SetImages(const QRect& src, const QImage* bk, const QImage* fill) {
  m_pBkImg = CPngBtn::CropImage(src, bk);
  m_pFillImg = CPngBtn::CropImage(src, fill);
  update();
}

void CPngHProgressBar::SetRange(int nMin, int nMax) {
  m_nMin = nMin;
  m_nMax = nMax;
  update();
}

void CPngHProgressBar::SetPos(int pos) {
  m_nPos = (pos < m_nMin || pos > m_nMax) ? m_nMin : pos;
  repaint();
}

int CPngHProgressBar::FillWidth() const {
  const long long range = (long long)m_nMax - m_nMin;
  if (range <= 0) return 0;
  return int(Clamp(int(((long long)m_nPos - m_nMin) * width() / range), 0, width()));
}

int CPngHProgressBar::PosAt(int x) const {
  const int w = width();
  if (w <= 0) return m_nMin;
  return int(m_nMin + ((long long)m_nMax - m_nMin) * std::max(0, x) / w);
}

void CPngHProgressBar::paintEvent(QPaintEvent*) {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::transparent);
  {
    QPainter p(&off);
    if (m_pBkImg) p.drawImage(rect(), *m_pBkImg);
    const int fw = FillWidth();
    if (m_pFillImg && fw > 0) p.drawImage(QPoint(0, 0), *m_pFillImg, QRect(0, 0, fw, m_pFillImg->height()));
  }
  QPainter(this).drawImage(QPoint(0, 0), off);
}

void CPngHProgressBar::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || m_bLocked || !m_bDraggable) return;
  m_bDragging = 1;
  m_ptPress = e->position().toPoint();
}

void CPngHProgressBar::mouseMoveEvent(QMouseEvent* e) {
  if (!m_bDragging) return;
  m_nPos = m_nMax < m_nMin ? m_nMin : Clamp(PosAt(e->position().toPoint().x()), m_nMin, m_nMax);
  repaint();
}

void CPngHProgressBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || m_bLocked) return;
  const int x = std::max(0, e->position().toPoint().x());
  const int w = width();
  const int pos = w > 0 ? int(((long long)m_nMax - m_nMin) * x / w + m_nMin + 1) : m_nMin;
  m_nPos = m_nMax < m_nMin ? m_nMin : Clamp(pos, m_nMin, m_nMax);
  if (QWidget* owner = m_pOwner ? m_pOwner : parentWidget()) {
    const plat::HWND h = plat::HandleOf(owner);
    if (h) plat::PostMessage(h, plat::WM_PROGRESS_DRAG, plat::WPARAM(std::intptr_t(m_nPos)), plat::LPARAM(m_nNotifyId));
  }
  m_bDragging = 0;
  repaint();
}

void CPngHProgressBar::focusOutEvent(QFocusEvent* e) {
  m_bDragging = 0;
  repaint();
  plat::MsgTarget::focusOutEvent(e);
}

void CreatePngProgress(CPngHProgressBar& bar, QWidget* parent, const QImage* bk, const QImage* fill,
                       const QRect& rc) {
  if (!bar.Create(rc, parent)) return;
  // The pictures are usually cut to the bar's size; where they do not reach the rectangle's place, their
  // origin is used.
  auto covers = [&](const QImage* img) { return img && img->rect().contains(rc); };
  const QRect src = (covers(bk) || covers(fill)) ? rc : QRect(QPoint(0, 0), rc.size());
  bar.SetImages(src, bk, fill);
  bar.SetRange(1, 100);
}
