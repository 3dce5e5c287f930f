#pragma once
// Loopback capture of what the computer plays: the monitor source of the sound server's default sink
// (PulseAudio, or PipeWire's pulse server), recorded as interleaved 32-bit float samples at the sink's own
// rate and channel count in small fragments. Every wait is bounded and can be interrupted from any thread:
// no server, a server that does not answer or one that goes away is a failure, never a hang.
//
// Threads: Open, Close and Read belong to one thread (the capture thread), which also runs the server
// connection: the notice handler is called from within Open and Read. Interrupt, IsMuted and
// SetDefaultDeviceChanged may be used from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Which default device a notice is about.
enum class AudioFlow { Render, Capture };

struct AudioCaptureFormat {
  int rate = 0;             // frames per second
  int channels = 0;         // samples per frame
  std::string sinkName;     // the default sink being captured
  std::string monitorName;  // its monitor source
};

// Captured audio: whole frames of interleaved samples. silent: the server had no data for that stretch
// (a hole in the stream); samples then holds zeros of that length.
struct AudioPacket {
  std::vector<float> samples;
  int frames = 0;
  bool silent = false;
};

class AudioCapture {
 public:
  AudioCapture();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Connects (PULSE_SERVER or the default server; never starts one), finds the default sink and starts
  // recording its monitor in fragments of about fragmentMs. Recording does not keep an idle sink awake:
  // while nothing plays the server may suspend it, and Read then waits without data. 1 recording; 0 failed (see LastError), within
  // about timeoutMs per step, or at once after Interrupt. A capture already open is closed first.
  int Open(int fragmentMs, int timeoutMs);
  void Close();
  bool IsOpen() const;
  // Valid after a successful Open.
  const AudioCaptureFormat& Format() const;

  // Waits up to timeoutMs until at least wantFrames whole frames were captured since the last packet (a
  // hole in the stream ends the wait early). The wait first sleeps for about the time wantFrames take to
  // play, counted from the last packet, and only then reads the connection: asked for one analysis block
  // at a time, the capture thread wakes about once a block, however often the server sends. 1: out holds
  // all that was captured since the last packet (whole frames; fewer than wantFrames at the time-out);
  // 0: nothing (time-out or Interrupt); -1: the capture is not open, or the stream or the server went
  // away (see LastError).
  int Read(AudioPacket& out, int timeoutMs, int wantFrames = 1);

  // Ends the current wait of Open or Read and makes every later one return at once, until ResetInterrupt.
  void Interrupt();
  void ResetInterrupt();
  // The captured sink is muted (followed by Open and Read).
  bool IsMuted() const;
  // What went wrong last, for the log.
  std::string LastError() const;

  // Called on the capture thread (within Open and Read) while recording: the server's default sink (Render) or default
  // source (Capture) is now the named device. Render notices come with every server change the server
  // announces, also when the name stayed the same; Capture notices only when the name changed. The handler
  // must not call Open, Close or Read. An empty function removes it.
  void SetDefaultDeviceChanged(std::function<void(AudioFlow, const std::string&)> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace plat
