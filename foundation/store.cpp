#include "foundation/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace recstore {
namespace {

std::mutex g_mutex;  // guards everything below
fs::path g_lockedDir;
int g_lockFd = -1;
std::set<fs::path> g_blocked;
bool g_bLockTold = false, g_bSaveFailTold = false;
NoticeFn g_notice;

void FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void ReleaseLocked() {
  if (g_lockFd >= 0) ::close(g_lockFd);  // closing the only descriptor drops the flock
  g_lockFd = -1;
  g_lockedDir.clear();
}

bool LockLocked(int* err) {
  if (g_lockFd >= 0 && g_lockedDir == g_szDataDir) return true;
  ReleaseLocked();
  if (g_szDataDir.empty()) {
    if (err) *err = ENOENT;
    return false;
  }
  std::error_code ec;
  fs::create_directories(g_szDataDir, ec);
  const fs::path file = g_szDataDir / kLockFileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (err) *err = errno;
    LOG("Data folder lock %s: open err=%d", file.c_str(), errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (err) *err = e;
    LOG("Data folder lock %s: held by another process (err=%d)", file.c_str(), e);
    return false;
  }
  g_lockFd = fd;
  g_lockedDir = g_szDataDir;
  return true;
}

std::u16string Text(const std::u16string& entry, const char16_t* fallback) { return LangTextOr(entry, fallback); }

std::u16string TextOf(Notice n, const fs::path& store, const fs::path& aside) {
  const std::u16string s = plat::Utf8ToUtf16(store.string()), a = plat::Utf8ToUtf16(aside.string());
  std::u16string text;
  switch (n) {
    case kNoticeLocked:
      text = plat::FormatText(Text(tc_store[1], u"Another running copy of the program uses the data folder %s. "
                                                u"Changes made in this copy will not be saved."),
                              s);
      break;
    case kNoticeSetAside:
      text = plat::FormatText(
          Text(tc_store[2], u"The file %s could not be read. It was kept as %s; the defaults are used instead."), s, a);
      break;
    case kNoticeKept:
      text = plat::FormatText(
          Text(tc_store[3], u"The file %s could not be read. It is left as it is, and changes to it will not be saved."),
          s);
      break;
    case kNoticeSaveFailed:
      text = plat::FormatText(
          Text(tc_store[4], u"Your changes could not be saved to %s. The previous settings were kept."), s);
      break;
  }
  return text;
}

void Notify(Notice n, const fs::path& store, const fs::path& aside) {
  NoticeFn fn;
  {
    std::lock_guard lk(g_mutex);
    fn = g_notice;
  }
  if (fn) fn(n, store, aside);
  else plat::SystemMessageBox(TextOf(n, store, aside), gVar.pszTitle(), plat::MB_OK | plat::MB_ICONWARNING);
}

// "<name>.bad-YYYYMMDD-HHMMSS", with "-2", "-3", ... when that exists.
fs::path AsideName(const fs::path& store) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = store.filename().string() + ".bad-" + stamp;
  fs::path p = store.parent_path() / base;
  struct stat st {};
  for (int n = 2; ::lstat(p.c_str(), &st) == 0 && n < 1000; ++n) p = store.parent_path() / (base + "-" + std::to_string(n));
  return p;
}

}  // namespace

ReadResult ReadWholeFile(const fs::path& path, std::vector<uint8_t>& out, int* err) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return kOpenFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err) *err = EISDIR;
    ::close(fd);
    return kOpenFailed;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) {
    if (err) *err = ENOMEM;
    ::close(fd);
    return kReadFailed;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (err) *err = r < 0 ? errno : EIO;  // short read: the file shrank under us
      ::close(fd);
      out.clear();
      return kReadFailed;
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return kReadOk;
}

// ---- The lock ----------------------------------------------------------------------------------------------

bool LockDataFolder(int* err) {
  std::lock_guard lk(g_mutex);
  return LockLocked(err);
}

void UnlockDataFolder() {
  std::lock_guard lk(g_mutex);
  ReleaseLocked();
}

bool DataFolderLocked() {
  std::lock_guard lk(g_mutex);
  return g_lockFd >= 0 && g_lockedDir == g_szDataDir;
}

// ---- Writing -----------------------------------------------------------------------------------------------

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const fs::path& path, int* err) {
  Discard();
  {
    std::lock_guard lk(g_mutex);
    if (g_blocked.count(path)) {
      if (err) *err = EPERM;
      return false;
    }
  }
  int lockErr = 0;
  if (!LockDataFolder(&lockErr)) {
    ReportLocked();
    if (err) *err = EWOULDBLOCK;
    return false;
  }
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::string tmpl = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // O_CREAT | O_EXCL with a name of its own
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  ::fchmod(fd, 0644);
  m_path = path;
  m_tmp = tmpl;
  m_fd = fd;
  return true;
}

bool AtomicFile::Write(const void* data, size_t n, int* err) {
  if (m_fd < 0) {
    if (err) *err = EBADF;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(m_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (err) *err = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool AtomicFile::Commit(int* err) {
  if (m_fd < 0) {
    if (err) *err = EBADF;
    return false;
  }
  const bool synced = ::fsync(m_fd) == 0;
  const int syncErr = errno;
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  if (!synced || !closed || std::rename(m_tmp.c_str(), m_path.c_str()) != 0) {
    if (err) *err = !synced ? syncErr : errno;
    ::unlink(m_tmp.c_str());
    m_tmp.clear();
    return false;
  }
  m_tmp.clear();
  FlushFolder(m_path.parent_path());  // the rename itself reaches the disk
  return true;
}

void AtomicFile::Discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_tmp.empty()) {
    ::unlink(m_tmp.c_str());
    m_tmp.clear();
  }
}

void RemoveStaleTemporaries(const fs::path& store) {
  if (!LockDataFolder()) return;
  const fs::path folder = store.parent_path();
  const std::string prefix = store.filename().string() + ".tmp";
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<fs::path> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.size() != prefix.size() && name[prefix.size()] != '-') continue;
    stale.push_back(folder / name);
  }
  ::closedir(d);
  for (const fs::path& p : stale) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(p.c_str()) == 0) LOG("Removed stale temporary file %s", p.c_str());
  }
}

// ---- Loading -----------------------------------------------------------------------------------------------

LoadOutcome OutcomeOf(ReadResult r, int err, bool anyRecord, size_t bytes) {
  if (r == kOpenFailed) return err == ENOENT || err == ENOTDIR ? kMissing : kUnloadable;
  if (r == kReadFailed) return kUnloadable;
  if (anyRecord) return kLoaded;
  return bytes == 0 ? kMissing : kUnloadable;
}

bool SetAside(const fs::path& store) {
  if (LockDataFolder()) {
    const fs::path aside = AsideName(store);
    if (std::rename(store.c_str(), aside.c_str()) == 0) {
      LOG("Store %s could not be loaded, kept as %s", store.c_str(), aside.c_str());
      FlushFolder(store.parent_path());
      Notify(kNoticeSetAside, store, aside);
      return true;
    }
    LOG("Store %s could not be loaded nor moved (err=%d)", store.c_str(), errno);
  }
  bool first;
  {
    std::lock_guard lk(g_mutex);
    first = g_blocked.insert(store).second;
  }
  if (first) Notify(kNoticeKept, store, {});
  return false;
}

bool IsBlocked(const fs::path& store) {
  std::lock_guard lk(g_mutex);
  return g_blocked.count(store) != 0;
}

// ---- Notices -----------------------------------------------------------------------------------------------

std::u16string NoticeText(Notice n, const fs::path& store, const fs::path& aside) { return TextOf(n, store, aside); }

NoticeFn SetNoticeHandler(NoticeFn fn) {
  std::lock_guard lk(g_mutex);
  NoticeFn old = std::move(g_notice);
  g_notice = std::move(fn);
  return old;
}

void ReportLocked() {
  fs::path dir;
  {
    std::lock_guard lk(g_mutex);
    if (g_bLockTold) return;
    g_bLockTold = true;
    dir = g_szDataDir;
  }
  Notify(kNoticeLocked, dir, {});
}

void ReportSaveFailure(const fs::path& store, int err) {
  {
    std::lock_guard lk(g_mutex);
    if (err == EWOULDBLOCK && g_bLockTold) return;  // the missing lock was told already
    if (g_blocked.count(store)) return;              // told when it was kept
    if (g_bSaveFailTold) return;
    g_bSaveFailTold = true;
  }
  Notify(kNoticeSaveFailed, store, {});
}

void ResetStoreState() {
  std::lock_guard lk(g_mutex);
  g_blocked.clear();
  g_bLockTold = g_bSaveFailTold = false;
}

}  // namespace recstore
