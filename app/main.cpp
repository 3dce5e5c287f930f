// kbconfig: keyboard configurator. Runs the start-up steps (configuration, data folder, language texts,
// launch log line, UI fonts) and exits; the main window comes with the shell.
#include <QApplication>
#include <ctime>
#include <string>

#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  g_szAppDir = plat::ProgramDir();
  ReadCfgIni();  // also sets up logging
  MakeDataDir();
  LoadStartLanguage();

  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  LOG("%s", std::string(50, '-').c_str());
  LOG("Launch %04d-%d-%d:%dH, Title=%s, Ver=%x", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
      plat::Utf16ToUtf8(gVar.pszTitle()).c_str(), unsigned(gVar.nVer));

  CreateUiFonts();

  LOG("Driver exit");
  RemoveUiFonts();
  return 0;
}
