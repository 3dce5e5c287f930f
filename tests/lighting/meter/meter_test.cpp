// The band meter window: bars from the averaged levels, with and without pictures, empty while capture is
// stopped, repainted from the capture thread's frames, fed by a tone through a private sound server; pictures
// into <build>/gallery/ to be looked at.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <thread>

#include "lighting/audio_engine.h"
#include "lighting/audioclient.h"
#include "lighting/peakmeter.h"
#include "tests/common/pulse_server.h"
#include "tests/common/wait.h"

namespace {

QString GalleryDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../../gallery";
  QDir().mkpath(dir);
  return QDir(dir).absolutePath();
}

constexpr int kW = 460, kH = 160;  // 23 columns of 20 pixels
constexpr COLORREF kBack = 0x141414;

QImage Shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Height of the bar in column i: rows from the bottom that differ from the background in the column's middle.
int BarHeight(const QImage& img, int i, QRgb back, int colW = kW / 23) {
  const int x = i * colW + colW / 2;
  int h = 0;
  while (h < img.height() && img.pixel(x, img.height() - 1 - h) != back) ++h;
  return h;
}

void Feed(CPeakMeterCtrl& m, const std::vector<int>& f) {
  for (int i = 0; i < kMeterHistory; ++i) m.SetData(0, f.data());
}

std::vector<int> Ramp() {
  std::vector<int> f(kAudioBands);
  for (int i = 0; i < kAudioBands; ++i) f[size_t(i)] = i * 100 / 22;
  return f;
}

// A picture like the skin's bar: green at the bottom, yellow, red at the top.
QImage BarPicture(int h) {
  QImage img(16, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    const int level = 100 - y * 100 / h;
    const QColor c = level > 80 ? QColor(220, 60, 60) : level > 40 ? QColor(255, 200, 0) : QColor(60, 200, 90);
    for (int x = 0; x < 16; ++x) img.setPixelColor(x, y, c);
  }
  return img;
}

class Meter : public ::testing::Test {
 protected:
  void SetUp() override {
    page.resize(kW + 40, kH + 40);
    page.show();
    meter = client.CreatePeakMeter(&page, QRect(20, 20, kW, kH));
    ASSERT_NE(meter, nullptr);
    meter->SetBkColor(kBack);
    meter->SetAutoGain(false);
  }
  QWidget page;
  CAudioClient client;
  CPeakMeterCtrl* meter = nullptr;
};

}  // namespace

TEST_F(Meter, MadeByTheCaptureObject) {
  EXPECT_EQ(meter->GetDlgCtrlID(), 104);
  EXPECT_EQ(meter->GetBandCount(), 23);
  EXPECT_EQ(meter->GetSegments(), 5);
  EXPECT_EQ(meter->geometry(), QRect(20, 20, kW, kH));
  EXPECT_TRUE(meter->isVisible());
  EXPECT_EQ(client.Meter(), meter);
  EXPECT_EQ(client.Levels(), meter->Levels()) << "the analysis feeds this meter";
}

TEST_F(Meter, BarsFromTheAverages) {
  meter->Levels()->SetRun(true);
  const std::vector<int> f = Ramp();
  Feed(*meter, f);
  const QImage img = Shot(*meter);
  const QRgb back = qRgb(0x14, 0x14, 0x14);
  for (int i = 0; i < 23; ++i) {
    const int expected = f[size_t(i)] > 0 ? kH * f[size_t(i)] / 100 : 1;
    EXPECT_EQ(BarHeight(img, i, back), expected) << "band " << i;
  }
  // Bars are yellow and leave one pixel on each side of their column.
  EXPECT_EQ(img.pixel(22 * 20 + 10, kH - 1), qRgb(255, 255, 0));
  EXPECT_EQ(img.pixel(22 * 20, kH - 1), back);
  EXPECT_EQ(img.pixel(22 * 20 + 19, kH - 1), back);
  EXPECT_EQ(img.pixel(22 * 20 + 1, kH - 1), qRgb(255, 255, 0));
  EXPECT_TRUE(img.save(GalleryDir() + "/peakmeter_plain.png"));
}

TEST_F(Meter, PicturesForBarsAndBackground) {
  const QImage bar = BarPicture(kH / 2);  // half the client height: stretched to it
  QImage bkg(kW, kH, QImage::Format_ARGB32);
  bkg.fill(QColor(30, 31, 36));
  {
    QPainter p(&bkg);
    p.setPen(QColor(48, 50, 58));
    for (int y = 0; y < kH; y += 32) p.drawLine(0, y, kW, y);
  }
  meter->SetBarImage(&bar);
  meter->SetBkgImage(&bkg);
  meter->Levels()->SetRun(true);
  Feed(*meter, Ramp());
  const QImage img = Shot(*meter);
  EXPECT_TRUE(img.save(GalleryDir() + "/peakmeter_skinned.png"));
  // The full bar shows the whole picture: red on top, green at the bottom; a low bar only the green part.
  const int x22 = 22 * 20 + 10;
  EXPECT_EQ(QColor(img.pixel(x22, 2)), QColor(220, 60, 60));
  EXPECT_EQ(QColor(img.pixel(x22, kH - 2)), QColor(60, 200, 90));
  const int x5 = 5 * 20 + 10;  // level 22
  EXPECT_EQ(QColor(img.pixel(x5, kH - 2)), QColor(60, 200, 90));
  EXPECT_EQ(QColor(img.pixel(x5, kH - kH * 22 / 100 + 1)), QColor(60, 200, 90));
  EXPECT_EQ(QColor(img.pixel(x5, 5)), QColor(30, 31, 36)) << "background picture above the bar";
  EXPECT_EQ(QColor(img.pixel(22 * 20, kH - 2)), QColor(30, 31, 36)) << "gap between columns";
}

// After StopCapture the history and averages are zero and the bars are one pixel high.
TEST_F(Meter, EmptyWhenStopped) {
  meter->Levels()->SetRun(true);
  Feed(*meter, std::vector<int>(kAudioBands, 80));
  client.StopCapture();
  std::vector<int> a(kAudioBands, -1);
  meter->GetData(kAudioBands, a.data());
  EXPECT_EQ(a, std::vector<int>(kAudioBands, 0));
  EXPECT_FALSE(meter->Levels()->IsRunning());
  const QImage img = Shot(*meter);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(BarHeight(img, i, qRgb(0x14, 0x14, 0x14)), 1) << i;
  // Not running but with levels: still drawn empty.
  Feed(*meter, std::vector<int>(kAudioBands, 80));
  EXPECT_EQ(BarHeight(Shot(*meter), 3, qRgb(0x14, 0x14, 0x14)), 1);
  EXPECT_TRUE(Shot(*meter).save(GalleryDir() + "/peakmeter_stopped.png"));
}

// Frames from another thread repaint the window through posted notices, one pending at a time; a thread that
// still holds the levels when the window goes keeps working on them alone.
TEST_F(Meter, FramesFromAnotherThread) {
  std::shared_ptr<CBandLevels> levels = meter->Levels();
  levels->SetRun(true);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread capture([&] {
    std::vector<int> f(kAudioBands, 0);
    while (!stop) {
      f[10] = (f[10] + 7) % 100;
      levels->SetData(0, f.data());
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  testutil::WaitUntil([&] { return frames > 50; }, 5000);
  QCoreApplication::processEvents();
  delete meter;
  meter = nullptr;
  const int before = frames;
  testutil::WaitUntil([&] { return frames > before + 20; }, 5000);
  QCoreApplication::processEvents();
  stop = true;
  capture.join();
  EXPECT_GT(frames.load(), before);
}

// End to end: a tone played into a private sound server's default sink stands out as its band's bar.
TEST_F(Meter, LiveToneThroughTheSoundServer) {
  if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
  testutil::PulseServer server;
  ASSERT_TRUE(server.Start({"module-null-sink sink_name=live rate=48000 channels=2 format=float32le"}))
      << server.Output().constData();
  ASSERT_TRUE(testutil::PaSetDefaultSink("live"));
  testutil::TonePlayer tone;
  ASSERT_TRUE(tone.Start("live", 48000, 2, 21.0 * 48000 / 1024, 0.2f));  // the bin of the 1000 Hz band
  meter->SetGain(1.0f);
  client.StartCapture();
  std::vector<int> a(kAudioBands, 0);
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        meter->GetData(kAudioBands, a.data());
        return a[12] > 50;
      },
      10000));
  QCoreApplication::processEvents();
  const QImage img = Shot(*meter);
  EXPECT_TRUE(img.save(GalleryDir() + "/peakmeter_live.png"));
  const QRgb back = qRgb(0x14, 0x14, 0x14);
  for (int i = 0; i < 23; ++i) {
    if (i == 12) continue;
    EXPECT_LT(BarHeight(img, i, back), BarHeight(img, 12, back)) << i;
  }
  client.StopCapture();
  tone.Stop();
}

// The lighting page's engine: a hidden meter with the page's look that the page shows and hides, gains that
// reach the levels and the capture, capture wanted between start and stop; the meter outlives the engine.
TEST(MeterEngine, WhatTheLightingPageAsks) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/kbconfig-test/native");  // never the user's server
  QWidget page;
  page.resize(1500, 800);
  page.show();
  auto engine = std::make_unique<CAudioMusicEngine>();
  engine->CreatePeakMeter(&page, QRect(500, 219, 700, 160));
  CPeakMeterCtrl* meter = engine->Client().Meter();
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->parentWidget(), &page);
  EXPECT_EQ(meter->GetDlgCtrlID(), 104);
  EXPECT_FALSE(meter->isVisible());
  engine->ShowPeakMeter(true);
  EXPECT_TRUE(meter->isVisible());
  EXPECT_FLOAT_EQ(meter->Levels()->GetGain(), 1.3f);
  EXPECT_EQ(meter->Levels()->GetMax(), 100);
  engine->SetGain(2.0f);
  EXPECT_FLOAT_EQ(meter->Levels()->GetGain(), 2.0f);
  engine->SetAutoGain(true);
  EXPECT_TRUE(meter->Levels()->GetAutoGain());
  EXPECT_TRUE(engine->Client().GetAutoGain());
  engine->StartCapture();
  EXPECT_TRUE(engine->IsCapturing());
  engine->StopCapture();
  EXPECT_FALSE(engine->IsCapturing());
  engine->StartCapture();
  engine.reset();  // stops capture; the page still holds the meter
  meter->Levels()->SetRun(true);
  meter->SetAutoGain(false);
  Feed(*meter, std::vector<int>(kAudioBands, 40));  // × 2.0
  EXPECT_EQ(BarHeight(Shot(*meter), 4, qRgb(0x14, 0x14, 0x14), 700 / 23), 160 * 80 / 100);
  if (saved.isNull()) qunsetenv("PULSE_SERVER");
  else qputenv("PULSE_SERVER", saved);
}
