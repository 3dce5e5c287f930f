// Shared main of the test programs: windows render offscreen unless a platform is chosen. Built twice:
// with widgets (QApplication and the widget services of platform_ui) and, with KBC_TEST_NO_WIDGETS, for
// the libraries that must build and run without Qt Widgets (QGuiApplication only).
#include <cstdlib>
#include <gtest/gtest.h>

#ifdef KBC_TEST_NO_WIDGETS
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QApplication>

#include "platform/ui.h"
using TestApplication = QApplication;
#endif

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TestApplication app(argc, argv);
#ifndef KBC_TEST_NO_WIDGETS
  plat::InstallUiServices();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
