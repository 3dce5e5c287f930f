// Screen animation: GIF export of 64 frames at the screen's size against ImageMagick's convert on the same
// PNG frames, one frame's RGB565 conversion, and a full burn of 64 frames into the simulated screen
// keyboard against the pauses the protocol asks for. The table ends with the export ratio of this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include "bench/bench_common.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "screen/burn.h"
#include "screen/burn_frames.h"
#include "screen/frame_files.h"
#include "screen/gif_writer.h"
#include "screen/image_io.h"
#include "sim/sim_t8kb.h"
#include "sim/simulate.h"

namespace fs = std::filesystem;

namespace {

// GIF stores delays in hundredths of a second, so kDelayMs has to be a multiple of 10 to survive
// the export exactly: 40 ms becomes 4.
constexpr int kW = 240, kH = 135, kFrames = 64, kDelayMs = 40;

// Frames with gradients (more than 256 colours, so both writers quantise).
QImage MakeFrame(int i) {
  // The image starts uninitialised; the gradient fill below covers every pixel before the disc is
  // drawn.
  QImage img(kW, kH, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, kW, kH);
  // The hue moves 5 degrees a frame and the far corner has the opposite hue: frame 63 runs from
  // 315 to (315 + 180) % 360 = 135.
  g.setColorAt(0, QColor::fromHsv((i * 5) % 360, 200, 220));
  g.setColorAt(1, QColor::fromHsv((i * 5 + 180) % 360, 255, 60));
  p.fillRect(img.rect(), g);
  p.setBrush(Qt::white);
  // The disc's centre swings between x = 20 and x = 220, starting at 120 in frame 0, so that
  // content moves between frames as well as changing colour.
  p.drawEllipse(QPointF(20 + (kW - 40) * (0.5 + 0.5 * std::sin(i * 0.2)), kH / 2.0), 15, 15);
  return img;
}

struct Frames {
  fs::path dir;
  std::string convertArgs;
  Frames() {
    // The process id keeps two runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("kbc_bench_screen_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<QImage> f;
    for (int i = 0; i < kFrames; ++i) f.push_back(MakeFrame(i));
    screen::ReplaceFrameFiles(dir, f);
    // Every file is named in frame order, so the order does not depend on how a shell would sort a
    // wildcard. The single quotes keep a temporary path with spaces in one argument.
    for (int i = 0; i < kFrames; ++i) convertArgs += " '" + screen::FrameFilePath(dir, i).string() + "'";
  }
  ~Frames() { fs::remove_all(dir); }
};

// The frame files are written on the first call and shared by both exports, so they work from the
// same input. The other benchmarks never call this and write no files.
Frames& Shared() {
  static Frames f;
  return f;
}

// Frame count and the delays all equal to want, as our reader sees the file.
void Check(benchmark::State& state, const fs::path& gif, int wantCs) {
  const screen::Animation a = screen::LoadAnimation(gif, screen::ImageLimits{});
  // An empty delay list has to count as wrong here, because the loop below would find nothing to
  // object to.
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
    // Loading the PNG frames is inside the timed loop on purpose: convert also has to read them,
    // so both sides do the whole job from files to GIF.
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
    // After SkipWithError the range loop makes no passes; it only starts and finishes the run.
    for (auto _ : state) {
    }
    return;
  }
  const fs::path out = f.dir / "magick.gif";
  // convert takes -delay in hundredths of a second, hence 40 / 10 = 4, and -loop 0 repeats without
  // end.
  const std::string cmd = std::string(convert) + " -delay " + std::to_string(kDelayMs / 10) + " -loop 0" +
                          f.convertArgs + " '" + out.string() + "'";
  rusage before{}, after{};
  // RUSAGE_CHILDREN accumulates over all children waited for so far, so only the difference
  // between two readings belongs to this loop. std::system waits for its command, which puts its
  // time into the second reading.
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
  // Counts the source's 4 bytes a pixel, not the 2 of RGB565: 240 x 135 x 4 = 129,600 bytes a
  // frame.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_Rgb565_OneFrame)->Unit(benchmark::kMicrosecond);

// 64 frames burnt into the simulated 5003 (its description: page size, checksum, draw time) with every
// pause waited out. The protocol's own minimum is the sum of the pauses it asks for: the burn's own around
// the frames and the keyboard's before each announcement report (pages go without pauses).
void BM_FullBurn(benchmark::State& state) {
  bench::SilenceLog();
  g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
  // Starts from zeroed settings, so nothing carries over from an earlier call. It has to come
  // before InitKBSeting, and drawTimeMs is read from gVar only after that.
  std::memset(&gVar, 0, sizeof gVar);
  DEVNODE node{};
  node.VID = 0x1209;
  node.PID = 0x5003;
  node.Fw = 2;
  node.Wired = 1;
  node.ShowScreen = 2;
  InitKBSeting(0x5003, &node);
  sim::SimulatedKeyboards sims;
  // The backend is a pointer into sims, so it is set back to null on both ways out, before sims is
  // destroyed. It has to be in place before the device table is refreshed and searched.
  plat::SetHidBackend(&sims.Bus());
  sims.Plug("5003");
  RefreshHidTable();
  {
    CDevT8KB dev;
    dev.m_nFW = 2;
    if (!dev.FindHIDDevice(&node) || !dev.m_hScreen) {
      state.SkipWithError("screen keyboard not found");
      plat::SetHidBackend(nullptr);
      return;
    }
    dev.InitialDriver(0);
    screen::BurnJob job;
    for (int i = 0; i < kFrames; ++i) job.frames.push_back(MakeFrame(i));
    job.delayMs = kDelayMs;
    job.drawTimeMs = gVar.nDrawFrameTime;
    long long burnPauses = 0;
    // The hook both counts the pause and really waits it out, so wall time contains every pause
    // that burnPauses adds up.
    job.sleep = [&](int ms) {
      burnPauses += ms;
      plat::SteadyDelayMs(ms);
    };
    long long reports = 0;
    bench::SummingClock kbPauses;
    double wall = 0, asked = 0;
    for (auto _ : state) {
      // Both pause sums and the keyboard's log restart for each pass, ahead of t0, so this work
      // stays out of wall.
      burnPauses = 0;
      kbPauses.Reset();
      sims.T8("5003")->ClearLog();
      const auto t0 = std::chrono::steady_clock::now();
      const screen::BurnOutcome out = screen::RunBurn(&dev, job);
      wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      asked += double(burnPauses + kbPauses.TotalMs());
      // Assigned, not added up: the counter shows the reports of the last pass, while wall and
      // asked are sums over all passes.
      reports = static_cast<long long>(sims.T8("5003")->Packages().size());
      // A quick burn that lost frames must not pass as a good time, so the simulated screen has to
      // hold all 64 complete frames.
      if (out.result != screen::BurnResult::Done || sims.T8("5003")->Screen().CompleteFrames() != kFrames)
        state.SkipWithError("burn did not arrive whole");
    }
    const double runs = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["wall_ms"] = wall / runs;
    state.counters["pauses_ms"] = asked / runs;
    // Near 1 means the burn costs little beyond its pauses: 2,100 ms of wall time for 2,000 ms
    // asked gives 1.05.
    state.counters["ratio"] = asked > 0 ? wall / asked : 0;
    state.counters["reports"] = double(reports);
    // The time beyond the pauses, spread over the reports: 300 ms over 3 runs of 500 reports each
    // is 200 microseconds a report.
    state.counters["us_per_report"] = reports ? 1000.0 * (wall - asked) / runs / double(reports) : 0;
    dev.UnInitialDriver();
  }
  plat::SetHidBackend(nullptr);
}
// The pauses are waited out for real, so the count is fixed at three burns instead of being left
// to the library.
BENCHMARK(BM_FullBurn)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then the ratio of the two exports measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual table rows first, then keeps the figures Finalize needs. Runs that ended in
  // an error are left out, so a skipped export gives no ratio.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) {
        // The time is in the benchmark's own unit. Both exports are registered in milliseconds, so
        // their quotient needs no conversion.
        m_ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        if (r.counters.count("pauses_ms"))
          m_burn = {r.counters.at("wall_ms"), r.counters.at("pauses_ms"), int(r.counters.at("reports"))};
      }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // UseRealTime adds "/real_time" to the reported name; without the suffix neither lookup would
    // match. The burn is recognised by its pauses_ms counter instead, so its name does not matter.
    const auto ours = m_ms.find("BM_GifExport_Ours/real_time"), im = m_ms.find("BM_GifExport_ImageMagick/real_time");
    if (ours != m_ms.end() && im != m_ms.end() && ours->second > 0)
      std::printf("ratio GIF export of %d frames %dx%d, convert / ours: %.2fx (goal >= 2x)\n", kFrames, kW, kH,
                  im->second / ours->second);
    // Zero means no burn was recorded, for example because a filter left it out; the check also
    // keeps the line from dividing zero by zero.
    if (m_burn.wall > 0)
      std::printf("full burn of %d frames: %.0f ms for %.0f ms of pauses (%.3f x), %d reports\n", kFrames,
                  m_burn.wall, m_burn.pauses, m_burn.wall / m_burn.pauses, m_burn.reports);
  }

 private:
  std::map<std::string, double> m_ms;
  struct {
    double wall = 0, pauses = 0;
    int reports = 0;
  } m_burn;
};

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform when the application object is built, so the default must be set
  // before that. A value already in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
