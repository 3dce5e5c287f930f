#pragma once
// The band meter: a small spectrum display of one bar per band, painted from the averaged band levels
// (CBandLevels), which are also where the audio capture hands its levels to the music thread.
//
// SetData and GetData may be called from any thread (they go to the levels under their lock); everything
// else on the UI thread. The levels live as long as their last holder, so a capture thread that still holds
// them never touches a meter that is gone.
#include <QImage>
#include <memory>

#include "foundation/keyinfo.h"  // COLORREF
#include "lighting/audio_levels.h"
#include "platform/msgwnd.h"

class CPeakMeterCtrl : public plat::MsgTarget {
 public:
  explicit CPeakMeterCtrl(QWidget* parent = nullptr);
  ~CPeakMeterCtrl() override;

  int GetDlgCtrlID() const { return m_nCtrlId; }
  void SetDlgCtrlID(int id) { m_nCtrlId = id; }

  // ---- levels (CBandLevels) ----
  int SetData(int first, const int* levels) { return m_pLevels->SetData(first, levels); }
  void GetData(int n, int* out) const { m_pLevels->GetData(n, out); }
  void ResetBands() { m_pLevels->ResetBands(); }
  void SetBandCount(int n) { m_pLevels->SetBandCount(n); }
  int GetBandCount() const { return m_pLevels->GetBandCount(); }
  void SetRanges(int mid, int high, int max) { m_pLevels->SetRanges(mid, high, max); }
  void SetGain(float gain) { m_pLevels->SetGain(gain); }
  void SetAutoGain(bool on) { m_pLevels->SetAutoGain(on); }
  const std::shared_ptr<CBandLevels>& Levels() const { return m_pLevels; }

  // ---- look ----
  void SetSegments(int n) { m_nSegments = n; }
  int GetSegments() const { return m_nSegments; }
  void SetBkColor(COLORREF clr);
  // Pictures are not owned; null removes one.
  void SetBarImage(const QImage* img);
  void SetBkgImage(const QImage* img);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<CBandLevels> m_pLevels;
  int m_nCtrlId = 0;
  int m_nSegments = 6;
  COLORREF m_clrBkg;
  const QImage* m_pBarImage = nullptr;
  const QImage* m_pBkgImage = nullptr;
};
