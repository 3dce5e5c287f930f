#pragma once
// What the lighting page asks of music lighting: audio capture with its band meter, and the music thread
// that turns the band levels into key colours. The page owns one engine for its lifetime; without a
// registered factory it gets the null engine, which does nothing, so the page works fully (music switch,
// "audio.dct") while nothing captures.
//
// Threads: every call comes from the UI thread. StopMusicThread returns only when the thread has left.
#include <QRect>
#include <functional>
#include <memory>

#include "platform/msg.h"

class CKBColorDlg;
class QImage;
class QWidget;

struct MusicContext {
  plat::HWND hPage = 0;               // receives WM_MUSIC_IDLE after long silence
  const CKBColorDlg* pView = nullptr;  // the keyboard geometry the modes use
};

class IMusicEngine {
 public:
  virtual ~IMusicEngine() = default;
  // The band meter as a child of page over rc, hidden until shown.
  virtual void CreatePeakMeter(QWidget* page, const QRect& rc) { (void)page, (void)rc; }
  // The meter's backdrop: the page background at the meter's rectangle (none, or too small: the meter's
  // own colour). The picture is not owned and must outlive the meter.
  virtual void SetPeakMeterBackdrop(const QImage* pageBkg) { (void)pageBkg; }
  virtual void ShowPeakMeter(bool bShow) { (void)bShow; }
  virtual void StartCapture() {}
  virtual void StopCapture() {}
  virtual bool IsCapturing() const { return false; }
  virtual void SetGain(float fGain) { (void)fGain; }
  virtual void SetAutoGain(bool bAuto) { (void)bAuto; }
  // Starts the music thread (once per page).
  virtual void StartMusicThread(const MusicContext& ctx) { (void)ctx; }
  // Sets the thread's stop flag and joins it.
  virtual void StopMusicThread() {}
  // The silence clock starts again (the music effect was chosen).
  virtual void RestartSilenceClock() {}
};

using MusicEngineFactory = std::function<std::unique_ptr<IMusicEngine>()>;
// Registers the engine the lighting pages make (an empty factory: the null engine); returns the previous one.
MusicEngineFactory SetMusicEngineFactory(MusicEngineFactory factory);
std::unique_ptr<IMusicEngine> CreateMusicEngine();
