#pragma once
// Shared pieces of the control tests: a window that records the messages it gets, event pumping, mouse
// events and the look from the shipped configuration.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <vector>

#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "platform/msgwnd.h"

namespace ctl2 {

struct Msg {
  unsigned msg;
  plat::WPARAM wParam;
  plat::LPARAM lParam;
  bool operator==(const Msg&) const = default;
};

class Recorder : public plat::MsgTarget {
 public:
  explicit Recorder(QWidget* parent = nullptr) : plat::MsgTarget(parent) {}
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM l) override {
    got.push_back({msg, w, l});
    return 0;
  }
  std::vector<Msg> Of(unsigned msg) const {
    std::vector<Msg> out;
    for (const Msg& m : got)
      if (m.msg == msg) out.push_back(m);
    return out;
  }
  std::vector<Msg> got;
};

// Delivers every posted message.
inline void Pump() { QCoreApplication::sendPostedEvents(); }

// A press, release or move at the local point; a move holds `button` (Qt::NoButton for a hover).
inline void SendMouse(QWidget* w, QEvent::Type type, const QPoint& local,
                      Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)),
                type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The program's look: colours from the shipped cfg.ini, the UI fonts.
inline void LoadShippedLook() {
  g_szAppDir = KBC_SOURCE_DIR "/data";
  ReadCfgIni();
  CreateUiFonts();
}

}  // namespace ctl2
