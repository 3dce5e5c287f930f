#pragma once
// The test kit's keyboard double: a CHidDev that records what it is asked and answers as the test sets
// it. Every answer defaults to the base device's (0, no handle, the base's IsConnected); a test turns on
// the ones it needs. The records live in FakeKbCalls, which a test may keep after the device list
// deleted the keyboard.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/hiddev.h"
#include "foundation/profile.h"
#include "platform/sync.h"
#include "tests/common/null_hid_handle.h"

namespace testcommon {

struct GifCall {
  int index, frames, delay, mode;
  bool operator==(const GifCall&) const = default;
};

struct FakeKbCalls {
  std::mutex mu;
  std::vector<int> applied;               // nFlag of each ApplySetting
  std::vector<unsigned> applyMsgs;        // its progress message
  std::vector<std::thread::id> applyThreads;
  std::vector<int> appliedRealTime;       // the profile's bRealTime, -1 without a profile
  std::atomic<int> applyRuns{0};          // counted after the records above
  std::vector<std::vector<uint8_t>> screenParams;
  std::vector<std::vector<uint8_t>> realFrames;
  std::vector<int> realIndexes;
  std::vector<GifCall> gif;
  std::vector<int> writes, firstPixel, lengths;  // frame, RGB565 of its first pixel, length of each WriteBitmap
  bool busyDuringWrites = true;                  // m_bBusy was set at every WriteBitmap
  std::atomic<bool> stuck{false};                // a WriteBitmap waits for the cancel
  std::atomic<int> passwordReads{0};
  std::atomic<bool> deleted{false};

  std::vector<int> Applied() { return Copy(applied); }
  std::vector<std::vector<uint8_t>> ScreenParams() { return Copy(screenParams); }
  size_t RealFrameCount() {
    std::lock_guard<std::mutex> lk(mu);
    return realFrames.size();
  }
  std::vector<GifCall> Gif() { return Copy(gif); }
  std::vector<int> Writes() { return Copy(writes); }

 private:
  template <class T>
  T Copy(const T& v) {
    std::lock_guard<std::mutex> lk(mu);
    return v;
  }
};

class FakeKb : public CHidDev {
 public:
  explicit FakeKb(int vid = 0, int pid = 0, int fw = 0, std::shared_ptr<FakeKbCalls> c = nullptr)
      : calls(c ? std::move(c) : std::make_shared<FakeKbCalls>()) {
    m_nVID = uint16_t(vid);
    m_nPID = uint16_t(pid);
    m_nFW = fw;
  }
  ~FakeKb() override {
    if (m_pDelegate == m_pReceiver.get()) m_pDelegate = nullptr;
    calls->deleted = true;
    if (deletedCount) ++*deletedCount;
    if (onDelete) onDelete();
  }

  // An opened interface that accepts every report.
  void Open() { m_hDev = std::make_shared<NullHidHandle>(); }
  // Reached through a receiver double of its own (Bluetooth or 2.4 GHz).
  void BehindReceiver(bool bt) {
    m_pReceiver = std::make_unique<CHidDev>();
    m_pReceiver->m_bBT = bt ? 1 : 0;
    m_pDelegate = m_pReceiver.get();
  }

  HidHandlePtr GetHandle() override { return m_hDev; }
  int IsWireless() override { return wireless; }
  int IsConnected() override { return connected < 0 ? CHidDev::IsConnected() : connected; }
  int GetPassword(uint8_t*, int) override {
    ++calls->passwordReads;
    return passwordResult;
  }
  int ApplySetting(PROFILE* p, plat::HWND, unsigned msg, int nFlag, int) override {
    if (gate) gate->Wait(10000);  // a keyboard that takes its time to answer
    {
      std::lock_guard<std::mutex> lk(calls->mu);
      calls->applied.push_back(nFlag);
      calls->applyMsgs.push_back(msg);
      calls->applyThreads.push_back(std::this_thread::get_id());
      calls->appliedRealTime.push_back(p ? p->bRealTime : -1);
    }
    ++calls->applyRuns;  // after the records: a test that saw the count reads them whole
    if (onApply) onApply();
    return applyResult;
  }
  int SetRealData(const uint8_t* p, int n, int index, int) override {
    std::lock_guard<std::mutex> lk(calls->mu);
    calls->realFrames.emplace_back(p, p + n);
    calls->realIndexes.push_back(index);
    return realDataResult;
  }
  int SetScreenParam(const uint8_t* p, int n) override {
    std::lock_guard<std::mutex> lk(calls->mu);
    calls->screenParams.emplace_back(p, p + n);
    return screenParamResult;
  }
  int SetGIFParam(int i, int n, int d, int m) override {
    std::lock_guard<std::mutex> lk(calls->mu);
    calls->gif.push_back({i, n, d, m});
    if (!announceResults.empty()) {
      const int r = announceResults.front();
      announceResults.erase(announceResults.begin());
      return r;
    }
    return gifResult;
  }
  int WriteBitmap(const uint8_t* p, int len, int frame, const BitmapProgressFn& progress) override {
    {
      std::lock_guard<std::mutex> lk(calls->mu);
      calls->busyDuringWrites = calls->busyDuringWrites && m_bBusy != 0;
      calls->writes.push_back(frame);
      calls->firstPixel.push_back(len >= 2 ? (p[0] << 8 | p[1]) : -1);
      calls->lengths.push_back(len);
    }
    progress(frame, len, len / 2);
    if (frame == stickAtFrame) {
      // Pages refused again and again: only the cancel ends the transfer.
      calls->stuck = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!IsCancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return 0;
    }
    progress(frame, len, len);
    if (frame == cancelAtFrame) {
      Cancel();
      if (onCancel) onCancel();
    }
    return frame == failAtFrame ? 0 : bitmapResult;
  }

  std::shared_ptr<FakeKbCalls> calls;
  int wireless = 0;
  int connected = -1;  // -1: as the base device (its path opens)
  int applyResult = 0, realDataResult = 0, screenParamResult = 0, gifResult = 0, bitmapResult = 0,
      passwordResult = 0;
  std::vector<int> announceResults;  // SetGIFParam's answers, in turn, before gifResult
  int stickAtFrame = -1, failAtFrame = -1, cancelAtFrame = -1;
  plat::Event* gate = nullptr;  // ApplySetting waits for it (at most 10 s)
  std::function<void()> onApply, onCancel, onDelete;
  std::atomic<int>* deletedCount = nullptr;

 private:
  std::unique_ptr<CHidDev> m_pReceiver;
};

}  // namespace testcommon
