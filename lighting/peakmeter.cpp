/*
 * Paints one bar per band from levels that another thread may be filling. The levels post a
 * message to this window, OnMessage turns it into an update(), and paintEvent then fetches the
 * averages itself.
 */
#include "lighting/peakmeter.h"

#include <QPainter>
#include <QPalette>

#include "controls/pngbtn.h"  // ColorFromRef

namespace {

// Posted by the levels after a new frame: repaint.
constexpr unsigned WM_METER_REPAINT = plat::WM_USER + 0x109;
constexpr COLORREF kBarColor = 0x00FFFF;

}  // namespace

CPeakMeterCtrl::CPeakMeterCtrl(QWidget* parent) : plat::MsgTarget(parent), m_pLevels(std::make_shared<CBandLevels>()) {
  const QColor face = palette().color(QPalette::Button);
  m_clrBkg = RGB(uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue()));
  m_pLevels->SetNotify(GetSafeHwnd(), WM_METER_REPAINT);
}

// The levels are shared and may outlive the meter, so the target is cleared before its window
// goes.
CPeakMeterCtrl::~CPeakMeterCtrl() { m_pLevels->SetNotify(0, 0); }

void CPeakMeterCtrl::SetBkColor(COLORREF clr) {
  m_clrBkg = clr;
  update();
}

void CPeakMeterCtrl::SetBarImage(const QImage* img) {
  m_pBarImage = img && !img->isNull() ? img : nullptr;
  update();
}

void CPeakMeterCtrl::SetBkgImage(const QImage* img) {
  m_pBkgImage = img && !img->isNull() ? img : nullptr;
  update();
}

plat::LRESULT CPeakMeterCtrl::OnMessage(unsigned msg, plat::WPARAM, plat::LPARAM) {
  if (msg == WM_METER_REPAINT) {
    m_pLevels->NotifyHandled();
    if (isVisible()) update();
  }
  return 0;
}

void CPeakMeterCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect rc = rect();
  if (m_pBkgImage) p.drawImage(rc, *m_pBkgImage);
  else p.fillRect(rc, ColorFromRef(m_clrBkg));

  const int bands = m_pLevels->GetBandCount();
  const std::array<int, kMaxMeterBands> avg = m_pLevels->Averages();
  const bool run = m_pLevels->IsRunning();
  // Whole pixels only: 100 px over 16 bands gives 6 px columns, 4 px bars and 4 px left over at
  // the right.
  const int colW = bands > 0 ? rc.width() / bands : 0;
  const int h = rc.height();
  if (colW <= 2 || h <= 0) return;
  for (int i = 0; i < bands; ++i) {
    // The average is a percentage of the height; a silent band or a stopped meter still shows a 1
    // px line.
    int barH = run && avg[size_t(i)] > 0 ? h * avg[size_t(i)] / 100 : 1;
    barH = std::clamp(barH, 1, h);
    const QRect bar(i * colW + 1, h - barH, colW - 2, barH);
    if (m_pBarImage) {
      // The lower part of the picture, as tall as the bar on the picture's scale of the client height.
      const double scale = double(m_pBarImage->height()) / h;
      // With a 200 px picture, h 50 and barH 20, scale is 4 and the source starts at y 120.
      const QRectF src(0, m_pBarImage->height() - barH * scale, m_pBarImage->width(), barH * scale);
      p.drawImage(QRectF(bar), *m_pBarImage, src);
    } else {
      p.fillRect(bar, ColorFromRef(kBarColor));
    }
  }
}
