// A box the music thread raises must not make it wait for the UI thread: the page that owns the thread
// stops and joins it when it goes, and it may go while that box is up (the box's own event loop runs it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lighting/audio_levels.h"
#include "lighting/music.h"
#include "platform/msgbox.h"
#include "platform/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Pred>
bool WaitWithoutEvents(Pred pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

template <class Pred>
bool WaitWithEvents(Pred pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(MusicBox, PageGoesWhileTheThreadsBoxIsUp) {
  plat::SetMessageBoxHandler(nullptr);  // the real path: a box window on the UI thread
  auto levels = std::make_shared<CBandLevels>();
  levels->SetBandCount(kAudioBands);
  // Without a keyboard view the thread finds no key height and warns.
  auto music = std::make_unique<CMusicThread>(levels, nullptr, 0);
  std::atomic<int> pauses{0};
  music->SetPauseFn([&](int) {
    ++pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::vector<std::u16string> shown;
  bool stoppedInBox = false;
  // The page goes while its box is up: it stops the thread from within the box. Only when the thread went
  // on past its box, else this would never return (the failure then shows above).
  plat::SetMessageBoxWindow([&](const plat::MessageBoxCall& c) {
    shown.push_back(c.text);
    if (pauses >= 2) {
      music->Stop();
      stoppedInBox = true;
    }
    return int(plat::IDOK);
  });
  music->Start();
  // The thread's first pause after its set-up (with the warning) comes while the UI thread is busy.
  EXPECT_TRUE(WaitWithoutEvents([&] { return pauses >= 2; }, 5000)) << "the music thread waits for the UI thread";
  EXPECT_TRUE(WaitWithEvents([&] { return !shown.empty(); }, 5000));
  EXPECT_TRUE(stoppedInBox);
  music->Stop();
  music.reset();
  QCoreApplication::processEvents();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"Err: Music_Theard, nKeyW=0");
  plat::InstallUiServices();
}
