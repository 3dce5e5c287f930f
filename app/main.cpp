// kbconfig: keyboard configurator.
#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "platform/ui.h"
#include "shell/app.h"
#include "shell/mainwnd.h"

namespace {

// The skinned popups and boxes place themselves on screen, which Wayland does not allow: prefer the
// X server (XWayland) when both are there and no platform was chosen.
void ChoosePlatform() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  if (wayland && *wayland && x11 && *x11) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

int main(int argc, char** argv) {
  ChoosePlatform();
  QApplication app(argc, argv);
  plat::InstallUiServices();
  QApplication::setQuitOnLastWindowClosed(false);
  RestartScaledToFit(argv);  // a screen smaller than the window: the program again, scaled to fit
  return RunVarnoxApp(argc, argv);
}
