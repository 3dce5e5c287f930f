#pragma once
// A private sound server with a 48 kHz stereo null sink, capture into band levels, and a writer of tone
// bursts into the sink (shared by the audio and music benchmarks).
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lighting/audio_levels.h"
#include "lighting/audioclient.h"
#include "tests/common/pulse_server.h"

namespace audiorig {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000, kChannels = 2, kFrames = 1024;  // frames of one analysis block
constexpr int kBand = 12;                                    // 1000 Hz: bin 21 of 1024
constexpr double kFreq = 21.0 * kRate / kFrames;
constexpr int kLowLatencyBufferMs = 10;  // a low-latency player: the shortest playback queue
constexpr int kPlayerBufferMs = 100;     // a usual media player

inline double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each thread of this process, by thread id: the scheduler's run time in nanoseconds
// (schedstat), or user + system in clock ticks where the kernel has no schedstat.
inline std::map<int, double> ThreadCpu() {
  std::map<int, double> out;
  const double tick = double(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const int tid = std::stoi(e.path().filename().string());
    if (FILE* f = std::fopen((e.path() / "schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      const bool read = std::fscanf(f, "%llu", &ns) == 1;
      std::fclose(f);
      if (read) {
        out[tid] = double(ns) / 1e9;
        continue;
      }
    }
    FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name in parentheses: state is field 3, utime 14 and stime 15.
    const char* p = std::strrchr(buf, ')');
    unsigned long long ut = 0, st = 0;
    if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
      out[tid] = double(ut + st) / tick;
  }
  return out;
}

// Context switches (voluntary and not) of each thread of this process, by thread id: how often it woke.
inline std::map<int, double> ThreadSwitches() {
  std::map<int, double> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    FILE* f = std::fopen((e.path() / "status").c_str(), "r");
    if (!f) continue;
    char line[256];
    double n = 0;
    unsigned long long v = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &v) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &v) == 1)
        n += double(v);
    std::fclose(f);
    out[std::stoi(e.path().filename().string())] = n;
  }
  return out;
}

// Thread ids of this process now.
inline std::set<int> ThreadIds() {
  std::set<int> ids;
  for (const auto& [tid, cpu] : ThreadCpu()) ids.insert(tid);
  return ids;
}

// Threads sorted into the groups that made them: each group is named by the step after which its threads
// first appeared (Mark), so the program's own threads can be told from the simulator's and the player's.
class ThreadGroups {
 public:
  ThreadGroups() : m_seen(ThreadIds()) {
    for (int t : m_seen) m_group[t] = "bench";
  }
  void Mark(const std::string& group) {
    for (int t : ThreadIds())
      if (m_seen.insert(t).second) m_group[t] = group;
  }
  void Begin() {
    m_start = ThreadCpu();
    m_startSwitches = ThreadSwitches();
  }
  // CPU seconds of each group since Begin.
  std::map<std::string, double> Since() const { return Sum(ThreadCpu(), m_start); }
  // Context switches of each group since Begin.
  std::map<std::string, double> SwitchesSince() const { return Sum(ThreadSwitches(), m_startSwitches); }

 private:
  std::set<int> m_seen;
  std::map<int, std::string> m_group;
  std::map<int, double> m_start, m_startSwitches;

  std::map<std::string, double> Sum(const std::map<int, double>& now, const std::map<int, double>& start) const {
    std::map<std::string, double> out;
    for (const auto& [tid, v] : now) {
      const auto g = m_group.find(tid);
      const auto s = start.find(tid);
      out[g == m_group.end() ? std::string("other") : g->second] += v - (s == start.end() ? 0.0 : s->second);
    }
    return out;
  }
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Writes chunks into the sink: silence, or the tone while toneOn; notes when the first tone chunk of a
// burst was handed over and how long the server said it would take to play it.
class Writer {
 public:
  // bufferMs: the playback buffer the player asks for. The low-latency player writes 5 ms at a time, a usual
  // one a whole block (21 ms): the server hands the capture one packet per write.
  bool Start(const char* sink, int bufferMs = kLowLatencyBufferMs) {
    m_chunk = bufferMs <= kLowLatencyBufferMs ? kRate / 200 : kFrames;
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_buffer_attr attr{uint32_t(-1), uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * PA_USEC_PER_MSEC, &ss)), uint32_t(-1),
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
    const int chunk = m_chunk;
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
  int m_chunk = kRate / 200;  // frames a write
  std::vector<float> m_tone, m_silence;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct Rig {
  testutil::PulseServer server;
  std::shared_ptr<CBandLevels> levels = std::make_shared<CBandLevels>();
  CAudioClient client;
  Writer writer;
  ThreadGroups* groups = nullptr;  // marks "capture" and "player" when set
  int playerBufferMs = kLowLatencyBufferMs;
  bool sharedMemory = true;  // audio through shared memory, as a desktop's server hands it over
  bool suspendOnIdle = false;  // the server suspends a sink nothing plays to, as a desktop's does
  bool Start(bool capture = true, bool write = true) {
    server.SetSharedMemory(sharedMemory);
    QStringList modules{"module-null-sink sink_name=bench rate=48000 channels=2 format=float32le"};
    if (suspendOnIdle) modules << "module-suspend-on-idle timeout=1";
    if (!server.Start(modules)) return false;
    if (groups) groups->Mark("server");
    if (!testutil::PaSetDefaultSink("bench")) return false;
    levels->SetBandCount(kAudioBands);
    levels->ResetBands();
    client.SetLevels(levels);
    if (capture) {
      client.StartCapture();
      for (int i = 0; i < 500 && !client.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!client.IsCapturing()) return false;
      if (groups) groups->Mark("capture");
    }
    if (!write) return true;
    if (!writer.Start("bench", playerBufferMs)) return false;
    if (groups) groups->Mark("player");
    return true;
  }
  int Band() {
    int a[kAudioBands];
    levels->GetData(kAudioBands, a);
    return a[kBand];
  }
};

}  // namespace audiorig
