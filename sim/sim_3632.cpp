/*
 * Plays the device end of a 20-byte report protocol in memory. Every output report enters through
 * OnOutput, which logs it, checks its checksum and then either answers a read request or adds the
 * package to the transfer being assembled. A transfer that is complete goes to Take, which stores
 * it as the keyboard state that the getters copy out. Answers are collected while m_mutex is held
 * and pushed to the bus only after it is released. The fault counters are used up along this path,
 * so their effect depends on the order of the checks there.
 */
#include "sim/sim_3632.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>


namespace sim {

namespace {

constexpr uint8_t kId = 0x13;
constexpr int kLen = 20;
// 20 bytes less the five header bytes and the checksum leave 14 for data.
constexpr int kData = 14;
constexpr uint8_t kForeignCmd = 0x33;
constexpr int kRealSlots = 126;  // key lights a real-time frame reaches

using Report = std::array<uint8_t, 20>;

// The checksum is computed last because it covers every byte before it. Data beyond 14 bytes is
// cut, and unused data bytes stay zero.
Report Make(uint8_t cmd, uint8_t count, uint8_t index, uint8_t byte4, const uint8_t* data, int n) {
  Report r{};
  r[0] = kId;
  r[1] = cmd;
  r[2] = count;
  r[3] = index;
  r[4] = byte4;
  if (data && n > 0) std::memcpy(r.data() + 5, data, size_t(std::min(n, kData)));
  r[19] = Sim3632Checksum(r.data());
  return r;
}

bool IsRead(uint8_t cmd) { return cmd == 5 || cmd == 7 || cmd == 0x44 || cmd == 0x4A; }

// A repeatable pattern, so a changed byte shows up: index 1 holds 6, and index 26 holds 131 & 0x7F
// = 3.
void DefaultCfg(uint8_t* b) {
  for (int i = 0; i < 126; ++i) b[i] = uint8_t((i * 5 + 1) & 0x7F);
  b[126] = 0x5A;
  b[127] = 0xA5;
}

// Writes a block of a blocked transfer (macros, colour table) at block * 512; block 0 starts afresh.
void PutBlock(std::vector<uint8_t>& buf, int block, const std::vector<uint8_t>& data) {
  // Block 2 arriving on 300 stored bytes first grows the buffer to 1024 with zeros, then puts its
  // data there. The buffer always ends where the latest block ends, so sending block 1 again drops
  // a block 2 stored earlier.
  const size_t at = size_t(block) * 512;
  if (block == 0) buf.clear();
  if (buf.size() < at) buf.resize(at, 0);
  buf.resize(at + data.size());
  std::memcpy(buf.data() + at, data.data(), data.size());
}

}  // namespace

// The sum keeps its low 8 bits only. The event for a keyboard switched on sums 0x13 + 0x0A + 2 + 1
// = 0x20.
uint8_t Sim3632Checksum(const uint8_t* r) {
  unsigned s = 0;
  for (int i = 0; i < kLen - 1; ++i) s += r[i];
  return uint8_t(s);
}

Sim3632Config Receiver24Config() { return Sim3632Config{}; }

Sim3632Config ReceiverBTConfig() {
  Sim3632Config c;
  c.kind = Sim3632Kind::kReceiverBT;
  c.pid = 0xFA07;
  const uint8_t psd[6] = {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA};
  std::memcpy(c.psd, psd, 6);
  return c;
}

Sim3632Config Wired5004Config() {
  Sim3632Config c;
  c.kind = Sim3632Kind::kWired;
  c.pid = 0x5004;
  c.version = 0x0103;
  const uint8_t psd[6] = {0x5A, 0x41, 0x52, 0x63, 0x74, 0x85};
  std::memcpy(c.psd, psd, 6);
  return c;
}

// Adapter between the bus and the device. It holds a plain pointer, so the device has to outlive
// its time on the bus; the destructor of Sim3632 unplugs for that reason.
class Sim3632::Iface : public plat::SimHidModel {
 public:
  explicit Iface(Sim3632* dev) : m_dev(dev) {}
  int OnOutput(const uint8_t* data, size_t len) override { return m_dev->OnOutput(data, len); }

 private:
  Sim3632* m_dev;
};


// State is filled in before Plug, so the device is ready when its first report arrives. Without a
// given path, the default ids make "sim-3632/vid&1209&pid&50a0".
Sim3632::Sim3632(plat::SimHidBus& bus, Sim3632Config cfg) : m_bus(bus), m_cfg(std::move(cfg)) {
  if (m_cfg.path.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "sim-3632/vid&%04x&pid&%04x", unsigned(m_cfg.vid), unsigned(m_cfg.pid));
    m_cfg.path = buf;
  }
  m_bOn = m_cfg.kind == Sim3632Kind::kWired ? true : m_cfg.bKeyboardOn;
  DefaultCfg(m_cfgBlock);
  Plug();
}

Sim3632::~Sim3632() { Unplug(); }

std::string Sim3632::VendorPath() const { return m_cfg.path + "/mi_01"; }

// Plugging twice changes nothing. The result reports the vendor interface only, not the boot
// keyboard.
bool Sim3632::Plug() {
  if (IsPlugged()) return true;
  plat::SimHidDeviceDesc v = InterfaceDesc(VendorPath(), m_cfg.path, m_cfg.vid, m_cfg.pid, m_cfg.version);
  // The lengths are 19 because the report id is not counted in them.
  AppendVendorCollection(v.descriptor, 0xFF02, 2, kId, kLen - 1, kLen - 1, 0);
  if (m_cfg.kind == Sim3632Kind::kWired) AppendConsumerControl(v.descriptor, 3);
  // The boot keyboard takes LED output reports.
  m_ifaces.Plug(kBootSlot, BootKeyboardDesc(v, m_cfg.path + "/mi_00"), std::make_shared<OutputSink>());
  return m_ifaces.Plug(kVendorSlot, v, std::make_shared<Iface>(this)) != 0;
}

void Sim3632::Unplug() { m_ifaces.Unplug(); }

bool Sim3632::IsPlugged() const { return m_ifaces.IsPlugged(); }

// An id of 0 means the vendor interface is not plugged, and the report is dropped.
void Sim3632::PushRaw(const std::vector<uint8_t>& report) {
  const int id = m_ifaces.Id(kVendorSlot);
  if (id) m_bus.PushInput(id, report.data(), report.size());
}

void Sim3632::PostEvent(uint8_t kind, uint16_t data) {
  // The low byte goes first: data 0x0102 is sent as 02 01.
  const uint8_t d[3] = {kind, uint8_t(data), uint8_t(data >> 8)};
  const Report r = Make(0x0A, 0, 0, 0, d, 3);
  PushRaw(std::vector<uint8_t>(r.begin(), r.end()));
}

// The inner block releases the mutex before the event goes out, and the new state is in place by
// the time a listener hears of it.
void Sim3632::SetKeyboardOn(bool on, bool bEvent) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bOn = on;
  }
  if (bEvent) PostEvent(2, on ? 1 : 0);
}

bool Sim3632::KeyboardOn() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_bOn;
}

// Replaces the whole set, including counters that have not run out yet.
void Sim3632::SetFaults(const Sim3632Faults& f) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_faults = f;
}

void Sim3632::SetPaddedReplies(bool padded) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_cfg.bPaddedReplies = padded;
}

void Sim3632::SetBattery(uint8_t level, uint8_t state) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_battery[0] = level;
  m_battery[1] = state;
}

void Sim3632::SetPsd(const uint8_t psd[6]) {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memcpy(m_cfg.psd, psd, 6);
}

// Clears what the keyboard holds. The log, transfer and reset counts, battery, psd, faults and a
// half-assembled transfer stay.
void Sim3632::ResetState() {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memset(m_matrix, 0, sizeof m_matrix);
  for (auto& m : m_matrixRaw) m.clear();
  m_macro.clear();
  m_rgbTab.clear();
  m_real.clear();
  m_realFrames.clear();
  m_realIndexes.clear();
  m_sysParam.clear();
  m_planes.clear();
  m_web.clear();
  m_nRealIndex = -1;
  DefaultCfg(m_cfgBlock);
}

// The caller must hold m_mutex; calling KeyboardOn here instead would lock it a second time. A
// wired keyboard is reachable whatever m_bOn says.
bool Sim3632::KeyboardReachable() const { return m_cfg.kind == Sim3632Kind::kWired || m_bOn; }

bool Sim3632::ReplyData(uint8_t cmd, uint8_t value, std::vector<uint8_t>* out) const {
  out->clear();
  switch (cmd) {
    case 7:  // the receiver itself answers
      out->push_back(KeyboardReachable() ? 1 : 0);
      return true;
    case 5:  // the 2.4 GHz receiver keeps the pairing; the Bluetooth one asks the keyboard
      if (m_cfg.kind == Sim3632Kind::kReceiverBT && !m_bOn) return false;
      // The request's byte 4 gives the length wanted, held to 1 to 6: 0 yields one byte, 14 yields
      // six.
      out->assign(m_cfg.psd, m_cfg.psd + std::min<int>(6, std::max<int>(1, value)));
      return true;
    case 0x44:
      if (!KeyboardReachable()) return false;
      out->assign(m_cfgBlock, m_cfgBlock + 128);
      return true;
    case 0x4A:
      if (!KeyboardReachable()) return false;
      out->assign(m_battery, m_battery + 2);
      return true;
    default:
      return false;
  }
}

// One call uses up one of nForeignTimes and queues nForeign reports ahead of the real answer.
void Sim3632::QueueForeign(std::vector<Report>* out) {
  if (m_faults.nForeignTimes <= 0) return;
  --m_faults.nForeignTimes;
  for (int i = 0; i < m_faults.nForeign; ++i) out->push_back(Make(kForeignCmd, 1, 0, 0, nullptr, 0));
}

// Runs under the mutex held by OnOutput. Commands without a case here are still counted as
// transfers.
void Sim3632::Take(uint8_t cmd, uint8_t value, const std::vector<uint8_t>& data) {
  ++m_transfers[cmd];
  switch (cmd) {
    case 1:
      if (value < 4) {
        m_matrixRaw[value] = data;
        // Each position is four bytes, low byte first, so a full layer is 126 * 4 = 504 bytes.
        // Bytes missing from a short transfer count as zero, which clears the positions it does
        // not reach.
        for (int p = 0; p < 126; ++p) {
          uint32_t c = 0;
          for (int b = 0; b < 4; ++b)
            if (size_t(p * 4 + b) < data.size()) c |= uint32_t(data[size_t(p * 4 + b)]) << (8 * b);
          m_matrix[value][p] = c;
        }
      }
      break;
    case 2:
      m_planes[value] = data;
      break;
    case 3:
      PutBlock(m_macro, value, data);
      break;
    case 4:
      // A short transfer replaces only the leading bytes; the rest of the block keeps its values.
      std::memcpy(m_cfgBlock, data.data(), std::min<size_t>(128, data.size()));
      break;
    case 9:
      PutBlock(m_rgbTab, value, data);
      break;
    case 11:
      m_sysParam = data;
      break;
    case 18:
      m_web.assign(data.begin(), data.end());
      break;
    case 0x88:
      m_real = data;
      m_realFrames.push_back(data);
      m_realIndexes.push_back(value);
      m_nRealIndex = value;
      break;
    default:
      break;
  }
}

int Sim3632::OnOutput(const uint8_t* data, size_t len) {
  if (!data || len < size_t(kLen) || data[0] != kId) return -EINVAL;
  std::vector<Report> pushes;
  bool unplug = false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // A write that times out returns before the log and the unplug countdown, so neither counts
    // it.
    if (m_faults.nWriteTimeout > 0) {
      --m_faults.nWriteTimeout;
      return -ETIMEDOUT;
    }
    Report r;
    std::memcpy(r.data(), data, kLen);
    m_log.push_back(r);
    const uint8_t cmd = r[1], count = r[2], index = r[3];
    // A damaged package is logged but never stored. This test comes before any reachability check,
    // so the error answer is sent even while the keyboard is off.
    if (Sim3632Checksum(r.data()) != r[19]) {
      // Flagged: bit 7 of byte 2 for the service thread's reader, of byte 1 for a raw reader.
      pushes.push_back(Make(uint8_t(cmd | (IsRead(cmd) ? 0x80 : 0)), uint8_t(count | 0x80), index, 0, nullptr, 0));
    } else if (cmd == 6) {
      // A reset is only counted: the stored state is kept and no echo is sent.
      if (KeyboardReachable()) ++m_nResets;
    } else if (IsRead(cmd)) {
      std::vector<uint8_t> d;
      // This counter drops for any read request, even one that would have gone unanswered anyway.
      // The reply faults below are spent only when there is a reply.
      if (m_faults.nNoReply > 0) {
        --m_faults.nNoReply;
      } else if (ReplyData(cmd, r[4], &d)) {
        QueueForeign(&pushes);
        if (m_faults.nCrcReply > 0) {
          --m_faults.nCrcReply;
          pushes.push_back(Make(uint8_t(cmd | 0x80), 0x81, 0, 0, nullptr, 0));
        } else {
          const int n = int(d.size());
          // Rounds up: 128 bytes make (128 + 13) / 14 = 10 packages, the last with 2 bytes. That
          // one announces 14 when replies are padded, otherwise 2.
          const int pk = std::max(1, (n + kData - 1) / kData);
          std::vector<Report> rep;
          for (int i = 0; i < pk; ++i) {
            const int at = i * kData, m = std::max(0, std::min(kData, n - at));
            rep.push_back(Make(cmd, uint8_t(pk), uint8_t(i), uint8_t(m_cfg.bPaddedReplies ? kData : m),
                               m ? d.data() + at : nullptr, m));
          }
          // The order matters when faults are combined. After a leak, the duplicate doubles
          // package 1, and the reversal then applies to the result. Requiring two packages keeps
          // the list from becoming empty, which rep.front() below relies on.
          if (m_faults.nLeak > 0 && pk >= 2) {
            --m_faults.nLeak;
            rep.erase(rep.begin());
          }
          if (m_faults.nDuplicate > 0) {
            --m_faults.nDuplicate;
            rep.insert(rep.begin() + 1, rep.front());
          }
          if (m_faults.nReverse > 0) {
            --m_faults.nReverse;
            std::reverse(rep.begin(), rep.end());
          }
          pushes.insert(pushes.end(), rep.begin(), rep.end());
        }
      }
    } else if (KeyboardReachable()) {
      // Byte 4 holds two numbers: 0x2E is value 2 with 14 data bytes. A length of 15 is cut to 14.
      const int value = r[4] >> 4, n = std::min(r[4] & 0x0F, kData);
      const int cnt = count & 0x7F;
      Pending& p = m_pending;
      // Package 0 always starts the transfer afresh, so it has to arrive first; the others may
      // follow in any order. A package with another command, value or count also discards what was
      // gathered.
      if (index == 0 || p.cmd != cmd || p.value != value || p.count != cnt) {
        p = Pending{};
        p.cmd = cmd;
        p.value = value;
        p.count = cnt;
        p.got.assign(size_t(cnt), false);
        p.lens.assign(size_t(cnt), 0);
        p.data.assign(size_t(cnt) * kData, 0);
      }
      // An index outside the count is not stored, yet it is still echoed below.
      if (index < cnt) {
        p.got[index] = true;
        p.lens[index] = n;
        std::memcpy(p.data.data() + size_t(index) * kData, r.data() + 5, size_t(n));
        // Packages are joined by their own lengths, not at 14-byte steps: lengths 14 and 3 give 17
        // bytes. Clearing m_pending afterwards means a repeated last package cannot complete the
        // transfer again.
        if (std::all_of(p.got.begin(), p.got.end(), [](bool b) { return b; })) {
          std::vector<uint8_t> whole;
          for (int i = 0; i < cnt; ++i)
            whole.insert(whole.end(), p.data.begin() + i * kData, p.data.begin() + i * kData + p.lens[size_t(i)]);
          Take(cmd, uint8_t(value), whole);
          m_pending = Pending{};
        }
      }
      if ((cmd & 0x80) == 0) {
        if (m_faults.nNoEcho > 0) {
          --m_faults.nNoEcho;
        } else {
          QueueForeign(&pushes);
          uint8_t c2 = count;
          if (m_faults.nCrcEcho > 0) {
            --m_faults.nCrcEcho;
            // The flag is set before Make computes the checksum, so the flagged echo itself still
            // sums correctly.
            c2 |= 0x80;
          }
          pushes.push_back(Make(cmd, c2, index, r[4], nullptr, 0));
        }
      }
    }
    // Counts damaged packages and unanswered requests too. A value of 1 unplugs on this very
    // package; 0 stays 0 and never strikes.
    if (m_faults.nUnplugAfter > 0 && --m_faults.nUnplugAfter == 0) unplug = true;
  }
  // The package was taken, so the write reports success, but its queued answers are dropped with
  // the device.
  if (unplug) {
    Unplug();
    return int(len);
  }
  // Sent without the lock, so a listener that calls back into this class on the same thread does
  // not deadlock.
  for (const Report& p : pushes) PushRaw(std::vector<uint8_t>(p.begin(), p.end()));
  return int(len);
}

// 0 stands both for an empty position and for arguments out of range.
uint32_t Sim3632::MatrixCode(int layer, int pos) const {
  if (layer < 0 || layer > 3 || pos < 0 || pos >= 126) return 0;
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_matrix[layer][pos];
}

std::vector<uint8_t> Sim3632::Matrix(int layer) const {
  if (layer < 0 || layer > 3) return {};
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_matrixRaw[layer];
}

std::vector<uint8_t> Sim3632::MacroBuffer() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_macro;
}

std::vector<uint8_t> Sim3632::Cfg() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return std::vector<uint8_t>(m_cfgBlock, m_cfgBlock + 128);
}

// Unlike a received block, a short one here leaves the remaining bytes zero, and no transfer is
// counted.
void Sim3632::SetCfg(const std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memset(m_cfgBlock, 0, sizeof m_cfgBlock);
  std::memcpy(m_cfgBlock, block.data(), std::min<size_t>(128, block.size()));
}

std::vector<uint8_t> Sim3632::RgbTab() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_rgbTab;
}

std::vector<uint8_t> Sim3632::Planes(int group) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_planes.find(group);
  return it == m_planes.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<uint8_t> Sim3632::RealData() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_real;
}

std::vector<std::vector<uint8_t>> Sim3632::RealFrames() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_realFrames;
}

std::vector<std::vector<uint8_t>> Sim3632::RealLights() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::vector<std::vector<uint8_t>> out;
  // m_realFrames and m_realIndexes grow and are cleared together, so f addresses the same frame in
  // both. Each frame yields one entry, all dark if its index is neither 1 nor 2.
  for (size_t f = 0; f < m_realFrames.size(); ++f) {
    const std::vector<uint8_t>& d = m_realFrames[f];
    std::vector<uint8_t> lights(3 * kRealSlots, 0);
    if (m_realIndexes[f] == 2 && d.size() >= 3) {
      for (int s = 0; s < kRealSlots; ++s) std::memcpy(lights.data() + 3 * s, d.data(), 3);
    } else if (m_realIndexes[f] == 1) {
      // FF 00 00 02 05 09 colours slots 5 and 9, then moves on by 4 + 2 bytes. A later entry
      // overrides an earlier one for the same slot, slots from 126 up are ignored, and a count
      // running past the end stops at the last byte.
      for (size_t at = 0; at + 4 <= d.size();) {
        const size_t n = d[at + 3];
        for (size_t k = 0; k < n && at + 4 + k < d.size(); ++k) {
          const int s = d[at + 4 + k];
          if (s < kRealSlots) std::memcpy(lights.data() + 3 * s, d.data() + at, 3);
        }
        at += 4 + n;
      }
    }
    out.push_back(std::move(lights));
  }
  return out;
}

// -1 until a real-time frame has been taken, and again after ResetState.
int Sim3632::RealIndex() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nRealIndex;
}

std::vector<uint8_t> Sim3632::ScreenParam() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_sysParam;
}

std::string Sim3632::WebText() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_web;
}

int Sim3632::ResetCount() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nResets;
}

// Looks up with find because operator[] would insert an entry, which a const method cannot do.
int Sim3632::Transfers(uint8_t cmd) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_transfers.find(cmd);
  return it == m_transfers.end() ? 0 : it->second;
}

std::vector<std::array<uint8_t, 20>> Sim3632::Received() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_log;
}

// Restarts the log and transfer counts only; the reset count and the keyboard state carry on.
void Sim3632::ClearLog() {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_log.clear();
  m_transfers.clear();
}

}  // namespace sim
