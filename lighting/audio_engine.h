#pragma once
// The lighting page's music engine: audio capture of what the computer plays, its band meter, and the music
// thread that lights the keyboard from the band levels.
//
// Threads: every call from the UI thread (as IMusicEngine says).
#include <QImage>

#include <memory>

#include "lighting/audioclient.h"
#include "lighting/music.h"
#include "lighting/music_iface.h"

class CAudioMusicEngine : public IMusicEngine {
 public:
  CAudioMusicEngine() = default;
  ~CAudioMusicEngine() override;

  // The meter with the page's look: bars from "audio_bar.png" (plain bars without it), background 0x141414,
  // ranges 40, 80 and 100, gain 1.3; hidden until shown.
  void CreatePeakMeter(QWidget* page, const QRect& rc) override;
  void SetPeakMeterBackdrop(const QImage* pageBkg) override;
  void ShowPeakMeter(bool bShow) override;
  void StartCapture() override { m_client.StartCapture(); }
  void StopCapture() override { m_client.StopCapture(); }
  // Capture is wanted (it may be waiting to retry after a failure).
  bool IsCapturing() const override { return m_client.IsRunning(); }
  void SetGain(float fGain) override;
  // Both the loudness scaling of the samples and the meter's level shaping follow the switch.
  void SetAutoGain(bool bAuto) override;

  void StartMusicThread(const MusicContext& ctx) override;
  void StopMusicThread() override;
  void RestartSilenceClock() override;

  CAudioClient& Client() { return m_client; }
  CMusicThread* MusicThread() { return m_music.get(); }

 private:
  QImage m_barImage;
  QImage m_backdrop;
  CAudioClient m_client;
  std::unique_ptr<CMusicThread> m_music;
};

// Makes the lighting pages use CAudioMusicEngine.
void RegisterAudioMusicEngine();
