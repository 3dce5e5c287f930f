// Screen animation: GIF export of 64 frames at the screen's size against ImageMagick's convert on the same
// PNG frames, and one frame's RGB565 conversion. The table ends with the export ratio of this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "screen/burn_frames.h"
#include "screen/frame_files.h"
#include "screen/gif_writer.h"
#include "screen/image_io.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 240, kH = 135, kFrames = 64, kDelayMs = 40;

// Frames with gradients (more than 256 colours, so both writers quantise).
QImage MakeFrame(int i) {
  QImage img(kW, kH, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, kW, kH);
  g.setColorAt(0, QColor::fromHsv((i * 5) % 360, 200, 220));
  g.setColorAt(1, QColor::fromHsv((i * 5 + 180) % 360, 255, 60));
  p.fillRect(img.rect(), g);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(20 + (kW - 40) * (0.5 + 0.5 * std::sin(i * 0.2)), kH / 2.0), 15, 15);
  return img;
}

struct Frames {
  fs::path dir;
  std::string convertArgs;
  Frames() {
    dir = fs::temp_directory_path() / ("kbc_bench_screen_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<QImage> f;
    for (int i = 0; i < kFrames; ++i) f.push_back(MakeFrame(i));
    screen::ReplaceFrameFiles(dir, f);
    for (int i = 0; i < kFrames; ++i) convertArgs += " '" + screen::FrameFilePath(dir, i).string() + "'";
  }
  ~Frames() { fs::remove_all(dir); }
};

Frames& Shared() {
  static Frames f;
  return f;
}

// Frame count and the delays all equal to want, as our reader sees the file.
void Check(benchmark::State& state, const fs::path& gif, int wantCs) {
  const screen::Animation a = screen::LoadAnimation(gif, screen::ImageLimits{});
  bool delaysOk = !a.delays.empty();
  for (int d : a.delays) delaysOk = delaysOk && d == wantCs;
  state.counters["frames"] = double(a.frames.size());
  state.counters["delays_ok"] = delaysOk ? 1 : 0;
  if (int(a.frames.size()) != kFrames || !delaysOk) state.SkipWithError("frame count or delays differ");
}

void BM_GifExport_Ours(benchmark::State& state) {
  Frames& f = Shared();
  const fs::path out = f.dir / "ours.gif";
  for (auto _ : state) {
    const std::vector<QImage> frames = screen::LoadFrames(f.dir, kFrames, kW, kH);
    if (screen::ExportFrames(frames, kDelayMs, out) != screen::ExportResult::Gif) state.SkipWithError("export failed");
  }
  Check(state, out, kDelayMs / 10);
}
BENCHMARK(BM_GifExport_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifExport_ImageMagick(benchmark::State& state) {
  Frames& f = Shared();
  const char* convert = "/usr/bin/convert";
  if (!fs::exists(convert)) {
    state.SkipWithError("ImageMagick's convert is not installed (scripts/deps.sh)");
    for (auto _ : state) {
    }
    return;
  }
  const fs::path out = f.dir / "magick.gif";
  const std::string cmd = std::string(convert) + " -delay " + std::to_string(kDelayMs / 10) + " -loop 0" +
                          f.convertArgs + " '" + out.string() + "'";
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
  getrusage(RUSAGE_CHILDREN, &after);
  // convert's own processor time, split: on some machines most of it is the kernel freeing its caches.
  auto ms = [](const timeval& a, const timeval& b) { return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3; };
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["child_user_ms"] = ms(before.ru_utime, after.ru_utime) / n;
  state.counters["child_sys_ms"] = ms(before.ru_stime, after.ru_stime) / n;
  Check(state, out, kDelayMs / 10);
}
BENCHMARK(BM_GifExport_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rgb565_OneFrame(benchmark::State& state) {
  const QImage frame = MakeFrame(7);
  for (auto _ : state) benchmark::DoNotOptimize(screen::ConvertToRgb565(frame));
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_Rgb565_OneFrame)->Unit(benchmark::kMicrosecond);

// The console table, then the ratio of the two exports measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) m_ms[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = m_ms.find("BM_GifExport_Ours/real_time"), im = m_ms.find("BM_GifExport_ImageMagick/real_time");
    if (ours != m_ms.end() && im != m_ms.end() && ours->second > 0)
      std::printf("ratio GIF export of %d frames %dx%d, convert / ours: %.2fx (goal >= 2x)\n", kFrames, kW, kH,
                  im->second / ours->second);
  }

 private:
  std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
