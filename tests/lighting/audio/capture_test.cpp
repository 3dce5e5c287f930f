// Capture end to end against a private sound server with null sinks: a tone played into the default sink
// shows as its band's level, a muted sink as silence; a change of the default output restarts capture once;
// no server, or one that goes away, is a logged failure that retries.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "lighting/audio_levels.h"
#include "lighting/audioclient.h"
#include "lighting/fft.h"
#include "platform/text.h"
#include "tests/common/log_lines.h"
#include "tests/common/pulse_server.h"
#include "tests/common/wait.h"

namespace {

constexpr int kBand1000 = 12;

struct Sink {
  const char* name;
  int rate;
  int channels;
  int frames;  // per analysis block
};
constexpr Sink kStereo{"stereo", 48000, 2, 1024};
constexpr Sink kMono{"mono", 44100, 1, 2048};
constexpr Sink kSix{"six", 48000, 6, 512};

// The frequency of the 1000 Hz band's bin: a whole number of periods per block, so no leakage.
double BinFreq(const Sink& s) {
  const int bin = 1000 * s.frames / s.rate;
  return double(bin) * s.rate / s.frames;
}
// Level of a cosine of amplitude a (of full scale) at an exact bin of n frames.
int ToneLevel(double a, int n) { return int(std::trunc(40.0 * std::log10(a * n / 2))); }

// Pauses the capture thread asks for, recorded; each waits a little so that retries do not spin.
struct Pauses {
  std::mutex m;
  std::vector<int> asked;
  std::function<void(int)> Hook() {
    return [this](int ms) {
      {
        std::lock_guard<std::mutex> lk(m);
        asked.push_back(ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
  }
  int Count(int ms) {
    std::lock_guard<std::mutex> lk(m);
    return int(std::count(asked.begin(), asked.end(), ms));
  }
};

bool IsLine(const std::string& l, const char* text) { return l == text; }
bool StartsWith(const std::string& l, const char* text) { return l.rfind(text, 0) == 0; }

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
    QStringList sinks;
    for (const Sink* s : {&kStereo, &kMono, &kSix})
      sinks << QString("module-null-sink sink_name=%1 rate=%2 channels=%3 format=float32le")
                   .arg(s->name)
                   .arg(s->rate)
                   .arg(s->channels);
    ASSERT_TRUE(server.Start(sinks)) << server.Output().constData();
    ASSERT_TRUE(testutil::PaSetDefaultSink(kStereo.name));
    levels = std::make_shared<CBandLevels>();
    levels->SetBandCount(kAudioBands);
    levels->ResetBands();
    client.SetLevels(levels);
    client.SetPauseHook(pauses.Hook());
  }
  void TearDown() override {
    tone.Stop();
    client.StopCapture();
  }

  std::vector<int> Levels() {
    std::vector<int> a(kAudioBands, -1);
    levels->GetData(kAudioBands, a.data());
    return a;
  }
  // Waits until band b reads within 2 of level and the bands far from it read 0.
  bool WaitForTone(int b, int level) {
    return testutil::WaitUntil(
        [&] {
          const std::vector<int> a = Levels();
          if (std::abs(a[size_t(b)] - level) > 2) return false;
          for (int i : {0, 1, 2, 3, 20, 21, 22})
            if (a[size_t(i)] != 0) return false;
          return true;
        },
        10000);
  }
  bool WaitForSilence() {
    return testutil::WaitUntil([&] { return Levels() == std::vector<int>(kAudioBands, 0) && client.IsCapturing(); },
                               10000);
  }

  testutil::LogLines log;
  testutil::PulseServer server;
  testutil::TonePlayer tone;
  Pauses pauses;
  std::shared_ptr<CBandLevels> levels;
  CAudioClient client;
};

}  // namespace

// In every sink layout a steady tone reads its band's level; with automatic gain every loudness reads the
// level of an RMS of 0.03.
TEST_F(Capture, ToneShowsAsItsBandLevel) {
  struct Case {
    Sink sink;
    float amplitude;
    bool autoGain;
    int level;
  } cases[] = {
      {kStereo, 0.25f, false, ToneLevel(0.25, 1024)},
      {kMono, 0.1f, false, ToneLevel(0.1, 2048)},
      {kSix, 0.5f, false, ToneLevel(0.5, 512)},
      // The RMS counts both channels, and only the left one carries the tone: amplitude 0.03 × 2.
      {kStereo, 0.05f, true, ToneLevel(0.06, 1024)},
      {kStereo, 0.6f, true, ToneLevel(0.06, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sink.name) + (c.autoGain ? " auto gain" : ""));
    ASSERT_TRUE(testutil::PaSetDefaultSink(c.sink.name));
    client.SetAutoGain(c.autoGain);
    ASSERT_TRUE(tone.Start(c.sink.name, c.sink.rate, c.sink.channels, BinFreq(c.sink), c.amplitude));
    client.StartCapture();
    EXPECT_TRUE(WaitForTone(kBand1000, c.level)) << ::testing::PrintToString(Levels());
    EXPECT_EQ(client.DevId(), plat::Utf8ToUtf16(c.sink.name));
    client.StopCapture();
    tone.Stop();
    EXPECT_EQ(Levels(), std::vector<int>(kAudioBands, 0)) << "cleared when stopped";
  }
  const auto lines = log.lines();
  // 60 ms of float data rounded up to a power of two, in frames: 32768 / 8, 16384 / 4, 131072 / 24.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Start capture, nDataType=1, nFFTSize=4096, nNumSamples=4096"), 4);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Start capture, nDataType=1, nFFTSize=6144, nNumSamples=5461"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "szDevID= mono"), 1);
  EXPECT_EQ(log.CountIf([](const std::string& l) { return IsLine(l, "RecordAudioStream exit"); }), 5);
}

// A muted sink reads as silence, and the tone comes back when it is unmuted.
TEST_F(Capture, MutedSinkIsSilence) {
  const int level = ToneLevel(0.25, 1024);
  ASSERT_TRUE(tone.Start(kStereo.name, kStereo.rate, kStereo.channels, BinFreq(kStereo), 0.25f));
  client.StartCapture();
  ASSERT_TRUE(WaitForTone(kBand1000, level));
  ASSERT_TRUE(testutil::PaSetSinkMute(kStereo.name, true));
  EXPECT_TRUE(WaitForSilence()) << ::testing::PrintToString(Levels());
  ASSERT_TRUE(testutil::PaSetSinkMute(kStereo.name, false));
  EXPECT_TRUE(WaitForTone(kBand1000, level));
}

// A new default output restarts capture on it once; a new default input, a repeated notice and one that
// differs only in letter case change nothing.
TEST_F(Capture, DefaultOutputChangeRestartsOnce) {
  auto restarts = [&] { return log.CountIf([](const std::string& l) { return IsLine(l, "Audio device changed, Re StartRec"); }); };
  client.StartCapture();
  ASSERT_TRUE(testutil::WaitUntil([&] { return client.IsCapturing(); }, 10000));
  ASSERT_TRUE(testutil::PaSetDefaultSource("mono.monitor"));
  client.OnDefaultDeviceChanged(plat::AudioFlow::Capture, u"six");
  client.OnDefaultDeviceChanged(plat::AudioFlow::Render, u"STEREO");
  client.OnDefaultDeviceChanged(plat::AudioFlow::Render, u"");

  ASSERT_TRUE(testutil::PaSetDefaultSink(kMono.name));
  ASSERT_TRUE(testutil::WaitUntil([&] { return restarts() == 1 && client.IsCapturing(); }, 10000));
  EXPECT_EQ(client.DevId(), u"mono");
  client.OnDefaultDeviceChanged(plat::AudioFlow::Render, u"mono");
  client.OnDefaultDeviceChanged(plat::AudioFlow::Render, u"Mono");
  ASSERT_TRUE(tone.Start(kMono.name, kMono.rate, kMono.channels, BinFreq(kMono), 0.1f));
  EXPECT_TRUE(WaitForTone(kBand1000, ToneLevel(0.1, 2048)));
  EXPECT_EQ(restarts(), 1);
  EXPECT_EQ(pauses.Count(kAudioRestartPauseMs), 1);
  EXPECT_EQ(log.CountIf([](const std::string& l) { return IsLine(l, "szDevID= mono"); }), 1);
  EXPECT_EQ(log.CountIf([](const std::string& l) { return IsLine(l, "--------RecordAudioStream--------"); }), 2);
}

// The server going away is a logged failure; capture retries after its pause and comes back with the server.
TEST_F(Capture, ServerGoneRetriesUntilItIsBack) {
  const int level = ToneLevel(0.25, 1024);
  ASSERT_TRUE(tone.Start(kStereo.name, kStereo.rate, kStereo.channels, BinFreq(kStereo), 0.25f));
  client.StartCapture();
  ASSERT_TRUE(WaitForTone(kBand1000, level));
  tone.Stop();
  server.Kill();
  ASSERT_TRUE(testutil::WaitUntil([&] { return pauses.Count(kAudioRetryPauseMs) >= 2; }, 10000));
  EXPECT_TRUE(client.IsRunning());
  EXPECT_FALSE(client.IsCapturing());
  EXPECT_FALSE(levels->IsRunning()) << "bars empty while there is no capture";
  EXPECT_EQ(Levels(), std::vector<int>(kAudioBands, 0));
  EXPECT_GE(log.CountIf([](const std::string& l) { return StartsWith(l, "Audio capture err: "); }), 2);
  EXPECT_GE(log.CountIf([](const std::string& l) { return IsLine(l, "Audio capture retry in 2000 ms"); }), 2);

  ASSERT_TRUE(server.Restart()) << server.Output().constData();
  ASSERT_TRUE(testutil::PaSetDefaultSink(kStereo.name));
  ASSERT_TRUE(tone.Start(kStereo.name, kStereo.rate, kStereo.channels, BinFreq(kStereo), 0.25f));
  EXPECT_TRUE(WaitForTone(kBand1000, level));
  EXPECT_TRUE(levels->IsRunning());
  client.StopCapture();
  EXPECT_FALSE(client.IsRunning());
}

// A server that stops answering holds nothing up: opening fails after its time-out and is retried, and
// StopCapture ends a capture that waits on it.
TEST_F(Capture, ServerThatDoesNotAnswer) {
  client.StartCapture();
  ASSERT_TRUE(testutil::WaitUntil([&] { return client.IsCapturing(); }, 10000));
  server.Freeze();
  client.StopCapture();
  EXPECT_FALSE(client.IsCapturing());

  client.StartCapture();
  EXPECT_TRUE(testutil::WaitUntil([&] { return pauses.Count(kAudioRetryPauseMs) >= 1; }, 20000));
  EXPECT_GE(log.CountIf([](const std::string& l) { return StartsWith(l, "Audio capture err: connect: no answer"); }), 1);
  client.StopCapture();
  server.Thaw();
}

// Without any server: failures and retries, and StopCapture ends it at once.
TEST(CaptureNoServer, FailsAndRetriesWithoutHanging) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/kbconfig-test/native");
  testutil::LogLines log;
  Pauses pauses;
  {
    CAudioClient client;
    client.SetPauseHook(pauses.Hook());
    client.StartCapture();
    EXPECT_TRUE(client.IsRunning());
    EXPECT_TRUE(testutil::WaitUntil([&] { return pauses.Count(kAudioRetryPauseMs) >= 3; }, 10000));
    EXPECT_FALSE(client.IsCapturing());
    client.StartCapture();  // wanted already: no second thread
    client.StopCapture();
    EXPECT_FALSE(client.IsRunning());
  }  // and the destructor joins nothing twice
  EXPECT_GE(log.CountIf([](const std::string& l) { return StartsWith(l, "Audio capture err: connect: "); }), 3);
  if (saved.isNull()) qunsetenv("PULSE_SERVER");
  else qputenv("PULSE_SERVER", saved);
}

// The platform capture itself: the default sink's format and monitor, whole frames as many as asked for,
// and the sink's mute state followed while recording (a server may keep the monitor running while its sink is muted).
TEST_F(Capture, PlatformCaptureReportsFormatAndMute) {
  ASSERT_TRUE(testutil::PaSetDefaultSink(kSix.name));
  plat::AudioCapture cap;
  ASSERT_EQ(cap.Open(kAudioFragmentMs, 2000), 1) << cap.LastError();
  EXPECT_EQ(cap.Format().rate, 48000);
  EXPECT_EQ(cap.Format().channels, 6);
  EXPECT_EQ(cap.Format().sinkName, "six");
  EXPECT_EQ(cap.Format().monitorName, "six.monitor");
  EXPECT_FALSE(cap.IsMuted());
  plat::AudioPacket p;
  int r = 0;
  for (int i = 0; i < 100 && r == 0; ++i) r = cap.Read(p, 200);
  ASSERT_EQ(r, 1) << cap.LastError();
  EXPECT_GT(p.frames, 0);
  EXPECT_EQ(p.samples.size(), size_t(p.frames) * 6);
  // Asked for more frames than one packet holds, Read gathers packets until it has them all.
  for (int want : {4800, 512, 24000}) {
    ASSERT_EQ(cap.Read(p, 5000, want), 1) << want << ": " << cap.LastError();
    EXPECT_GE(p.frames, want);
    EXPECT_EQ(p.samples.size(), size_t(p.frames) * 6);
  }
  // The connection runs within Read: the capture thread reads all the time.
  ASSERT_TRUE(testutil::PaSetSinkMute(kSix.name, true));
  EXPECT_TRUE(testutil::WaitUntil([&] { return cap.Read(p, 20) >= 0 && cap.IsMuted(); }, 5000));
  ASSERT_TRUE(testutil::PaSetSinkMute(kSix.name, false));
  EXPECT_TRUE(testutil::WaitUntil([&] { return cap.Read(p, 20) >= 0 && !cap.IsMuted(); }, 5000));
  // Interrupted, every wait returns at once until reset.
  cap.Interrupt();
  EXPECT_EQ(cap.Read(p, 10000), 0);
  cap.ResetInterrupt();
  cap.Close();
  EXPECT_EQ(cap.Read(p, 10), -1);
}

// Capture does not keep the output awake: with nothing playing the server suspends the idle sink while
// capture records its monitor, and a tone played later wakes it and shows.
TEST(CaptureIdleSink, SinkSuspendsWhileNothingPlays) {
  if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
  testutil::PulseServer server;
  ASSERT_TRUE(server.Start({"module-null-sink sink_name=stereo rate=48000 channels=2 format=float32le",
                            "module-suspend-on-idle timeout=1"}))
      << server.Output().constData();
  ASSERT_TRUE(testutil::PaSetDefaultSink(kStereo.name));
  auto suspended = [] {
    bool is = false;
    const bool asked = testutil::PaDo([&](pa_context* c) {
      return pa_context_get_sink_info_by_name(
          c, kStereo.name,
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            if (i && !eol) *static_cast<bool*>(ud) = i->state == PA_SINK_SUSPENDED;
          },
          &is);
    });
    return asked && is;
  };
  auto levels = std::make_shared<CBandLevels>();
  levels->SetBandCount(kAudioBands);
  levels->ResetBands();
  CAudioClient client;
  client.SetLevels(levels);
  client.StartCapture();
  ASSERT_TRUE(testutil::WaitUntil([&] { return client.IsCapturing(); }, 10000));
  EXPECT_TRUE(testutil::WaitUntil(suspended, 10000)) << "the capture kept the idle sink running";
  EXPECT_TRUE(client.IsCapturing());

  testutil::TonePlayer tone;
  ASSERT_TRUE(tone.Start(kStereo.name, kStereo.rate, kStereo.channels, BinFreq(kStereo), 0.25f));
  const int level = ToneLevel(0.25, 1024);
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        int a[kAudioBands] = {};
        levels->GetData(kAudioBands, a);
        return std::abs(a[kBand1000] - level) <= 2;
      },
      10000));
  EXPECT_FALSE(suspended());
  tone.Stop();
  client.StopCapture();
}
