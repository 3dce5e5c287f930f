#pragma once
// A screen keyboard for the burn dialog: records the screen calls, and can stop in the middle of a frame
// until the transfer is cancelled (as a keyboard that does not acknowledge a page does).
#include <QImage>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/hiddev.h"
#include "tests/common/null_hid_handle.h"

namespace burntest {

struct Calls {
  std::mutex mu;
  std::vector<std::vector<int>> gif;  // index, count, delay, mode
  std::vector<int> writes;
  std::atomic<bool> stuck{false};     // a write is waiting for the cancel
  std::atomic<bool> deleted{false};
  std::vector<std::vector<int>> Gif() {
    std::lock_guard<std::mutex> lk(mu);
    return gif;
  }
  std::vector<int> Writes() {
    std::lock_guard<std::mutex> lk(mu);
    return writes;
  }
};

class FakeScreenDev : public CHidDev {
 public:
  FakeScreenDev(std::shared_ptr<Calls> calls, int stickAt = -1, bool wireless = false, int failAt = -1)
      : m_calls(std::move(calls)), m_nStickAt(stickAt), m_nFailAt(failAt), m_bWireless(wireless) {
    m_nVID = 0x1209;
    m_nPID = 0x5003;
    m_hDev = std::make_shared<testcommon::NullHidHandle>();
  }
  ~FakeScreenDev() override { m_calls->deleted = true; }
  HidHandlePtr GetHandle() override { return m_hDev; }
  int IsWireless() override { return m_bWireless ? 1 : 0; }
  int SetGIFParam(int i, int n, int d, int m) override {
    std::lock_guard<std::mutex> lk(m_calls->mu);
    m_calls->gif.push_back({i, n, d, m});
    return 1;
  }
  int WriteBitmap(const uint8_t*, int len, int frame, const BitmapProgressFn& progress) override {
    {
      std::lock_guard<std::mutex> lk(m_calls->mu);
      m_calls->writes.push_back(frame);
    }
    progress(frame, len, len / 2);
    if (frame == m_nStickAt) {
      // Pages refused again and again: only the cancel ends the transfer.
      m_calls->stuck = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!IsCancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return 0;
    }
    progress(frame, len, len);
    return frame == m_nFailAt ? 0 : 1;
  }

 private:
  std::shared_ptr<Calls> m_calls;
  int m_nStickAt;
  int m_nFailAt;
  bool m_bWireless;
};

inline std::vector<QImage> Frames(int n, int w = 6, int h = 4) {
  std::vector<QImage> v;
  for (int i = 0; i < n; ++i) {
    QImage f(w, h, QImage::Format_ARGB32);
    f.fill(qRgb(10 * i, 0, 0));
    v.push_back(f);
  }
  return v;
}

// Makes dev the current keyboard (the list owns it).
inline DEVCELL* MakeCurrent(CHidDev* dev) {
  DEVCELL* cell = AddDevToList(dev);
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  g_pCurDevCell = cell;
  return cell;
}

// Removes the cell from the device list as an unplug does (deletes the device once nobody holds it).
inline void Unplug(DEVCELL* cell) {
  LISTNODE* node = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext)
      if (n->pData == cell) node = n;
  }
  if (node) g_lstDev.RemoveNode(node);
}

}  // namespace burntest
