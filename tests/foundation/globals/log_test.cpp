// Log levels and targets, whole entries under threads, hex dumps and the bounded text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/log.h"
#include "tests/common/log_lines.h"
#include "tests/common/seam.h"

namespace fs = std::filesystem;

namespace {

// Checks where log entries go for each level, what they look like in the file and on stderr, and
// how the bounded text helpers cut their output. LogTest points the logger at a scratch folder;
// its tests set the level first and then call InitLog, which prepares the log file for that level.
// HexDumpTest instead records the lines passed through the log pointer, so dumps can be compared
// as a list. The last tests call the buffer helpers directly and use filler bytes to catch writes
// past the end.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sends the logger's output to a temporary log folder and restores the level and pointer afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("kbc_log_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    SetLogFolder(m_dir);
    m_oldLevel = g_nDebug;
  }
  void TearDown() override {
    g_nDebug = m_oldLevel;
    // The logger is turned away from the scratch folder before that folder is deleted.
    SetLogFolder({});
    fs::remove_all(m_dir);
  }
  fs::path LogFile() const { return m_dir / "Log.txt"; }

  fs::path m_dir;
  int m_oldLevel = 0;
  testutil::ScopedSeam<LogFn, LogFn> m_logFn{&SetLogFn, CurrentLogFn()};
};

// One entry's prefix is 13 characters: the line break, nine for minutes, seconds and milliseconds,
// and three spaces. The sizes below count on this.
const std::regex kEntry(R"(\n[0-5][0-9]:[0-5][0-9]\.[0-9]{3}   )");

}  // namespace

TEST_F(LogTest, LevelSelectsTarget) {
  struct Case {
    int level;
    bool toStderr;
    bool toFile;
  };
  // Only 0 is silent and only 2 writes to the file; any other level tried here, even a negative
  // one, goes to stderr.
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, false}, {5, true, false},
                        {-1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // A file left by the level before would make the existence check below meaningless.
    fs::remove(LogFile());
    g_nDebug = c.level;
    InitLog();
    EXPECT_EQ(g_szLogPath, LogFile());
    ::testing::internal::CaptureStderr();
    LOG("hello %d %s", 7, "world");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.toStderr ? "QV:  hello 7 world\n" : "");
    EXPECT_EQ(fs::exists(LogFile()), c.toFile);
    if (c.toFile) {
      const std::string text = ReadAll(LogFile());
      ASSERT_EQ(text.size(), 13u + 13u);  // "\nmm:ss.mmm   " + message
      EXPECT_TRUE(std::regex_match(text.substr(0, 13), kEntry)) << text;
      EXPECT_EQ(text.substr(13), "hello 7 world");
    }
  }
}

TEST_F(LogTest, EntriesAppendOnNewLines) {
  g_nDebug = 2;
  InitLog();
  LOG("one");
  LOG("%s", "two");
  const std::string text = ReadAll(LogFile());
  // The line break comes before each entry and none follows the last, so the text has to end right
  // after "two".
  const std::regex whole(R"(\n\d\d:\d\d\.\d{3}   one\n\d\d:\d\d\.\d{3}   two)");
  EXPECT_TRUE(std::regex_match(text, whole)) << text;
}

TEST_F(LogTest, OldLogIsEmptiedOnlyWhenTooLarge) {
  struct Case {
    size_t oldSize;
    bool kept;
  };
  // The limit is 512000 bytes and a file of exactly that size is kept; one byte more empties it.
  const Case cases[] = {{1000, true}, {512000, true}, {512001, false}, {600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldSize);
    { std::ofstream(LogFile(), std::ios::binary | std::ios::trunc) << std::string(c.oldSize, 'x'); }
    g_nDebug = 2;
    InitLog();
    LOG("new");
    const std::string text = ReadAll(LogFile());
    const size_t oldPart = c.kept ? c.oldSize : 0;
    ASSERT_EQ(text.size(), oldPart + 13 + 3);
    // The first character that is not 'x' is the new entry's line break, so the old text is either
    // whole or gone, never partly cut.
    EXPECT_EQ(text.find_first_not_of('x'), oldPart);
    EXPECT_EQ(text.substr(oldPart + 13), "new");
  }
}

TEST_F(LogTest, UnopenableLogFallsBackToDebugOutput) {
  fs::create_directory(LogFile());  // a folder where the file should be
  g_nDebug = 2;
  ::testing::internal::CaptureStderr();
  InitLog();
  LOG("after %d", 1);
  // With no file to write to, level 2 behaves like debug output: the failure is reported once and
  // later messages still appear on stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QV:  Open Log failed\nQV:  after 1\n");
}

TEST_F(LogTest, LogThatVanishesLaterReportsWithoutPrefix) {
  g_nDebug = 2;
  InitLog();
  // InitLog has already succeeded here, so the failure only comes to light when the entry is
  // written. In that case the message itself is lost and only the report appears.
  fs::remove(LogFile());
  fs::create_directory(LogFile());
  ::testing::internal::CaptureStderr();
  LOG("lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Open Log failed\n");
}

TEST_F(LogTest, LinesStayWholeUnderThreads) {
  g_nDebug = 2;
  InitLog();
  // The pattern below reads one digit for the thread and three for the line, so these may not grow
  // beyond 10 and 1000.
  constexpr int kThreads = 8, kLines = 150;
  const std::string body(3000, 'a');  // longer than one stdio buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &body] {
      for (int i = 0; i < kLines; ++i) LOG("T%d L%03d %s|", t, i, body.c_str());
    });
  for (auto& th : threads) th.join();

  const std::string text = ReadAll(LogFile());
  const std::regex entry(R"(\d\d:\d\d\.\d{3}   T(\d) L(\d{3}) a{3000}\|)");
  // Holds the line number expected next from each thread. Threads may mix freely in the file, but
  // each one's own numbers have to count up without a gap.
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int count = 0;
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text[0], '\n');
  while (pos < text.size()) {
    // The search starts behind the entry's own leading line break. The messages contain none, so
    // the next one found begins the following entry, and the last entry runs to the end of the
    // text.
    size_t end = text.find('\n', pos + 1);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos + 1, end - pos - 1);
    std::smatch m;
    // Has to stop the test on a mismatch, because the groups converted below would be empty.
    ASSERT_TRUE(std::regex_match(line, m, entry)) << "entry " << count << " torn: " << line.substr(0, 60);
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines keep their order
    ++count;
    pos = end;
  }
  // All 8 * 150 = 1200 entries have to be there; the order check alone would not notice a thread's
  // last lines missing.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, DebugOutputIsCutWithoutSplittingCharacters) {
  g_nDebug = 1;
  InitLog();
  struct Case {
    std::string msg;
    size_t expectedLen;  // without the line break
  };
  // "QV:  " is 5 bytes; 505 + a 2-byte 'é' would end at 512 > 511, so the 'é' goes.
  const Case cases[] = {{std::string(506, 'b'), 511},
                        {std::string(800, 'b'), 511},
                        {std::string(505, 'b') + "\xC3\xA9", 510},
                        {std::string(504, 'b') + "\xC3\xA9", 511}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    LOG("%s", c.msg.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The line break is added after the cut, so it is there even when the text fills all 511
    // bytes.
    ASSERT_EQ(err.size(), c.expectedLen + 1);
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(err.substr(0, err.size() - 1), ("QV:  " + c.msg).substr(0, c.expectedLen));
  }
}

// ---- hex dumps and text helpers, recorded through the log pointer ----

namespace {

// Values wrap after 255, so a dump longer than 256 bytes starts over at 00.
std::vector<uint8_t> Bytes(int n, int first = 1) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(uint8_t(first + i));
  return v;
}

class HexDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldLevel = g_nDebug;
    g_nDebug = 1;
  }
  void TearDown() override { g_nDebug = m_oldLevel; }
  std::vector<std::string> Lines() const { return m_log.lines(); }
  int m_oldLevel = 0;
  testutil::LogLines m_log;
};

using LineList = std::vector<std::string>;

}  // namespace

TEST_F(HexDumpTest, LogHexLines) {
  struct Case {
    const char* name;
    int count;
    int perLine;
    const char* caption;
    LineList expected;
  };
  // A line is logged each time it is full and the remainder once more at the end, which is why 8
  // bytes at 4 per line leave an empty third line. A perLine of 0 means no breaks. The caption is
  // repeated on each of these lines and its percent signs come out unchanged.
  const Case cases[] = {
      {"three lines with caption", 10, 4, "ab", {"ab 01 02 03 04 ", "ab 05 06 07 08 ", "ab 09 0a "}},
      {"multiple of line ends in empty line", 8, 4, nullptr, {"01 02 03 04 ", "05 06 07 08 ", ""}},
      {"one line", 3, 0, "c", {"c 01 02 03 "}},
      {"no caption", 2, 0, nullptr, {"01 02 "}},
      {"caption is not a format", 1, 0, "%s%n%d", {"%s%n%d 01 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_log.Clear();
    const auto data = Bytes(c.count);
    LogHex(data.data(), data.size(), c.perLine, c.caption);
    EXPECT_EQ(Lines(), c.expected);
  }
}

TEST_F(HexDumpTest, LogHexLongLineContinuesWithoutCaption) {
  const auto data = Bytes(1000, 0);
  LogHex(data.data(), data.size(), 0, "cap");
  ASSERT_EQ(Lines().size(), 2u);
  // "cap " + 681 * "xx " = 2047 characters: the 682nd byte starts the second line.
  EXPECT_EQ(Lines()[0].size(), 2047u);
  EXPECT_EQ(Lines()[0].substr(0, 7), "cap 00 ");
  EXPECT_EQ(Lines()[1].substr(0, 3), "a9 ");  // byte 681
  // The other 319 bytes take three characters each, 957 in all, which leaves no room for a
  // repeated caption.
  EXPECT_EQ(Lines()[1].size(), (1000u - 681u) * 3);
}

TEST_F(HexDumpTest, LogHexSpacedLines) {
  struct Case {
    const char* name;
    int count;
    int perLine;
    int group;
    const char* caption;
    LineList expected;
  };
  // Each full group is followed by one more space, so a line ending on a group ends in two.
  // Counting restarts with every line: at 4 per line and groups of 3, 04 stands alone and 05
  // begins a new group. Unlike LogHex, no empty line follows when the bytes fill the last line
  // exactly.
  const Case cases[] = {
      {"groups of four", 8, 8, 4, "c", {"c 01 02 03 04  05 06 07 08  "}},
      {"groups restart per line", 10, 4, 3, "c", {"c 01 02 03  04 ", "c 05 06 07  08 ", "c 09 0a "}},
      {"no groups", 3, 0, 0, nullptr, {"01 02 03 "}},
      {"caption is not a format", 2, 0, 2, "%n", {"%n 01 02  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_log.Clear();
    const auto data = Bytes(c.count);
    LogHexSpaced(c.caption, data.data(), data.size(), c.perLine, c.group);
    EXPECT_EQ(Lines(), c.expected);
  }
}

TEST_F(HexDumpTest, LogHexSpacedFullLineDropsTheRest) {
  const auto data = Bytes(300, 0);
  // 300 bytes would need 900 characters. This dump does not go on to a second line as LogHex does;
  // it stops when the line is full.
  LogHexSpaced(nullptr, data.data(), data.size(), 0, 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_LE(Lines()[0].size(), 511u);
  EXPECT_GE(Lines()[0].size(), 505u);
  std::string full;
  char hex[4];
  for (uint8_t b : data) {
    std::snprintf(hex, sizeof hex, "%02x ", b);
    full += hex;
  }
  // What was logged must be an exact beginning of the full dump, so bytes are lost only from the
  // end.
  EXPECT_EQ(full.substr(0, Lines()[0].size()), Lines()[0]);
}

TEST_F(HexDumpTest, DumpsStaySilentWhenOffOrEmpty) {
  const auto data = Bytes(4);
  g_nDebug = 0;
  LogHex(data.data(), data.size(), 0, "x");
  LogHexSpaced("x", data.data(), data.size(), 0, 2);
  // Logging is on again, so from here only the null pointer or the zero length can keep the dumps
  // silent.
  g_nDebug = 1;
  LogHex(nullptr, 4, 0, "x");
  LogHex(data.data(), 0, 0, "x");
  LogHexSpaced("x", nullptr, 4, 0, 2);
  LogHexSpaced("x", data.data(), 0, 0, 2);
  EXPECT_TRUE(Lines().empty());
}

TEST(AppendFormat, AppendsWithinCapacity) {
  struct Case {
    const char* name;
    std::string initial;  // bytes placed in the buffer (terminated unless it fills it)
    size_t cap;
    const char* add;
    std::string expected;
    size_t result;
  };
  // The result is the length before appending, not the number of bytes added. A capacity of 8
  // holds 7 characters and the terminator, so "ab" takes only five more and still returns 2. A
  // buffer without a terminator loses its last byte to one and counts as 7 long. The second
  // two-byte character would end at 9, so it is dropped whole.
  const Case cases[] = {
      {"empty buffer", "", 8, "abc", "abc", 0},
      {"append", "ab", 8, "cd", "abcd", 2},
      {"cut to capacity", "ab", 8, "cdefghij", "abcdefg", 2},
      {"already full", "abcdefg", 8, "x", "abcdefg", 7},
      {"not terminated", "abcdefgh", 8, "x", "abcdefg", 7},
      {"cut before a split character", "abcde", 8, "\xC3\xA9\xC3\xA9", "abcde\xC3\xA9", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buf(c.cap + 4, '#');  // guard bytes after the capacity
    std::copy(c.initial.begin(), c.initial.end(), buf.begin());
    // A text as long as the capacity gets no terminator, which sets up the unterminated case.
    if (c.initial.size() < c.cap) buf[c.initial.size()] = '\0';
    EXPECT_EQ(AppendFormat(buf.data(), c.cap, "%s", c.add), c.result);
    EXPECT_EQ(std::string(buf.data()), c.expected);
    for (size_t i = c.cap; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past capacity at " << i;
  }
  EXPECT_EQ(AppendFormat(nullptr, 8, "x"), 0u);
}

TEST(LogFrameIndexes, ListsIndexesWithinTheBuffer) {
  char buf[kFrameIndexesLen + 8];
  // With filler instead of zeros, a missing terminator would show up in the string comparison.
  std::fill(std::begin(buf), std::end(buf), '#');
  const int three[] = {4, 0, 12};
  LogFrameIndexes(buf, 3, three);
  EXPECT_STREQ(buf, "BurnScreen: nFIndex[]=4,0,12");
  // Each call starts the text afresh, so no indexes from the call before may remain.
  LogFrameIndexes(buf, 0, three);
  EXPECT_STREQ(buf, "BurnScreen: nFIndex[]=");

  // 500 numbers of 8 characters and 499 commas make 4499 characters, meant to overrun the buffer.
  // The text then fills it up to the terminator, and the 8 bytes behind it keep their filler.
  std::vector<int> many(500, -1234567);
  std::fill(std::begin(buf), std::end(buf), '#');
  LogFrameIndexes(buf, int(many.size()), many.data());
  const std::string text(buf);
  EXPECT_EQ(text.size(), kFrameIndexesLen - 1);
  EXPECT_EQ(text.substr(0, 30), "BurnScreen: nFIndex[]=-1234567");
  for (size_t i = kFrameIndexesLen; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#');
}
