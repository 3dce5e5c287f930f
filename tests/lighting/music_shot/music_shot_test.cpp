// The lighting page in music mode with the capture engine: a tone played into a private sound server's default
// sink moves the page's band meter and the page's music thread sends the keyboard its frames. The page is saved as <build>/gallery/ledpage_music.png to be looked at.
#include <QDir>

#include "lighting/audio_engine.h"
#include "lighting/audio_levels.h"
#include "lighting/ledpage.h"
#include "lighting/peakmeter.h"
#include "tests/common/pulse_server.h"
#include "tests/lighting/pages/fixture.h"

namespace {

class MusicShot : public pagetest::PageFixture {};

}  // namespace

TEST_F(MusicShot, ToneMovesThePageMeter) {
  if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
  testutil::PulseServer server;
  ASSERT_TRUE(server.Start({"module-null-sink sink_name=live rate=48000 channels=2 format=float32le"}))
      << server.Output().constData();
  ASSERT_TRUE(testutil::PaSetDefaultSink("live"));
  testutil::TonePlayer tone;
  ASSERT_TRUE(tone.Start("live", 48000, 2, 21.0 * 48000 / 1024, 0.2f));  // the 1000 Hz band's bin
  CAudioMusicEngine* engine = nullptr;
  SetMusicEngineFactory([&] {
    auto e = std::make_unique<CAudioMusicEngine>();
    engine = e.get();
    return e;
  });
  ASSERT_NE(Open("5002"), 0);
  {
    auto page = std::make_unique<CLedDlg>(nullptr, nullptr, QRect(81, 64, 1417, 835), nullptr);
    page->show();
    page->RefreshFromProfile();
    ASSERT_TRUE(page->m_tree.SelectByData(uint32_t(kMusicLedIndex)));
    page->OnEffectSelect();
    ASSERT_NE(engine, nullptr);
    CPeakMeterCtrl* meter = engine->Client().Meter();
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible());
    std::vector<int> a(kAudioBands, 0);
    EXPECT_TRUE(disc::WaitFor(
        [&] {
          meter->GetData(kAudioBands, a.data());
          return a[12] >= 60;
        },
        10000))
        << ::testing::PrintToString(a);
    // The page's music thread sends the keyboard its real-time frames (after its start pause).
    EXPECT_TRUE(disc::WaitFor([&] { return sims.T8("5002")->RealData().size() >= 378; }, 10000));
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + "/../../gallery";
    QDir().mkpath(dir);
    EXPECT_TRUE(page->grab().save(dir + "/ledpage_music.png"));
    page->OnMusicIdle();  // leaves music mode: capture stops
    EXPECT_FALSE(engine->IsCapturing());
  }
  tone.Stop();
}
