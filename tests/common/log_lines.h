#pragma once
// The test kit's log capture: every LOG line while a LogLines lives (from any thread, whole however
// long), matched whole, by prefix or by a part.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "tests/common/seam.h"

namespace testutil {

class LogLines {
 public:
  LogLines() { Clear(); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(Mutex());
    return Store();
  }
  // Forgets the lines recorded so far.
  void Clear() {
    std::lock_guard<std::mutex> lk(Mutex());
    Store().clear();
  }
  // Lines for which match holds.
  int CountIf(const std::function<bool(const std::string&)>& match) const {
    std::lock_guard<std::mutex> lk(Mutex());
    int n = 0;
    for (const std::string& l : Store()) n += match(l) ? 1 : 0;
    return n;
  }
  // Lines equal to line.
  int Count(const std::string& line) const {
    return CountIf([&](const std::string& l) { return l == line; });
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  int CountPrefix(const std::string& prefix) const {
    return CountIf([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Lines that contain part.
  int CountPart(const std::string& part) const {
    return CountIf([&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  bool HasPart(const std::string& part) const { return CountPart(part) > 0; }

 private:
  static std::vector<std::string>& Store() {
    static std::vector<std::string> v;
    return v;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static void Record(const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string line(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, again);
    va_end(again);
    std::lock_guard<std::mutex> lk(Mutex());
    Store().push_back(std::move(line));
  }
  ScopedSeam<LogFn, LogFn> m_seam{&SetLogFn, &Record};
};

}  // namespace testutil
