#include "lighting/audio_engine.h"

#include "controls/pngbtn.h"  // LoadSkinImage
#include "lighting/audio_levels.h"
#include "lighting/peakmeter.h"

CAudioMusicEngine::~CAudioMusicEngine() {
  m_client.StopCapture();
  // The meter belongs to the page and may outlive the engine: it no longer paints the engine's picture.
  if (CPeakMeterCtrl* meter = m_client.Meter()) meter->SetBarImage(nullptr);
}

void CAudioMusicEngine::CreatePeakMeter(QWidget* page, const QRect& rc) {
  if (m_client.Meter()) return;
  CPeakMeterCtrl* meter = m_client.CreatePeakMeter(page, rc);
  meter->hide();
  m_barImage = LoadSkinImage(u"audio_bar.png");
  meter->SetBarImage(&m_barImage);
  meter->SetBkColor(0x141414);
  meter->SetRanges(40, 80, 100);
  meter->SetGain(1.3f);
}

void CAudioMusicEngine::ShowPeakMeter(bool bShow) {
  if (CPeakMeterCtrl* meter = m_client.Meter()) meter->setVisible(bShow);
}

void CAudioMusicEngine::SetGain(float fGain) { m_client.Levels()->SetGain(fGain); }

void CAudioMusicEngine::SetAutoGain(bool bAuto) {
  m_client.SetAutoGain(bAuto);
  m_client.Levels()->SetAutoGain(bAuto);
}

void RegisterAudioMusicEngine() {
  SetMusicEngineFactory([] { return std::make_unique<CAudioMusicEngine>(); });
}
