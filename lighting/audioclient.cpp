#include "lighting/audioclient.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/log.h"
#include "foundation/ringbuffer.h"
#include "lighting/audio_levels.h"
#include "lighting/fft.h"
#include "platform/text.h"

static_assert(std::endian::native == std::endian::little, "the analysis reads 16-bit samples little-endian");

namespace {

constexpr size_t kDevIdUnits = 259;  // a 260-unit buffer with its terminator
constexpr int kWaveFormatFloat = 3;
constexpr int kCaptureBits = 32;    // the server delivers 32-bit float samples
constexpr int kAnalysisBits = 16;
constexpr int kEarlyPackets = 50;

int BlockBytes(int channels) { return channels == 6 ? 6144 : 4096; }

}  // namespace

CAudioClient::CAudioClient() : m_pLevels(std::make_shared<CBandLevels>()) {}

CAudioClient::~CAudioClient() { StopCapture(); }

void CAudioClient::SetLevels(std::shared_ptr<CBandLevels> levels) {
  std::lock_guard<std::mutex> lk(m_levelsMutex);
  m_pLevels = levels ? std::move(levels) : std::make_shared<CBandLevels>();
  m_pLevels->SetRun(m_bRun && m_bCapturing);
}

std::shared_ptr<CBandLevels> CAudioClient::Levels() const {
  std::lock_guard<std::mutex> lk(m_levelsMutex);
  return m_pLevels;
}

std::u16string CAudioClient::DevId() const {
  std::lock_guard<std::mutex> lk(m_idMutex);
  return m_szDevID;
}

void CAudioClient::StartCapture() {
  std::lock_guard<std::mutex> lk(m_ctlMutex);
  if (m_bRun && m_thread.joinable()) return;
  if (m_thread.joinable()) m_thread.join();  // told to stop already; it ends at its next wake-up
  m_bRun = true;
  m_bRestart = false;
  Levels()->SetRun(true);
  m_thread = std::thread(&CAudioClient::CaptureThread, this);
}

void CAudioClient::StopCapture() {
  std::lock_guard<std::mutex> lk(m_ctlMutex);
  {
    std::lock_guard<std::mutex> p(m_pauseMutex);
    m_bRun = false;
  }
  m_pauseCv.notify_all();
  m_capture.Interrupt();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  MarkMeter(false);
}

void CAudioClient::MarkMeter(bool run) {
  std::shared_ptr<CBandLevels> levels = Levels();
  levels->SetRun(run);
  if (!run) levels->ClearHistory();
}

void CAudioClient::Pause(int ms) {
  if (m_pauseHook) {
    m_pauseHook(ms);
    return;
  }
  std::unique_lock<std::mutex> lk(m_pauseMutex);
  m_pauseCv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !m_bRun; });
}

void CAudioClient::OnDefaultDeviceChanged(plat::AudioFlow flow, const std::u16string& id) {
  if (id.empty() || flow != plat::AudioFlow::Render) return;
  const std::u16string cut = id.substr(0, kDevIdUnits);
  {
    std::lock_guard<std::mutex> lk(m_idMutex);
    if (plat::EqualsNoCaseAscii(cut, m_szDevID)) return;
    m_szDevID = cut;
  }
  m_bRestart = true;
  m_capture.Interrupt();
}

void CAudioClient::ConvertFloat(const float* in, int frames, int channels, bool autoGain, std::vector<int16_t>& out) {
  const size_t n = frames > 0 && channels > 0 && in ? size_t(frames) * size_t(channels) : 0;
  out.resize(n);
  float scale = 1.0f;
  if (autoGain && n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
      if (std::isfinite(in[i])) sum += double(in[i]) * double(in[i]);
    const double rms = std::sqrt(sum / double(n));
    if (rms > 0.005) scale = float(0.03 / rms);
  }
  for (size_t i = 0; i < n; ++i) {
    float s = in[i] * scale;
    s = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    out[i] = int16_t(s * 32767.0f);
  }
}

void CAudioClient::CaptureThread() {
  while (m_bRun) {
    m_capture.ResetInterrupt();
    if (!m_bRun) break;
    const RunEnd end = RecordAudioStream();
    if (end == RunEnd::Stopped || !m_bRun) break;
    MarkMeter(false);
    if (end == RunEnd::Restart) {
      m_bRestart = false;
      Pause(kAudioRestartPauseMs);
      if (!m_bRun) break;
      LOG("Audio device changed, Re StartRec");
    } else {
      LOG("Audio capture retry in %d ms", kAudioRetryPauseMs);
      Pause(kAudioRetryPauseMs);
    }
  }
}

CAudioClient::RunEnd CAudioClient::RecordAudioStream() {
  LOG("--------RecordAudioStream--------");
  m_capture.SetDefaultDeviceChanged([this](plat::AudioFlow flow, const std::string& name) {
    OnDefaultDeviceChanged(flow, plat::Utf8ToUtf16(name));
  });
  auto leave = [&](RunEnd end) {
    m_bCapturing = false;
    m_fft.SetLevels(nullptr);
    m_capture.Close();
    m_capture.SetDefaultDeviceChanged({});
    LOG("RecordAudioStream exit");
    return m_bRun ? end : RunEnd::Stopped;
  };
  if (!m_capture.Open(kAudioFragmentMs, kAudioServerTimeoutMs)) {
    if (m_bRun) LOG("Audio capture err: %s", m_capture.LastError().c_str());
    return leave(RunEnd::Failed);
  }
  const plat::AudioCaptureFormat cf = m_capture.Format();
  {
    std::lock_guard<std::mutex> lk(m_idMutex);
    m_szDevID = plat::Utf8ToUtf16(cf.sinkName).substr(0, kDevIdUnits);
  }
  LOG("szDevID= %s", cf.sinkName.c_str());

  const int ch = cf.channels;
  const int blockAlign = ch * kCaptureBits / 8;
  const int bytesPerSec = blockAlign * cf.rate;
  LOG("GetMixFormat: wFormatTag=0x%x, wBitsPerSample=%d, nBlockAlign=%d, nAvgBytesPerSec=%d, nChannels=%d",
      kWaveFormatFloat, kCaptureBits, blockAlign, bytesPerSec, ch);
  LOG("After modify: wFormatTag=0x%x, wBitsPerSample=%d, nBlockAlign=%d, nAvgBytesPerSec=%d, nChannels=%d",
      kWaveFormatFloat, kCaptureBits, blockAlign, bytesPerSec, ch);

  // Arrays hold a 60 ms window rounded up to a power of two.
  const int numSamples = int(std::bit_ceil(unsigned(int(bytesPerSec * 0.06)))) / blockAlign;
  std::shared_ptr<CBandLevels> levels = Levels();
  m_fft.SetLevels(levels.get());
  for (auto* v : {&m_fft.m_Left, &m_fft.m_Right, &m_fft.m_Real, &m_fft.m_Imag, &m_fft.m_Power})
    v->assign(size_t(numSamples), 0.0f);
  m_fft.m_nNumSamples = numSamples;
  const AudioFormat analysis{cf.rate, ch, kAnalysisBits};
  const int block = BlockBytes(ch);
  CRingBuffer queue;
  if (!queue.Init(kAudioQueueBytes)) {
    LOG("Audio capture err: %s", "no queue");
    return leave(RunEnd::Failed);
  }
  LOG("Start capture, nDataType=%d, nFFTSize=%d, nNumSamples=%d", 1, block, numSamples);
  m_bCapturing = true;
  levels->SetRun(true);

  RunEnd end = RunEnd::Stopped;
  plat::AudioPacket packet;
  std::vector<int16_t> pcm;
  std::vector<uint8_t> blockBuf(static_cast<size_t>(block));
  while (m_bRun) {
    if (m_bRestart) {
      end = RunEnd::Restart;
      break;
    }
    // Woken once a block: the frames that complete the next one, whatever the server's packet size.
    const int missing = std::max(1, (block - queue.Count()) / (ch * kAnalysisBits / 8));
    const int r = m_capture.Read(packet, kAudioReadWaitMs, missing);
    if (r < 0) {
      LOG("Audio capture err: %s", m_capture.LastError().c_str());
      end = RunEnd::Failed;
      break;
    }
    if (r == 0) continue;
    if (m_nLogPackets < kEarlyPackets) {
      ++m_nLogPackets;
      LOG("nAudioSize=%d, numFramesAvailable=%d", packet.frames * blockAlign, packet.frames);
    }
    ConvertFloat(packet.samples.data(), packet.frames, ch, m_bAutoGain, pcm);
    if (packet.silent || m_capture.IsMuted()) std::fill(pcm.begin(), pcm.end(), int16_t(0));
    queue.Write(pcm.data(), int(pcm.size() * sizeof(int16_t)));
    while (queue.Count() >= block && queue.Read(blockBuf.data(), block, 0) == block)
      m_fft.Compute(block, blockBuf.data(), analysis);
  }
  return leave(end);
}
