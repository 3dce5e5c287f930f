// The spectrum of synthetic blocks: the band levels of exact tones in every sample layout, the rules at half
// the rate, the conversion of float packets and the transform itself.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include "lighting/audio_levels.h"
#include "lighting/audioclient.h"
#include "lighting/fft.h"
#include "tests/common/log_lines.h"

namespace {

constexpr int kFloat = 32;  // a row of float samples: converted to 16-bit as the capture does

int BandOf(int freq) {
  for (int b = 0; b < 23; ++b)
    if (kBandFreq[b] == freq) return b;
  return -1;
}

int BlockBytes(int channels) { return channels == 6 ? 6144 : 4096; }

// Level for a bin power, as the analysis computes it.
int Level(double power, int bits) {
  const double fs = bits == 8 ? 127.0 * 127.0 : 32767.0 * 32767.0;
  return int(std::trunc(20.0 * std::log10(std::max(power, 1.0) / fs)));
}

// One analysis block in the layout of bits / channels: the first channel carries a × (1, 0, -1, 0, ...), a
// tone at a quarter of the rate that every layout holds exactly; the second channel a tone at half the rate,
// the others a constant, so that reading the wrong channel shows.
std::vector<uint8_t> QuarterRateBlock(int bits, int channels, double a) {
  const int frames = BlockBytes(channels) / (channels * (bits == 8 ? 1 : 2));
  const double pattern[4] = {1, 0, -1, 0};
  if (bits == kFloat) {
    std::vector<float> f(size_t(frames) * size_t(channels), 0.1f);
    for (int i = 0; i < frames; ++i) {
      f[size_t(i * channels)] = float(a * pattern[i % 4]);
      if (channels > 1) f[size_t(i * channels + 1)] = (i % 2) ? -0.7f : 0.7f;
    }
    std::vector<int16_t> pcm;
    CAudioClient::ConvertFloat(f.data(), frames, channels, false, pcm);
    std::vector<uint8_t> out(pcm.size() * 2);
    std::memcpy(out.data(), pcm.data(), out.size());
    return out;
  }
  std::vector<uint8_t> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double v = c == 0 ? a * pattern[i % 4] : c == 1 ? ((i % 2) ? -0.7 : 0.7) : 0.1;
      if (bits == 8) {
        out.push_back(uint8_t(128 + int(std::lround(v * 127))));
      } else {
        const int16_t s = int16_t(std::lround(v * 32767));
        out.push_back(uint8_t(s & 0xFF));
        out.push_back(uint8_t((s >> 8) & 0xFF));
      }
    }
  return out;
}

// 16-bit stereo block with a cosine of amplitude a (in sample units) at bin k of n frames on the left.
std::vector<uint8_t> StereoToneBlock(int n, int k, double a) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    const int16_t s = int16_t(std::lround(a * std::cos(2.0 * std::numbers::pi * k * i / n)));
    for (int c = 0; c < 2; ++c) {
      out.push_back(uint8_t(s & 0xFF));
      out.push_back(uint8_t((s >> 8) & 0xFF));
    }
  }
  return out;
}

struct ToneCase {
  const char* name;
  int bits;  // 8, 16 or kFloat
  int channels;
  int band;    // tone frequency; the rate is four times it
  double amp;  // of full scale
  int frames;  // per block
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class SpectrumTone : public ::testing::TestWithParam<ToneCase> {};

}  // namespace

// A tone gives its band the level of its bin's power and every other band below half the rate the floor;
// bands at or above half the rate read 0.
TEST_P(SpectrumTone, ToneAtItsBandFloorElsewhere) {
  const ToneCase& c = GetParam();
  const int rate = 4 * c.band;
  const int toneBand = BandOf(c.band);
  ASSERT_GE(toneBand, 0);
  const std::vector<uint8_t> block = QuarterRateBlock(c.bits, c.channels, c.amp);
  const AudioFormat fmt{rate, c.channels, c.bits == 8 ? 8 : 16};

  FFT probe;
  ASSERT_EQ(probe.GetAudioData(block.data(), int(block.size()), fmt), 1);
  EXPECT_EQ(probe.m_nNumSamples, c.frames);

  CBandLevels levels;
  levels.SetBandCount(kAudioBands);
  FFT fft(&levels);
  fft.Compute(int(block.size()), block.data(), fmt);

  // The left channel's sample value, as GetAudioData scales it.
  const double peak = c.bits == 8    ? std::lround(c.amp * 127) * 64.0
                      : c.bits == 16 ? double(std::lround(c.amp * 32767))
                                     : double(int16_t(float(c.amp) * 32767.0f));
  const int toneLevel = Level(std::pow(peak * c.frames / 2, 2), fmt.wBitsPerSample);
  const int floor = FFT::FloorLevel(fmt.wBitsPerSample);
  for (int b = 0; b < 23; ++b) {
    const int expected = 2 * kBandFreq[b] >= rate ? 0 : b == toneBand ? toneLevel : floor;
    EXPECT_EQ(fft.m_Levels[size_t(b)], expected) << c.name << " band " << kBandFreq[b];
  }
  // The frame reached the levels: the tone band is above the others.
  for (int i = 0; i < 2; ++i) fft.Compute(int(block.size()), block.data(), fmt);
  int avg[kAudioBands];
  levels.GetData(kAudioBands, avg);
  EXPECT_EQ(avg[toneBand], std::clamp(toneLevel, 0, 100)) << c.name;
  EXPECT_EQ(avg[0], 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SpectrumTone,
    ::testing::Values(ToneCase{"8-bit mono", 8, 1, 1000, 0.5, 4096}, ToneCase{"8-bit stereo", 8, 2, 8000, 0.25, 2048},
                      ToneCase{"16-bit mono", 16, 1, 2000, 0.5, 2048},
                      ToneCase{"16-bit stereo", 16, 2, 4000, 0.001, 1024},
                      ToneCase{"16-bit six channels", 16, 6, 6000, 0.25, 512},
                      ToneCase{"float stereo", kFloat, 2, 10000, 0.5, 1024},
                      ToneCase{"float six channels", kFloat, 6, 16000, 0.3, 512},
                      ToneCase{"float mono", kFloat, 1, 440, 0.05, 2048}),
    [](const ::testing::TestParamInfo<ToneCase>& i) {
      std::string s = i.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// Silence reads the floor (no power: no logarithm of zero); the bands from half the rate on read 0.
TEST(Spectrum, SilenceAndHalfTheRate) {
  struct Case {
    int rate;
    int bits;
    int firstZeroBand;  // index of the first band at or above half the rate
  } cases[] = {
      {48000, 16, 23},
      {44100, 16, 23},
      {32000, 16, 22},  // 16000 Hz is exactly half: no bin
      {22050, 16, 21},  // 14000 and 16000 Hz dropped
      {22050, 8, 21},
      {8000, 16, 17},
  };
  for (const Case& c : cases) {
    const AudioFormat fmt{c.rate, 2, c.bits};
    std::vector<uint8_t> block(4096, c.bits == 8 ? 128 : 0);
    FFT fft;
    fft.Compute(int(block.size()), block.data(), fmt);
    for (int b = 0; b < 23; ++b)
      EXPECT_EQ(fft.m_Levels[size_t(b)], b >= c.firstZeroBand ? 0 : FFT::FloorLevel(c.bits))
          << c.rate << " Hz, " << c.bits << " bits, band " << kBandFreq[b];
  }
  EXPECT_EQ(FFT::FloorLevel(16), -180);
  EXPECT_EQ(FFT::FloorLevel(8), -84);
}

// 48 kHz stereo: 4096-byte blocks of 1024 frames, and the 16000 Hz band reads bin 341 (16000 × 1024 / 48000).
TEST(Spectrum, BandBinIsTheIntegerQuotient) {
  const AudioFormat fmt{48000, 2, 16};
  FFT fft;
  const std::vector<uint8_t> at341 = StereoToneBlock(1024, 341, 8000);
  ASSERT_EQ(fft.GetAudioData(at341.data(), int(at341.size()), fmt), 1);
  EXPECT_EQ(fft.m_nNumSamples, 1024);
  fft.Compute(int(at341.size()), at341.data(), fmt);
  const int high = fft.m_Levels[22];
  EXPECT_EQ(high, Level(std::pow(8000.0 * 512, 2), 16));

  const std::vector<uint8_t> at342 = StereoToneBlock(1024, 342, 8000);
  fft.Compute(int(at342.size()), at342.data(), fmt);
  EXPECT_LT(fft.m_Levels[22], high - 60);
}

// The left and right channels of each layout; other sample sizes and a channel count of 0 are refused.
TEST(Spectrum, ChannelsSplitAndFormatsRefused) {
  const uint8_t b16[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};  // samples 1..6
  struct Case {
    int channels;
    int frames;
    float left1, right1;  // second frame
  } cases[] = {{1, 6, 2, 2}, {2, 3, 3, 4}, {6, 1, 0, 0}, {3, 2, 4, 5}};
  for (const Case& c : cases) {
    FFT fft;
    ASSERT_EQ(fft.GetAudioData(b16, sizeof b16, AudioFormat{48000, c.channels, 16}), 1);
    EXPECT_EQ(fft.m_nNumSamples, c.frames) << c.channels;
    EXPECT_EQ(fft.m_Left[0], 1.0f) << c.channels;
    EXPECT_EQ(fft.m_Right[0], c.channels == 1 ? 1.0f : 2.0f) << c.channels;
    if (c.frames > 1) {
      EXPECT_EQ(fft.m_Left[1], c.left1) << c.channels;
      EXPECT_EQ(fft.m_Right[1], c.right1) << c.channels;
    }
  }
  const uint8_t b8[] = {128, 0, 255, 129};
  FFT fft8;
  ASSERT_EQ(fft8.GetAudioData(b8, sizeof b8, AudioFormat{8000, 2, 8}), 1);
  EXPECT_EQ(fft8.m_nNumSamples, 2);
  EXPECT_EQ(fft8.m_Left[0], 0.0f);
  EXPECT_EQ(fft8.m_Right[0], -128.0f * 64);
  EXPECT_EQ(fft8.m_Left[1], 127.0f * 64);
  EXPECT_EQ(fft8.m_Right[1], 64.0f);

  testutil::LogLines log;
  CBandLevels levels;
  levels.SetBandCount(kAudioBands);
  const std::array<int, kMaxMeterBands> before = levels.Averages();
  FFT fft(&levels);
  std::vector<uint8_t> block(4096, 0);
  EXPECT_EQ(fft.GetAudioData(block.data(), 4096, AudioFormat{48000, 2, 24}), 0);
  EXPECT_EQ(fft.GetAudioData(block.data(), 4096, AudioFormat{48000, 0, 16}), 0);
  fft.Compute(4096, block.data(), AudioFormat{48000, 2, 32});
  // Three channels: 4096 bytes hold 682 frames, not a power of two.
  fft.Compute(4096, block.data(), AudioFormat{48000, 3, 16});
  EXPECT_EQ(levels.Averages(), before) << "no levels from a refused block";
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GetAudioData err, m_nNumSamples=0, nChannels=2, wBitsPerSample=24"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GetAudioData err, m_nNumSamples=0, nChannels=2, wBitsPerSample=32"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "m_nNumSamples=682 is not 2^n"), 1);
}

// Only the first 50 blocks log their steps.
TEST(Spectrum, EarlyBlocksLog) {
  testutil::LogLines log;
  FFT fft;
  std::vector<uint8_t> block(4096, 0);
  for (int i = 0; i < 60; ++i) fft.Compute(4096, block.data(), AudioFormat{48000, 2, 16});
  EXPECT_EQ(log.CountIf([](const std::string& l) { return l == "FFT::Compute"; }), 50);
}

// The transform against a direct DFT; lengths that are not powers of two are refused.
TEST(Spectrum, TransformMatchesDft) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  for (int n : {1, 2, 4, 8, 64, 1024}) {
    std::vector<float> x(static_cast<size_t>(n)), re(x.size()), im(x.size());
    for (float& v : x) v = d(rng);
    ASSERT_EQ(FFT::Transform(x.data(), n, re.data(), im.data()), 1);
    for (int k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (int i = 0; i < n; ++i) sum += double(x[size_t(i)]) * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
      const double tol = 1.0 + 1e-5 * 1000.0 * n;
      EXPECT_NEAR(re[size_t(k)], sum.real(), tol) << n << " bin " << k;
      EXPECT_NEAR(im[size_t(k)], sum.imag(), tol) << n << " bin " << k;
    }
  }
  testutil::LogLines log;
  float x[6] = {}, re[6], im[6];
  EXPECT_EQ(FFT::Transform(x, 6, re, im), 0);
  EXPECT_EQ(FFT::Transform(x, 0, re, im), 0);
  EXPECT_EQ(log.CountIf([](const std::string& l) { return l == "Number of samples must be power of 2"; }), 2);
}

// Float packets to 16-bit: limited to full scale (also after automatic gain), NaN as 0, whole frames only,
// and a packet larger than the conversion buffer of old converted entirely.
TEST(Spectrum, FloatConversion) {
  struct Case {
    const char* name;
    std::vector<float> in;
    int channels;
    bool autoGain;
    std::vector<int16_t> out;
  } cases[] = {
      {"limits", {1.5f, -1.5f, 1.0f, -1.0f, 0.25f, NAN, INFINITY, -INFINITY}, 2, false,
       {32767, -32767, 32767, -32767, 8191, 0, 32767, -32767}},
      {"gain to 0.03 RMS", {0.3f, -0.1f, 0.1f, -0.1f}, 2, true, {1702, -567, 567, -567}},
      {"quiet packet kept", {0.004f, -0.004f}, 1, true, {131, -131}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out;
    CAudioClient::ConvertFloat(c.in.data(), int(c.in.size()) / c.channels, c.channels, c.autoGain, out);
    EXPECT_EQ(out, c.out) << c.name;
  }
  // A quiet packet with two peaks: the gain takes them past full scale, where they stop.
  std::vector<float> sparse(4000, 0.0f);
  sparse[0] = 0.5f;
  sparse[1] = -0.5f;
  std::vector<int16_t> limited;
  CAudioClient::ConvertFloat(sparse.data(), 4000, 1, true, limited);
  ASSERT_EQ(limited.size(), 4000u);
  EXPECT_EQ(limited[0], 32767);
  EXPECT_EQ(limited[1], -32767);
  EXPECT_EQ(limited[2], 0);
  // 1400 frames of six channels (8400 samples): every frame converted, the last one too.
  std::vector<float> big(8400, 0.5f);
  big[8399] = -0.5f;
  std::vector<int16_t> out;
  CAudioClient::ConvertFloat(big.data(), 1400, 6, false, out);
  ASSERT_EQ(out.size(), 8400u);
  EXPECT_EQ(out[8398], 16383);
  EXPECT_EQ(out[8399], -16383);
}
