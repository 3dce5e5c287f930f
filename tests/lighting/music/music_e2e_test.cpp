// End to end: a tone played into a private sound server's null sink is captured, analysed and lights the
// keys of its band on a simulated keyboard through the music thread.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/kbdesc.h"
#include "lighting/audio_levels.h"
#include "lighting/audioclient.h"
#include "lighting/audiodct.h"
#include "lighting/kbkeys.h"
#include "lighting/music.h"
#include "platform/msgbox.h"
#include "sim/sim_zykb.h"
#include "tests/common/pulse_server.h"
#include "tests/common/wait.h"
#include "tests/lighting/music/music_fixture.h"

namespace {

class MusicEndToEnd : public musictest::MusicSimTest {
 protected:
  void SetUp() override {
    if (!testutil::PulseServer::Available()) GTEST_SKIP() << "pulseaudio is not installed";
    MusicSimTest::SetUp();
    ASSERT_TRUE(server.Start({"module-null-sink sink_name=stereo rate=48000 channels=2 format=float32le"}))
        << server.Output().constData();
    ASSERT_TRUE(testutil::PaSetDefaultSink("stereo"));
  }
  void TearDown() override {
    if (music) music->Stop();
    tone.Stop();
    client.StopCapture();
    MusicSimTest::TearDown();
  }
  bool Lit(int vk) {
    const std::vector<uint8_t> f = sims.Zy("5001")->MusicFrame();
    const int slot = GetKeySlotByVk(vk);
    const size_t r = size_t(gVar.KeyInfo[0][slot].byRGB);
    return f.size() >= 3 * r + 3 && (f[3 * r] || f[3 * r + 1] || f[3 * r + 2]);
  }

  testutil::PulseServer server;
  testutil::TonePlayer tone;
  CAudioClient client;
};

TEST_F(MusicEndToEnd, ToneLightsTheRowOfItsBand) {
  ASSERT_TRUE(OpenKeyboard("5001"));
  g_AudioDct.nMusicMode = 2;  // row r follows band r + 1
  auto levels = std::make_shared<CBandLevels>();
  levels->SetBandCount(kAudioBands);
  levels->ResetBands();
  client.SetLevels(levels);
  client.SetPauseHook([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20))); });
  // Band 2 (100 Hz) at the exact bin 2 of a 1024-frame block at 48 kHz.
  ASSERT_TRUE(tone.Start("stereo", 48000, 2, 2 * 48000.0 / 1024, 0.25f));
  client.StartCapture();
  music = std::make_unique<CMusicThread>(levels, &view, 0);
  music->SetPauseFn([](int ms) { plat::SteadyDelayMs(ms == kMusicStartMs ? 1 : ms); });
  music->Start();
  // Row 1 (Tab, Q, ...) lights, row 0 (Esc, 1, ...) stays dark.
  EXPECT_TRUE(testutil::WaitUntil([&] { return Lit(9) && !Lit(0x1B); }, 10000));
  tone.Stop();
  EXPECT_TRUE(testutil::WaitUntil([&] { return !Lit(9); }, 10000));
}

}  // namespace
