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
#include "tests/common/fake_kb.h"

namespace burntest {

using Calls = testcommon::FakeKbCalls;
using testcommon::GifCall;

class FakeScreenDev : public testcommon::FakeKb {
 public:
  FakeScreenDev(std::shared_ptr<Calls> calls, int stickAt = -1, bool wireless = false, int failAt = -1)
      : FakeKb(0x1209, 0x5003, 0, std::move(calls)) {
    Open();
    stickAtFrame = stickAt;
    failAtFrame = failAt;
    this->wireless = wireless ? 1 : 0;
    gifResult = bitmapResult = 1;
  }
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
