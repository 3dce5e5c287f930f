#pragma once
// Shared helpers of the slider and tree list tests: a parent window that records the notices it gets,
// synthesised mouse and key events, and a recorder of system message boxes.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "platform/msgwnd.h"
#include "platform/msgbox.h"

namespace ctl3 {

struct Notice {
  unsigned msg;
  plat::WPARAM wParam;
  plat::LPARAM lParam;
  bool operator==(const Notice&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << "{0x" << std::hex << n.msg << std::dec << ", " << n.wParam << ", " << n.lParam << "}";
}

// The page a control sits on: its message map records what arrives.
class Recorder : public plat::MsgTarget {
 public:
  Recorder() { resize(800, 400); }
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override {
    got.push_back({msg, wParam, lParam});
    return 0;
  }
  // Delivers what was posted (forwarded notices included) and hands it over.
  std::vector<Notice> Take() {
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
    std::vector<Notice> out;
    out.swap(got);
    return out;
  }
  std::vector<Notice> got;
};

inline void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), type == QEvent::MouseMove ? Qt::NoButton : button,
                held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) { Mouse(w, QEvent::MouseButtonPress, p, b); }
inline void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  Mouse(w, QEvent::MouseButtonRelease, p, b);
}
inline void Move(QWidget* w, QPoint p) { Mouse(w, QEvent::MouseMove, p); }
inline void DoubleClick(QWidget* w, QPoint p) { Mouse(w, QEvent::MouseButtonDblClick, p); }

inline void Key(QWidget* w, QEvent::Type type, int key, bool autoRepeat = false) {
  QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
  QApplication::sendEvent(w, &e);
}

// Skins from the shipped data folder; system message boxes recorded instead of shown.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedDir = g_szAppDir;
    g_szAppDir = KBC_SOURCE_DIR "/data";
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      boxes.push_back(c);
      return plat::IDOK;
    });
  }
  void TearDown() override {
    plat::SetMessageBoxHandler(nullptr);
    g_szAppDir = m_savedDir;
  }
  std::vector<plat::MessageBoxCall> boxes;
  std::filesystem::path m_savedDir;
};

}  // namespace ctl3
