#pragma once
// The receiving side of window messages on Qt Core: a QObject (or a class derived from it) that has a
// handle and a message map. Windows use MsgTarget of platform/msgwnd.h; objects that are no window use
// MsgObject.
#include <QEvent>
#include <QObject>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/msg.h"

namespace plat {

namespace detail {

// Completion of a message that a sender waits for; set once, by the handler or when the event is discarded.
struct MsgWait;

// The posted form of a message.
class MsgEvent : public QEvent {
 public:
  MsgEvent(unsigned msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<MsgWait> wait = {});
  ~MsgEvent() override;
  void Finish(LRESULT result);
  unsigned msg;
  WPARAM wParam;
  LPARAM lParam;

 private:
  std::shared_ptr<MsgWait> m_wait;
};

QEvent::Type MsgEventType();
// The hand-over of an event (or a queued call) from the posting thread to the receiving one, named by
// an address. Qt's queue carries it with locks that ThreadSanitizer cannot see; these make the hand-over
// visible to it (they do nothing in other builds).
void PublishHandoff(const void* token);
void ReceiveHandoff(const void* token);
HWND RegisterTarget(QObject* obj, MsgSink* sink);
void UnregisterTarget(HWND hwnd);

}  // namespace detail

// An object that receives messages. Base is QObject or a class derived from it (QWidget, QDialog, ...).
template <class Base>
class MsgTargetT : public Base, public MsgSink {
 public:
  template <class... Args>
    requires std::is_constructible_v<Base, Args&&...>
  explicit MsgTargetT(Args&&... args) : Base(std::forward<Args>(args)...) {
    m_hWnd = detail::RegisterTarget(this, this);
  }
  ~MsgTargetT() override { detail::UnregisterTarget(m_hWnd); }
  MsgTargetT(const MsgTargetT&) = delete;
  MsgTargetT& operator=(const MsgTargetT&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }

  // The message map; unhandled messages return 0.
  LRESULT OnMessage(unsigned, WPARAM, LPARAM) override { return 0; }

 protected:
  void customEvent(QEvent* e) override {
    detail::ReceiveHandoff(e);
    if (e->type() == detail::MsgEventType()) {
      auto* m = static_cast<detail::MsgEvent*>(e);
      m->Finish(OnMessage(m->msg, m->wParam, m->lParam));
      return;
    }
    Base::customEvent(e);
  }

 private:
  HWND m_hWnd = 0;
};

using MsgObject = MsgTargetT<QObject>;  // a receiver that is no window (workers' peers, tests)

// The target's object, or nullptr when it is gone. Use on the target's thread only.
QObject* FromHandle(HWND hwnd);

// The handle of a target object, or 0 when it is not (or no longer) registered.
HWND HandleOf(const QObject* obj);

}  // namespace plat
