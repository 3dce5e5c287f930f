#pragma once
// A parent window that records the notices posted to it, and mouse events sent to a widget.
#include <QApplication>
#include <QMouseEvent>
#include <vector>

#include "platform/msg.h"

namespace lighttest {

struct Notice {
  unsigned msg;
  plat::WPARAM wParam;
  plat::LPARAM lParam;
  bool operator==(const Notice&) const = default;
};

class Recorder : public plat::MsgTarget {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM l) override {
    got.push_back({msg, w, l});
    return 0;
  }
  // The notices delivered so far (posted ones are delivered first), then forgotten.
  std::vector<Notice> Take() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    std::vector<Notice> v;
    v.swap(got);
    return v;
  }
  std::vector<Notice> got;
};

inline void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), type == QEvent::MouseMove ? Qt::NoButton : button,
                held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace lighttest
