#pragma once
// Waiting in tests while the UI thread's events keep being handled.
#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace testutil {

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
