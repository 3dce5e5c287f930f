// screengif --dev <data/Dev> [--corpus <dir>]
// For every model folder whose KB.ini shows a screen ("ShowScreen" not 0) and gives "siScreen=W,H", writes
// screen.gif: an animation of that size the model ships as its default. With --corpus, also a few small
// GIFs that seed the reader's fuzz target.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "screen/gif_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 24;
constexpr int kDelayCs = 10;

// One frame: a slowly turning colour sky, a row of level bars and a ball crossing the screen.
QImage Frame(int w, int h, int i) {
  QImage img(w, h, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = double(i) / kFrames;
  QLinearGradient sky(0, 0, w, h);
  sky.setColorAt(0, QColor::fromHsvF(std::fmod(0.60 + 0.15 * t, 1.0), 0.8, 0.35));
  sky.setColorAt(1, QColor::fromHsvF(std::fmod(0.85 + 0.15 * t, 1.0), 0.9, 0.15));
  p.fillRect(img.rect(), sky);

  const int bars = 12;
  const double bw = double(w) / bars;
  for (int b = 0; b < bars; ++b) {
    const double level = 0.25 + 0.6 * std::fabs(std::sin(2 * M_PI * (t + b * 0.13)));
    const double bh = level * h * 0.6;
    QColor c = QColor::fromHsvF(std::fmod(double(b) / bars + t, 1.0), 0.75, 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(b * bw + bw * 0.15, h - bh - h * 0.08, bw * 0.7, bh), 3, 3);
  }
  const double r = h * 0.12;
  const double x = r + (w - 2 * r) * (0.5 - 0.5 * std::cos(2 * M_PI * t));
  const double y = h * 0.28 - h * 0.1 * std::sin(4 * M_PI * t);
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawEllipse(QPointF(x, y), r, r);
  return img;
}

bool WriteGif(const fs::path& out, int w, int h, int frames, int delayCs, bool tiny) {
  screen::GifWriter g;
  g.width = w;
  g.height = h;
  g.delay = delayCs;
  g.SetFileName(out);
  for (int i = 0; i < frames; ++i) {
    if (tiny) {
      QImage f(w, h, QImage::Format_ARGB32);
      f.fill(QColor::fromHsv((i * 70) % 360, 200, 200));
      f.setPixel(i % w, 0, qRgb(255, 255, 255));
      g.AddFrame(f);
    } else {
      g.AddFrame(Frame(w, h, i));
    }
  }
  std::string why;
  if (!g.Save(&why)) {
    std::fprintf(stderr, "screengif: %s: %s\n", out.c_str(), why.c_str());
    return false;
  }
  std::printf("%s: %d x %d, %d frames\n", out.c_str(), w, h, frames);
  return true;
}

// "ShowScreen" and "siScreen" of a description, read as plain lines.
bool ScreenOf(const fs::path& ini, int* w, int* h) {
  std::ifstream in(ini);
  std::string line;
  bool shows = false;
  *w = *h = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("ShowScreen=", 0) == 0) shows = std::atoi(line.c_str() + 11) != 0;
    if (line.rfind("siScreen=", 0) == 0) std::sscanf(line.c_str() + 9, "%d,%d", w, h);
  }
  return shows && *w > 0 && *h > 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dev, corpus;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dev") dev = argv[i + 1];
    else if (a == "--corpus") corpus = argv[i + 1];
  }
  if (dev.empty()) {
    std::fprintf(stderr, "usage: screengif --dev <data/Dev> [--corpus <dir>]\n");
    return 2;
  }
  bool ok = true;
  std::vector<fs::path> models;
  for (const auto& e : fs::directory_iterator(dev))
    if (e.is_directory()) models.push_back(e.path());
  std::sort(models.begin(), models.end());
  for (const fs::path& m : models) {
    int w = 0, h = 0;
    if (ScreenOf(m / "KB.ini", &w, &h)) ok = WriteGif(m / "screen.gif", w, h, kFrames, kDelayCs, false) && ok;
  }
  if (!corpus.empty()) {
    fs::create_directories(corpus);
    ok = WriteGif(corpus / "two_frames", 4, 3, 2, 5, true) && ok;
    ok = WriteGif(corpus / "six_frames", 9, 5, 6, 12, true) && ok;
    ok = WriteGif(corpus / "many_colours", 24, 16, 2, 3, false) && ok;
  }
  return ok ? 0 : 1;
}
