// The keyboard view of the largest example model: one full repaint (as the lighting page and the key page
// draw it) and one hover change (hit test and the repaint it causes), against filling an image of the
// same size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <cstdio>
#include <filesystem>

#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "lighting/kbview.h"

namespace {

namespace fs = std::filesystem;

// The example model with the most keys (then the largest picture), its description read; its id.
int LoadLargestModel() {
  g_szAppDir = qEnvironmentVariableIsSet("KBCONFIG_HOME") ? fs::path(qgetenv("KBCONFIG_HOME").toStdString())
                                                          : fs::path(__FILE__).parent_path().parent_path() / "data";
  ReadCfgIni();
  InitDevIniNode();
  int best = 0, bestKeys = -1;
  for (int pid = 0x5001; pid <= 0x5006; ++pid) {
    const DEVNODE* node = FindDevNode(pid);
    if (!node) continue;
    DEVNODE n = *node;
    InitKBSeting(pid, &n);
    if (gVar.nUIKeyNum > bestKeys) {
      bestKeys = gVar.nUIKeyNum;
      best = pid;
    }
  }
  if (best) {
    DEVNODE n = *FindDevNode(best);
    InitKBSeting(best, &n);
  }
  return best;
}

struct View {
  QWidget page;
  CKBColorDlg* view = nullptr;
  explicit View(int mode) {
    page.resize(1417, 835);
    view = new CKBColorDlg(&page);
    view->m_nMode = mode;
    view->m_nDrawType = gVar.nKbDrawType;
    InitKbView(view, u"keyimg.png", gVar.nCurPID, nullptr);
    for (int i = 0; i < CKbKeyMap::UiKeyCount(); ++i) {
      view->m_Keys[i].clrKey = 0x0080FF + uint32_t(i) * 0x010203;
      view->m_Keys[i].nState = i % 3 == 0;
    }
    view->m_nSelKey = 5;
  }
};

int g_pid = 0;

void BM_FillSameSize(benchmark::State& st) {
  View v(kKbModeColour);
  QImage buf(v.view->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : st) {
    buf.fill(Qt::transparent);
    QPainter p(&buf);
    p.fillRect(buf.rect(), QColor(30, 31, 36));
    benchmark::DoNotOptimize(buf.bits());
  }
}

void BM_FullRepaintColourMode(benchmark::State& st) {
  View v(kKbModeColour);
  for (auto _ : st) benchmark::DoNotOptimize(v.view->Render().bits());
  st.SetLabel(QString::asprintf("%04X, %d keys, %dx%d", g_pid, gVar.nUIKeyNum, v.view->width(), v.view->height())
                  .toStdString());
}

void BM_FullRepaintPickMode(benchmark::State& st) {
  View v(kKbModePick);
  for (auto _ : st) benchmark::DoNotOptimize(v.view->Render().bits());
}

// The mouse moves from one key to another: the hit test, the hover notice and the repaint of the two keys
// (into a buffer of the view's size, clipped as the paint event clips).
void BM_HoverChange(benchmark::State& st) {
  View v(kKbModePick);
  const RECT a = gVar.rcKey[0], b = gVar.rcKey[CKbKeyMap::UiKeyCount() - 1];
  const QPoint pa((a.left + a.right) / 2, (a.top + a.bottom) / 2), pb((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  QImage buf(v.view->size(), QImage::Format_ARGB32_Premultiplied);
  bool flip = false;
  for (auto _ : st) {
    v.view->OnMouseMove(flip ? pa : pb);
    flip = !flip;
    QPainter p(&buf);
    p.setClipRect(v.view->m_rcHoverDirty);
    v.view->PaintTo(p);
    benchmark::DoNotOptimize(buf.bits());
  }
}

// The hit test alone, at the last key (the longest scan).
void BM_HitTestLastKey(benchmark::State& st) {
  View v(kKbModePick);
  const RECT b = gVar.rcKey[CKbKeyMap::UiKeyCount() - 1];
  for (auto _ : st) benchmark::DoNotOptimize(v.view->KeyFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  g_pid = LoadLargestModel();
  if (!g_pid) {
    std::fprintf(stderr, "no example model found under %s\n", g_szAppDir.string().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("kbview/fill_same_size", BM_FillSameSize);
  benchmark::RegisterBenchmark("kbview/full_repaint_colour", BM_FullRepaintColourMode);
  benchmark::RegisterBenchmark("kbview/full_repaint_pick", BM_FullRepaintPickMode);
  benchmark::RegisterBenchmark("kbview/hover_change", BM_HoverChange);
  benchmark::RegisterBenchmark("kbview/hit_test_last_key", BM_HitTestLastKey);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
