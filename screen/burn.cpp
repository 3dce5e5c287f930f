/*
 * Carries out one burn from start to end on the calling thread. It plans the frames, announces
 * their count, converts and writes them one by one, and closes with a second announcement that
 * says whether the animation is complete or cancelled. Once the busy flag is set, every return
 * goes through finish(), which clears it. Cancelling is checked between steps, not by stopping the
 * thread.
 */
#include "screen/burn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/log.h"
#include "screen/burn_frames.h"

namespace screen {

namespace {

constexpr int kAnnounceRetries = 3;
constexpr int kModeStart = 1, kModeEnd = 0, kModeCancelled = 2;

}  // namespace

// For a bar of 600, 4 frames, frame 1 and half its bytes done, each frame owns 150, so the result
// is 150 + 75 = 225. A total of 0 adds nothing for the current frame.
int BurnProgressWidth(int barWidth, int frameCount, int frame, int total, int done) {
  if (frameCount <= 0 || barWidth <= 0) return 0;
  const float x = float(barWidth) / float(frameCount);
  const float part = total > 0 ? float(std::clamp(done, 0, total)) / float(total) : 0.0f;
  return std::clamp(int(x * float(frame) + part * x), 0, barWidth);
}

BurnOutcome RunBurn(CHidDev* dev, const BurnJob& job) {
  const auto sleep = [&](int ms) {
    if (job.sleep) job.sleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  const auto cancelRequested = [&] { return job.cancelRequested && job.cancelRequested(); };
  BurnOutcome out;
  if (!dev || (!dev->GetHandle() && !job.goWithNoDevice)) {
    sleep(500);
    return out;
  }
  dev->m_hCancelWnd = job.cancelWnd;
  dev->ResetCancel();
  dev->m_bBusy = 1;
  sleep(100);

  const int n = int(std::min<size_t>(job.frames.size(), size_t(kMaxFrames)));
  const BurnPlan plan = PlanBurn(n, job.delayMs, job.drawTimeMs);
  const int c = int(plan.frames.size());
  out.framesPlanned = c;
  // The result is set ahead of each stage, so an early finish() reports how far the burn got.
  out.result = BurnResult::NoFrames;
  auto finish = [&] {
    dev->m_bBusy = 0;
    sleep(500);
    return out;
  };
  if (n == 0) return finish();
  if (plan.notOptimized) LOG("BurnScreen: not optimize!");
  if (plan.capped) LOG("BurnScreen: %d frames, only the first %d can be numbered", n, c);
  if (g_nDebug && c < n) {
    char buf[kFrameIndexesLen];
    LogFrameIndexes(buf, c, plan.frames.data());
    LOG("%s", buf);
  }
  LOG("BurnScreen: nFILen=%d, nFrameNum=%d, gVar.nDrawFrameTime=%d, m_nGIFDelay=%d", c, n, job.drawTimeMs,
      plan.finishDelay);

  out.result = BurnResult::NotAnnounced;
  int r = dev->SetGIFParam(0, c, plan.announceDelay, kModeStart);
  // Only -1 is retried, up to three times after the first call, so at most four announcements go
  // out. Leaving here keeps NotAnnounced, even after a user cancel, and sends no closing
  // announcement.
  for (int retries = 0; r == -1; ++retries) {
    if (cancelRequested()) {
      LOG("SetGIFParam: cancel by user");
      return finish();
    }
    if (retries >= kAnnounceRetries) return finish();
    LOG("SetGIFParam: dev not ack, retry");
    sleep(200);
    r = dev->SetGIFParam(0, c, plan.announceDelay, kModeStart);
  }
  if (r != 1) return finish();

  sleep(120);
  bool cancelled = false;
  for (int i = 0; i < c; ++i) {
    if (cancelRequested()) {
      LOG("BurnScreen, cancel by user");
      cancelled = true;
      break;
    }
    // The keyboard numbers frames by sending position i, while plan.frames[i] says which picture
    // of the list goes there. After thinning the two differ.
    const std::vector<uint8_t> data = ConvertToRgb565(job.frames[size_t(plan.frames[size_t(i)])]);
    if (data.empty()) {
      // The keyboard was told c frames: one left out would leave the animation short without a word.
      LOG("BurnScreen: frame %d cannot be converted", plan.frames[size_t(i)]);
      if (job.showMessage) job.showMessage(u"WriteBitmap Failed");
      cancelled = true;
      break;
    }
    const int len = int(data.size());
    const BitmapProgressFn progress = [&](int frame, int total, int done) {
      if (job.progress) job.progress(frame, c, total, done);
    };
    if (!dev->WriteBitmap(data.data(), len, i, progress)) {
      if (job.showMessage) job.showMessage(u"WriteBitmap Failed");
      cancelled = true;
      break;
    }
    // A write can succeed and the cancel still be set; that frame is not counted as sent.
    if (dev->IsCancelled()) {
      cancelled = true;
      break;
    }
    ++out.framesSent;
  }
  sleep(50);
  LOG("BurnScreen: bNeedCancel=%x, nVal=%x", unsigned(cancelled), unsigned(cancelled ? kModeCancelled : kModeEnd));
  // Sent after a cancel or failed write too, and with the full delay instead of the reduced one
  // announced at the start.
  dev->SetGIFParam(0, c, plan.finishDelay, cancelled ? kModeCancelled : kModeEnd);
  out.result = cancelled ? BurnResult::Cancelled : BurnResult::Done;
  return finish();
}

}  // namespace screen
