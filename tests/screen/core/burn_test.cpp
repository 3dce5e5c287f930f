// The burn sequence against a keyboard double: announcement and its retries, frames and their bytes,
// the closing call, cancel, failed writes, and the pauses asked for.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "screen/burn.h"
#include "tests/common/fake_kb.h"
#include "tests/common/log_lines.h"

using namespace screen;

namespace {

using testcommon::GifCall;

// Announcements and frames accepted.
class FakeScreenKb : public testcommon::FakeKb {
 public:
  // 1 is the accepting answer; for announcements, 0 is a refusal and -1 a missing acknowledgement.
  FakeScreenKb() { gifResult = bitmapResult = 1; }
};

// Frame i is one colour whose RGB565 value is i.
std::vector<QImage> Frames(int n, int w = 6, int h = 4) {
  std::vector<QImage> v;
  for (int i = 0; i < n; ++i) {
    QImage f(w, h, QImage::Format_ARGB32);
    // Green's upper six bits hold i >> 5 and blue's upper five hold i & 31. For i = 35 that is
    // green 4 and blue 24, which pack to 1 << 5 | 3 = 35, so the first pixel of a sent frame tells
    // which source frame it was.
    f.fill(qRgb(0, (i >> 5 & 63) << 2, (i & 31) << 3));
    v.push_back(f);
  }
  return v;
}

// Builds jobs whose hooks write into this object, so it must stay in place until the burn has
// ended. The sleep hook only notes the pause, which lets the tests run without waiting.
struct Recorder {
  std::vector<int> pauses;
  std::vector<std::u16string> messages;
  std::vector<int> widths;
  BurnJob Job(std::vector<QImage> frames, int delay, int drawTime = 25) {
    BurnJob j;
    j.frames = std::move(frames);
    j.delayMs = delay;
    j.drawTimeMs = drawTime;
    j.goWithNoDevice = true;  // the double has no open interface
    j.cancelWnd = 1;
    j.sleep = [this](int ms) { pauses.push_back(ms); };
    j.showMessage = [this](const std::u16string& t) { messages.push_back(t); };
    j.progress = [this](int frame, int count, int total, int done) {
      // The callback passes the frame before the count, while the width function takes the count
      // first.
      widths.push_back(BurnProgressWidth(610, count, frame, total, done));
    };
    return j;
  }
};

}  // namespace

TEST(BurnTest, SendsEveryFrameBetweenTheTwoAnnouncements) {
  FakeScreenKb kb;
  Recorder rec;
  const BurnOutcome o = RunBurn(&kb, rec.Job(Frames(3), 40));
  EXPECT_EQ(o.result, BurnResult::Done);
  EXPECT_EQ(o.framesSent, 3);
  // The opening call has mode 1 and the delay less the draw time, 40 - 25 = 15; the closing one
  // has mode 0 and the full delay of 40.
  EXPECT_EQ(kb.calls->gif, (std::vector<GifCall>{{0, 3, 15, 1}, {0, 3, 40, 0}}));
  EXPECT_EQ(kb.calls->writes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(kb.calls->firstPixel, (std::vector<int>{0, 1, 2}));
  // 6 x 4 pixels at two bytes each.
  EXPECT_EQ(kb.calls->lengths, (std::vector<int>{48, 48, 48}));
  EXPECT_TRUE(kb.calls->busyDuringWrites);
  EXPECT_EQ(kb.m_bBusy, 0);
  EXPECT_EQ(rec.pauses, (std::vector<int>{100, 120, 50, 500}));
  // Each frame reports at half and at full, so the first width is 610 / 3 / 2, cut to 101, and the
  // last fills the bar.
  EXPECT_EQ(rec.widths, (std::vector<int>{101, 203, 305, 406, 508, 610}));
  EXPECT_TRUE(rec.messages.empty());
}

TEST(BurnTest, ThinnedFramesKeepTheirOrderAndAreNumberedFromZero) {
  FakeScreenKb kb;
  Recorder rec;
  ASSERT_EQ(RunBurn(&kb, rec.Job(Frames(20), 10)).result, BurnResult::Done);
  // 20 frames at 10 ms last 200 ms, enough for 200 / 25 = 8 draws. The picks are multiples of
  // 19/7, rounded: 2.71 gives 3 and 5.43 gives 5. The pixels show the source frames, while the
  // write numbers below run from 0 without gaps.
  EXPECT_EQ(kb.calls->firstPixel, (std::vector<int>{0, 3, 5, 8, 11, 14, 16, 19}));
  EXPECT_EQ(kb.calls->writes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(kb.calls->gif, (std::vector<GifCall>{{0, 8, 0, 1}, {0, 8, 10, 0}}));
}

TEST(BurnTest, AnnouncementRetries) {
  // The double's answers to the announcements in turn, whether a cancel is pending, and then the
  // result, the opening calls and the 200 ms retry pauses expected.
  struct Case {
    std::vector<int> results;
    bool cancel;
    BurnResult result;
    size_t calls;
    int retryPauses;
  } cases[] = {
      {{-1, -1, -1, -1}, false, BurnResult::NotAnnounced, 4, 3},  // three retries, then given up
      {{-1, -1, 1}, false, BurnResult::Done, 2 + 1, 2},
      {{0}, false, BurnResult::NotAnnounced, 1, 0},                // refused: no retry
      {{-1}, true, BurnResult::NotAnnounced, 1, 0},                // cancel while waiting
  };
  for (const Case& c : cases) {
    testutil::LogLines log;
    FakeScreenKb kb;
    kb.announceResults = c.results;
    Recorder rec;
    BurnJob job = rec.Job(Frames(2), 40);
    job.cancelRequested = [&] { return c.cancel; };
    const BurnOutcome o = RunBurn(&kb, job);
    EXPECT_EQ(o.result, c.result) << c.results.size();
    // A completed burn also logs its closing call, which is taken off here: for {-1, -1, 1} four
    // calls less one leave 3. A burn that was never announced makes no closing call.
    const size_t announcements = c.result == BurnResult::Done ? kb.calls->gif.size() - 1 : kb.calls->gif.size();
    EXPECT_EQ(announcements, c.calls) << c.results.size();
    EXPECT_EQ(std::count(rec.pauses.begin(), rec.pauses.end(), 200), c.retryPauses);
    EXPECT_EQ(log.CountIf([](const std::string& l) { return l == "SetGIFParam: dev not ack, retry"; }), c.retryPauses);
    if (c.cancel) {
      EXPECT_EQ(log.CountIf([](const std::string& l) { return l == "SetGIFParam: cancel by user"; }), 1);
    }
    if (c.result != BurnResult::Done) {
      EXPECT_TRUE(kb.calls->writes.empty());
    }
    // The busy flag must be released on the failing paths too, and the 500 ms pause ends each of
    // them.
    EXPECT_EQ(kb.m_bBusy, 0);
    EXPECT_EQ(rec.pauses.back(), 500);
  }
}

TEST(BurnTest, FailuresAndCancelEndWithTheCancelMode) {
  {
    FakeScreenKb kb;
    kb.failAtFrame = 1;
    Recorder rec;
    const BurnOutcome o = RunBurn(&kb, rec.Job(Frames(4), 40));
    EXPECT_EQ(o.result, BurnResult::Cancelled);
    EXPECT_EQ(o.framesSent, 1);
    EXPECT_EQ(rec.messages, std::vector<std::u16string>{u"WriteBitmap Failed"});
    // The closing call still names all 4 frames and the real delay; only mode 2 sets it apart from
    // a normal end.
    EXPECT_EQ(kb.calls->gif.back(), (GifCall{0, 4, 40, 2}));
  }
  {
    // A frame that cannot be converted is not skipped silently.
    FakeScreenKb kb;
    Recorder rec;
    std::vector<QImage> frames = Frames(3);
    // A null image converts to no bytes, so the burn stops before anything of frame 1 is written,
    // with a message as for a failed write.
    frames[1] = QImage();
    const BurnOutcome o = RunBurn(&kb, rec.Job(frames, 40));
    EXPECT_EQ(o.result, BurnResult::Cancelled);
    EXPECT_EQ(kb.calls->writes, std::vector<int>{0});
    EXPECT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(kb.calls->gif.back().mode, 2);
  }
  {
    // Cancel in the middle of frame 1: the transfer stops there and the keyboard is told.
    FakeScreenKb kb;
    kb.cancelAtFrame = 1;
    Recorder rec;
    const BurnOutcome o = RunBurn(&kb, rec.Job(Frames(5), 40));
    EXPECT_EQ(o.result, BurnResult::Cancelled);
    // Frame 1 is listed because its write had begun. Unlike a failure, a cancel shows no message.
    EXPECT_EQ(kb.calls->writes, (std::vector<int>{0, 1}));
    EXPECT_EQ(kb.calls->gif.back(), (GifCall{0, 5, 40, 2}));
    EXPECT_TRUE(rec.messages.empty());
  }
}

TEST(BurnTest, NoKeyboardSendsNothing) {
  Recorder rec;
  EXPECT_EQ(RunBurn(nullptr, rec.Job(Frames(2), 40)).result, BurnResult::NoDevice);
  FakeScreenKb kb;
  BurnJob job = rec.Job(Frames(2), 40);
  job.goWithNoDevice = false;  // the double has no open interface
  EXPECT_EQ(RunBurn(&kb, job).result, BurnResult::NoDevice);
  EXPECT_TRUE(kb.calls->gif.empty());
  Recorder none;
  // This job allows a closed interface again, so the empty frame list alone is what stops it.
  EXPECT_EQ(RunBurn(&kb, none.Job({}, 40)).result, BurnResult::NoFrames);
  EXPECT_TRUE(kb.calls->gif.empty());
}

TEST(BurnTest, CancelFromAnotherThread) {
  FakeScreenKb kb;
  std::atomic<bool> cancel{false};
  // Together with cancel this forms a handshake: the worker raises it inside frame 2 and spins
  // until the main thread, having seen it, sets cancel. The cancel therefore lands in that frame
  // whatever the scheduling.
  std::atomic<bool> inFrame{false};
  kb.cancelAtFrame = 2;
  // The user presses cancel while frame 2 is on its way; the worker sees it before frame 3.
  kb.onCancel = [&] {
    inFrame = true;
    while (!cancel) std::this_thread::yield();
  };
  Recorder rec;
  BurnJob job = rec.Job(Frames(30), 40);
  job.cancelWnd = 0;  // only the dialog's flag tells of the cancel here
  job.cancelRequested = [&] { return cancel.load(); };
  BurnOutcome o;
  std::thread worker([&] { o = RunBurn(&kb, job); });
  while (!inFrame) std::this_thread::yield();
  cancel = true;
  worker.join();
  // The worker writes o, so it may be read only after the join.
  EXPECT_EQ(o.result, BurnResult::Cancelled);
  EXPECT_EQ(kb.calls->writes.size(), 3u);
  EXPECT_EQ(kb.calls->gif.back().mode, 2);
}

TEST(BurnTest, ProgressWidth) {
  // Half of one frame in four is 610 / 8 = 76.25, cut to 76.
  EXPECT_EQ(BurnProgressWidth(610, 4, 0, 100, 50), 76);
  EXPECT_EQ(BurnProgressWidth(610, 4, 3, 100, 100), 610);
  EXPECT_EQ(BurnProgressWidth(610, 0, 0, 100, 100), 0);
  // With a total of 0 the current frame counts as not begun, leaving one finished frame of four:
  // 152.5, cut to 152.
  EXPECT_EQ(BurnProgressWidth(610, 4, 1, 0, 0), 152);
  // A done value beyond the total is held to a full frame, so two of four frames give 305.
  EXPECT_EQ(BurnProgressWidth(610, 4, 1, 100, 500), 305);
}
