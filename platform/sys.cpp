#include "platform/sys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/msg.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }
QString ToQ(const fs::path& p) { return QString::fromStdString(p.string()); }

bool ReadWholeFile(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

// ---- Single instance ----------------------------------------------------------------------------------

struct SingleInstance::Impl {
  int fd = -1;
  std::unique_ptr<QLocalServer> server;
  std::atomic<HWND> target{0};
};

SingleInstance::SingleInstance() : m(std::make_unique<Impl>()) {}
SingleInstance::~SingleInstance() { Release(); }

fs::path SingleInstance::SocketPath(const std::u16string& title) {
  // The title may hold anything; the socket name is a digest of it so it always stays in the folder.
  QByteArray h = QCryptographicHash::hash(ToQ(title).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return LockDir() / ("kbconfig-" + h.toStdString() + ".sock");
}

fs::path SingleInstance::LockDir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt) return fs::path(rt);
  // A shared name in /tmp would let one user's instance (or one on another display) block the others.
  const uid_t uid = ::geteuid();
  const fs::path dir = RuntimeDir() / ("kbconfig-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

int SingleInstance::Acquire(const std::u16string& title, const std::string& lockName) {
  if (m->fd >= 0) return 1;
  std::string safe;
  for (char c : lockName) safe += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  if (safe.empty()) safe = "kbconfig";
  const fs::path dir = LockDir();
  if (dir.empty()) return 1;  // no folder of our own: run rather than refuse to start
  fs::path lockFile = dir / (safe + ".lock");
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without a lock file there is no way to tell; run rather than refuse to start.
    return 1;
  }
  const fs::path sock = SocketPath(title);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    QLocalSocket s;
    s.connectToServer(ToQ(sock));
    if (s.waitForConnected(1000)) {
      s.write("wake\n");
      s.waitForBytesWritten(1000);
      s.disconnectFromServer();
      if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(500);
    }
    return 0;
  }
  m->fd = fd;
  // Only the lock holder listens, so a socket file left by a crashed instance can be removed safely.
  QLocalServer::removeServer(ToQ(sock));
  m->server = std::make_unique<QLocalServer>();
  m->server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m->server->listen(ToQ(sock))) {
    m->server.reset();
    return 1;
  }
  Impl* impl = m.get();
  QObject::connect(m->server.get(), &QLocalServer::newConnection, m->server.get(), [impl] {
    while (QLocalSocket* c = impl->server->nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      QObject::connect(c, &QLocalSocket::readyRead, c, [impl, c] {
        QByteArray data = c->readAll();
        if (data.startsWith("wake")) {
          HWND h = impl->target.load();
          if (h) PostMessage(h, WM_TRAY_NOTIFY, 0, kWakeLParam);
        }
        c->disconnectFromServer();
      });
    }
  });
  return 1;
}

void SingleInstance::SetWakeTarget(HWND hwnd) { m->target = hwnd; }

void SingleInstance::Release() {
  if (m->server) {
    m->server->close();
    m->server.reset();
  }
  if (m->fd >= 0) {
    ::flock(m->fd, LOCK_UN);
    ::close(m->fd);
    m->fd = -1;
  }
}

bool SingleInstance::IsHeld() const { return m->fd >= 0; }

// ---- Tray ---------------------------------------------------------------------------------------------------

namespace {
std::atomic<TrayAvailableFn> g_pfnTrayAvailable{nullptr};
}

bool TrayAvailable() {
  if (const TrayAvailableFn fn = g_pfnTrayAvailable.load()) return fn();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayAvailableFn SetTrayAvailableFn(TrayAvailableFn fn) { return g_pfnTrayAvailable.exchange(fn); }

// ---- Autostart -----------------------------------------------------------------------------------------

fs::path AutostartEntryPath(const std::u16string& title) {
  std::u16string name;
  for (char16_t c : title) name += (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) ? u'_' : c;
  if (name.empty()) name = u"kbconfig";
  std::u16string file = name + u".desktop";
  return ConfigHome() / "autostart" / fs::path(file);
}

bool HasAutostartEntry(const std::u16string& title) {
  std::error_code ec;
  return fs::is_regular_file(AutostartEntryPath(title), ec);
}

namespace {

// Escapes of a desktop entry string value.
std::string EscapeDesktopString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One quoted argument of an Exec value.
std::string QuoteExecArg(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // field codes
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string DesktopExecLine(const fs::path& program, const std::vector<std::string>& args) {
  std::string line = QuoteExecArg(program.string());
  for (const auto& a : args) line += " " + QuoteExecArg(a);
  return EscapeDesktopString(line);
}

int AddAutostartEntry(const std::u16string& title, const fs::path& program, const fs::path& icon) {
  const fs::path file = AutostartEntryPath(title);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::string name = QString::fromStdU16String(title).toStdString();
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(name) +
                     "\nExec=" + DesktopExecLine(program, {"-s"}) + "\n";
  if (!icon.empty()) text += "Icon=" + EscapeDesktopString(icon.string()) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    out << text;
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return 0;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return 0;
  }
  return 1;
}

int RemoveAutostartEntry(const std::u16string& title) {
  std::error_code ec;
  fs::remove(AutostartEntryPath(title), ec);
  return ec ? 0 : 1;
}

// ---- Programs -----------------------------------------------------------------------------------------

int StartProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir) {
  if (program.empty()) return 0;
  QStringList a;
  for (const auto& s : args) a << QString::fromStdString(s);
  bool ok = QProcess::startDetached(ToQ(program), a, workDir.empty() ? QString() : ToQ(workDir));
  return ok ? 1 : 0;
}

fs::path NativeProgram(const fs::path& exePath) {
  std::string name = exePath.filename().string();
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".exe") return exePath.parent_path() / name.substr(0, name.size() - 4);
  }
  return exePath;
}

// ---- Processor and memory load ----------------------------------------------------------------------------

bool ParseProcStat(std::string_view text, CpuTimes& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 4) != "cpu ") continue;
    uint64_t v[8] = {};
    int n = 0;
    size_t i = 4;
    while (n < 8 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size() || line[i] < '0' || line[i] > '9') break;
      uint64_t x = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        x = x * 10 + uint64_t(line[i] - '0');
        ++i;
      }
      v[n++] = x;
    }
    if (n < 4) return false;
    // user nice system idle iowait irq softirq steal; guest time is already part of user.
    uint64_t idle = v[3] + v[4];
    uint64_t total = 0;
    for (int k = 0; k < 8; ++k) total += v[k];
    out.total = total;
    out.busy = total - idle;
    return true;
  }
  return false;
}

bool ReadCpuTimes(CpuTimes& out, const fs::path& file) {
  std::string text;
  return ReadWholeFile(file, text) && ParseProcStat(text, out);
}

int CpuLoadPercent(const CpuTimes& prev, const CpuTimes& cur) {
  if (cur.total <= prev.total || cur.busy < prev.busy) return 0;
  double load = double(cur.busy - prev.busy) * 100.0 / double(cur.total - prev.total);
  int v = int(load);
  return v > 100 ? 100 : (v < 0 ? 0 : v);
}

int ParseMemInfoLoad(std::string_view text) {
  int64_t total = -1, avail = -1, freeKb = -1, buffers = -1, cached = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    size_t i = colon + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') continue;
    int64_t x = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && x < (int64_t(1) << 56)) {
      x = x * 10 + (line[i] - '0');
      ++i;
    }
    if (key == "MemTotal") total = x;
    else if (key == "MemAvailable") avail = x;
    else if (key == "MemFree") freeKb = x;
    else if (key == "Buffers") buffers = x;
    else if (key == "Cached") cached = x;
  }
  if (total <= 0) return -1;
  if (avail < 0) {
    if (freeKb < 0) return -1;
    avail = freeKb + (buffers > 0 ? buffers : 0) + (cached > 0 ? cached : 0);
  }
  if (avail > total) avail = total;
  return int((total - avail) * 100 / total);
}

int GetMemoryLoad(const fs::path& file) {
  std::string text;
  if (!ReadWholeFile(file, text)) return 0;
  int v = ParseMemInfoLoad(text);
  return v < 0 ? 0 : v;
}

// ---- Session end --------------------------------------------------------------------------------------

namespace {

int g_sigPipe[2] = {-1, -1};
std::function<void(int)> g_fnSessionEnd;
bool g_bQuitAfterSignal = true;
QSocketNotifier* g_pSigNotifier = nullptr;
QMetaObject::Connection g_commitConn;
struct sigaction g_oldTerm, g_oldHup;

void OnSessionSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_sigPipe[1] >= 0) {
    ssize_t r = ::write(g_sigPipe[1], &b, 1);
    (void)r;
  }
  errno = saved;
}

}  // namespace

int InstallSessionEndHandler(std::function<void(int)> fn, bool quitAfterSignal) {
  auto* app = QCoreApplication::instance();
  if (!app) return 0;
  g_fnSessionEnd = std::move(fn);
  g_bQuitAfterSignal = quitAfterSignal;
  if (g_sigPipe[0] < 0) {
    if (::pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_sigPipe[0] = g_sigPipe[1] = -1;
      return 0;
    }
    g_pSigNotifier = new QSocketNotifier(g_sigPipe[0], QSocketNotifier::Read, app);
    QObject::connect(g_pSigNotifier, &QSocketNotifier::activated, app, [] {
      unsigned char buf[16];
      ssize_t n;
      while ((n = ::read(g_sigPipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (g_fnSessionEnd) g_fnSessionEnd(buf[i]);
          if (g_bQuitAfterSignal) QCoreApplication::exit(0);
        }
      }
    });
    struct sigaction sa {};
    sa.sa_handler = OnSessionSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &g_oldTerm);
    sigaction(SIGHUP, &sa, &g_oldHup);
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
      g_commitConn = QObject::connect(gui, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) {
        if (g_fnSessionEnd) g_fnSessionEnd(0);
      });
    }
  }
  return 1;
}

void RemoveSessionEndHandler() {
  if (g_sigPipe[0] < 0) return;
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  sigaction(SIGHUP, &g_oldHup, nullptr);
  QObject::disconnect(g_commitConn);
  delete g_pSigNotifier;
  g_pSigNotifier = nullptr;
  ::close(g_sigPipe[0]);
  ::close(g_sigPipe[1]);
  g_sigPipe[0] = g_sigPipe[1] = -1;
  g_fnSessionEnd = nullptr;
}

// ---- Web addresses ------------------------------------------------------------------------------------

bool IsWebAddress(const std::u16string& url) {
  QUrl u(ToQ(url), QUrl::StrictMode);
  if (!u.isValid() || u.isRelative()) return false;
  const QString scheme = u.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

int OpenWebAddress(const std::u16string& url) {
  if (!IsWebAddress(url)) {
    return 0;
  }
  return QDesktopServices::openUrl(QUrl(ToQ(url), QUrl::StrictMode)) ? 1 : 0;
}

}  // namespace plat
