// What the start costs: the two full-window backgrounds kept at 8 bits a pixel without a visible change
// and decoded ahead, and the workspace's pages made after the start page has painted (or at once for a
// start in the tray).
#include <QImage>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/sys.h"

namespace mwtest {
namespace {

using StartCost = MainFixture;

QImage Wide(const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); }

TEST_F(StartCost, PaletteBackgroundsStayEightBitAndPaintAsTheirWidePixels) {
  CVarnoxDlg& w = Start("5001,5002");
  ASSERT_TRUE(g_pMainBkg && w.m_pWelcomDlg->m_pBkg);
  for (const QImage* bk : {g_pMainBkg.get(), w.m_pWelcomDlg->m_pBkg.get()}) {
    EXPECT_EQ(bk->format(), QImage::Format_Indexed8);
    EXPECT_EQ(bk->size(), QSize(1500, 900));
  }
  // The same pictures as the skins at 32 bits a pixel, so every page looks as before.
  EXPECT_EQ(Wide(*g_pMainBkg), Wide(LoadSkinImage(u"main_nr.png")));
  EXPECT_EQ(Wide(*w.m_pWelcomDlg->m_pBkg), Wide(LoadSkinImage(u"welcome.png")));

  // The start page and the workspace paint the same with the widened pictures.
  ASSERT_TRUE(StartPageShown());
  const QImage start = w.m_pWelcomDlg->grab().toImage();
  auto welcome = std::make_unique<QImage>(Wide(*w.m_pWelcomDlg->m_pBkg));
  std::swap(w.m_pWelcomDlg->m_pBkg, welcome);
  EXPECT_EQ(w.m_pWelcomDlg->grab().toImage(), start);
  std::swap(w.m_pWelcomDlg->m_pBkg, welcome);

  w.ShowPage(1);
  const QImage ws = w.m_pSettingDlg->grab().toImage();
  auto main = std::make_unique<QImage>(Wide(*g_pMainBkg));
  std::swap(g_pMainBkg, main);
  EXPECT_EQ(w.m_pSettingDlg->grab().toImage(), ws);
  std::swap(g_pMainBkg, main);
}

TEST_F(StartCost, BackgroundsDecodedAheadAreThoseOfTheFiles) {
  const auto direct = LoadPageBackground(u"welcome.png");
  PrefetchPageBackgrounds({u"welcome.png", u"main_nr.png", u"missing.png"});
  const auto ahead = LoadPageBackground(u"welcome.png");
  ASSERT_TRUE(direct && ahead);
  EXPECT_EQ(*ahead, *direct);
  EXPECT_EQ(LoadPageBackground(u"missing.png"), nullptr);
  DropPrefetchedBackgrounds();  // main_nr.png was never taken
}

TEST_F(StartCost, TheStartPagePaintsBeforeTheWorkspaceMakesItsPages) {
  CVarnoxDlg& w = Start("5001,5002,5003");
  ASSERT_TRUE(StartPageShown());
  EXPECT_TRUE(w.m_pSettingDlg->HasPendingPages());
  w.m_pWelcomDlg->grab();  // the start page's first paint
  EXPECT_TRUE(w.m_pSettingDlg->HasPendingPages());
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.m_pSettingDlg->HasPendingPages());
  // Then the workspace shows the keyboard's pages as before.
  w.ShowPage(1);
  ASSERT_NE(w.m_pSettingDlg->Page(kPageKey), nullptr);
  EXPECT_TRUE(w.m_pSettingDlg->Page(kPageKey)->Widget()->isVisibleTo(w.m_pSettingDlg));
}

TEST_F(StartCost, TheStartPageAndTheWorkspaceFindTheirSkinsDecodedAhead) {
  for (const char* list : {"", "5001,5002"}) {  // the start page over the workspace, with and without keyboards
    SCOPED_TRACE(list);
    PrefetchSkins(StartPageSkins());
    PrefetchSkins(WorkspaceSkins());
    WaitSkinPrefetch();
    std::vector<std::string> decoded;
    const SkinDecodeFn previous =
        SetSkinDecodeHook([&](const fs::path& p) { decoded.push_back(p.filename().string()); });
    CVarnoxDlg& w = Start(list);
    SetSkinDecodeHook(previous);
    ASSERT_TRUE(StartPageShown());
    EXPECT_TRUE(w.m_pSettingDlg->HasPendingPages());
    EXPECT_EQ(decoded, std::vector<std::string>{});
    dlg.reset();
    sim::StopSimulation();
  }
}

TEST_F(StartCost, AStartInTheTrayMakesThePagesAtOnce) {
  plat::SetTrayAvailableFn([] { return true; });
  LoadConfig();
  sim::StartSimulation("5001,5002");
  dlg = std::make_unique<CVarnoxDlg>(1);  // started with arguments: stays in the tray
  dlg->OnInitDialog();
  plat::SetTrayAvailableFn(nullptr);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(dlg->m_pSettingDlg->HasPendingPages());
}

}  // namespace
}  // namespace mwtest
