// Screen transfers of the 520-byte family: the animation announcement (command 13) on the keyboard's
// interface and, when the screen has its own, on the screen's too; frames in pages of command-12
// packages, each page acknowledged by the keyboard and sent again until it is.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/devt8kb.h"
#include "device/screenwire.h"
#include "foundation/config.h"
#include "foundation/log.h"

namespace {

uint8_t PackageCrc(const uint8_t* p, int n) {
  uint8_t sum = 0;
  for (int i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
  return uint8_t(0xFF - sum);
}

constexpr int kPageRetryMs = 100;
constexpr int kStaleAcks = 4;         // acknowledgements of the other interface skipped at most
constexpr int kOwedAckWaitMs = 200;  // for the acknowledgement of a page ended by a cancel

}  // namespace

int CDevT8KB::AnnounceOn(const uint8_t* pParam, bool bScreen) {
  const char* pre = bScreen ? "Screen- " : "";
  m_Ring.Clear();
  uint8_t param[5];
  std::memcpy(param, pParam, sizeof param);
  const int sent = bScreen ? AccessData(param, m_hScreen, kT8ScreenReportId, 1, T8CMD_GIFPARAM, 5, 25, 0)
                           : m_pOwnLink->Write(T8CMD_GIFPARAM, 0, param, 5);
  if (!sent) {
    LOG("%sSetGIFParam failed", pre);
    return 0;
  }
  // A page cancelled after its last package may still be acknowledged on the screen interface: only an
  // acknowledgement of the interface the announcement went on is its answer.
  const uint8_t rid = bScreen ? kT8ScreenReportId : m_RID;
  uint8_t ack[8] = {};
  for (int stale = 0;; ++stale) {
    if (WaitData(ack) != kWaitOk) {
      LOG("%sSetGIFParam: timeout m_bPlugOut=%x", pre, unsigned(m_bPlugOut.load()));
      return m_bPlugOut ? 0 : -1;
    }
    if (ack[0] == rid || !m_hScreen || m_RID == kT8ScreenReportId || stale >= kStaleAcks) break;
    LogHex(ack, 8, 0, "SetGIFParam: acknowledgement of the other interface dropped:");
  }
  LogHex(ack, 8, 0, bScreen ? "Screen- SetGIFParam WaitData:" : "SetGIFParam WaitData:");
  if (ack[3] == 0) {
    LOG("%sSetGIFParam: respond unmatch", pre);
    return 0;
  }
  return 1;
}

int CDevT8KB::SetGIFParam(int nGifIndex, int nFrameNum, int nGifDelay, int nMode) {
  LOG("SetGIFParam: nGifIndex=%d, nFrameNum=%d, nGifDelay=%d", nGifIndex, nFrameNum, nGifDelay);
  if (m_bAckOwed) {
    // The cancelled page's acknowledgement, when it comes at all, comes within a short while.
    m_bAckOwed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOwedAckWaitMs);
    uint8_t late[8];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || m_bPlugOut || m_Ring.Read(late, 8, int(left)) != 8 || late[0] == m_nOwedAckRid) break;
    }
  }
  m_Ring.Clear();
  if (!m_hDev) {
    LOG("CDevT8KB::AccessData Param err");
    return 0;
  }
  const uint16_t frames = screenwire::Wire16(nFrameNum), delay = screenwire::Wire16(nGifDelay);
  const uint8_t param[5] = {screenwire::GifParamHead(nGifIndex, nMode), uint8_t(frames), uint8_t(frames >> 8),
                            uint8_t(delay), uint8_t(delay >> 8)};
  const int r = AnnounceOn(param, false);
  if (r != 1 || !m_hScreen) return r;
  return AnnounceOn(param, true);
}

int CDevT8KB::WriteBitmap(const uint8_t* pData, int nLen, int nFrame, const BitmapProgressFn& pfnProgress) {
  if (!pData) {
    LOG("CDevT8KB::AccessData_Page Param err");
    return 0;
  }
  const HidHandlePtr h = m_hScreen ? m_hScreen : m_hDev;
  return AccessData_Page(pData, h, nLen, screenwire::ScreenPageSize(gVar.nDataUnitSize), nFrame, pfnProgress);
}

int CDevT8KB::AccessData_Page(const uint8_t* pData, const HidHandlePtr& hDev, int nLen, int nPageSize, int nFrame,
                              const BitmapProgressFn& pfnProgress) {
  if (nLen <= 0 || !pData || !hDev) {
    LOG("CDevT8KB::AccessData_Page Param err");
    return 0;
  }
  const uint8_t rid = hDev == m_hScreen ? kT8ScreenReportId : m_RID;
  const bool crc = gVar.bScreenCRC != 0;
  const int pageSize = screenwire::ScreenPageSize(nPageSize);
  const auto cancelled = [this] { return IsCancelled() != 0; };
  const auto oweAck = [this, rid] {
    m_bAckOwed = true;
    m_nOwedAckRid = rid;
  };
  CTransferLock lk(this);
  m_Ring.Clear();

  const int pages = (nLen + pageSize - 1) / pageSize;
  int packages = 0;  // sent and not taken back, over the whole frame
  int sent = 0;      // bytes of those packages
  uint8_t report[kT8ReportLen];
  for (int k = 0; k < pages;) {
    const int pageStart = k * pageSize;
    const int pageEnd = std::min(nLen, pageStart + pageSize);
    const int firstPackage = packages, sentBefore = sent;
    uint8_t lastNumber = 0, lastCrc = 0;
    for (int off = pageStart; off < pageEnd; off += kT8PackageData) {
      const int n = std::min(kT8PackageData, pageEnd - off);
      std::memset(report, 0, sizeof report);
      report[0] = rid;
      report[1] = T8CMD_SCREENPAGE;
      report[3] = uint8_t(nFrame);
      report[4] = lastNumber = uint8_t(packages);
      lastCrc = PackageCrc(pData + off, n);
      report[5] = crc ? lastCrc : 0;
      report[6] = uint8_t(n & 0xFF);
      report[7] = uint8_t(n >> 8);
      std::memcpy(report + 8, pData + off, size_t(n));
      int err = 0;
      switch (WriteReportTries(*hDev, report, sizeof report, kPageRetryMs, &err)) {
        case kTryOk: break;
        case kTryGone:  // no try can reach it
          m_bPlugOut = 1;
          LOG("CDevT8KB::AccessData_Page err=%d", err);
          return 0;
        case kTryWrongId:
          LOG("CDevT8KB::AccessData_Page write err=%d, hDev=%x, maybe report_id(0x%02x) is wrong", 1,
              HandleBits(hDev), rid);
          return 0;
        default:
          LOG("CDevT8KB::AccessData_Page err=%d", err);
          return 0;
      }
      ++packages;
      sent += n;
      if (pfnProgress) pfnProgress(nFrame, nLen, sent);
      LOG("CDevT8KB::AccessData_Page send package %d ok, k=%d", packages, k);
      if (cancelled()) {
        if (off + n >= pageEnd) oweAck();
        return 1;
      }
    }

    uint8_t ack[8] = {};
    const int w = WaitData(ack, cancelled);
    if (w == kWaitStopped) {
      oweAck();
      return 1;
    }
    if (w != kWaitOk) {
      LOG("CDevT8KB::AccessData_Page timeout, k=%d", k);
      return 0;
    }
    bool done = ack[3] != 0 && ack[4] == lastNumber;
    if (done && crc && ack[5] != lastCrc) {
      LOG("CDevT8KB::AccessData_Page frame=%d, page=%d, CRC(out)=%x, CRC(in)=%x", nFrame, k, lastCrc, ack[5]);
      done = false;
    }
    if (!done) {
      LOG("CDevT8KB::AccessData_Page retry this page%d, Pop=%x %x %x %x %x", lastNumber, ack[0], ack[1], ack[2],
          ack[3], ack[4]);
      // The page goes again under the same numbers; what it had added to the progress is taken back.
      packages = firstPackage;
      sent = sentBefore;
      if (pfnProgress) pfnProgress(nFrame, nLen, sent);
      continue;
    }
    if (cancelled()) {
      LOG("CDevT8KB::AccessData_Page cancel by user");
      return 1;
    }
    ++k;
  }
  return 1;
}
