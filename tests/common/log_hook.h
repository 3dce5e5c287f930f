#pragma once
// A test's observer of the log: while a LogHook lives, every LOG line, formatted, goes to its function
// on the thread that logs it (no lock is held meanwhile, so the function may wait for other threads).
// One hook at a time.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/log.h"

namespace testutil {

class LogHook {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  explicit LogHook(LineFn onLine) : m_prev(CurrentLogFn()) {
    {
      std::lock_guard<std::mutex> lk(Mutex());
      Fn() = std::make_shared<const LineFn>(std::move(onLine));
    }
    SetLogFn(&Record);
  }
  ~LogHook() {
    SetLogFn(m_prev);
    std::lock_guard<std::mutex> lk(Mutex());
    Fn().reset();
  }
  LogHook(const LogHook&) = delete;
  LogHook& operator=(const LogHook&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<const LineFn>& Fn() {
    static std::shared_ptr<const LineFn> fn;
    return fn;
  }
  static void Record(const char* fmt, ...) {
    std::shared_ptr<const LineFn> fn;
    {
      std::lock_guard<std::mutex> lk(Mutex());
      fn = Fn();
    }
    if (!fn) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    (*fn)(buf);
  }
  LogFn m_prev;
};

}  // namespace testutil
