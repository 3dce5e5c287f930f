// Time from the start of main() to the first painted top-level window, for the program and for a bare
// window of the same size, with the resident set peak at that moment. Prints one line and ends:
//   first_paint_ms=<ms> width=<w> height=<h> rss_kb=<peak kB> pauses_ms=<pauses asked until then>
//   cpu_ms=<processor time of the process until then, all threads>
// Usage: probe_startup app | probe_startup bare <width> <height>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench_common.h"
#include "shell/app.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();
bench::SummingClock* g_pPauses = nullptr;

double CpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

long PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!m_seen && e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window()->isVisible()) {
        m_seen = true;
        QWidget* top = w->window();
        // Reported once this paint has been flushed: the next turn of the event loop.
        QTimer::singleShot(0, [top] {
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
          std::printf("first_paint_ms=%.1f width=%d height=%d rss_kb=%ld pauses_ms=%lld cpu_ms=%.1f\n", ms,
                      top->width(), top->height(), PeakRssKb(), g_pPauses ? g_pPauses->TotalMs() : 0LL, CpuMs());
          std::fflush(stdout);
          _exit(0);
        });
      }
    }
    return false;
  }

 private:
  bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "bare") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: %s app | bare <width> <height>\n", argv[0]);
    return 2;
  }
  const bool bare = std::strcmp(argv[1], "bare") == 0;
  int qargc = 1;
  QApplication app(qargc, argv);
  FirstPaint probe;
  app.installEventFilter(&probe);
  if (bare) {
    QWidget w;
    w.resize(std::atoi(argv[2]), std::atoi(argv[3]));
    w.show();
    return app.exec();
  }
  QApplication::setQuitOnLastWindowClosed(false);
  bench::SummingClock pauses;
  g_pPauses = &pauses;
  return RunVarnoxApp(qargc, argv);
}
