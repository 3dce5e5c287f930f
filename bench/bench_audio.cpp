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
#include "tests/common/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000, kChannels = 2, kFrames = 1024;  // frames of one analysis block
constexpr int kBand = 12;                                    // 1000 Hz: bin 21 of 1024
constexpr double kFreq = 21.0 * kRate / kFrames;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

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

// Writes 5 ms chunks into the sink: silence, or the tone while toneOn; notes when the first tone chunk of a
// burst was handed over and how long the server said it would take to play it.
class Writer {
 public:
  bool Start(const char* sink) {
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_buffer_attr attr{uint32_t(-1), uint32_t(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &ss)), uint32_t(-1),
                        uint32_t(-1), uint32_t(-1)};
    int err = 0;
    m_pa = pa_simple_new(nullptr, "kbconfig-bench", PA_STREAM_PLAYBACK, sink, "burst", &ss, nullptr, &attr, &err);
    if (!m_pa) return false;
    // One block holds a whole number of periods: a ready-made buffer, so the writer costs next to nothing.
    m_tone.assign(size_t(kFrames) * kChannels, 0.0f);
    for (int i = 0; i < kFrames; ++i) m_tone[size_t(i) * kChannels] = 0.25f * float(std::cos(2 * std::numbers::pi * kFreq * i / kRate));
    m_silence.assign(m_tone.size(), 0.0f);
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  ~Writer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_pa) pa_simple_free(m_pa);
  }
  std::atomic<bool> toneOn{false};
  std::atomic<bool> burstStarted{false};
  Clock::time_point burstAt;  // valid once burstStarted
  double playbackMs = 0;

 private:
  void Run() {
    const int chunk = kRate / 200;
    int pos = 0;
    bool wasOn = false;
    while (!m_stop) {
      const bool on = toneOn;
      const std::vector<float>& src = on ? m_tone : m_silence;
      if (on && !wasOn) {
        int e = 0;
        playbackMs = double(pa_simple_get_latency(m_pa, &e)) / 1000.0;
        burstAt = Clock::now();
        burstStarted = true;
        pos = 0;
      }
      wasOn = on;
      const int n = std::min(chunk, kFrames - pos);
      int e = 0;
      if (pa_simple_write(m_pa, src.data() + size_t(pos) * kChannels, size_t(n) * kChannels * sizeof(float), &e) < 0) break;
      pos = (pos + n) % kFrames;
    }
  }
  pa_simple* m_pa = nullptr;
  std::vector<float> m_tone, m_silence;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct Rig {
  testutil::PulseServer server;
  std::shared_ptr<CBandLevels> levels = std::make_shared<CBandLevels>();
  CAudioClient client;
  Writer writer;
  bool Start(bool capture = true, bool write = true) {
    if (!server.Start({"module-null-sink sink_name=bench rate=48000 channels=2 format=float32le"})) return false;
    if (!testutil::PaSetDefaultSink("bench")) return false;
    levels->SetBandCount(kAudioBands);
    levels->ResetBands();
    client.SetLevels(levels);
    if (capture) {
      client.StartCapture();
      for (int i = 0; i < 500 && !client.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!client.IsCapturing()) return false;
    }
    return !write || writer.Start("bench");
  }
  int Band() {
    int a[kAudioBands];
    levels->GetData(kAudioBands, a);
    return a[kBand];
  }
};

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
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["latency_ms_median"] = median(total);
  state.counters["latency_ms_max"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
  state.counters["playback_queue_ms_median"] = median(playback);
  state.counters["capture_side_ms_median"] = median(total) - median(playback);
  state.counters["block_ms"] = 1000.0 * kFrames / kRate;
  state.counters["fragment_ms"] = kAudioFragmentMs;
}
BENCHMARK(BM_CaptureLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
