// The band meter window of the audio capture (kept apart so that the capture logic needs no widgets).
#include "lighting/audioclient.h"
#include "lighting/peakmeter.h"

CPeakMeterCtrl* CAudioClient::CreatePeakMeter(QWidget* parent, const QRect& rc) {
  auto* meter = new CPeakMeterCtrl(parent);
  meter->SetDlgCtrlID(kPeakMeterId);
  meter->setGeometry(rc);
  meter->SetBandCount(kAudioBands);
  meter->SetSegments(5);
  meter->ResetBands();
  meter->show();
  m_pMeter = meter;
  SetLevels(meter->Levels());
  return meter;
}

CPeakMeterCtrl* CAudioClient::Meter() const { return m_pMeter; }
