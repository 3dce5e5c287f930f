#pragma once
// Capture of what the computer plays for the music effect: a thread records the default output's monitor,
// converts the float samples to 16-bit, cuts them into blocks of 4096 bytes (6144 for six channels) and
// runs the spectrum over each (FFT), whose band levels go to the band meter.
//
// The capture thread restarts itself when the server's default output changes (a notice naming the
// device already captured changes nothing) and, after a failure (no server, the server or the stream gone),
// retries after a pause for as long as capture is wanted; meanwhile the meter shows empty bars.
//
// Threads: StartCapture, StopCapture, CreatePeakMeter and the setters on the UI thread. StopCapture and
// the destructor end the capture thread and join it, so nothing it uses (levels, meter) is used afterwards.
#include <QPointer>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lighting/fft.h"
#include "platform/audio_capture.h"

class CBandLevels;
class CPeakMeterCtrl;
class QWidget;

inline constexpr int kAudioFragmentMs = 20;       // capture fragment asked of the server
inline constexpr int kAudioServerTimeoutMs = 2000;  // each step of opening the capture
inline constexpr int kAudioReadWaitMs = 200;       // longest wait for a fragment
inline constexpr int kAudioRestartPauseMs = 600;   // after a change of the default output
inline constexpr int kAudioRetryPauseMs = 2000;    // after a failed capture
inline constexpr int kAudioQueueBytes = 2097152;
inline constexpr int kPeakMeterId = 104;

class CAudioClient {
 public:
  CAudioClient();
  virtual ~CAudioClient();
  CAudioClient(const CAudioClient&) = delete;
  CAudioClient& operator=(const CAudioClient&) = delete;

  // Capture wanted: marks the meter running and starts the capture thread (nothing when it runs).
  void StartCapture();
  // Capture no longer wanted: ends and joins the capture thread, then marks the meter stopped, clears its
  // history and averages and repaints it.
  void StopCapture();
  // Makes the band meter as a visible child of parent over rc (control id 104, 23 bands, 5 segments) and
  // feeds it from now on.
  CPeakMeterCtrl* CreatePeakMeter(QWidget* parent, const QRect& rc);
  CPeakMeterCtrl* Meter() const;
  // Feeds these levels in place of a meter's (for use without a window); set while capture is stopped.
  void SetLevels(std::shared_ptr<CBandLevels> levels);
  std::shared_ptr<CBandLevels> Levels() const;

  // Scale float data to a standard loudness (the music settings' automatic gain).
  void SetAutoGain(bool on) { m_bAutoGain = on; }
  bool GetAutoGain() const { return m_bAutoGain; }

  // Capture is wanted (between StartCapture and StopCapture).
  bool IsRunning() const { return m_bRun; }
  // The capture thread records right now (clear while it waits to retry or restart).
  bool IsCapturing() const { return m_bCapturing; }
  // Id of the output device being captured (its sink name).
  std::u16string DevId() const;

  // A default device changed (any thread). Ignored without an id, for the capture direction, and when the id
  // equals the captured one (letter case ignored, 260 units); otherwise the id is kept and the capture thread
  // restarts on the new device after a pause.
  void OnDefaultDeviceChanged(plat::AudioFlow flow, const std::u16string& id);

  // Every pause of the capture thread goes through fn (milliseconds) when set; set while capture is stopped.
  void SetPauseHook(std::function<void(int)> fn) { m_pauseHook = std::move(fn); }

  // Float samples of whole frames to 16-bit: with autoGain a packet whose RMS is above 0.005 is scaled to an
  // RMS of 0.03; samples are limited to -1 .. 1 (NaN counts as 0) and multiplied by 32767, truncated.
  // out receives frames × channels samples.
  static void ConvertFloat(const float* in, int frames, int channels, bool autoGain, std::vector<int16_t>& out);

 private:
  enum class RunEnd { Stopped, Restart, Failed };
  void CaptureThread();
  RunEnd RecordAudioStream();
  // Waits ms (through the pause hook when set); ends early only when capture is no longer wanted.
  void Pause(int ms);
  void MarkMeter(bool run);

  mutable std::mutex m_levelsMutex;
  std::shared_ptr<CBandLevels> m_pLevels;
  QPointer<CPeakMeterCtrl> m_pMeter;
  plat::AudioCapture m_capture;
  FFT m_fft;              // capture thread
  int m_nLogPackets = 0;  // capture thread: the first 50 packets log their sizes
  std::thread m_thread;
  std::mutex m_ctlMutex;  // StartCapture / StopCapture

  std::mutex m_pauseMutex;
  std::condition_variable m_pauseCv;
  std::function<void(int)> m_pauseHook;

  mutable std::mutex m_idMutex;
  std::u16string m_szDevID;  // at most 259 units

  std::atomic<bool> m_bAutoGain{false};
  std::atomic<bool> m_bRun{false};
  std::atomic<bool> m_bCapturing{false};
  std::atomic<bool> m_bRestart{false};
};
