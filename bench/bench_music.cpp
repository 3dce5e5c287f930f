// Music lighting end to end against a private sound server with a 48 kHz stereo null sink and a simulated
// wired keyboard: CPU while music mode runs on a steady tone and while it is silent (the process, and its
// threads by who made them: the program's own, the simulated keyboard, the player writing the tone), with a
// low-latency player and a usual one; and the latency from the first sample of a tone burst handed to the
// server to the first HID frame showing it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "bench/audio_rig.h"
#include "bench/bench_common.h"
#include "device/devinfo.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "lighting/audiodct.h"
#include "lighting/kbkeys.h"
#include "lighting/music.h"
#include "platform/msgbox.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"
#include "sim/simulate.h"

namespace {

using namespace audiorig;

struct MusicRig {
  ThreadGroups groups;  // first: every later thread is sorted into a group
  Rig audio;
  sim::SimulatedKeyboards sims;
  CKbKeyMap view;
  std::unique_ptr<CMusicThread> music;
  std::string token;

  // playing false: no player at all, and the server suspends the idle sink.
  bool Start(const char* tok, int playerBufferMs = kLowLatencyBufferMs, bool playing = true) {
    token = tok;
    audio.playerBufferMs = playerBufferMs;
    audio.suspendOnIdle = !playing;
    g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
    ReadCfgIni();
    bench::SilenceLog();
    InitDevIniNode();
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
    plat::SetHidBackend(&sims.Bus());
    if (!sims.Plug(tok)) return false;
    groups.Mark("simulator");
    RefreshHidTable();
    FindDevice(0);
    groups.Mark("device");
    DEVCELL* cell = GetDevByIndex(0);
    if (!cell) return false;
    g_pCurDevCell = cell;
    const DEVNODE* node = FindDevNode(cell->pHidDev->m_nPID);
    if (!node) return false;
    DEVNODE n = *node;
    InitKBSeting(cell->pHidDev->m_nPID, &n);
    view.BuildFromConfig();
    std::memset(&g_AudioDct, 0, sizeof g_AudioDct);
    ResetMusicSettings();
    g_AudioDct.bMusicOff = 0;
    g_AudioDct.nMusicMode = 3;  // band 12 (1000 Hz) while band 2 is silent: every key
    g_AudioDct.bOption = 0;
    g_AudioDct.clrMusic = 0xFFFFFF;
    g_AudioDct.nMusicLevel = 4;
    audio.groups = &groups;
    if (!audio.Start(true, playing)) return false;
    music = std::make_unique<CMusicThread>(audio.levels, &view, 0);
    music->Start();
    groups.Mark("music");
    std::this_thread::sleep_for(std::chrono::milliseconds(kMusicStartMs + 300));
    return true;
  }
  ~MusicRig() {
    if (music) music->Stop();
    music.reset();
    audio.client.StopCapture();
    g_lstDev.RemoveAll();
    g_pCurDevCell = nullptr;
    plat::SetHidBackend(nullptr);
  }
  std::vector<uint8_t> Frame() const {
    if (sim::SimZyKb* z = sims.Zy(token)) return z->MusicFrame();
    return sims.T8(token)->RealData();
  }
  bool Lit() const {
    const std::vector<uint8_t> f = Frame();
    return std::any_of(f.begin(), f.begin() + long(std::min<size_t>(f.size(), 378)), [](uint8_t b) { return b; });
  }
};

constexpr const char* kTokens[] = {"5002", "5001"};  // T8 USB (10 ms pace), older protocol (type 0, 5 ms)

// Arg 0: keyboard; arg 1: 1 steady tone, 0 silence (the player writes zeros), 2 nothing plays (no player;
// the idle sink is suspended); arg 2: the player's playback buffer in ms (it sets how often the server
// hands over captured audio).
void BM_MusicCpu(benchmark::State& state) {
  MusicRig rig;
  if (!rig.Start(kTokens[state.range(0)], int(state.range(2)), state.range(1) != 2)) {
    state.SkipWithError("no private sound server or keyboard");
    return;
  }
  rig.audio.writer.toneOn = state.range(1) == 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // silence: past the first 100 polls
  double cpu = 0, wall = 0;
  std::map<std::string, double> byGroup, wakes;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    rig.groups.Begin();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    cpu = CpuSeconds() - c0;
    byGroup = rig.groups.Since();
    wakes = rig.groups.SwitchesSince();
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
  }
  // The process as a whole, then its threads by who made them: the program's own (device service threads,
  // capture with its server connection, the music thread) apart from the simulated keyboard and the player.
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  double own = 0;
  for (const char* g : {"device", "capture", "music"}) own += byGroup[g];
  state.counters["program_pct"] = 100.0 * own / wall;
  for (const auto& [g, c] : byGroup) state.counters[g + "_pct"] = 100.0 * c / wall;
  for (const char* g : {"capture", "music"}) state.counters[std::string(g) + "_wakes_per_s"] = wakes[g] / wall;
  state.counters["lit"] = rig.Lit();
  const char* sound[] = {" silence", " tone", " nothing plays"};
  state.SetLabel(rig.token + sound[state.range(1)] +
                 (state.range(1) == 2 ? std::string() : ", player buffer " + std::to_string(state.range(2)) + " ms"));
}
BENCHMARK(BM_MusicCpu)
    ->Args({0, 1, kPlayerBufferMs})
    ->Args({0, 0, kPlayerBufferMs})
    ->Args({1, 1, kPlayerBufferMs})
    ->Args({1, 0, kPlayerBufferMs})
    ->Args({0, 1, kLowLatencyBufferMs})
    ->Args({0, 0, kLowLatencyBufferMs})
    ->Args({0, 2, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MusicLatency(benchmark::State& state) {
  MusicRig rig;
  if (!rig.Start(kTokens[state.range(0)])) {
    state.SkipWithError("no private sound server or keyboard");
    return;
  }
  std::vector<double> total, playback;
  for (auto _ : state) {
    for (int burst = 0; burst < 25; ++burst) {
      // Silence until the keyboard went dark (the averages fall to 0 and a frame shows it).
      const auto darkBy = Clock::now() + std::chrono::seconds(2);
      while (rig.Lit() && Clock::now() < darkBy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      rig.audio.writer.burstStarted = false;
      rig.audio.writer.toneOn = true;
      while (!rig.audio.writer.burstStarted) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (!rig.Lit() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto seen = Clock::now();
      rig.audio.writer.toneOn = false;
      total.push_back(std::chrono::duration<double, std::milli>(seen - rig.audio.writer.burstAt).count());
      playback.push_back(rig.audio.writer.playbackMs);
    }
    state.SetIterationTime(1);
  }
  state.counters["latency_ms_median"] = Median(total);
  state.counters["latency_ms_max"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
  state.counters["playback_queue_ms_median"] = Median(playback);
  state.counters["block_ms"] = 1000.0 * kFrames / kRate;
  state.counters["fragment_ms"] = kAudioFragmentMs;
  state.SetLabel(rig.token);
}
BENCHMARK(BM_MusicLatency)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
