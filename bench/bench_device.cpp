// Device costs: a full profile apply on each report framing, against the sum of the pauses the code
// asks for (the ratio leads: the machines are shared), and discovery of keyboards with an LCD screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "device/apply.h"
#include "device/dev3632.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/profile.h"
#include "platform/msgbox.h"
#include "sim/sim_t8kb.h"
#include "sim/simulate.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Empties what discovery fills and drops the current device with it, so that the next FindDevice
// starts from nothing.
void ClearLists() {
  g_lstDev.RemoveAll();
  g_lstOffline.RemoveAll();
  g_pCurDevCell = nullptr;
}

// The shipped configuration and descriptions, quiet, with a clock that makes no record id wait.
void LoadShippedConfig() {
  // Several benchmarks call this in one process; only the first call loads anything.
  static bool done = false;
  if (done) return;
  done = true;
  g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
  ReadCfgIni();
  bench::SilenceLog();
  InitDevIniNode();
  static uint32_t tick = 0;
  // Each call counts as one millisecond, so successive ids get different times without waiting:
  // tick 61001 reads as hour 0, minute 1, second 1, millisecond 1. The times repeat after 16
  // hours' worth of ticks. The second function, the wait, does nothing.
  SetRecordIdClock({[] {
                      ++tick;
                      return RecordIdTime{int(tick / 3600000 % 16), int(tick / 60000 % 60), int(tick / 1000 % 60),
                                          int(tick % 1000)};
                    },
                    [](int) {}});
  plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
}

// ---- Full apply per framing ----

struct Framing {
  // The token chooses the simulated device to plug in, the pid the node whose settings are loaded.
  // They can differ: 50A0 is plugged in while 0x5005 is looked up.
  const char* token;
  int pid;
};
constexpr Framing kFramings[] = {
    {"50A0", 0x5005},  // 20-byte receiver transport
    {"5002", 0x5002},  // 520-byte feature reports
    {"5001", 0x5001},  // 65-byte older protocol
};

void BM_FullApply(benchmark::State& state) {
  LoadShippedConfig();
  const Framing& f = kFramings[state.range(0)];
  sim::SimulatedKeyboards sims;
  plat::SetHidBackend(&sims.Bus());
  sims.Plug(f.token);
  ClearLists();
  RefreshHidTable();
  FindDevice(0);
  CHidDev* dev = nullptr;
  // Runs at most once: it takes the first device's handle and leaves dev null when the list is
  // empty.
  for (DEVCELL* c = GetDevByIndex(0); c; c = nullptr) dev = c->pHidDev;
  const DEVNODE* node = FindDevNode(f.pid);
  if (!dev || !node) {
    state.SkipWithError("keyboard not found");
    plat::SetHidBackend(nullptr);
    return;
  }
  DEVNODE n = *node;
  InitKBSeting(f.pid, &n);
  PROFILE p;
  NewProfile(u"Bench", &p);
  const int flags = APPLY_KEYS | APPLY_LED | APPLY_KEYCOLOR | APPLY_RGBTAB;
  // Installed after discovery and set-up, so only the pauses of the applies are summed. It still
  // waits them out, which keeps them in the wall time, and its destructor puts the previous clock
  // back.
  bench::SummingClock pauses;
  double wall = 0, cpu = 0;
  long long asked = 0;
  for (auto _ : state) {
    // Marked again on each pass, so every apply starts from the same dirty layers whatever the
    // last one left.
    p.dwDirtyLayer = 0x0F;
    p.nLedIndex = gVar.nGaoshouIndex;
    pauses.Reset();
    const double c0 = bench::ProcessCpuMs();
    const auto t0 = Clock::now();
    if (!dev->ApplySetting(&p, 0, 0, flags, 0)) state.SkipWithError("apply failed");
    wall += MsSince(t0);
    cpu += bench::ProcessCpuMs() - c0;
    asked += pauses.TotalMs();
  }
  const double runs = double(state.iterations());
  state.counters["wall_ms"] = wall / runs;
  state.counters["pauses_ms"] = double(asked) / runs;
  // Total wall time over total pauses: 330 ms for 300 ms asked gives 1.1, so what lies above 1 is
  // the cost beyond the pauses. It is 0 when no pause was asked for.
  state.counters["ratio"] = asked ? wall / double(asked) : 0;
  // Counts all threads of the process, the simulated keyboard's work included.
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.SetLabel(f.token);
  ClearLists();
  plat::SetHidBackend(nullptr);
}
// The range indexes kFramings, so a new row there needs a wider range here.
BENCHMARK(BM_FullApply)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Discovery of keyboards with an LCD screen ----

void BM_DiscoverScreenKeyboards(benchmark::State& state) {
  LoadShippedConfig();
  const int count = int(state.range(0));
  // The whole node table is kept and put back at the end, because LoadShippedConfig will not read
  // it a second time for a later benchmark. The made-up nodes are written by index, so count must
  // not exceed kMaxDevNode.
  std::vector<DEVNODE> saved(g_DevNode, g_DevNode + kMaxDevNode);
  std::memset(g_DevNode, 0, sizeof g_DevNode);
  plat::SimHidBus bus;
  // Declared after the bus, so the keyboards are destroyed before the bus they were built on.
  std::vector<std::unique_ptr<sim::SimT8Kb>> kbs;
  for (int i = 0; i < count; ++i) {
    DEVNODE& n = g_DevNode[i];
    n.VID = 0x1209;
    n.PID = uint16_t(0x5100 + i);
    n.Fw = 2;
    n.Wired = 1;
    n.ShowScreen = 2;
    // The same six bytes go into the node, the keyboard and its screen interface; the third is the
    // index, so each keyboard has its own set.
    const uint8_t psd[6] = {0x5A, 0x77, uint8_t(i), 0x11, 0x22, 0x33};
    std::memcpy(n.Psd, psd, 6);
    sim::T8KbConfig c;
    c.pid = n.PID;
    c.nFwType = 2;
    c.bScreenInterface = true;
    std::memcpy(c.psd, psd, 6);
    std::memcpy(c.screenPsd, psd, 6);
    c.path = "sim-bench/" + std::to_string(i);
    kbs.push_back(std::make_unique<sim::SimT8Kb>(bus, c));
  }
  plat::SetHidBackend(&bus);
  double wall = 0;
  int found = 0;
  for (auto _ : state) {
    // Cleared before the timer starts, so each pass discovers from empty lists and the clearing is
    // not in the wall time.
    ClearLists();
    const auto t0 = Clock::now();
    RefreshHidTable();
    found = FindDevice(0);
    wall += MsSince(t0);
  }
  state.counters["found"] = found;
  // The mean pass divided by the keyboards plugged in, not by those found: 500 ms for 10 keyboards
  // gives 50.
  state.counters["ms_per_kb"] = wall / double(state.iterations()) / count;
  ClearLists();
  plat::SetHidBackend(nullptr);
  std::copy(saved.begin(), saved.end(), g_DevNode);
}
BENCHMARK(BM_DiscoverScreenKeyboards)->Arg(1)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
