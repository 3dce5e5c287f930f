// Screenshots of the workspace of each example model and of the settings page, written as PNG files into
// "screenshots/" beside the test program (or $KBC_SCREENSHOT_DIR) to be looked at after a change.
#include <QCoreApplication>
#include <QDir>

#include "fixture.h"

namespace wstest {
namespace {

QString ShotDir() {
  const QByteArray env = qgetenv("KBC_SCREENSHOT_DIR");
  const QString dir = env.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots")) : QString::fromUtf8(env);
  QDir().mkpath(dir);
  return dir;
}

class WorkspaceShots : public WorkspaceFixture, public ::testing::WithParamInterface<int> {};

TEST_P(WorkspaceShots, SavesWorkspaceAndSettingsPage) {
  const int pid = GetParam();
  g_pMainBkg = std::make_unique<QImage>(LoadSkinImage(u"main_nr.png"));
  if (g_pMainBkg->isNull()) g_pMainBkg.reset();
  FakeDev* dev = Plug(pid, pid == 0x5001 ? 0 : 1);
  (void)dev;
  MakeWorkspace();
  ws->resize(1500, 900);
  ws->SetPower(37, 0);
  for (int tab : {kPageKey, kPageCfg}) {
    ws->ShowTab(tab);
    QImage img(ws->size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    ws->render(&img);
    const QString name = QStringLiteral("%1/workspace_%2_tab%3.png").arg(ShotDir()).arg(pid, 4, 16, QLatin1Char('0')).arg(tab);
    EXPECT_TRUE(img.save(name)) << name.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(ExampleModels, WorkspaceShots, ::testing::Values(0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006, 0x5007),
                         [](const auto& info) { return "PID" + std::to_string(info.param); });

}  // namespace
}  // namespace wstest
