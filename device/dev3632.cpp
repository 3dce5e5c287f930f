/*
 * Exchanges fixed-length, checksummed reports with a device, cutting longer data into numbered
 * packages and joining numbered replies again. Replies are read in two ways: SendCMD_3632 reads
 * the handle itself, while AccessData and SendCMDValue take them from m_Ring, which the service
 * thread fills. InitialDriver therefore has to start that thread before a transfer that waits on
 * the ring can succeed, and the direct way is for times when the thread is not running. Transfers
 * of one device exclude each other through CTransferLock. C3632Link translates the T8 commands of
 * a keyboard into these transfers.
 */
#include "device/dev3632.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <utility>

#include "device/devinfo.h"
#include "foundation/devnode.h"
#include "foundation/log.h"

namespace {
// Transfers and service threads read these fields without a lock, so change them only while none
// is running.
Dev3632Timing g_Dev3632Timing;
}  // namespace

const Dev3632Timing& CurrentDev3632Timing() { return g_Dev3632Timing; }
Dev3632Timing SetDev3632Timing(Dev3632Timing t) { return std::exchange(g_Dev3632Timing, t); }

namespace {

constexpr int kSendTries = 4;          // writes of one report in all
constexpr int kEchoResends = 5;        // resends of a package whose echo timed out or was flagged
constexpr int kCmdResends = 2;         // resends of a read request in CDev3632::SendCMD
constexpr int kForeignLimit = 20;      // foreign reports before a wait gives up
constexpr int kMaxPackages = 0x7F;     // package count is 7 bits

unsigned H(const void* p) { return unsigned(uintptr_t(p)); }

void Pause(int ms) {
  if (ms > 0) DelayMs(ms);
}

void SleepMs(int ms) {
  if (ms > 0) plat::DelayMs(ms);
}

// A caller's pause between packages, scaled for tests.
int ScaledPause(int ms) { return ms <= 0 ? 0 : int(int64_t(ms) * g_Dev3632Timing.nPausePercent / 100); }

// AccessData does not wait for an echo after a command with bit 7 set or after a reset; for such
// commands a successful write is all it checks.
bool NeedsEcho(int nCmd) { return (nCmd & 0x80) == 0 && nCmd != CMD3632_RESET; }

// Reply packages of one read request, placed by their index so that a package that comes out of order
// still lands where it belongs.
struct ReplyCollector {
  uint8_t* pOut;
  int nLen;
  // The index is masked to 7 bits before use, so it is 0 to 127 and always fits.
  bool got[128] = {};
  int nAnnounced = 0;

  ReplyCollector(uint8_t* out, int len) : pOut(out), nLen(len) {}
  // Bytes already copied to pOut stay there until the new reply overwrites them, so a request that
  // fails in the end can leave the buffer partly filled.
  void Restart() {
    std::fill(std::begin(got), std::end(got), false);
    nAnnounced = 0;
  }
  // False when the index was already received.
  bool Add(const uint8_t* r) {
    const int index = r[3] & 0x7F;
    if (got[index]) return false;
    got[index] = true;
    // The low four bits can say 15, but a report has room for only 14 data bytes before its
    // checksum, hence the cap.
    const int n = std::min(r[4] & 0x0F, k3632DataLen);
    nAnnounced += n;
    const int at = index * k3632DataLen;
    // The last package is clipped to the caller's buffer: for 128 bytes, index 9 starts at 126 and
    // only 2 of its bytes are copied.
    if (pOut && at < nLen) std::memcpy(pOut + at, r + 5, size_t(std::min(n, nLen - at)));
    return true;
  }
  // After the package with the last index: whether the reply is whole. Firmware that fills every
  // package announces 14 bytes each; firmware that announces the true length of the last package is
  // whole when every index arrived.
  bool Whole(int count) const {
    // For a reply of 10 packages, 140 announced bytes pass at once; a total of 128 passes only
    // when indexes 0 to 9 have all been received.
    if (nAnnounced == k3632DataLen * count) return true;
    for (int i = 0; i < count; ++i)
      if (!got[i]) return false;
    return true;
  }
};

}  // namespace

uint8_t Checksum3632(const uint8_t* r) {
  // The sum covers every byte except the last and keeps its low 8 bits, so a total of 0x1F4 gives
  // 0xF4.
  unsigned s = 0;
  for (int i = 0; i < k3632ReportLen - 1; ++i) s += r[i];
  return uint8_t(s);
}

void Build3632Report(uint8_t* out, uint8_t cmd, uint8_t count, uint8_t index, uint8_t byte4, const uint8_t* data,
                     int nData) {
  // Clearing first leaves unused data bytes at zero. The checksum has to be stored last because it
  // covers all the fields before it.
  std::memset(out, 0, k3632ReportLen);
  out[0] = k3632ReportId;
  out[1] = cmd;
  out[2] = count;
  out[3] = index;
  out[4] = byte4;
  if (data && nData > 0) std::memcpy(out + 5, data, size_t(std::min(nData, k3632DataLen)));
  out[19] = Checksum3632(out);
}

int SendData_3632(plat::HidHandle* hDev, const uint8_t* report) {
  if (!hDev || !report) return 0;
  for (int i = 0; i < kSendTries; ++i) {
    const int rc = hDev->Write(report, k3632ReportLen);
    if (rc == k3632ReportLen) return 1;
    const int err = plat::HidLastError();
    // Only a timed-out or busy write is tried again. A short write is not kHidError, so it ends
    // the send at once, as any other error does.
    if (rc == plat::kHidError && (err == ETIMEDOUT || err == EAGAIN)) {
      LOG("SendData_3632 TimeOut");
      Pause(g_Dev3632Timing.nWriteRetryMs);
      continue;
    }
    LOG("SendData_3632 Err=0x%x", unsigned(err));
    return 0;
  }
  return 0;
}

int GetData_3632(plat::HidHandle* hDev, uint8_t* out) {
  if (!hDev || !out) return kGet3632Error;
  std::memset(out, 0, k3632ReportLen);
  out[0] = k3632ReportId;
  const int rc = hDev->Read(out, k3632ReportLen, g_Dev3632Timing.nReadMs);
  // A report of any positive length is accepted; bytes the device did not deliver keep the values
  // set above.
  if (rc > 0) return kGet3632Ok;
  if (rc == plat::kHidTimeout) return kGet3632Timeout;
  if (rc == plat::kHidGone) {
    LOG("GetData_3632 Err, dev is plugout, hDev=%x", H(hDev));
    return kGet3632Gone;
  }
  LOG("GetData_3632 Err=0x%x, hDev=%x", unsigned(plat::HidLastError()), H(hDev));
  return kGet3632Error;
}

// Returns 1 for a whole reply, -2 when the last allowed wait timed out, and 0 for every other
// failure. It reads the handle itself, so a running service thread would take the replies away
// from it.
int SendCMD_3632(plat::HidHandle* hDev, int nCmd, int nValue, uint8_t* pOut, int nLen, int nRetries) {
  if (!hDev || !pOut) return 0;
  uint8_t req[k3632ReportLen];
  Build3632Report(req, uint8_t(nCmd), 1, 0, uint8_t(nValue), nullptr, 0);
  auto send = [&] {
    if (SendData_3632(hDev, req)) return true;
    LOG("!! SendCMD_3632: send err=0x%x, cmd=0x%x", unsigned(plat::HidLastError()), unsigned(nCmd));
    return false;
  };
  if (!send()) return 0;
  ReplyCollector col(pOut, nLen);
  // Both counters run for the whole request. Timeouts, flagged replies and incomplete replies draw
  // on the same nRetries, and a resend does not start the foreign count again.
  int resends = 0, foreign = 0;
  uint8_t r[k3632ReportLen];
  // Sends the request again when resends are left.
  auto resend = [&]() -> bool {
    if (resends >= nRetries) return false;
    ++resends;
    col.Restart();
    return send();
  };
  for (;;) {
    const int rc = GetData_3632(hDev, r);
    if (rc == kGet3632Timeout) {
      if (resends < nRetries) {
        if (!resend()) return 0;
        continue;
      }
      LOG("!! SendCMD_3632: timeout, hDev=%x, cmd=0x%x", H(hDev), unsigned(nCmd));
      return -2;
    }
    if (rc == kGet3632Gone) {
      LOG("!! SendCMD_3632: read err, hDev=%x, cmd=0x%x", H(hDev), unsigned(nCmd));
      return 0;
    }
    if (rc != kGet3632Ok) return 0;
    if (nCmd == CMD3632_PSD) LogHex(r, k3632ReportLen, 0, "SendCMD recv(GetPsd): ");
    // Bit 7 of the reply's command byte is the error flag tested below, so the comparison leaves
    // it out; otherwise a flagged reply would be counted as foreign.
    if ((r[1] & 0x7F) != (nCmd & 0x7F)) {
      if (++foreign >= kForeignLimit) {
        LOG("SendCMD_3632: cmd unmatch for cmd=0x%x, nRetCmd=0x%x, package_index=%d, reread it", unsigned(nCmd),
            unsigned(r[1]), int(r[3]));
        return 0;
      }
      continue;
    }
    if (r[1] & 0x80) {
      LOG("SendCMD_3632 CRC check err for cmd=0x%x, redo it", unsigned(nCmd));
      if (!resend()) return 0;
      continue;
    }
    if (!col.Add(r)) {
      LOG("CDrv3632::SendCMD ignore index(%d) for cmd(0x%x)", int(r[3]), unsigned(nCmd));
      continue;
    }
    const int count = r[2] & 0x7F;
    // The reply is judged when its last index arrives, which is 9 for a count of 10. An earlier
    // index still missing at that moment leads to a resend, not to a longer wait.
    if ((r[3] & 0x7F) + 1 != count) continue;
    if (col.Whole(count)) return 1;
    Pause(g_Dev3632Timing.nLeakMs);
    LOG("SendCMD_3632: read length unmatch, cmd=0x%x, pkLen=%d, nPackages=%d, redo it", unsigned(nCmd),
        col.nAnnounced, count);
    if (!resend()) return 0;
  }
}

int GetOnline_3632(plat::HidHandle* hDev) {
  uint8_t b = 0;
  // Every failure, the timeout's -2 included, becomes -1, so 0 stays a real answer from the
  // device.
  return SendCMD_3632(hDev, CMD3632_ONLINE, 0, &b, 1, 5) == 1 ? int(b) : -1;
}

// Returns 0 for a matching report, -1 after too many foreign ones, -2 on timeout, -3 for a flagged
// report or a null argument, and -4 when the device is gone. Each skipped report starts a new wait
// of nMs, so the whole call can last longer than nMs.
int WaitReply3632(CDev3632* pDev, int nMs, uint8_t* out, int nCmd) {
  if (!pDev || !out) return -3;
  for (int skipped = 0;;) {
    // An empty ring alone does not tell a quiet device from a stopped reader; m_bGone does. It
    // still works after a new transfer has cleared the gone marker out of the ring.
    if (pDev->m_Ring.Read(out, k3632ReportLen, nMs) != k3632ReportLen) return pDev->m_bGone ? -4 : -2;
    if (out[0] == k3632Gone) return -4;
    if (out[2] & 0x80) return -3;
    if (out[1] == uint8_t(nCmd)) return 0;
    if (++skipped >= kForeignLimit) return -1;
  }
}

int WriteMacroData(int nLen, CDev3632* pDev, const uint8_t* pData) {
  if (!pDev || !pData || nLen <= 0) return 0;
  // The block number travels as the value: 1200 bytes go out as blocks 0 and 1 of 512 bytes and
  // block 2 of 176.
  for (int i = 0, at = 0; at < nLen; ++i, at += k3632MaxTransfer) {
    const int n = std::min(k3632MaxTransfer, nLen - at);
    const int rc = pDev->AccessData(pData + at, nullptr, CMD3632_MACRO, i, n, 1, 15);
    if (rc != 1) return rc;
    SleepMs(g_Dev3632Timing.nMacroBlockMs);
    LOG("WriteMacroData %d", i);
  }
  return 1;
}

// ---- CDev3632 ----

CDev3632::CDev3632() {
  m_nFW = 3;
  m_Ring.Init(k3632RingSize);
}

CDev3632::~CDev3632() {
  // The service thread uses the handle and the ring, so it has to be stopped before either goes
  // away.
  UnInitialDriver();
  m_hDev.reset();
  ClearPath();
  std::memset(m_Psd, 0, sizeof m_Psd);
}

int CDev3632::FindHIDDevice(const DEVNODE* pNode) {
  if (!pNode) return 0;
  for (DEVINFO& e : DevInfo) {
    if (!e.szPath[0] || e.nVID != pNode->VID || e.nPID != pNode->PID) continue;
    // Several interfaces can share one vendor and product id; the usage and both report lengths
    // pick the one that carries these reports. An entry that matches but cannot be opened is
    // passed over for the next.
    if (e.nUsagePage != 0xFF02 || e.nUsage != 2 || e.nInputLen != k3632ReportLen || e.nOutputLen != k3632ReportLen)
      continue;
    HidHandlePtr h = OpenDevInfo(e, true);
    if (!h) continue;
    TakeInterface(e, h);
    ReadFwVersion();
    return 1;
  }
  return 0;
}

int CDev3632::InitialDriver(plat::HWND) {
  // A thread that ended by itself, as after an unplug, is still joinable, so UnInitialDriver has
  // to run before a new start takes effect. The events and flags below are set before the thread
  // starts because it reads them.
  if (m_Service.joinable()) return 1;
  m_hReadEvent = std::make_unique<plat::Event>(true, false);
  m_hExitEvent = std::make_unique<plat::Event>(true, false);
  if (m_hDev) m_hDev->ResetCancel();
  m_bGone = 0;
  m_Service = std::thread([this] { ServiceThread_3632(); });
  return 1;
}

int CDev3632::UnInitialDriver() {
  // The exit event is set before the read is cancelled, so the woken thread finds it set. The
  // events are freed only after the join because the thread keeps a plain pointer to one.
  // Resetting the cancel makes the handle readable again for direct requests.
  if (m_hExitEvent) m_hExitEvent->Set();
  if (m_Service.joinable()) {
    if (m_hDev) m_hDev->Cancel();  // wakes the pending read
    m_Service.join();
    if (m_hDev) m_hDev->ResetCancel();
  }
  m_hReadEvent.reset();
  m_hExitEvent.reset();
  return 1;
}

// The marker wakes a transfer waiting on the ring with -4, so it need not sit out its timeout.
void CDev3632::QueueGoneMarker() {
  uint8_t marker[k3632ReportLen] = {};
  marker[0] = k3632Gone;
  m_Ring.Write(marker, k3632ReportLen);
}

void CDev3632::ServiceThread_3632() {
  if (m_nPID == 0) return;
  LOG("ServiceThread_3632 Start...");
  plat::Event* exitEv = m_hExitEvent.get();
  uint8_t r[k3632ReportLen];
  for (;;) {
    if (exitEv->IsSet()) break;
    // This copy keeps the handle open during the endless read below, even if m_hDev is reset
    // meanwhile.
    HidHandlePtr h = m_hDev;
    if (!h) {
      if (exitEv->Wait(g_Dev3632Timing.nNoHandleMs)) break;
      continue;
    }
    std::memset(r, 0, sizeof r);
    r[0] = k3632ReportId;
    const int rc = h->Read(r, k3632ReportLen, plat::kWaitInfinite);
    if (rc == plat::kHidCancelled || exitEv->IsSet()) {
      LOG("ServiceThread_3632: hObject[1] is signal");
      break;
    }
    const bool unreadable = rc == plat::kHidError && plat::HidLastError() == EBADF;
    if (rc == plat::kHidGone || unreadable) {
      LOG("ServiceThread_3632 Err=%d", plat::HidLastError());
      if (rc == plat::kHidGone) m_bPlugOut = 1;
      // A handle that cannot be read is as good as gone for the transfers waiting on the ring.
      m_bGone = 1;
      QueueGoneMarker();
      break;
    }
    if (rc == plat::kHidTimeout) continue;
    if (rc < 0) {
      LOG("ServiceThread_3632 Err=%d", plat::HidLastError());
      // A failing interface is not read in a tight loop.
      if (exitEv->Wait(10)) break;
      continue;
    }
    // Events are sent by the device unasked. Keeping them out of the ring stops them from counting
    // as foreign reports in a waiting transfer.
    if (r[1] != k3632Event) {
      m_Ring.Write(r, k3632ReportLen);
      continue;
    }
    if (g_nDebug) LogHex(r, k3632ReportLen, 0, "Read(Wireless): ");
    const int kind = r[5];
    // Low byte first: 0x34 then 0x12 gives 0x1234, and with kind 0x02 the owner window receives
    // 0x123402.
    const unsigned data = unsigned(r[6]) | unsigned(r[7]) << 8;
    if (kind == k3632EvtLink) m_bSleep = r[6] == 0 ? 1 : 0;
    const plat::HWND owner = m_pOwner;
    if (owner && plat::IsWindow(owner))
      plat::PostMessage(owner, plat::WM_DEVICE_EVENT, plat::WPARAM(unsigned(kind) | data << 8), 0);
  }
  LOG("ServiceThread_3632 Exit");
}

void CDev3632::CloseDevice() {
  UnInitialDriver();
  // Taken after the thread has stopped, the lock delays the clearing until a transfer in progress
  // has ended.
  CTransferLock lk(this);
  m_hDev.reset();
  ClearPath();
  std::memset(m_Psd, 0, sizeof m_Psd);
}

int CDev3632::IsConnected() {
  if (HasPath()) {
    int err = 0;
    // With a path, the test is whether it can be opened now; the handle opened for it is not kept.
    return plat::GetHidBackend().Open(PathUtf8(), -1, true, &err) ? 1 : 0;
  }
  HidHandlePtr h = m_hDev;
  return h && h->IsAlive() ? 1 : 0;
}

// Returns 1 only when every package was sent and, where the command needs it, echoed. Echoes come
// from the ring even when the caller passes hDev, so that handle must belong to the device the
// service thread reads.
int CDev3632::AccessData(const uint8_t* pData, plat::HidHandle* hDev, int nCmd, int nValue, int nLen, int bResend,
                         int nPauseMs) {
  // Holds the device's own handle until the transfer returns, whatever happens to m_hDev.
  HidHandlePtr own = m_hDev;
  if (!hDev) hDev = own.get();
  if (!hDev || !pData || nLen < 1 || nValue < 0) {
    LOG("CDev3632::AccessData param err, m_hDev=%x, nBytesToWrite=%d", H(hDev), nLen);
    return 0;
  }
  CTransferLock lk(this);
  // 1200 bytes with value 0 become three transfers with values 0, 1 and 2. Each nested call takes
  // the transfer lock again on this thread, so the lock has to allow that.
  if (nLen > k3632MaxTransfer) {
    // The package count has 7 bits: a longer write goes out as transfers of 512 bytes, each with the
    // block index added to the value.
    for (int b = 0, at = 0; at < nLen; ++b, at += k3632MaxTransfer)
      if (!AccessData(pData + at, hDev, nCmd, nValue + b, std::min(k3632MaxTransfer, nLen - at), bResend, nPauseMs))
        return 0;
    return 1;
  }
  // A late reply to an earlier transfer could otherwise pass for the echo of this one.
  m_Ring.Clear();
  // Rounds up: 128 bytes need 10 packages, the last carrying 2 bytes, and a full 512 bytes need
  // 37, well within the 7-bit count.
  const int packages = (nLen + k3632DataLen - 1) / k3632DataLen;
  const int pause = ScaledPause(nPauseMs);
  uint8_t rep[k3632ReportLen], echo[k3632ReportLen];
  for (int i = 0; i < packages; ++i) {
    const int at = i * k3632DataLen;
    const int n = std::min(k3632DataLen, nLen - at);
    Pause(pause);
    // Byte 4 carries the value in its high four bits and the length in its low four: value 2 with
    // 14 bytes gives 0x2E.
    Build3632Report(rep, uint8_t(nCmd), uint8_t(packages), uint8_t(i), uint8_t(nValue * 16 | n), pData + at, n);
    for (int resends = 0;;) {
      if (!SendData_3632(hDev, rep)) {
        LOG("!! CDev3632::AccessData: send package %d err", i);
        return 0;
      }
      if (!NeedsEcho(nCmd)) break;
      const int rc = WaitReply3632(this, g_Dev3632Timing.nEchoMs, echo, nCmd);
      if (rc == 0) break;
      // Only a timeout or a flagged echo allows a resend, and each package has its own
      // kEchoResends. Without bResend the first such echo fails the whole transfer.
      if (rc == -2 || rc == -3) {
        if (bResend && resends < kEchoResends) {
          ++resends;
          continue;
        }
        LOG("!! CDev3632::AccessData: %s err, cmd=0x%x, package=%d", rc == -2 ? "timeout" : "crc", unsigned(nCmd), i);
        return 0;
      }
      LOG("!! CDev3632::AccessData: read err, cmd=0x%x, nRet=%d, package index=%d", unsigned(nCmd), rc, i);
      return 0;
    }
  }
  return 1;
}

int CDev3632::SendCMD(int nCmd, uint8_t* pOut, int nLen) { return SendCMDValue(nCmd, 0, pOut, nLen); }

int CDev3632::SendCMDValue(int nCmd, int nValue, uint8_t* pOut, int nLen) {
  HidHandlePtr h = m_hDev;
  if (!h) return 0;
  // A null pOut changes what counts as success: the first matching report then ends the request,
  // and nothing is collected.
  if (pOut && nLen <= 0) pOut = nullptr;
  CTransferLock lk(this);
  m_Ring.Clear();
  uint8_t req[k3632ReportLen], r[k3632ReportLen];
  Build3632Report(req, uint8_t(nCmd), 1, 0, uint8_t(nValue), nullptr, 0);
  auto send = [&] {
    if (SendData_3632(h.get(), req)) return true;
    LOG("!! SendCMD: send err, cmd=0x%x", unsigned(nCmd));
    return false;
  };
  if (!send()) return 0;
  // No reply is awaited for a reset, so a successful send is the result.
  if (nCmd == CMD3632_RESET) return 1;
  ReplyCollector col(pOut, nLen);
  for (int resends = 0;;) {
    const int rc = WaitReply3632(this, g_Dev3632Timing.nReplyMs, r, nCmd);
    if (rc == -2) {
      if (resends >= kCmdResends) {
        LOG("!! SendCMD: timeout, hDev=%x, cmd=0x%x", H(h.get()), unsigned(nCmd));
        return 0;
      }
      ++resends;
      col.Restart();
      if (!send()) return 0;
      continue;
    }
    if (rc == -4) {
      LOG("!! SendCMD: read err, hDev=%x, cmd=0x%x", H(h.get()), unsigned(nCmd));
      return 0;
    }
    // A flagged reply or a run of foreign reports starts a new wait without using up a resend.
    if (rc != 0) continue;
    if (!pOut) return 1;
    if (!col.Add(r)) {
      LOG("!! SendCMD ignore package(%d) for cmd(0x%x)", int(r[3]), unsigned(nCmd));
      continue;
    }
    const int count = r[2] & 0x7F;
    if ((r[3] & 0x7F) + 1 != count) continue;
    if (col.Whole(count)) return 1;
    Pause(g_Dev3632Timing.nLeakMs);
    LOG("!! SendCMD: package leak, cmd=0x%x, pkLen=%d, nPackages=%d, retry", unsigned(nCmd), col.nAnnounced, count);
    if (resends >= kCmdResends) {
      LOG("!! SendCMD: timeout, hDev=%x, cmd=0x%x", H(h.get()), unsigned(nCmd));
      return 0;
    }
    ++resends;
    col.Restart();
    // Packages left from the incomplete reply must not be collected as part of the new one. The
    // timeout branch needs no clearing, since its wait ended with nothing to read.
    m_Ring.Clear();
    if (!send()) return 0;
  }
}

int CDev3632::SetLED(const uint8_t* pBlock) {
  LOG("CDev3632::SetLED");
  // Always reads 128 bytes from pBlock, so a shorter buffer must not be passed.
  if (AccessData(pBlock, nullptr, CMD3632_CFG, 0, 128, 1, 15)) return 1;
  LOG("SetLED failed");
  return 0;
}

int CDev3632::GetLED(uint8_t* pBlock) {
  LOG("CDev3632::GetLED");
  return pBlock ? SendCMD(CMD3632_GETCFG, pBlock, 128) : 0;
}

int CDev3632::GetOnline() {
  if (m_bBT) return 1;
  uint8_t b = 0;
  // A failed request leaves m_bSleep as it was; only a real answer changes it.
  if (!SendCMD(CMD3632_ONLINE, &b, 1)) return -1;
  m_bSleep = b == 0 ? 1 : 0;
  return b;
}

int CDev3632::GetPower(int* pLevel, int* pState) {
  uint8_t b[2] = {};
  if (!SendCMD(CMD3632_POWER, b, 2)) return 0;
  if (pLevel) *pLevel = b[0];
  if (pState) *pState = b[1];
  return 1;
}

int CDev3632::GetPassword(uint8_t* pBuf, int nLen) {
  if (!pBuf || nLen <= 0) return 0;
  // With the service thread running, the replies reach the ring, not a second reader of the handle.
  if (m_Service.joinable()) return SendCMDValue(CMD3632_PSD, nLen, pBuf, nLen);
  // SendCMD_3632 turns away a null handle, and its -2 for a timeout is folded into 0 here.
  HidHandlePtr h = m_hDev;
  CTransferLock lk(this);
  return SendCMD_3632(h.get(), CMD3632_PSD, nLen, pBuf, nLen, 2) == 1 ? 1 : 0;
}

int CDev3632::ResetDevice() {
  if (SendCMD(CMD3632_RESET, nullptr, 0)) return 1;
  LOG("ResetDevice failed");
  return 0;
}

int CDev3632::SetScreenParam(const uint8_t* pData, int nLen) {
  if (AccessData(pData, nullptr, CMD3632_SYSPARAM, 0, nLen, 0, 15)) return 1;
  LOG("SetScreenParam failed");
  return 0;
}

int CDev3632::SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) {
  // While m_bBusy is set the data is skipped and still reported as sent, so callers cannot tell
  // the two apart.
  if (m_bBusy) return 1;
  if (AccessData(pData, nullptr, CMD3632_REALTIME, nIndex, nLen, 0, nDelayMs)) return 1;
  LOG("SetRealData failed");
  return 0;
}

int CDev3632::ExitGaoshouMode(int) {
  uint8_t block[128] = {};
  Pause(g_Dev3632Timing.nGaoshouMs);
  if (!GetLED(block)) {
    LOG("SetLED failed");
    return 0;
  }
  // A block without its trailer is not the keyboard's configuration: writing it back would replace
  // the keyboard's settings with whatever came.
  if (block[126] != 0x5A || block[127] != 0xA5) {
    LOG("!!!Failed, Get wrong led profile data.");
    return 0;
  }
  // Only this byte changes; the other 127 go back as they were read.
  block[9] = 0;
  Pause(g_Dev3632Timing.nGaoshouMs);
  return SetLED(block);
}

// The link works on this object through m_rx. The shared pointer keeps only the link alive, so the
// link must not be used after this receiver is destroyed.
std::shared_ptr<CT8Link> CDev3632::KeyboardLink() { return std::make_shared<C3632Link>(*this); }

// ---- C3632Link ----

int C3632Link::Write(uint8_t nCmd, int nValue, const uint8_t* pData, int nLen, int nPauseMs) {
  switch (nCmd) {
    case T8CMD_SETMATRIX:
      LOG("CDev3632::SetMatrix layer=%d", nValue);
      return m_rx.AccessData(pData, nullptr, CMD3632_MATRIX, uint8_t(nValue), nLen, 1, 15);
    case T8CMD_SETLED:
      return m_rx.SetLED(pData);
    case T8CMD_MACRO:
      LOG("CDev3632::SetMacro");
      return WriteMacroData(nLen, &m_rx, pData);
    case T8CMD_GROUPCOLOR:
      return m_rx.AccessData(pData, nullptr, CMD3632_GROUP, uint8_t(nValue), nLen, 1, 15);
    case T8CMD_RGBTAB:
      return m_rx.AccessData(pData, nullptr, CMD3632_RGBTAB, 0, nLen, 1, 15);
    case T8CMD_WEB:
      return m_rx.AccessData(pData, nullptr, CMD3632_WEB, 0, nLen, 0, 15);
    case T8CMD_SCREENPARAM:
      return m_rx.SetScreenParam(pData, nLen);
    case T8CMD_RESET:
      return m_rx.ResetDevice();
    case T8CMD_REALDATA:
      return m_rx.SetRealData(pData, nLen, nValue, nPauseMs);
    default:
      return 0;
  }
}

int C3632Link::Read(uint8_t nCmd, uint8_t* pOut, int nLen) {
  switch (nCmd) {
    case T8CMD_GETLED:
      LOG("CDev3632::GetLED");
      return pOut ? m_rx.SendCMD(CMD3632_GETCFG, pOut, nLen) : 0;
    case T8CMD_GETPOWER: {
      int level = 0, state = 0;
      // Checking the buffer first avoids a request whose answer could not be stored; on failure
      // pOut is left untouched.
      if (!pOut || nLen < 2 || !m_rx.GetPower(&level, &state)) return 0;
      pOut[0] = uint8_t(level);
      pOut[1] = uint8_t(state);
      return 1;
    }
    default:
      return 0;
  }
}

bool C3632Link::IsOpen() { return m_rx.GetHandle() != nullptr; }
int C3632Link::IsConnected() { return m_rx.IsConnected(); }
int C3632Link::GetOnline() { return m_rx.GetOnline(); }
CHidDev* C3632Link::Receiver() const { return &m_rx; }
