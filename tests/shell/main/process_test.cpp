// The program itself as a child process: a session end (SIGTERM, SIGHUP) saves the stores of the keyboard
// shown; a second start wakes the first and ends.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the built program as a child on a temporary copy of the data folder, which it is pointed to
// through environment variables. Launch starts a child and polls its output for a marker text; the
// tests then send signals to its process id and judge it by exit state, output and the store files
// under the base folder. Output gathers in one buffer per process. WaitOutput stops reading at the
// marker, so a test must append the rest itself once the child has finished.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    base = fs::path(tmp.path().toStdString());
    appDir = base / "app";
    fs::copy(fs::path(KBC_SOURCE_DIR) / "data", appDir, fs::copy_options::recursive);
    // Log to stderr, no update check.
    std::ifstream in(appDir / "cfg.ini");
    std::string text, line;
    while (std::getline(in, line)) {
      // rfind with position 0 matches only at the start of the line. A key that the file lacks is
      // not added.
      if (line.rfind("Debug=", 0) == 0) line = "Debug=1";
      if (line.rfind("NoUpdate=", 0) == 0) line = "NoUpdate=1";
      text += line + "\n";
    }
    in.close();
    std::ofstream(appDir / "cfg.ini") << text;
    fs::create_directories(base / "run");
    // The XDG rules want a runtime folder that only its owner can access; this call replaces the
    // mode, so group and others lose their rights.
    fs::permissions(base / "run", fs::perms::owner_all);
  }

  // Starts the program; waits until its main window is set up. False when it did not get there.
  bool Launch(QProcess& p, const QStringList& args = {}, const char* marker = "OnInitDialog done",
              const fs::path& runtimeDir = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KBCONFIG_HOME", QString::fromStdString(appDir.string()));
    env.insert("KBCONFIG_SIMULATE", "5002");
    env.insert("XDG_DATA_HOME", QString::fromStdString((base / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((base / "config").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((runtimeDir.empty() ? base / "run" : runtimeDir).string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A QProcess made in a loop may get the address of the one before it. Without this, the old
    // run's output would hold the marker and end the wait at once.
    out[&p].clear();
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(KBC_KBCONFIG, args);
    if (!p.waitForStarted(10000)) return false;
    return WaitOutput(p, marker, 30000);
  }

  bool WaitOutput(QProcess& p, const char* marker, int ms) {
    // Time is counted in rounds of up to 100 ms, so 30000 gives at most 300 rounds.
    for (int waited = 0; waited < ms; waited += 100) {
      // Reading comes before the state check, so a marker printed just before the child ended is
      // still found.
      out[&p] += p.readAll();
      // The whole buffer is searched, as a marker may arrive split over two reads.
      if (out[&p].contains(marker)) return true;
      if (p.state() == QProcess::NotRunning) return false;
      p.waitForReadyRead(100);
    }
    return false;
  }

  fs::path Store(const char* name) const { return base / "data" / "kbconfig" / "5002" / name; }

  QTemporaryDir tmp;
  fs::path base, appDir;
  std::map<QProcess*, QByteArray> out;
};

TEST_F(Program, SessionEndSavesTheStoresOfTheKeyboardShown) {
  struct Case {
    const char* name;
    int sig;
    // SIGKILL can't be caught, so that case shows the stores come from the handling of the signal
    // and weren't written earlier.
    bool saved;
  } cases[] = {{"SIGTERM", SIGTERM, true}, {"SIGHUP", SIGHUP, true}, {"killed", SIGKILL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores left by the case before would fail the check that nothing is saved yet.
    fs::remove_all(base / "data");
    QProcess p;
    ASSERT_TRUE(Launch(p)) << out[&p].toStdString();
    ASSERT_FALSE(fs::exists(Store("pro.dct"))) << "saved before the session end";
    ::kill(pid_t(p.processId()), c.sig);
    ASSERT_TRUE(p.waitForFinished(30000));
    out[&p] += p.readAll();
    EXPECT_EQ(fs::exists(Store("pro.dct")), c.saved) << out[&p].toStdString();
    EXPECT_EQ(fs::exists(Store("curid.dct")), c.saved);
    if (c.saved) {
      EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(p.exitCode(), 0);
      EXPECT_TRUE(out[&p].contains("Driver exit"));
    }
  }
}

TEST_F(Program, ASecondCopyOnTheSameDataFolderSaysSoAndASessionEndDuringItsBoxEndsItInOrder) {
  QProcess first, second;
  ASSERT_TRUE(Launch(first, {"-s"})) << out[&first].toStdString();
  // Another session: its own single-instance lock, the same data folder.
  fs::create_directories(base / "run2");
  fs::permissions(base / "run2", fs::perms::owner_all);
  // Only the runtime folder differs from the first start; both children get the same data folders.
  ASSERT_TRUE(Launch(second, {}, "held by another process", base / "run2")) << out[&second].toStdString();
  // The box telling so is open now; the session ends.
  ::kill(pid_t(second.processId()), SIGTERM);
  ASSERT_TRUE(second.waitForFinished(30000));
  out[&second] += second.readAll();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << out[&second].toStdString();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(out[&second].contains("Driver exit")) << out[&second].toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(pid_t(first.processId()), SIGTERM);
  EXPECT_TRUE(first.waitForFinished(30000));
  EXPECT_TRUE(fs::exists(Store("pro.dct")));
}

TEST_F(Program, SecondStartWakesTheFirstAndEnds) {
  QProcess first, second;
  ASSERT_TRUE(Launch(first, {"-s"})) << out[&first].toStdString();
  ASSERT_TRUE(Launch(second, {}, "ERROR_ALREADY_EXISTS")) << out[&second].toStdString();
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  // The rest must be read before the check below, which could otherwise pass merely because the
  // text was still unread.
  out[&second] += second.readAll();
  EXPECT_FALSE(out[&second].contains("OnInitDialog")) << "the second start made a window";
  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(pid_t(first.processId()), SIGTERM);
  EXPECT_TRUE(first.waitForFinished(30000));
}

}  // namespace
