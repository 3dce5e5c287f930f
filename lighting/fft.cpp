#include "lighting/fft.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/log.h"
#include "lighting/audio_levels.h"

namespace {

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Full scale squared: 127² for 8-bit data, 32767² otherwise.
double FullScalePower(int bitsPerSample) { return bitsPerSample == 8 ? 127.0 * 127.0 : 32767.0 * 32767.0; }

int LevelOf(double power, int bitsPerSample) {
  // A power below one step (none at all included) reads as one step, so the level never leaves the range.
  return int(std::trunc(20.0 * std::log10(std::max(power, 1.0) / FullScalePower(bitsPerSample))));
}

}  // namespace

int FFT::FloorLevel(int bitsPerSample) { return LevelOf(0.0, bitsPerSample); }

int FFT::GetAudioData(const uint8_t* block, int length, const AudioFormat& fmt) {
  const int ch = fmt.nChannels;
  const int bytes = fmt.wBitsPerSample / 8;
  if (!block || length < 0 || ch <= 0 || (fmt.wBitsPerSample != 8 && fmt.wBitsPerSample != 16)) {
    if (EarlyLog())
      LOG("GetAudioData err, m_nNumSamples=%d, nChannels=%d, wBitsPerSample=%d", m_nNumSamples, ch,
          fmt.wBitsPerSample);
    return 0;
  }
  const int frames = length / (ch * bytes);
  if (int(m_Left.size()) < frames) {
    m_Left.resize(size_t(frames));
    m_Right.resize(size_t(frames));
  }
  const int second = ch == 1 ? 0 : 1;  // mono: the same sample for both channels
  for (int i = 0; i < frames; ++i) {
    const uint8_t* f = block + size_t(i) * size_t(ch * bytes);
    if (bytes == 1) {
      m_Left[size_t(i)] = float((int(f[0]) - 128) * 64);
      m_Right[size_t(i)] = float((int(f[second]) - 128) * 64);
    } else {
      m_Left[size_t(i)] = float(int16_t(uint16_t(f[0] | f[1] << 8)));
      m_Right[size_t(i)] = float(int16_t(uint16_t(f[2 * second] | f[2 * second + 1] << 8)));
    }
  }
  m_nNumSamples = frames;
  return 1;
}

namespace {

// Bit-reversed positions and the twiddle factors of every stage for one size: the butterflies of a stage
// use the same factors in every group, made once by the same recurrence the groups would repeat.
struct TransformTables {
  int n = 0;
  std::vector<int> reversed;
  std::vector<double> wr, wi;  // stage with half h at [h - 1, 2h - 1)

  void Make(int size) {
    n = size;
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    reversed.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[size_t(i)] = r;
    }
    wr.resize(size_t(n > 1 ? n - 1 : 0));
    wi.resize(wr.size());
    for (int span = 2; span <= n; span <<= 1) {
      const double angle = -2.0 * std::numbers::pi / span;
      const double sr = std::cos(angle), si = std::sin(angle);
      const int half = span / 2;
      double cr = 1.0, ci = 0.0;
      for (int k = 0; k < half; ++k) {
        wr[size_t(half - 1 + k)] = cr;
        wi[size_t(half - 1 + k)] = ci;
        const double nr = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = nr;
      }
    }
  }
};

}  // namespace

int FFT::Transform(const float* samples, int n, float* re, float* im) {
  if (!IsPowerOfTwo(n)) {
    LOG("Number of samples must be power of 2");
    return 0;
  }
  thread_local TransformTables t;
  if (t.n != n) t.Make(n);
  for (int i = 0; i < n; ++i) {
    const int r = t.reversed[size_t(i)];
    re[r] = samples[i];
    im[r] = 0.0f;
  }
  for (int span = 2; span <= n; span <<= 1) {
    const int half = span / 2;
    const double* wr = t.wr.data() + (half - 1);
    const double* wi = t.wi.data() + (half - 1);
    for (int start = 0; start < n; start += span) {
      for (int k = 0; k < half; ++k) {
        const int a = start + k, b = a + half;
        const double cr = wr[k], ci = wi[k];
        const float tr = float(cr * re[b] - ci * im[b]);
        const float ti = float(cr * im[b] + ci * re[b]);
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  return 1;
}

void FFT::Compute(int length, const uint8_t* block, const AudioFormat& fmt) {
  Analyse(length, block, fmt);
  if (m_nLogCount < 50) ++m_nLogCount;
}

void FFT::Analyse(int length, const uint8_t* block, const AudioFormat& fmt) {
  const bool log = EarlyLog();
  if (!GetAudioData(block, length, fmt)) return;
  const int n = m_nNumSamples;
  if (!IsPowerOfTwo(n)) {
    if (log) LOG("m_nNumSamples=%d is not 2^n", n);
    return;
  }
  if (log) LOG("FFT::Compute");
  if (int(m_Real.size()) < n) {
    m_Real.resize(size_t(n));
    m_Imag.resize(size_t(n));
    m_Power.resize(size_t(n));
  }
  if (!Transform(m_Left.data(), n, m_Real.data(), m_Imag.data())) return;
  const int bins = n / 2;
  for (int k = 0; k < bins; ++k)
    m_Power[size_t(k)] = m_Real[size_t(k)] * m_Real[size_t(k)] + m_Imag[size_t(k)] * m_Imag[size_t(k)];
  for (int b = 0; b < 23; ++b) {
    const int f = kBandFreq[b];
    // A band at or above half the rate has no bin among the first half.
    const int64_t bin = int64_t(f) * n / (fmt.nSamplesPerSec > 0 ? fmt.nSamplesPerSec : 1);
    if (2 * int64_t(f) >= fmt.nSamplesPerSec || bin >= bins) m_Levels[size_t(b)] = 0;
    else m_Levels[size_t(b)] = LevelOf(double(m_Power[size_t(bin)]), fmt.wBitsPerSample);
  }
  if (m_pLevels) m_pLevels->SetData(0, m_Levels.data());
  m_nNumSamples = 0;
}
