#pragma once
// A private sound server for the audio tests: a PulseAudio daemon with null sinks on a socket of its own,
// with a private HOME and XDG_RUNTIME_DIR and no D-Bus, so that it runs the same as root in CI and beside
// the user's own server. The test process's PULSE_SERVER points at it while it lives. Also one-off server
// requests and a tone player. Needs libpulse and libpulse-simple.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// Runs one request on its own short connection, bounded in time; true when it completed.
inline bool PaDo(const std::function<pa_operation*(pa_context*)>& make) {
  pa_mainloop* ml = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "kbconfig-test");
  bool ok = pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

inline bool PaSetDefaultSink(const char* sink) {
  return PaDo([&](pa_context* c) { return pa_context_set_default_sink(c, sink, nullptr, nullptr); });
}
inline bool PaSetDefaultSource(const char* source) {
  return PaDo([&](pa_context* c) { return pa_context_set_default_source(c, source, nullptr, nullptr); });
}
inline bool PaSetSinkMute(const char* sink, bool mute) {
  return PaDo([&](pa_context* c) { return pa_context_set_sink_mute_by_name(c, sink, mute, nullptr, nullptr); });
}

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer() {
    Kill();
    Restore("PULSE_SERVER", m_savedServer);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  static bool Available() { return !QStandardPaths::findExecutable("pulseaudio").isEmpty(); }

  // Audio reaches clients through shared memory, as on a desktop, rather than over the socket (off unless
  // set before Start: the tests need nothing of the machine's shared memory).
  void SetSharedMemory(bool on) { m_bShm = on; }

  // Starts the daemon with the given extra modules ("module-null-sink sink_name=a", ...) and waits until it
  // answers. false (with the daemon's output in Output()) when it did not come up.
  bool Start(const QStringList& modules) {
    if (!m_dir.isValid()) return false;
    m_modules = modules;
    if (m_savedServer.isNull() && !m_bSaved) {
      m_savedServer = qgetenv("PULSE_SERVER");
      m_bSaved = true;
    }
    qputenv("PULSE_SERVER", ("unix:" + Socket()).toUtf8());
    return Launch();
  }
  // Starts it again on the same socket after Kill.
  bool Restart() { return Launch(); }
  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  // Stops and continues the daemon: a server that does not answer.
  void Freeze() {
    if (m_pid > 0) ::kill(m_pid, SIGSTOP);
  }
  void Thaw() {
    if (m_pid > 0) ::kill(m_pid, SIGCONT);
  }
  QString Socket() const { return m_dir.filePath("native"); }
  // What the daemon wrote.
  QByteArray Output() const {
    QFile f(m_dir.filePath("server.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  bool Launch() {
    const QString home = m_dir.filePath("home"), run = m_dir.filePath("run");
    QDir().mkpath(home);
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(Socket());
    // Started with fork and exec rather than QProcess, whose spawning ThreadSanitizer cannot follow.
    std::vector<std::string> env;
    auto replaced = [](const std::string& v) {
      for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                               "DBUS_SYSTEM_BUS_ADDRESS=", "PULSE_SERVER="})
        if (v.rfind(name, 0) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.emplace_back(*e);
    const std::string noBus = "unix:path=" + m_dir.filePath("no-bus").toStdString();
    env.push_back("HOME=" + home.toStdString());
    env.push_back("XDG_RUNTIME_DIR=" + run.toStdString());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + noBus);  // no D-Bus, and no autolaunch through X11
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + noBus);
    std::vector<std::string> args{QStandardPaths::findExecutable("pulseaudio").toStdString(), "--system=false", "-n",
                                  "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  m_bShm ? "--disable-shm=no" : "--disable-shm=yes", "--log-target=stderr"};
    for (const QString& m : m_modules) {
      args.push_back("-L");
      args.push_back(m.toStdString());
    }
    args.push_back("-L");
    args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + Socket().toStdString());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = m_dir.filePath("server.log").toStdString();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (out >= 0) ::close(out);
    if (m_pid < 0) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      if (PaDo([](pa_context* c) { return pa_context_get_server_info(c, [](pa_context*, const pa_server_info*, void*) {}, nullptr); }))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static void Restore(const char* name, const QByteArray& v) {
    if (v.isNull()) qunsetenv(name);
    else qputenv(name, v);
  }

  QTemporaryDir m_dir;
  pid_t m_pid = -1;
  QStringList m_modules;
  bool m_bShm = false;
  QByteArray m_savedServer;
  bool m_bSaved = false;
};

// Plays amplitude × cos(2π f t) on the first channel of a sink (the other channels silent) until stopped.
class TonePlayer {
 public:
  TonePlayer() = default;
  ~TonePlayer() { Stop(); }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  bool Start(const std::string& sink, int rate, int channels, double freq, float amplitude) {
    Stop();
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(channels)};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(40 * PA_USEC_PER_MSEC, &ss));  // a short queue: changes show soon
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int err = 0;
    m_pa = pa_simple_new(nullptr, "kbconfig-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &ss, nullptr, &attr, &err);
    if (!m_pa) return false;
    m_stop = false;
    m_thread = std::thread([this, rate, channels, freq, amplitude] {
      const int chunk = rate / 100;
      std::vector<float> buf(size_t(chunk) * size_t(channels));
      long long n = 0;
      while (!m_stop) {
        for (int i = 0; i < chunk; ++i, ++n) {
          buf[size_t(i) * size_t(channels)] =
              amplitude * float(std::cos(2.0 * std::numbers::pi * freq * double(n) / double(rate)));
        }
        int e = 0;
        if (pa_simple_write(m_pa, buf.data(), buf.size() * sizeof(float), &e) < 0) break;
      }
    });
    return true;
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_pa) pa_simple_free(m_pa);
    m_pa = nullptr;
  }

 private:
  pa_simple* m_pa = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace testutil
