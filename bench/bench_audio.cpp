// Audio capture and spectrum: the analysis time of one block, and against a private sound server with a
// 48 kHz stereo null sink the process CPU while capture runs on a steady tone and on silence, and the
// latency from the first sample of a tone burst handed to the server to the first band level showing it.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "lighting/audio_levels.h"
#include "lighting/audioclient.h"
#include "lighting/fft.h"
#include "bench/audio_rig.h"

namespace {

using namespace audiorig;

void BM_SpectrumBlock(benchmark::State& state) {
  const int channels = int(state.range(0));
  const int frames = (channels == 6 ? 6144 : 4096) / (channels * 2);
  std::vector<uint8_t> block;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const int16_t s = int16_t(8000 * std::cos(2 * std::numbers::pi * 21 * i / frames));
      block.push_back(uint8_t(s & 0xFF));
      block.push_back(uint8_t((s >> 8) & 0xFF));
    }
  CBandLevels levels;
  levels.SetBandCount(kAudioBands);
  FFT fft(&levels);
  for (auto _ : state) fft.Compute(int(block.size()), block.data(), AudioFormat{kRate, channels, 16});
  state.counters["block_audio_ms"] = 1000.0 * frames / kRate;
}
BENCHMARK(BM_SpectrumBlock)->Arg(2)->Arg(6);

// Arg: 1 capture with a tone playing, 0 with silence playing, 2 capture with nothing playing, 3 only the
// tone writer (what it adds to the first two).
void BM_CaptureCpu(benchmark::State& state) {
  const int mode = int(state.range(0));
  const bool tone = mode == 1 || mode == 3;
  Rig rig;
  if (!rig.Start(mode != 3, mode != 2)) {
    state.SkipWithError("no private sound server");
    return;
  }
  rig.writer.toneOn = tone;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu = CpuSeconds() - c0;
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
  }
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  state.counters["band_level"] = rig.Band();
}
BENCHMARK(BM_CaptureCpu)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureLatency(benchmark::State& state) {
  Rig rig;
  if (!rig.Start()) {
    state.SkipWithError("no private sound server");
    return;
  }
  std::vector<double> total, playback;
  for (auto _ : state) {
    for (int burst = 0; burst < 25; ++burst) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // silence: the averages fall to 0
      rig.writer.burstStarted = false;
      rig.writer.toneOn = true;
      while (!rig.writer.burstStarted) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (rig.Band() < 20 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto seen = Clock::now();
      rig.writer.toneOn = false;
      total.push_back(std::chrono::duration<double, std::milli>(seen - rig.writer.burstAt).count());
      playback.push_back(rig.writer.playbackMs);
    }
    state.SetIterationTime(1);
  }
  state.counters["latency_ms_median"] = Median(total);
  state.counters["latency_ms_max"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
  state.counters["playback_queue_ms_median"] = Median(playback);
  state.counters["capture_side_ms_median"] = Median(total) - Median(playback);
  state.counters["block_ms"] = 1000.0 * kFrames / kRate;
  state.counters["fragment_ms"] = kAudioFragmentMs;
}
BENCHMARK(BM_CaptureLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
