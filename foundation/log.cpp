#include "foundation/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace {

void LogNothing(const char*, ...) {}

std::mutex g_logMutex;  // one entry of LogLine at a time

// Formats into a string of any length.
std::string FormatV(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(size_t(n));
  return out;
}

// Largest length <= max that does not end inside a UTF-8 sequence.
size_t Utf8Cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

void WriteDebugOutput(const std::string& text) {
  std::string line = text;
  line += '\n';
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int g_nDebug = 0;
std::filesystem::path g_szLogPath;

namespace {
std::filesystem::path g_logFolder;
std::atomic<LogFn> g_pfnLog{&LogNothing};
}  // namespace

LogFn CurrentLogFn() { return g_pfnLog.load(std::memory_order_relaxed); }

LogFn SetLogFn(LogFn fn) { return g_pfnLog.exchange(fn ? fn : &LogNothing); }

void SetLogFolder(const std::filesystem::path& folder) { g_logFolder = folder; }

void InitLog() {
  const std::filesystem::path folder = g_logFolder.empty() ? plat::UserDataBase() / "kbconfig" : g_logFolder;
  g_szLogPath = folder / "Log.txt";
  g_pfnLog = &DebugPrint;
  if (g_nDebug != 2) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  int fd = ::open(g_szLogPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fd = ::open(g_szLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    DebugPrint("Open Log failed");
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && uintmax_t(st.st_size) > kLogMaxStartSize) {
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      DebugPrint("Open Log failed");
      return;
    }
  }
  ::close(fd);
  g_pfnLog = &LogLine;
}

void DebugPrint(const char* fmt, ...) {
  if (g_nDebug == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = "QV:  " + FormatV(fmt, ap);
  va_end(ap);
  text.resize(Utf8Cut(text.data(), text.size(), kDebugPrintMax));
  WriteDebugOutput(text);
}

void LogLine(const char* fmt, ...) {
  if (g_nDebug == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = FormatV(fmt, ap);
  va_end(ap);

  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm {};
  localtime_r(&t, &tm);
  const unsigned ms = unsigned(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "\n%02u:%02u.%03u   ", unsigned(tm.tm_min), unsigned(tm.tm_sec), ms);
  std::string entry = stamp + msg;

  std::lock_guard<std::mutex> lock(g_logMutex);
  int fd = ::open(g_szLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteDebugOutput("Open Log failed");
    return;
  }
  WriteAll(fd, entry.data(), entry.size());
  ::close(fd);
}

void LogHex(const void* data, size_t len, int perLine, const char* caption) {
  if (g_nDebug == 0 || data == nullptr || len == 0) return;
  constexpr size_t kMaxLine = 2047;  // characters of one line
  const auto* p = static_cast<const unsigned char*>(data);
  std::string head;
  if (caption) {
    head = caption;
    head.resize(Utf8Cut(head.data(), head.size(), kMaxLine - 4));
    head += ' ';
  }
  std::string line = head;
  int inLine = 0;
  char hex[4];
  for (size_t i = 0; i < len; ++i) {
    if (line.size() + 3 > kMaxLine) {
      g_pfnLog.load()("%s", line.c_str());
      line.clear();
    }
    std::snprintf(hex, sizeof hex, "%02x ", p[i]);
    line += hex;
    if (perLine > 0 && ++inLine == perLine) {
      g_pfnLog.load()("%s", line.c_str());
      inLine = 0;
      line = (i + 1 < len) ? head : std::string();
    }
  }
  g_pfnLog.load()("%s", line.c_str());
}

void LogHexSpaced(const char* caption, const void* data, size_t len, int perLine, int group) {
  if (g_nDebug == 0 || data == nullptr || len == 0) return;
  constexpr size_t kMaxLine = 511;
  const auto* p = static_cast<const unsigned char*>(data);
  std::string head;
  if (caption) {
    head = caption;
    head.resize(Utf8Cut(head.data(), head.size(), kMaxLine - 4));
    head += ' ';
  }
  std::string line = head;
  int inLine = 0;
  bool pending = true;  // the current line has not been logged yet
  char hex[6];
  for (size_t i = 0; i < len; ++i) {
    if (line.size() + 4 > kMaxLine) break;  // line full: the rest is dropped
    ++inLine;
    const bool groupEnd = group > 0 && inLine % group == 0;
    std::snprintf(hex, sizeof hex, groupEnd ? "%02x  " : "%02x ", p[i]);
    line += hex;
    pending = true;
    if (perLine > 0 && inLine == perLine) {
      g_pfnLog.load()("%s", line.c_str());
      inLine = 0;
      pending = false;
      if (i + 1 < len) {
        line = head;
        pending = true;
      }
    }
  }
  if (pending) g_pfnLog.load()("%s", line.c_str());
}

size_t AppendFormat(char* buf, size_t cap, const char* fmt, ...) {
  if (buf == nullptr || cap == 0) return 0;
  size_t len = 0;
  while (len < cap && buf[len] != '\0') ++len;
  if (len == cap) {  // not terminated: terminate, append nothing
    len = Utf8Cut(buf, cap, cap - 1);
    buf[len] = '\0';
    return len;
  }
  if (len + 1 >= cap) return len;
  va_list ap;
  va_start(ap, fmt);
  std::string add = FormatV(fmt, ap);
  va_end(ap);
  const size_t room = cap - 1 - len;
  const size_t n = Utf8Cut(add.data(), add.size(), room);
  add.copy(buf + len, n);
  buf[len + n] = '\0';
  return len;
}

void LogFrameIndexes(char* buf, int count, const int* indexes) {
  if (buf == nullptr) return;
  buf[0] = '\0';
  AppendFormat(buf, kFrameIndexesLen, "BurnScreen: nFIndex[]=");
  if (indexes == nullptr) return;
  for (int i = 0; i < count; ++i) AppendFormat(buf, kFrameIndexesLen, i + 1 < count ? "%d," : "%d", indexes[i]);
}
