// "audio.dct": defaults, short files, values out of range, and the reserved bytes kept as read.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/globals.h"
#include "lighting/audiodct.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary data directory and freshly reset settings, writes "audio.dct"
// as raw 32-bit words with an optional tail of bytes, and compares g_AudioDct after ReadAudioDct.
// The last test also goes the other way, through WriteAudioDct and back to the bytes on disk. The
// word order in the file is music off, mode, option, sensitivity, auto gain, colour, level. The
// tests share the globals g_szDataDir and g_AudioDct, so SetUp must point and reset them before a
// read.
class AudioDctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    g_szDataDir = fs::path(tmp.path().toStdString());
    // ResetMusicSettings leaves the reserved bytes alone, so they are zeroed here first; otherwise
    // the bytes one test read would still be there in the next.
    std::memset(&g_AudioDct, 0, sizeof g_AudioDct);
    ResetMusicSettings();
  }
  fs::path File() const { return g_szDataDir / "audio.dct"; }
  void WriteWords(const std::vector<int32_t>& words, const std::vector<uint8_t>& tail = {}) {
    std::ofstream f(File(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    f.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  std::vector<uint8_t> FileBytes() const {
    std::ifstream f(File(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  QTemporaryDir tmp;
};

TEST_F(AudioDctTest, MissingFileKeepsTheDefaults) {
  ReadAudioDct();
  EXPECT_EQ(g_AudioDct.bMusicOff, 1);
  EXPECT_EQ(g_AudioDct.nMusicMode, 0);
  EXPECT_EQ(g_AudioDct.bOption, 1);
  EXPECT_EQ(g_AudioDct.nSensitivity, 5);
  EXPECT_EQ(g_AudioDct.bAutoGain, 1);
  EXPECT_EQ(g_AudioDct.clrMusic, 0x00FF00u);
  EXPECT_EQ(g_AudioDct.nMusicLevel, 4);
}

TEST_F(AudioDctTest, ShortFileReplacesOnlyWhatItHas) {
  WriteWords({0, 7, 0, 12, 0});  // 20 bytes
  ReadAudioDct();
  EXPECT_EQ(g_AudioDct.bMusicOff, 0);
  EXPECT_EQ(g_AudioDct.nMusicMode, 7);
  EXPECT_EQ(g_AudioDct.bOption, 0);
  EXPECT_EQ(g_AudioDct.nSensitivity, 12);
  EXPECT_EQ(g_AudioDct.bAutoGain, 0);
  EXPECT_EQ(g_AudioDct.clrMusic, 0x00FF00u);
  EXPECT_EQ(g_AudioDct.nMusicLevel, 4);
}

TEST_F(AudioDctTest, ValuesOutOfRangeAreClamped) {
  // Mode is held to 0..9, sensitivity to 0..15 and level to 1..4, and a flag becomes 1 for any
  // nonzero word. In the first row mode 99 gives 9, sensitivity 400 gives 15, level 9 gives 4 and
  // auto gain -2 gives 1.
  struct Case {
    std::vector<int32_t> in;
    std::vector<int32_t> out;  // mode, sensitivity, level, off, option, auto gain
  } cases[] = {
      {{5, 99, 3, 400, -2, 0x11223344, 9}, {9, 15, 4, 1, 1, 1}},
      {{0, -1, 0, -7, 0, 0, 0}, {0, 0, 1, 0, 0, 0}},
      {{1, 10, 1, 16, 1, 0, -100}, {9, 15, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    WriteWords(c.in);
    ReadAudioDct();
    EXPECT_EQ(g_AudioDct.nMusicMode, c.out[0]);
    EXPECT_EQ(g_AudioDct.nSensitivity, c.out[1]);
    EXPECT_EQ(g_AudioDct.nMusicLevel, c.out[2]);
    EXPECT_EQ(g_AudioDct.bMusicOff, c.out[3]);
    EXPECT_EQ(g_AudioDct.bOption, c.out[4]);
    EXPECT_EQ(g_AudioDct.bAutoGain, c.out[5]);
    EXPECT_EQ(g_AudioDct.clrMusic & 0xFF000000u, 0u);
  }
}

TEST_F(AudioDctTest, ReservedBytesGoBackAsRead) {
  const std::vector<uint8_t> reserved = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
  WriteWords({0, 2, 1, 6, 0, 0x00123456, 3}, reserved);
  ReadAudioDct();
  ResetMusicSettings();  // the settings page's reset keeps them too
  WriteAudioDct();
  const std::vector<uint8_t> bytes = FileBytes();
  // Seven words of 4 bytes make 28, and the 8 reserved bytes bring the file to 36. The check must
  // stop the test here, because the next line steps 28 bytes into the vector.
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.end()), reserved);
  int32_t first[7];
  std::memcpy(first, bytes.data(), sizeof first);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[5], 0x00FF00);
  EXPECT_EQ(first[6], 4);
}

}  // namespace
