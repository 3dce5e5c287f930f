// Stand-in program for the single-instance tests: instance_helper <title>.
// Prints "first" and waits to be woken ("woken", exit 0; "timeout", exit 3), or prints "second" and exits 2.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/msgwnd.h"
#include "platform/sys.h"

namespace {
class WakeTarget : public plat::MsgTarget {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == plat::WM_TRAY_NOTIFY && w == 0 && l == plat::kWakeLParam) {
      std::puts("woken");
      std::fflush(stdout);
      QCoreApplication::exit(0);
    }
    return 0;
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  plat::SingleInstance inst;
  if (!inst.Acquire(QString::fromUtf8(argv[1]).toStdU16String())) {
    std::puts("second");
    return 2;
  }
  WakeTarget target;
  inst.SetWakeTarget(target.GetSafeHwnd());
  std::puts("first");
  std::fflush(stdout);
  QTimer::singleShot(20000, [] {
    std::puts("timeout");
    std::fflush(stdout);
    QCoreApplication::exit(3);
  });
  return app.exec();
}
