// Master volume and default-device notices against a private sound server with two null sinks.
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio_volume.h"
#include "shell/sysparam.h"
#include "tests/common/pulse_server.h"

namespace {

// Checks volume reading and default-sink notices against a PulseAudio server that the fixture
// starts with two null sinks. SetSinkVolume changes a sink from outside the object under test, and
// the tests compare what that object, the free functions and the callback report. The fixture
// makes "one" the default before each test, which the expected percents rely on. With no server or
// a killed one, calls must return 0 in bounded time and leave the output value as it was.
bool SetSinkVolume(const char* sink, pa_volume_t v) {
  return testutil::PaDo([&](pa_context* c) {
    pa_cvolume cv;
    pa_cvolume_set(&cv, 2, v);
    return pa_context_set_sink_volume_by_name(c, sink, &cv, nullptr, nullptr);
  });
}

class PrivateSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(server.Start({"module-null-sink sink_name=one", "module-null-sink sink_name=two"}))
        << server.Output().constData();
    // A server just started may not take clients yet, so Connect is retried for about 10 s.
    QElapsedTimer t;
    t.start();
    while (!vol.Connect(500) && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(vol.IsConnected()) << server.Output().constData();
    ASSERT_TRUE(testutil::PaSetDefaultSink("one"));
  }
  // This also runs after a skip or a failed assertion in SetUp, when vol may never have connected.
  void TearDown() override { vol.Disconnect(); }

  // Members are destroyed in reverse order, so vol goes before its server.
  testutil::PulseServer server;
  plat::AudioVolume vol;
};

}  // namespace

TEST(AudioVolumeNoServer, FailsWithoutHanging) {
  QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/kbconfig-test/native");
  QElapsedTimer t;
  t.start();
  plat::AudioVolume v;
  EXPECT_EQ(v.Connect(1000), 0);
  int out = 77;
  EXPECT_EQ(v.GetDefaultSinkVolume(&out), 0);
  EXPECT_EQ(plat::GetDefaultSinkVolumePercent(&out), 0);
  EXPECT_EQ(get_system_volume(&out), 0);
  EXPECT_EQ(out, 77);
  EXPECT_LT(t.elapsed(), 5000);
  // A null array means the variable was unset, which differs from set but empty.
  if (saved.isNull()) qunsetenv("PULSE_SERVER");
  else qputenv("PULSE_SERVER", saved);
}

TEST_F(PrivateSoundServer, DefaultSinkVolumeInPercent) {
  struct Case {
    pa_volume_t raw;
    int percent;
  } cases[] = {
      {PA_VOLUME_NORM, 100},
      {PA_VOLUME_NORM / 2, 50},
      {pa_volume_t(uint64_t(PA_VOLUME_NORM) * 37 / 100), 37},  // 36.9995 % rounds to 37
      {PA_VOLUME_MUTED, 0},
      {PA_VOLUME_NORM * 3 / 2, 100},  // above the normal volume: clamped
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetSinkVolume("one", c.raw));
    int out = -1;
    ASSERT_EQ(vol.GetDefaultSinkVolume(&out), 1);
    EXPECT_EQ(out, c.percent) << c.raw;
  }
  // Only the default sink counts.
  ASSERT_TRUE(SetSinkVolume("one", PA_VOLUME_NORM / 4));
  // Reading the wrong sink would give 100 instead of 25.
  ASSERT_TRUE(SetSinkVolume("two", PA_VOLUME_NORM));
  int out = -1;
  ASSERT_EQ(get_system_volume(&out), 1);
  EXPECT_EQ(out, 25);
}

TEST_F(PrivateSoundServer, NoticeWhenTheDefaultSinkChanges) {
  std::mutex m;
  std::vector<std::string> seen;
  vol.SetDefaultSinkChanged([&](const std::string& name) {
    std::lock_guard<std::mutex> lk(m);
    seen.push_back(name);
  });
  EXPECT_EQ(vol.DefaultSinkName(), "one");
  // A volume change on a sink that isn't the default must give no notice: seen has to hold exactly
  // one entry later. A fifth of 65536 is 13107, or 19.9985 %, read as 20.
  ASSERT_TRUE(SetSinkVolume("two", PA_VOLUME_NORM / 5));
  ASSERT_TRUE(testutil::PaSetDefaultSink("two"));
  QElapsedTimer t;
  t.start();
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (!seen.empty() || t.elapsed() > 5000) break;
    }
    // The sleep is outside the lock so that the callback can take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lk(m);
    ASSERT_EQ(seen, (std::vector<std::string>{"two"}));
  }
  int out = -1;
  ASSERT_EQ(vol.GetDefaultSinkVolume(&out), 1);
  EXPECT_EQ(out, 20);
  // The callback refers to locals of this test, while vol lives on until the fixture is destroyed.
  vol.SetDefaultSinkChanged({});
}

TEST_F(PrivateSoundServer, ServerGoingAwayIsAFailureNotAHang) {
  int out = 5;
  // This first read must succeed, so that the later failures can be put down to the kill.
  ASSERT_EQ(plat::GetDefaultSinkVolumePercent(&out), 1);
  server.Kill();
  QElapsedTimer t;
  t.start();
  while (vol.IsConnected() && t.elapsed() < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(vol.IsConnected());
  out = 9;
  EXPECT_EQ(vol.GetDefaultSinkVolume(&out, 500), 0);
  EXPECT_EQ(plat::GetDefaultSinkVolumePercent(&out), 0);
  EXPECT_EQ(out, 9);
  EXPECT_LT(t.elapsed(), 8000);
}
