// Process services: single instance across real processes, load figures from /proc text, autostart
// entry names and contents, web addresses, session end.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/sys.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file unchanged; a missing or unreadable file gives an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Fixture(const char* name) { return ReadText(fs::path(KBC_FIXTURES) / "shell_svc" / name); }

// A helper process with its own runtime folder.
class Helper {
 public:
  // Replaces just the runtime folder in the inherited environment, so helpers given the same
  // folder compete for the same lock. start() does not wait for the program, so tests follow with
  // WaitLine or WaitExit before they rely on its state.
  Helper(const QString& runtimeDir, const QString& title) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    m_proc.setProcessEnvironment(env);
    m_proc.setProgram(KBC_INSTANCE_HELPER);
    m_proc.setArguments({title});
    m_proc.start();
  }
  ~Helper() {
    if (m_proc.state() != QProcess::NotRunning) {
      m_proc.kill();
      m_proc.waitForFinished(3000);
    }
  }
  // Waits until the process printed line (bounded).
  bool WaitLine(const QByteArray& line, int ms = 10000) {
    // Output is gathered in m_out and compared by whole lines, so a line that came in during an
    // earlier call is still found. The result is false when the time is up.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      m_out += m_proc.readAllStandardOutput();
      if (m_out.split('\n').contains(line)) return true;
      if (m_proc.state() == QProcess::NotRunning) {
        // The process may have printed its last lines between the read above and the state check,
        // so the pipe is read once more before giving up.
        m_out += m_proc.readAllStandardOutput();
        return m_out.split('\n').contains(line);
      }
      m_proc.waitForReadyRead(100);
    }
    return false;
  }
  // Returns the exit code, -1 when the wait did not succeed, or -2 when the process ended by a
  // crash. The remaining output is collected first, so Output() is complete afterwards.
  int WaitExit(int ms = 10000) {
    if (!m_proc.waitForFinished(ms)) return -1;
    m_out += m_proc.readAllStandardOutput();
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -2;
  }
  // kill() ends the process without running its destructors, so nothing is released by the program
  // itself. The wait makes sure the process is gone before the next one starts.
  void Crash() {
    m_proc.kill();
    m_proc.waitForFinished(3000);
  }
  QByteArray Output() const { return m_out; }

 private:
  QProcess m_proc;
  QByteArray m_out;
};

}  // namespace

// The order matters: the second helper starts after the first printed "first", which the helper
// does once its wake target is set. The wake message therefore has a receiver, and the first ends
// with 0 instead of running into its timeout.
TEST(SingleInstance, SecondStartWakesTheFirstAndExits) {
  QTemporaryDir rt;
  ASSERT_TRUE(rt.isValid());
  Helper first(rt.path(), "VX Configurator");
  ASSERT_TRUE(first.WaitLine("first")) << first.Output().constData();

  Helper second(rt.path(), "VX Configurator");
  EXPECT_EQ(second.WaitExit(), 2);
  EXPECT_TRUE(second.Output().contains("second"));

  ASSERT_TRUE(first.WaitLine("woken")) << first.Output().constData();
  EXPECT_EQ(first.WaitExit(), 0);

  // The lock went with the process: the next start is a first instance again.
  Helper third(rt.path(), "VX Configurator");
  EXPECT_TRUE(third.WaitLine("first")) << third.Output().constData();
}

// Taking the lock after a crash is not enough. The third process shows that the new first instance
// can also be woken, so the leftover socket file was replaced by a working one.
TEST(SingleInstance, CrashedFirstInstanceDoesNotBlockTheNextOne) {
  QTemporaryDir rt;
  ASSERT_TRUE(rt.isValid());
  {
    Helper crashed(rt.path(), "T");
    ASSERT_TRUE(crashed.WaitLine("first"));
    crashed.Crash();  // leaves its socket file behind
  }
  Helper next(rt.path(), "T");
  ASSERT_TRUE(next.WaitLine("first")) << next.Output().constData();
  Helper waker(rt.path(), "T");
  EXPECT_EQ(waker.WaitExit(), 2);
  EXPECT_TRUE(next.WaitLine("woken")) << next.Output().constData();
}

TEST(SingleInstance, ReleaseLetsAnotherProcessTakeOver) {
  QTemporaryDir rt;
  ASSERT_TRUE(rt.isValid());
  // The instance in this process must look in the same folder as the helpers, or the two would not
  // see each other's lock.
  qputenv("XDG_RUNTIME_DIR", rt.path().toUtf8());
  plat::SingleInstance inst;
  ASSERT_EQ(inst.Acquire(u"Mine"), 1);
  EXPECT_TRUE(inst.IsHeld());
  {
    Helper other(rt.path(), "Mine");
    EXPECT_EQ(other.WaitExit(), 2);
  }
  inst.Release();
  inst.Release();  // twice is harmless
  EXPECT_FALSE(inst.IsHeld());
  Helper other(rt.path(), "Mine");
  EXPECT_TRUE(other.WaitLine("first"));
  qunsetenv("XDG_RUNTIME_DIR");
}

// Comparing the parent path with LockDir() shows that separators and ".." in a title add no path
// component. An empty title must also give a name in that folder.
TEST(SingleInstance, SocketNameStaysInTheRuntimeFolderForAnyTitle) {
  for (const std::u16string title : {u"../../etc/x", u"a/b\\c", u"", u"\u952e\u76d8"}) {
    fs::path p = plat::SingleInstance::SocketPath(title);
    EXPECT_EQ(p.parent_path(), plat::SingleInstance::LockDir());
    EXPECT_EQ(p.filename().string().find('/'), std::string::npos);
  }
  // Different titles need different sockets, or a start of one program would wake another.
  EXPECT_NE(plat::SingleInstance::SocketPath(u"A"), plat::SingleInstance::SocketPath(u"B"));
}

TEST(LoadFigures, ProcessorLoadBetweenTwoSamples) {
  plat::CpuTimes a, b;
  ASSERT_TRUE(plat::ParseProcStat(Fixture("stat_a.txt"), a));
  ASSERT_TRUE(plat::ParseProcStat(Fixture("stat_b.txt"), b));
  // 1000 busy ticks (user, system) of 2000 in all; idle and iowait are not load, guest is not counted twice.
  EXPECT_EQ(plat::CpuLoadPercent(a, b), 50);
  // Two equal samples have a total difference of zero, which has to give 0 and not a division by
  // zero.
  EXPECT_EQ(plat::CpuLoadPercent(a, a), 0);
  EXPECT_EQ(plat::CpuLoadPercent(b, a), 0);  // counters going back (a reset) are no load
}

// Busy is user + nice + system and total adds idle: "1 2 3 4" gives 1+2+3 = 6 of 10, and "5 0 5
// 10" gives 10 of 20. Fewer than four numbers, or no "cpu" line, make the parse fail; the figures
// are compared just for lines that parse.
TEST(LoadFigures, ProcStatLines) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t busy, total;
  } cases[] = {
      {"cpu  1 2 3 4\n", true, 6, 10},                       // older kernels: four fields
      {"cpu0 9 9 9 9\ncpu  1 0 1 2 0 0 0 0\n", true, 2, 4},  // only the aggregate line counts
      {"cpu  1 2 3\n", false, 0, 0},
      {"intr 1 2 3 4\n", false, 0, 0},
      {"", false, 0, 0},
      {"cpu  5 0 5 10 0 0 0 0", true, 10, 20},  // no final newline
  };
  for (const auto& c : cases) {
    plat::CpuTimes t;
    EXPECT_EQ(plat::ParseProcStat(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.busy, c.busy) << c.text;
      EXPECT_EQ(t.total, c.total) << c.text;
    }
  }
}

// ParseMemInfoLoad reports text it cannot use as -1, while GetMemoryLoad turns an unreadable file
// into 0, so its callers get a percentage in either case.
TEST(LoadFigures, MemoryLoad) {
  EXPECT_EQ(plat::ParseMemInfoLoad(Fixture("meminfo.txt")), 75);
  EXPECT_EQ(plat::ParseMemInfoLoad(Fixture("meminfo_old.txt")), 70);  // no MemAvailable
  EXPECT_EQ(plat::ParseMemInfoLoad("MemFree: 10 kB\n"), -1);
  // A total of zero is refused, as no percentage can be formed from it.
  EXPECT_EQ(plat::ParseMemInfoLoad("MemTotal: 0 kB\nMemAvailable: 0 kB\n"), -1);
  // 500 kB available of 100 kB would compute to -400 percent; the result is held at 0.
  EXPECT_EQ(plat::ParseMemInfoLoad("MemTotal: 100 kB\nMemAvailable: 500 kB\n"), 0);  // never negative
  EXPECT_EQ(plat::GetMemoryLoad("/nonexistent/meminfo"), 0);
  // The figure of the running machine is unknown, so just its range is checked.
  int real = plat::GetMemoryLoad();
  EXPECT_GE(real, 0);
  EXPECT_LE(real, 100);
}

TEST(Autostart, EntryNameCannotLeaveItsFolder) {
  QTemporaryDir cfg;
  // Points the settings folder at a temporary one, so the real autostart entries of the user
  // running the tests are not touched.
  qputenv("XDG_CONFIG_HOME", cfg.path().toUtf8());
  const fs::path folder = fs::path(cfg.path().toStdString()) / "autostart";
  for (const std::u16string title : {u"../../.bashrc", u"a/b", u"..", u"x\\y", u"line\nbreak", u""}) {
    fs::path p = plat::AutostartEntryPath(title);
    EXPECT_EQ(p.parent_path(), folder);
    EXPECT_EQ(p.extension(), ".desktop");
  }
  // An ordinary title keeps its spaces and is used as the file name as it stands.
  EXPECT_EQ(plat::AutostartEntryPath(u"VX Configurator").filename(), "VX Configurator.desktop");
  qunsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, AddHasRemove) {
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", cfg.path().toUtf8());
  const std::u16string title = u"VX Configurator";
  EXPECT_FALSE(plat::HasAutostartEntry(title));
  ASSERT_EQ(plat::AddAutostartEntry(title, "/opt/kb config/kbconfig", "/opt/kb config/appico.ico"), 1);
  EXPECT_TRUE(plat::HasAutostartEntry(title));
  const std::string text = ReadText(plat::AutostartEntryPath(title));
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The program path holds a space, so path and argument are quoted separately. The line breaks in
  // the search text pin Exec to a whole line of its own.
  EXPECT_NE(text.find("\nExec=\"/opt/kb config/kbconfig\" \"-s\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=VX Configurator\n"), std::string::npos);
  // A renamed title looks for its own entry; the old one stays.
  EXPECT_FALSE(plat::HasAutostartEntry(u"Other"));
  // Removing an entry that does not exist also counts as success and leaves the other title's
  // entry alone.
  EXPECT_EQ(plat::RemoveAutostartEntry(u"Other"), 1);
  EXPECT_TRUE(plat::HasAutostartEntry(title));
  EXPECT_EQ(plat::RemoveAutostartEntry(title), 1);
  EXPECT_FALSE(plat::HasAutostartEntry(title));
  qunsetenv("XDG_CONFIG_HOME");
}

// Two layers of escaping add up. Inside the quotes a backslash goes before $, `, " and \, and then
// the entry's string format doubles each backslash, so $ becomes \\$ and a single backslash
// becomes four. A percent sign is doubled because a single one would start a field code.
TEST(Autostart, ExecLineQuoting) {
  struct Case {
    const char* program;
    const char* expect;
  } cases[] = {
      {"/usr/bin/kbconfig", R"("/usr/bin/kbconfig" "-s")"},
      {"/a b/$HOME/`x`", R"("/a b/\\$HOME/\\`x\\`" "-s")"},
      {"/p/100%", R"("/p/100%%" "-s")"},
      {"/q/\"x\"", R"("/q/\\"x\\"" "-s")"},
      {"/b/back\\slash", R"("/b/back\\\\slash" "-s")"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::DesktopExecLine(c.program, {"-s"}), c.expect) << c.program;
}

// The ending is dropped in either letter case. A file called just ".exe" stays as it is, since
// nothing would be left of its name.
TEST(Programs, NativeNameOfWindowsPrograms) {
  EXPECT_EQ(plat::NativeProgram("/app/Dev/5001/update.exe"), fs::path("/app/Dev/5001/update"));
  EXPECT_EQ(plat::NativeProgram("/app/Other/start.EXE"), fs::path("/app/Other/start"));
  EXPECT_EQ(plat::NativeProgram("/app/Other/start"), fs::path("/app/Other/start"));
  EXPECT_EQ(plat::NativeProgram("/app/.exe"), fs::path("/app/.exe"));
}

TEST(Programs, StartDetached) {
  QTemporaryDir dir;
  const fs::path mark = fs::path(dir.path().toStdString()) / "ran";
  // The relative file name "ran" shows that the program was started in the given working folder. A
  // return of 1 says that it was started, not that it finished, so the test polls for the file.
  ASSERT_EQ(plat::StartProgram("/bin/sh", {"-c", "pwd > ran"}, dir.path().toStdString()), 1);
  QElapsedTimer t;
  t.start();
  while (!fs::exists(mark) && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(fs::exists(mark));
  EXPECT_EQ(plat::StartProgram("/nonexistent/program"), 0);
  EXPECT_EQ(plat::StartProgram(""), 0);
}

TEST(WebAddress, OnlyHttpAndHttps) {
  struct Case {
    const char16_t* url;
    bool ok;
  } cases[] = {
      {u"http://example.com/", true},
      {u"HTTPS://example.com/a?b=c", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"ftp://example.com/", false},
      {u"http://", false},
      {u"example.com", false},
      {u"/usr/bin/xterm", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::IsWebAddress(c.url), c.ok) << QString::fromStdU16String(c.url).toStdString();
    // Opening is tried with refused addresses alone, so the test does not launch a browser.
    if (!c.ok) {
      EXPECT_EQ(plat::OpenWebAddress(c.url), 0);
    }
  }
}

TEST(SessionEnd, TerminationSignalRunsTheSavesOnTheUiThread) {
  std::vector<int> seen;
  bool onUi = false;
  // The handler must not end the application, as later tests still need it, hence false for the
  // quit flag. It writes to locals of this test by reference.
  ASSERT_EQ(plat::InstallSessionEndHandler([&](int sig) {
              seen.push_back(sig);
              onUi = QThread::currentThread() == QCoreApplication::instance()->thread();
            }, /*quitAfterSignal=*/false),
            1);
  for (int sig : {SIGTERM, SIGHUP}) {
    // Cleared for each signal, so the size check below shows that one signal leads to exactly one
    // call.
    seen.clear();
    ASSERT_EQ(::raise(sig), 0);  // the process survives: the handler runs instead of the default action
    QElapsedTimer t;
    t.start();
    while (seen.empty() && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], sig);
    EXPECT_TRUE(onUi);
  }
  // The handler refers to seen and onUi, so it has to be removed before they go out of scope.
  plat::RemoveSessionEndHandler();
}

// Without XDG_RUNTIME_DIR the lock lives in a folder of the user's own (mode 0700), not in a name shared
// by every user of the machine.
TEST(SingleInstance, FallbackLockFolderIsPrivateToTheUser) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // qgetenv gives an empty value both for an unset and for an empty variable, so whether each one
  // was set is kept separately for the restore at the end.
  const QByteArray oldRt = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
  const bool hadRt = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"), hadTmp = qEnvironmentVariableIsSet("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", tmp.path().toUtf8());
  // The effective user id is part of the name, so user 1000 gets "kbconfig-1000" and another user
  // a different folder.
  const fs::path expect = fs::path(tmp.path().toStdString()) / ("kbconfig-" + std::to_string(::geteuid()));
  struct stat st {};
  {  // made on first use; a looser mode of our own folder is tightened
    SCOPED_TRACE("fresh");
    EXPECT_EQ(plat::SingleInstance::LockDir(), expect);
    // lstat does not follow links, so a link in place of the folder would fail the directory check
    // below.
    ASSERT_EQ(::lstat(expect.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(expect.c_str(), 0755);
    // The folder was just loosened to 0755; asking for it again has to bring it back to 0700.
    EXPECT_EQ(plat::SingleInstance::LockDir(), expect);
    ASSERT_EQ(::lstat(expect.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {  // the lock and the socket go there
    plat::SingleInstance inst;
    ASSERT_EQ(inst.Acquire(u"Fallback"), 1);
    EXPECT_TRUE(fs::exists(expect / "MUTEX_QV_ZY.lock"));
    EXPECT_EQ(plat::SingleInstance::SocketPath(u"Fallback").parent_path(), expect);
  }
  {  // a link (or a file) squatting the name is not used
    fs::remove_all(expect);
    fs::create_directory(fs::path(tmp.path().toStdString()) / "elsewhere");
    fs::create_directory_symlink(fs::path(tmp.path().toStdString()) / "elsewhere", expect);
    // An empty path means that no usable lock folder exists; Acquire below still succeeds, so the
    // program can start.
    EXPECT_TRUE(plat::SingleInstance::LockDir().empty());
    plat::SingleInstance inst;
    EXPECT_EQ(inst.Acquire(u"Fallback"), 1);  // runs, without a guard
    // The link is not followed: no lock file turns up in the folder it points to.
    EXPECT_FALSE(fs::exists(fs::path(tmp.path().toStdString()) / "elsewhere" / "MUTEX_QV_ZY.lock"));
  }
  // No else branch is needed, because this variable was already unset above.
  if (hadRt) qputenv("XDG_RUNTIME_DIR", oldRt);
  if (hadTmp) qputenv("TMPDIR", oldTmp); else qunsetenv("TMPDIR");
}
