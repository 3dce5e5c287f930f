#pragma once
// Master volume of the default output device and notices when that device changes, through the sound
// server (PulseAudio, or PipeWire's pulse server). Every call is bounded by a time-out: no server, a
// server that does not answer or a lost connection is a failure, never a hang.
#include <functional>
#include <memory>
#include <string>

namespace plat {

class AudioVolume {
 public:
  AudioVolume();
  ~AudioVolume();
  AudioVolume(const AudioVolume&) = delete;
  AudioVolume& operator=(const AudioVolume&) = delete;

  // Connects to the server (PULSE_SERVER or the default one; never starts a server). 1 connected
  // (also when it already was), 0 failed within timeoutMs.
  int Connect(int timeoutMs = 2000);
  void Disconnect();
  bool IsConnected() const;

  // Volume of the default sink in per cent, 0..100: the loudest channel against the normal volume,
  // rounded, above 100 % clamped; mute is not looked at. 1 read, 0 failed (out unchanged).
  int GetDefaultSinkVolume(int* pPercent, int timeoutMs = 2000);
  // Name of the default sink; empty on failure.
  std::string DefaultSinkName(int timeoutMs = 2000);

  // Called on the audio thread with the new default sink's name whenever the server's default sink
  // changes. Set before Connect or at any time; an empty function removes it. The handler must not call
  // back into this object.
  void SetDefaultSinkChanged(std::function<void(const std::string&)> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

// Process-wide connection, made on first use and remade after it was lost: the default sink's volume in
// per cent. 1 read; 0 when no server could be reached; -1 when the server has no default sink or did not
// answer the query (out unchanged on failure).
int GetDefaultSinkVolumePercent(int* pPercent);

}  // namespace plat
