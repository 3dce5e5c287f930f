// The band meter of the lighting page shows the page background at its own rectangle behind the bars, and
// its own colour when there is none; a meter that outlives the engine paints no picture of the engine.
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "lighting/audio_engine.h"
#include "lighting/peakmeter.h"

namespace {

const QRect kRc(500, 219, 700, 160);

QImage Shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Every pixel tells where it is.
QImage PageBackground(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, qRgb(x % 251, y % 241, (x + y) % 239));
  return img;
}

}  // namespace

TEST(MeterBackdrop, PageBackgroundBehindTheBars) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/kbconfig-test/native");  // never the user's server
  QWidget page;
  page.resize(1417, 835);
  page.show();
  const QImage whole = PageBackground(page.size());
  const QImage small = PageBackground(QSize(800, 300));  // does not reach the meter's bottom right
  const QRgb own = qRgb(0x14, 0x14, 0x14);
  struct Row {
    const char* what;
    const QImage* bkg;
    bool backdrop;
  } rows[] = {{"page background", &whole, true}, {"too small", &small, false}, {"none", nullptr, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto engine = std::make_unique<CAudioMusicEngine>();
    engine->CreatePeakMeter(&page, kRc);
    engine->SetPeakMeterBackdrop(r.bkg);
    CPeakMeterCtrl* meter = engine->Client().Meter();
    ASSERT_NE(meter, nullptr);
    engine->ShowPeakMeter(true);
    const QImage shot = Shot(*meter);
    // Above the (empty) bars: corners and the middle.
    for (const QPoint at : {QPoint(0, 0), QPoint(kRc.width() - 1, 0), QPoint(350, 80)})
      EXPECT_EQ(shot.pixel(at), r.backdrop ? whole.pixel(kRc.topLeft() + at) : own) << at.x() << "," << at.y();
    engine.reset();  // the page keeps the meter; the engine's pictures went with it
    EXPECT_EQ(Shot(*meter).pixel(350, 80), own);
    delete meter;
  }
  if (saved.isNull()) qunsetenv("PULSE_SERVER");
  else qputenv("PULSE_SERVER", saved);
}
