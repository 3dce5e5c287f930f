#include "sim/sim_t8kb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sim_common.h"

namespace sim {

namespace {

constexpr int kData = 512;  // data bytes of one package
constexpr uint8_t kScreenId = 9;
constexpr uint8_t kConsumerId = 3;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The keyboard's own bytes of the configuration block before anybody wrote it.
void DefaultCfg(uint8_t* b) {
  for (int i = 0; i < 126; ++i) b[i] = uint8_t((i * 7 + 3) & 0x7F);
  b[126] = 0x5A;
  b[127] = 0xA5;
}

}  // namespace

// The bus may still hold an interface model while a handle is open; calls reach the keyboard only
// while it exists.
struct SimT8Kb::Link {
  std::mutex mutex;
  SimT8Kb* kb = nullptr;
};

class SimT8Kb::Iface : public plat::SimHidModel {
 public:
  Iface(std::shared_ptr<Link> link, bool screen) : m_link(std::move(link)), m_bScreen(screen) {}
  int OnSetFeature(const uint8_t* data, size_t len) override {
    std::lock_guard<std::mutex> lk(m_link->mutex);
    return m_link->kb ? m_link->kb->OnSetFeature(m_bScreen, data, len) : -ENODEV;
  }
  int OnGetFeature(uint8_t* data, size_t len) override {
    std::lock_guard<std::mutex> lk(m_link->mutex);
    return m_link->kb ? m_link->kb->OnGetFeature(m_bScreen, data, len) : -ENODEV;
  }

 private:
  std::shared_ptr<Link> m_link;
  bool m_bScreen;
};

SimT8Kb::SimT8Kb(plat::SimHidBus& bus, T8KbConfig cfg) : m_bus(bus), m_cfg(std::move(cfg)) {
  if (m_cfg.path.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "sim-t8/%04X", m_cfg.pid);
    m_cfg.path = buf;
  }
  DefaultCfg(m_cfgBlock);
  m_link = std::make_shared<Link>();
  m_link->kb = this;
  m_delayThread = std::thread([this] { DelayThread(); });
  Plug();
}

SimT8Kb::~SimT8Kb() {
  Unplug();
  {
    std::lock_guard<std::mutex> lk(m_link->mutex);
    m_link->kb = nullptr;
  }
  {
    std::lock_guard<std::mutex> lk(m_delayMutex);
    m_bStop = true;
  }
  m_delayCv.notify_all();
  m_delayThread.join();
}

std::string SimT8Kb::VendorPath() const { return m_cfg.path + "/if1"; }
std::string SimT8Kb::ScreenPath() const { return m_cfg.path + "/if2"; }

bool SimT8Kb::Plug() {
  if (IsPlugged()) return true;
  plat::SimHidDeviceDesc vendor = InterfaceDesc(VendorPath(), m_cfg.path, m_cfg.vid, m_cfg.pid, m_cfg.version);
  AppendVendorCollection(vendor.descriptor, 0xFF00, 1, m_cfg.reportId, m_cfg.bInputReports ? 7 : 0, 0,
                         uint16_t(m_cfg.featureBytes));
  AppendConsumerControl(vendor.descriptor, kConsumerId);
  // The boot keyboard takes no reports.
  m_ifaces.Plug(kBootSlot, BootKeyboardDesc(vendor, m_cfg.path + "/if0"), std::make_shared<plat::SimHidModel>());
  const int vendorId = m_ifaces.Plug(kVendorSlot, vendor, std::make_shared<Iface>(m_link, false));

  if (m_cfg.bScreenInterface) {
    plat::SimHidDeviceDesc screen = vendor;
    screen.path = ScreenPath();
    if (m_cfg.screenPid) {
      screen.pid = m_cfg.screenPid;
      screen.device = m_cfg.path + "/screen";
    }
    screen.descriptor.clear();
    AppendVendorCollection(screen.descriptor, 0xFF03, 2, kScreenId, 7, 0, uint16_t(m_cfg.featureBytes));
    m_ifaces.Plug(kScreenSlot, screen, std::make_shared<Iface>(m_link, true));
  }
  return vendorId != 0;
}

void SimT8Kb::Unplug() { m_ifaces.Unplug(); }

bool SimT8Kb::IsPlugged() const { return m_ifaces.IsPlugged(); }

void SimT8Kb::PostEvent(uint8_t kind, uint16_t data) {
  Push(false, {m_cfg.reportId, 0x0A, kind, uint8_t(data & 0xFF), uint8_t(data >> 8), 0, 0, 0});
}

void SimT8Kb::PushRaw(const std::vector<uint8_t>& report) { Push(false, report); }

void SimT8Kb::Push(bool screen, const std::vector<uint8_t>& report) {
  const int id = m_ifaces.Id(screen ? kScreenSlot : kVendorSlot);
  if (id && !report.empty()) m_bus.PushInput(id, report.data(), report.size());
}

void SimT8Kb::SetFaults(const T8KbFaults& f) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_faults = f;
}

void SimT8Kb::SetBattery(uint8_t level, uint8_t state) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_battery[0] = level;
  m_battery[1] = state;
}

void SimT8Kb::SetPsd(const uint8_t psd[6]) {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memcpy(m_cfg.psd, psd, 6);
}

void SimT8Kb::ResetState() {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memset(m_matrix, 0, sizeof m_matrix);
  m_macro.clear();
  DefaultCfg(m_cfgBlock);
  m_rgbTab.clear();
  m_planes.clear();
  m_real.clear();
  m_realFrames.clear();
  m_web.clear();
}

// ---- Transport ----

std::vector<uint8_t> SimT8Kb::Ack(bool screen, uint8_t status, uint8_t number, uint8_t crc) {
  return {screen ? kScreenId : m_cfg.reportId, 0x0A, 6, status, number, crc, 0, 0};
}

void SimT8Kb::Send(bool screen, std::vector<uint8_t> report) {
  int lateMs;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_faults.nNoAck > 0) {
      --m_faults.nNoAck;
      return;
    }
    if (m_faults.nRefuseAck > 0) {
      --m_faults.nRefuseAck;
      report[3] = 0;
    }
    lateMs = m_faults.nLateAckMs;
  }
  if (lateMs <= 0) {
    Push(screen, report);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(m_delayMutex);
    m_delayed.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(lateMs), {screen, report}});
  }
  m_delayCv.notify_all();
}

void SimT8Kb::DelayThread() {
  std::unique_lock<std::mutex> lk(m_delayMutex);
  while (!m_bStop) {
    if (m_delayed.empty()) {
      m_delayCv.wait(lk);
      continue;
    }
    const auto due = m_delayed.front().first;
    if (std::chrono::steady_clock::now() < due) {
      m_delayCv.wait_until(lk, due);
      continue;
    }
    auto item = std::move(m_delayed.front().second);
    m_delayed.pop_front();
    lk.unlock();
    Push(item.first, item.second);
    lk.lock();
  }
}

int SimT8Kb::OnSetFeature(bool screen, const uint8_t* data, size_t len) {
  if (!data || len < 8) return -EINVAL;
  std::vector<std::vector<uint8_t>> acks;
  bool unplug = false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_faults.nInvalidFunction > 0) {
      --m_faults.nInvalidFunction;
      ++m_nRefused;
      return -EPIPE;
    }
    if (m_faults.nFailWrite > 0) {
      --m_faults.nFailWrite;
      ++m_nRefused;
      return -EIO;
    }
    if (m_faults.nUnplugAfter > 0 && --m_faults.nUnplugAfter == 0) unplug = true;
  }
  if (unplug) {
    Unplug();
    return -ENODEV;
  }
  std::unique_lock<std::mutex> lk(m_mutex);
  const uint8_t cmd = data[1], value = data[2], count = data[4], index = data[5];
  const uint16_t n = uint16_t(std::min<size_t>({Le16(data + 6), size_t(kData), len - 8}));
  m_log.push_back({screen, data[0], cmd, value, data[3], count, index, n});

  if (cmd == 12) {
    ScreenPackage(data, len, &acks);
  } else if (cmd == 0x82 || cmd == 0x84 || cmd == 0x87 || cmd == 0x88) {
    PrepareAnswer(screen, cmd, value, index);
  } else {
    Pending& p = m_pending[screen ? 1 : 0];
    if (index == 0) {
      p.cmd = cmd;
      p.value = value;
      p.count = count;
      p.next = 0;
      p.data.clear();
    }
    if (p.cmd == cmd && index == p.next && count == p.count) {
      p.data.insert(p.data.end(), data + 8, data + 8 + n);
      if (++p.next >= p.count) {
        const std::vector<uint8_t> whole = std::move(p.data);
        p = Pending{};
        ++m_transfers[cmd];
        Take(screen, cmd, value, whole);
        if (cmd == 13) acks.push_back(Ack(screen, 1, 0, 0));
      }
    } else {
      p = Pending{};  // out of order: the transfer is dropped
    }
  }
  lk.unlock();
  for (auto& a : acks) Send(screen, std::move(a));
  return int(len);
}

void SimT8Kb::PrepareAnswer(bool screen, uint8_t cmd, uint8_t value, int index) {
  std::vector<uint8_t> whole;
  switch (cmd) {
    case 0x82:
      whole.assign(screen ? m_cfg.screenPsd : m_cfg.psd, (screen ? m_cfg.screenPsd : m_cfg.psd) + 6);
      break;
    case 0x84:
      if (screen) break;
      whole.assign(m_cfgBlock, m_cfgBlock + 128);
      if (m_faults.nBadTrailer > 0) {
        --m_faults.nBadTrailer;
        whole[126] = whole[127] = 0;
      }
      break;
    case 0x87:
      if (!screen) whole.assign(m_battery, m_battery + 2);
      break;
    case 0x88:
      if (!screen) whole = m_real;
      break;
  }
  if (!screen || cmd == 0x82) ++m_transfers[cmd];
  std::vector<uint8_t>& a = m_answer[screen ? 1 : 0];
  a.assign(size_t(ReportLen()), 0);
  a[0] = screen ? kScreenId : m_cfg.reportId;
  a[1] = cmd;
  a[2] = value;
  a[4] = 1;
  a[5] = uint8_t(index);
  const size_t from = size_t(index) * kData;
  const size_t n = from < whole.size() ? std::min<size_t>(kData, whole.size() - from) : 0;
  a[6] = uint8_t(n);
  a[7] = uint8_t(n >> 8);
  if (n) std::memcpy(a.data() + 8, whole.data() + from, n);
}

int SimT8Kb::OnGetFeature(bool screen, uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_faults.nFailRead > 0) {
    --m_faults.nFailRead;
    return -EIO;
  }
  const std::vector<uint8_t>& a = m_answer[screen ? 1 : 0];
  const uint8_t id = data[0];
  std::memset(data, 0, len);
  data[0] = id;
  if (!a.empty()) std::memcpy(data + 1, a.data() + 1, std::min(len, a.size()) - 1);
  if (m_faults.nWrongCmdReply > 0) {
    --m_faults.nWrongCmdReply;
    data[1] ^= 0x40;
  }
  return 0;
}

void SimT8Kb::ScreenPackage(const uint8_t* data, size_t len, std::vector<std::vector<uint8_t>>* acks) {
  const bool screen = data[0] == kScreenId;
  const int frame = data[3];
  const uint8_t number = data[4];
  const uint16_t n = uint16_t(std::min<size_t>({Le16(data + 6), size_t(kData), len - 8}));
  uint8_t sum = 0;
  for (int i = 0; i < n; ++i) sum = uint8_t(sum + data[8 + i]);
  const uint8_t crc = uint8_t(0xFF - sum);
  // Package numbers wrap at 256; a resent page may step back over the wrap.
  Round& r = m_rounds[frame];
  if (r.last >= 0 && number < r.last && r.last - number > 128) ++r.wraps;
  if (r.last >= 0 && number > r.last && number - r.last > 128 && r.wraps > 0) --r.wraps;
  r.last = number;
  // A package starts where the one numbered before it ended (packages of a page below 512 bytes are short).
  const size_t u = size_t(r.wraps) * 256 + number;
  const size_t at = u == 0 ? 0 : u - 1 < r.ends.size() ? r.ends[u - 1] : u * kData;
  const size_t end = at + n;
  const size_t frameBytes = size_t(m_cfg.screenW) * size_t(m_cfg.screenH) * 2;
  if (frameBytes && end > frameBytes) return;  // beyond the screen: dropped, never acknowledged
  std::vector<uint8_t>& f = m_frames[frame];
  if (f.size() < end) f.resize(end);
  std::memcpy(f.data() + at, data + 8, n);
  if (r.ends.size() <= u) r.ends.resize(u + 1);
  r.ends[u] = end;
  // A page ends at a multiple of the page size, with a short package or with the frame.
  const size_t page = size_t(std::max(m_cfg.screenPageSize, 1));
  if (end % page == 0 || n < kData || end == frameBytes)
    acks->push_back(Ack(screen, 1, number, m_cfg.bScreenCRC ? crc : 0));
}

void SimT8Kb::Take(bool screen, uint8_t cmd, uint8_t value, const std::vector<uint8_t>& d) {
  switch (cmd) {
    case 3:
      if (value < 4)
        for (size_t p = 0; p < 126 && 4 * p + 3 < d.size(); ++p)
          m_matrix[value][p] = uint32_t(d[4 * p]) | uint32_t(d[4 * p + 1]) << 8 | uint32_t(d[4 * p + 2]) << 16 |
                               uint32_t(d[4 * p + 3]) << 24;
      break;
    case 4: std::memcpy(m_cfgBlock, d.data(), std::min<size_t>(128, d.size())); break;
    case 5: m_macro = d; break;
    case 6: m_planes[value] = d; break;
    case 8:
      m_real = d;
      m_realFrames.push_back(d);
      break;
    case 10: m_rgbTab = d; break;
    case 11: m_screenParam = d; break;
    case 13: {
      m_gifParam = d;
      if (d.size() < 5) break;
      const T8GifParam g{screen, d[0] & 0x3F, d[0] >> 6, Le16(&d[1]), Le16(&d[3])};
      // A starting announcement begins a new animation (its copy on the screen interface continues the
      // one just made on the vendor interface); a closing one keeps the frames.
      if (g.mode == 1 && !(screen && !m_gifLog.empty() && m_gifLog.back().mode == 1 && !m_gifLog.back().bScreen)) {
        m_frames.clear();
        m_rounds.clear();
        m_gifLog.clear();
      }
      m_gifLog.push_back(g);
      break;
    }
    case 0x11:
      ++m_nResets;
      std::memset(m_matrix, 0, sizeof m_matrix);
      m_macro.clear();
      DefaultCfg(m_cfgBlock);
      m_rgbTab.clear();
      m_planes.clear();
      break;
    case 0x12: m_web.assign(d.begin(), std::find(d.begin(), d.end(), 0)); break;
    default: break;
  }
}

// ---- State ----

uint32_t SimT8Kb::MatrixCode(int layer, int pos) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (layer < 0 || layer >= 4 || pos < 0 || pos >= 126) return 0;
  return m_matrix[layer][pos];
}

std::vector<uint8_t> SimT8Kb::MacroBuffer() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_macro;
}

std::vector<T8Macro> SimT8Kb::Macros() const {
  const std::vector<uint8_t> b = MacroBuffer();
  std::vector<T8Macro> out;
  if (b.size() < 4) return out;
  const size_t count = Le16(b.data()) / 4;
  if (count == 0 || 4 * count > b.size()) return {};
  for (size_t i = 0; i < count; ++i) {
    const size_t off = Le16(&b[4 * i]), len = Le16(&b[4 * i + 2]);
    if (off < 4 * count || off + len > b.size() || len < 1) return {};
    const uint8_t* f = &b[off];
    const size_t nameBytes = f[0];
    if (1 + nameBytes > len || (len - 1 - nameBytes) % 4) return {};
    T8Macro m;
    for (size_t c = 0; c + 2 <= nameBytes; c += 2) m.name += char16_t(f[1 + c] | f[2 + c] << 8);
    for (size_t e = 1 + nameBytes; e < len; e += 4)
      m.events.push_back({f[e] >> 4 & 7, (f[e] & 0x80) != 0,
                          uint32_t(f[e] & 0x0F) << 16 | uint32_t(f[e + 1]) << 8 | f[e + 2], f[e + 3]});
    out.push_back(std::move(m));
  }
  return out;
}

bool SimT8Kb::MacroOfKey(int layer, int pos, T8Macro* out) const {
  const T8HwCode c = Key(layer, pos);
  if (c.kind != 3) return false;
  const std::vector<T8Macro> all = Macros();
  if (c.b3 >= all.size()) return false;
  if (out) *out = all[c.b3];
  return true;
}

std::vector<uint8_t> SimT8Kb::Cfg() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return std::vector<uint8_t>(m_cfgBlock, m_cfgBlock + 128);
}

void SimT8Kb::SetCfg(const std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::memcpy(m_cfgBlock, block.data(), std::min<size_t>(128, block.size()));
}

int SimT8Kb::EffectMode() const { return Cfg()[m_cfg.nFwType == 2 ? 33 : 10]; }

T8ModeSetting SimT8Kb::Mode(int m) const {
  const std::vector<uint8_t> c = Cfg();
  const int at = (m_cfg.nFwType == 2 ? 83 : 56) + 2 * m;
  if (m < 0 || at + 1 >= 126) return {0, 0, 0};
  return {c[at], uint8_t(c[at + 1] >> 4), uint8_t(c[at + 1] & 15)};
}

int SimT8Kb::SleepByte() const { return Cfg()[m_cfg.nFwType == 2 ? 9 : 24]; }
int SimT8Kb::TapByte() const { return Cfg()[m_cfg.nFwType == 2 ? 8 : 22]; }
int SimT8Kb::DebounceByte() const { return Cfg()[m_cfg.nFwType == 2 ? 2 : 3]; }

uint32_t SimT8Kb::TableColour(int e, int c) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  const size_t at = size_t(e) * 21 + size_t(c) * 3;
  if (e < 0 || c < 0 || c > 6 || at + 3 > m_rgbTab.size()) return 0;
  const uint8_t* t = &m_rgbTab[at];
  return t[m_cfg.rgbOrder[0]] | uint32_t(t[m_cfg.rgbOrder[1]]) << 8 | uint32_t(t[m_cfg.rgbOrder[2]]) << 16;
}

std::vector<uint8_t> SimT8Kb::RgbTab() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_rgbTab;
}

uint32_t SimT8Kb::GroupColour(int group, int led) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_planes.find(group);
  if (it == m_planes.end() || led < 0 || led >= 126 || it->second.size() < 378) return 0;
  const uint8_t* p = it->second.data();
  return p[m_cfg.planeOrder[0] * 126 + led] | uint32_t(p[m_cfg.planeOrder[1] * 126 + led]) << 8 |
         uint32_t(p[m_cfg.planeOrder[2] * 126 + led]) << 16;
}

bool SimT8Kb::HasGroup(int group) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_planes.count(group) != 0;
}

std::vector<uint8_t> SimT8Kb::RealData() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_real;
}
std::vector<std::vector<uint8_t>> SimT8Kb::RealFrames() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_realFrames;
}

std::vector<uint8_t> SimT8Kb::ScreenParam() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_screenParam;
}
std::string SimT8Kb::WebText() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_web;
}
std::vector<uint8_t> SimT8Kb::GifParam() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_gifParam;
}
std::vector<uint8_t> SimT8Kb::ScreenFrame(int frame) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_frames.find(frame);
  return it == m_frames.end() ? std::vector<uint8_t>{} : it->second;
}
int T8ScreenState::CompleteFrames() const {
  int n = 0;
  for (const auto& f : frames) n += (w <= 0 || h <= 0 || f.second.size() == size_t(w) * size_t(h));
  return n;
}

T8ScreenState SimT8Kb::Screen() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  T8ScreenState s;
  s.w = m_cfg.screenW;
  s.h = m_cfg.screenH;
  s.params = m_gifLog;
  for (const T8GifParam& g : m_gifLog) {
    if (g.mode == 1) {
      s.startDelay = g.delay;
      s.frameCount = g.frames;
      s.bFinished = false;
    } else {
      s.bFinished = true;
    }
    s.index = g.index;
    s.mode = g.mode;
    s.delay = g.delay;
  }
  for (const auto& [index, bytes] : m_frames) {
    std::vector<uint16_t>& px = s.frames[index];
    px.resize(bytes.size() / 2);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return s;
}

int SimT8Kb::ResetCount() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nResets;
}
int SimT8Kb::Transfers(uint8_t cmd) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_transfers.find(cmd);
  return it == m_transfers.end() ? 0 : it->second;
}
std::vector<T8Package> SimT8Kb::Packages() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_log;
}
int SimT8Kb::RefusedWrites() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nRefused;
}
void SimT8Kb::ClearLog() {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_log.clear();
  m_transfers.clear();
}

}  // namespace sim
