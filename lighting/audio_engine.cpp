/*
 * Connects audio capture, the band meter and the music thread for the lighting page. The capture
 * client owns the band levels, and the music thread is built on that same object, so gain changes
 * reach it through the levels. The thread must therefore end before the client does.
 */
#include "lighting/audio_engine.h"

#include "controls/pngbtn.h"  // LoadSkinImage, ImageArea
#include "lighting/audio_levels.h"
#include "lighting/kbview.h"
#include "lighting/peakmeter.h"

CAudioMusicEngine::~CAudioMusicEngine() {
  // The thread works with the client's levels, so it is stopped before capture.
  StopMusicThread();
  m_client.StopCapture();
  // The meter belongs to the page and may outlive the engine: it no longer paints the engine's picture.
  if (CPeakMeterCtrl* meter = m_client.Meter()) {
    meter->SetBarImage(nullptr);
    meter->SetBkgImage(nullptr);
  }
}

void CAudioMusicEngine::CreatePeakMeter(QWidget* page, const QRect& rc) {
  // A second call keeps the first meter, with its page and rectangle.
  if (m_client.Meter()) return;
  CPeakMeterCtrl* meter = m_client.CreatePeakMeter(page, rc);
  meter->hide();
  m_barImage = LoadSkinImage(u"audio_bar.png");
  meter->SetBarImage(&m_barImage);
  meter->SetBkColor(0x141414);
  meter->SetRanges(40, 80, 100);
  meter->SetGain(1.3f);
}

void CAudioMusicEngine::SetPeakMeterBackdrop(const QImage* pageBkg) {
  CPeakMeterCtrl* meter = m_client.Meter();
  if (!meter) return;
  // Cut out at the meter's present geometry, so a moved meter needs another call.
  m_backdrop = pageBkg ? ImageArea(*pageBkg, meter->geometry()) : QImage();
  meter->SetBkgImage(&m_backdrop);
}

void CAudioMusicEngine::ShowPeakMeter(bool bShow) {
  if (CPeakMeterCtrl* meter = m_client.Meter()) meter->setVisible(bShow);
}

void CAudioMusicEngine::SetGain(float fGain) { m_client.Levels()->SetGain(fGain); }

void CAudioMusicEngine::SetAutoGain(bool bAuto) {
  m_client.SetAutoGain(bAuto);
  m_client.Levels()->SetAutoGain(bAuto);
}

void CAudioMusicEngine::StartMusicThread(const MusicContext& ctx) {
  // A running thread keeps its old context; a new one takes effect only after StopMusicThread.
  if (m_music) return;
  m_music = std::make_unique<CMusicThread>(m_client.Levels(), ctx.pView, ctx.hPage);
  m_music->Start();
}

void CAudioMusicEngine::StopMusicThread() {
  if (m_music) m_music->Stop();
  m_music.reset();
}

void CAudioMusicEngine::RestartSilenceClock() {
  if (m_music) m_music->RestartSilenceClock();
}

void RegisterAudioMusicEngine() {
  SetMusicEngineFactory([] { return std::make_unique<CAudioMusicEngine>(); });
}
