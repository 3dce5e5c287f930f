// A lighting page's own paint (no child controls) in the program's workspace over a simulated keyboard,
// with the real 8-bit page background: the whole page and a small area (a value label's size) painted into
// the window's back buffer, against the page composed in a new page-sized image first and then copied
// (as the page painted before). "maxrss_growth_kB": how far the process's peak RSS rose from the page's
// first showing to the end of the benchmark; run one benchmark a process (--benchmark_filter) to read it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>

#include "bench/bench_common.h"
#include "controls/menu.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "shell/mainwnd.h"
#include "shell/workspace.h"
#include "sim/simulate.h"

namespace {

namespace fs = std::filesystem;

QWidget* g_page = nullptr;
QImage* g_window = nullptr;  // stands for the window's back buffer
long g_rssShown = 0;         // peak RSS when the page was first shown, kB

long MaxRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void Run(benchmark::State& st, const std::function<void()>& paint) {
  for (auto _ : st) {
    paint();
    benchmark::DoNotOptimize(g_window->constBits());
  }
  st.counters["maxrss_growth_kB"] = double(MaxRssKb() - g_rssShown);
}

void BM_NowWholePage(benchmark::State& st) {
  Run(st, [] { g_page->render(g_window, QPoint(), QRegion(), QWidget::DrawWindowBackground); });
}

void BM_NowSmallArea(benchmark::State& st) {
  const QRegion area(600, 700, 60, 24);
  Run(st, [&] { g_page->render(g_window, area.boundingRect().topLeft(), area, QWidget::DrawWindowBackground); });
}

void BM_EarlierWholePageImage(benchmark::State& st) {
  Run(st, [] {
    QImage buf(g_page->size(), QImage::Format_ARGB32_Premultiplied);
    buf.fill(QColor(18, 18, 21));
    g_page->render(&buf, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    QPainter(g_window).drawImage(0, 0, buf);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  plat::InstallUiServices();
  bench::SilenceLog();
  QTemporaryDir tmp;
  const fs::path base = tmp.path().toStdString();
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((base / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((base / "config").string()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((base / "run").string()));
  g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
  InitTextTable();
  ReadCfgIni();
  bench::SilenceLog();
  MakeDataDir();
  LoadStartLanguage();
  CreateUiFonts();
  RegisterProgramPages();
  gVar.nNoUpdate = 1;
  sim::StartSimulation("5002");
  int rc = 1;
  {
    auto dlg = std::make_unique<CVarnoxDlg>(0);
    dlg->OnInitDialog();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    dlg->ShowPage(1);
    CSettingDlg* ws = dlg->m_pSettingDlg;
    CPage* page = ws ? ws->Page(kPageLight) : nullptr;
    if (page && page->Widget()) {
      ws->ShowTab(kPageLight);
      QCoreApplication::processEvents();
      g_page = page->Widget();
      QImage window(g_page->size(), QImage::Format_RGB32);
      window.fill(Qt::black);
      g_window = &window;
      g_rssShown = MaxRssKb();
      benchmark::RegisterBenchmark("lightpage/now_whole_page", BM_NowWholePage);
      benchmark::RegisterBenchmark("lightpage/now_small_area", BM_NowSmallArea);
      benchmark::RegisterBenchmark("lightpage/earlier_whole_page_image", BM_EarlierWholePageImage);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      rc = 0;
    } else {
      std::fprintf(stderr, "no lighting page\n");
    }
    dlg->DestroyWindow();
  }
  sim::StopSimulation();
  RemoveUiFonts();
  return rc;
}
