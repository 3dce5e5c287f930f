#include "platform/msg.h"

#include "platform/msgtarget.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace plat {
namespace detail {

struct MsgWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  LRESULT result = 0;

  void Set(LRESULT r) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      result = r;
    }
    cv.notify_all();
  }
  LRESULT Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
    return result;
  }
};

namespace {

struct Entry {
  QObject* obj;
  MsgSink* sink;
};

std::mutex g_mutex;
std::unordered_map<HWND, Entry> g_targets;
std::unordered_map<const QObject*, HWND> g_handles;
HWND g_nextHandle = 0x100;  // under g_mutex; only ever grows

}  // namespace

QEvent::Type MsgEventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

MsgEvent::MsgEvent(unsigned m, WPARAM w, LPARAM l, std::shared_ptr<MsgWait> wait)
    : QEvent(MsgEventType()), msg(m), wParam(w), lParam(l), m_wait(std::move(wait)) {}

// A message that was discarded (its target died first) releases a waiting sender with 0.
MsgEvent::~MsgEvent() {
  ReceiveHandoff(this);
  if (m_wait) m_wait->Set(0);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KBC_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KBC_TSAN_BUILD 1
#endif

#ifdef KBC_TSAN_BUILD
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void PublishHandoff(const void* token) { __tsan_release(const_cast<void*>(token)); }
void ReceiveHandoff(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void PublishHandoff(const void*) {}
void ReceiveHandoff(const void*) {}
#endif

void MsgEvent::Finish(LRESULT result) {
  if (m_wait) m_wait->Set(result);
}

HWND RegisterTarget(QObject* obj, MsgSink* sink) {
  std::lock_guard lock(g_mutex);
  HWND h = g_nextHandle++;
  g_targets[h] = Entry{obj, sink};
  g_handles[obj] = h;
  return h;
}

void UnregisterTarget(HWND hwnd) {
  std::lock_guard lock(g_mutex);
  auto it = g_targets.find(hwnd);
  if (it == g_targets.end()) return;
  g_handles.erase(it->second.obj);
  g_targets.erase(it);
}

}  // namespace detail

using detail::g_mutex;
using detail::g_targets;

int PostMessage(HWND hwnd, unsigned msg, WPARAM wParam, LPARAM lParam) {
  // Posting under the registry lock: the target cannot be unregistered (and so not destroyed) meanwhile, and
  // once it is destroyed Qt discards what is still queued for it.
  std::lock_guard lock(g_mutex);
  auto it = g_targets.find(hwnd);
  if (it == g_targets.end()) return 0;
  auto* ev = new detail::MsgEvent(msg, wParam, lParam);
  detail::PublishHandoff(ev);
  QCoreApplication::postEvent(it->second.obj, ev);
  return 1;
}

LRESULT SendMessage(HWND hwnd, unsigned msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<detail::MsgWait> wait;
  MsgSink* direct = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_targets.find(hwnd);
    if (it == g_targets.end()) return 0;
    if (it->second.obj->thread() == QThread::currentThread()) {
      // Only this thread can destroy the target, so it stays valid after the lock is released.
      direct = it->second.sink;
    } else {
      wait = std::make_shared<detail::MsgWait>();
      auto* ev = new detail::MsgEvent(msg, wParam, lParam, wait);
      detail::PublishHandoff(ev);
      QCoreApplication::postEvent(it->second.obj, ev);
    }
  }
  if (direct) return direct->OnMessage(msg, wParam, lParam);
  return wait->Wait();
}

bool IsWindow(HWND hwnd) {
  std::lock_guard lock(g_mutex);
  return g_targets.count(hwnd) != 0;
}

QObject* FromHandle(HWND hwnd) {
  std::lock_guard lock(g_mutex);
  auto it = g_targets.find(hwnd);
  return it == g_targets.end() ? nullptr : it->second.obj;
}

HWND HandleOf(const QObject* obj) {
  std::lock_guard lock(g_mutex);
  auto it = detail::g_handles.find(obj);
  return it == detail::g_handles.end() ? 0 : it->second;
}

namespace {

// Carried by the queued call; when the call is discarded without running, the waiting caller gets 0.
struct CallGuard {
  std::shared_ptr<detail::MsgWait> wait;
  ~CallGuard() {
    if (wait) wait->Set(0);
  }
};

const char s_callToken = 0;

// Copying this member publishes the hand-over; as the last member of the queued functor, its copy
// comes after the others'.
struct HandoffMark {
  HandoffMark() = default;
  HandoffMark(const HandoffMark&) { detail::PublishHandoff(&s_callToken); }
  HandoffMark(HandoffMark&&) noexcept { detail::PublishHandoff(&s_callToken); }
};

struct QueuedCall {
  std::shared_ptr<CallGuard> guard;
  std::function<LRESULT()> fn;
  HandoffMark mark;
  void operator()() {
    detail::ReceiveHandoff(&s_callToken);
    guard->wait->Set(fn());
  }
};

}  // namespace

LRESULT CallOnUiThread(std::function<LRESULT()> fn) {
  if (!fn) return 0;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 0;
  if (app->thread() == QThread::currentThread()) return fn();
  auto wait = std::make_shared<detail::MsgWait>();
  auto guard = std::make_shared<CallGuard>();
  guard->wait = wait;
  bool queued = QMetaObject::invokeMethod(app, QueuedCall{guard, std::move(fn), {}}, Qt::QueuedConnection);
  guard.reset();  // the queued functor holds the only reference now
  if (!queued) return 0;
  return wait->Wait();
}

namespace {
std::mutex g_finderMutex;
WindowFinder g_finder;
}  // namespace

WindowFinder SetWindowFinder(WindowFinder finder) {
  std::lock_guard lock(g_finderMutex);
  return std::exchange(g_finder, std::move(finder));
}

HWND FindWindow(const std::u16string& title) {
  WindowFinder finder;
  {
    std::lock_guard lock(g_finderMutex);
    finder = g_finder;
  }
  if (!finder) return 0;
  return HWND(CallOnUiThread([&] { return LRESULT(finder(title)); }));
}

}  // namespace plat
