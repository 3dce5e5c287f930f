// Master volume and default-device notices against a private sound server with two null sinks.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio_volume.h"
#include "shell/sysparam.h"

namespace {

// Runs one operation on its own connection with a plain main loop, bounded in time.
bool PaDo(const std::function<pa_operation*(pa_context*)>& make) {
  pa_mainloop* ml = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "kbconfig-test");
  bool ok = pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ok && pa_context_get_state(ctx) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) || std::chrono::steady_clock::now() > until) ok = false;
    else if (pa_mainloop_iterate(ml, 0, nullptr) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pa_operation* op = ok ? make(ctx) : nullptr;
  ok = op != nullptr;
  while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && std::chrono::steady_clock::now() < until)
    if (pa_mainloop_iterate(ml, 0, nullptr) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (op) {
    ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
  }
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(ml);
  return ok;
}

bool SetSinkVolume(const char* sink, pa_volume_t v) {
  return PaDo([&](pa_context* c) {
    pa_cvolume cv;
    pa_cvolume_set(&cv, 2, v);
    return pa_context_set_sink_volume_by_name(c, sink, &cv, nullptr, nullptr);
  });
}

bool SetDefaultSink(const char* sink) {
  return PaDo([&](pa_context* c) { return pa_context_set_default_sink(c, sink, nullptr, nullptr); });
}

class PrivateSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString exe = QStandardPaths::findExecutable("pulseaudio");
    if (exe.isEmpty()) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath("home"), run = dir.filePath("run");
    QDir().mkpath(home);
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    socket = dir.filePath("native");
    savedServer = qgetenv("PULSE_SERVER");
    savedHome = qgetenv("HOME");
    savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", run);
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(exe, {"-n", "--daemonize=no", "--exit-idle-time=-1", "-L", "module-null-sink sink_name=one",
                       "-L", "module-null-sink sink_name=two", "-L",
                       "module-native-protocol-unix socket=" + socket, "--use-pid-file=no"});
    ASSERT_TRUE(server.waitForStarted(5000));
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_RUNTIME_DIR", run.toUtf8());
    QElapsedTimer t;
    t.start();
    while (!vol.Connect(500) && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(vol.IsConnected()) << server.readAll().constData();
    ASSERT_TRUE(SetDefaultSink("one"));
  }
  void TearDown() override {
    vol.Disconnect();
    if (server.state() != QProcess::NotRunning) {
      server.kill();
      server.waitForFinished(5000);
    }
    Restore("PULSE_SERVER", savedServer);
    Restore("HOME", savedHome);
    Restore("XDG_RUNTIME_DIR", savedRuntime);
  }
  static void Restore(const char* name, const QByteArray& v) {
    if (v.isNull()) qunsetenv(name);
    else qputenv(name, v);
  }

  QTemporaryDir dir;
  QString socket;
  QProcess server;
  QByteArray savedServer, savedHome, savedRuntime;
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
  ASSERT_TRUE(SetSinkVolume("two", PA_VOLUME_NORM / 5));
  ASSERT_TRUE(SetDefaultSink("two"));
  QElapsedTimer t;
  t.start();
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (!seen.empty() || t.elapsed() > 5000) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lk(m);
    ASSERT_EQ(seen, (std::vector<std::string>{"two"}));
  }
  int out = -1;
  ASSERT_EQ(vol.GetDefaultSinkVolume(&out), 1);
  EXPECT_EQ(out, 20);
  vol.SetDefaultSinkChanged({});
}

TEST_F(PrivateSoundServer, ServerGoingAwayIsAFailureNotAHang) {
  int out = 5;
  ASSERT_EQ(plat::GetDefaultSinkVolumePercent(&out), 1);
  server.kill();
  server.waitForFinished(5000);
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
