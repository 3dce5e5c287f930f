#pragma once
// Test helpers shared by the device tests: every LOG line while a LogLines lives, and a wait that
// handles UI events.
#include <QCoreApplication>
#include <chrono>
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
  LogLines() {
    std::lock_guard<std::mutex> lk(Mutex());
    Store().clear();
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(Mutex());
    return Store();
  }
  // Lines for which match holds.
  int CountIf(const std::function<bool(const std::string&)>& match) const {
    std::lock_guard<std::mutex> lk(Mutex());
    int n = 0;
    for (const std::string& l : Store()) n += match(l) ? 1 : 0;
    return n;
  }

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
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(Mutex());
    Store().push_back(buf);
  }
  ScopedSeam<LogFn, LogFn> m_seam{&SetLogFn, &Record};
};

// Handles UI events until pred holds or ms passed; pred's last answer.
inline bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace testutil
