#include "platform/hid_simbus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "platform/hid_descriptor.h"

namespace plat {

int SimHidModel::OnSetFeature(const uint8_t*, size_t) { return -EPIPE; }
int SimHidModel::OnGetFeature(uint8_t*, size_t) { return -EPIPE; }
int SimHidModel::OnOutput(const uint8_t*, size_t) { return -EPIPE; }

namespace {
class SimHandle;
constexpr size_t kMaxQueued = 64;  // input reports kept per reader; the oldest go first
}  // namespace

struct SimHidBus::Node {
  int id = 0;
  SimHidDeviceDesc desc;
  HidDescriptorInfo parsed;
  std::shared_ptr<SimHidModel> model;
  std::atomic<bool> gone{false};
  std::atomic<int> accessError{0};
  std::mutex callMutex;  // one model call at a time
  std::mutex readersMutex;
  std::vector<SimHandle*> readers;
};

namespace {

bool HasId(const std::vector<uint8_t>& ids, uint8_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

class SimHandle : public HidHandle {
 public:
  SimHandle(std::shared_ptr<SimHidBus::Node> node, HidInterfaceInfo info, bool wholeNode, bool access)
      : m_node(std::move(node)), m_info(std::move(info)), m_bWhole(wholeNode), m_bAccess(access) {
    if (m_bAccess) {
      std::lock_guard<std::mutex> lk(m_node->readersMutex);
      m_node->readers.push_back(this);
    }
  }
  ~SimHandle() override {
    if (m_bAccess) {
      std::lock_guard<std::mutex> lk(m_node->readersMutex);
      auto& r = m_node->readers;
      r.erase(std::remove(r.begin(), r.end(), this), r.end());
    }
  }

  int SetFeature(const uint8_t* data, size_t len) override {
    return Call(data, len, Kind::kFeatureSet, [&](SimHidModel& m) { return m.OnSetFeature(data, len); });
  }
  int GetFeature(uint8_t* data, size_t len) override {
    return Call(data, len, Kind::kFeatureGet, [&](SimHidModel& m) { return m.OnGetFeature(data, len); });
  }
  int Write(const uint8_t* data, size_t len) override {
    return Call(data, len, Kind::kOutput, [&](SimHidModel& m) { return m.OnOutput(data, len); });
  }

  int Read(uint8_t* buf, size_t len, int timeout_ms) override {
    if (!m_bAccess || !buf || len == 0) return Fail(EBADF, kHidError);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
      if (m_node->gone) return Fail(ENODEV, kHidGone);
      if (m_bCancelled) return Fail(ECANCELED, kHidCancelled);
      if (!m_queue.empty()) {
        const std::vector<uint8_t> r = std::move(m_queue.front());
        m_queue.pop_front();
        const size_t n = std::min(r.size(), len);
        std::memcpy(buf, r.data(), n);
        SetHidLastError(0);
        return static_cast<int>(n);
      }
      if (timeout_ms == 0) return Fail(ETIMEDOUT, kHidTimeout);
      if (timeout_ms < 0) {
        m_cv.wait(lk);
      } else if (m_cv.wait_until(lk, deadline) == std::cv_status::timeout) {
        if (m_node->gone || m_bCancelled || !m_queue.empty()) continue;
        return Fail(ETIMEDOUT, kHidTimeout);
      }
    }
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bCancelled = true;
    m_cv.notify_all();
  }
  void ResetCancel() override {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bCancelled = false;
  }
  bool IsAlive() override { return !m_node->gone; }
  bool HasAccess() const override { return m_bAccess; }
  const HidInterfaceInfo& Info() const override { return m_info; }

  // Called by the bus under the node's readers lock.
  void Deliver(const uint8_t* data, size_t len) {
    std::vector<uint8_t> shaped(len + m_info.input_len);
    size_t n = 0;
    if (!ShapeInputReport(m_info, m_bWhole, data, len, shaped.data(), shaped.size(), &n)) return;
    shaped.resize(n);
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_queue.size() >= kMaxQueued) m_queue.pop_front();
    m_queue.push_back(std::move(shaped));
    m_cv.notify_all();
  }
  void Wake() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_cv.notify_all();
  }

 private:
  enum class Kind { kFeatureSet, kFeatureGet, kOutput };

  static int Fail(int err, int result) {
    SetHidLastError(err);
    return result;
  }

  // The report ids this handle may send for a kind.
  bool IdAllowed(Kind kind, uint8_t id) const {
    if (!m_node->parsed.uses_report_ids) return id == 0;
    const bool feature = kind != Kind::kOutput;
    if (!m_bWhole) return HasId(feature ? m_info.feature_ids : m_info.output_ids, id);
    for (const HidCollectionCaps& c : m_node->parsed.collections)
      if (HasId(feature ? c.feature_ids : c.output_ids, id)) return true;
    return false;
  }

  template <class F>
  int Call(const uint8_t* data, size_t len, Kind kind, F&& f) {
    if (m_node->gone) return Fail(ENODEV, kHidGone);
    if (!m_bAccess) return Fail(EBADF, kHidError);
    if (!data || len == 0 || len > kHidMaxReportBytes + 1) return Fail(EINVAL, kHidError);
    if (!IdAllowed(kind, data[0])) return Fail(EPIPE, kHidError);
    int rc;
    {
      std::lock_guard<std::mutex> lk(m_node->callMutex);
      if (m_node->gone) return Fail(ENODEV, kHidGone);
      rc = f(*m_node->model);
    }
    if (rc < 0) return -rc == ENODEV ? Fail(ENODEV, kHidGone) : Fail(-rc, kHidError);
    SetHidLastError(0);
    if (kind == Kind::kFeatureGet && rc > 0) return static_cast<int>(std::min<size_t>(static_cast<size_t>(rc), len));
    return static_cast<int>(len);
  }

  std::shared_ptr<SimHidBus::Node> m_node;
  HidInterfaceInfo m_info;
  bool m_bWhole;
  bool m_bAccess;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::vector<uint8_t>> m_queue;
  bool m_bCancelled = false;
};

std::string DeviceKey(const SimHidDeviceDesc& d) { return d.device.empty() ? d.path : d.device; }

HidNotice MakeNotice(HidNotice::Action action, HidNotice::Kind kind, const SimHidDeviceDesc& d) {
  HidNotice n;
  n.action = action;
  n.kind = kind;
  n.vid = d.vid;
  n.pid = d.pid;
  n.bus = d.bus;
  n.path = kind == HidNotice::kUsbDevice ? DeviceKey(d) : d.path;
  return n;
}

}  // namespace

SimHidBus::SimHidBus() = default;

SimHidBus::~SimHidBus() {
  std::lock_guard<std::mutex> lk(m_mutex);
  for (auto& [id, node] : m_nodes) {
    node->gone = true;
    std::lock_guard<std::mutex> rl(node->readersMutex);
    for (SimHandle* h : node->readers) h->Wake();
  }
}

int SimHidBus::Plug(const SimHidDeviceDesc& desc, std::shared_ptr<SimHidModel> model) {
  if (desc.path.empty() || !model) return 0;
  auto node = std::make_shared<Node>();
  if (!ParseHidDescriptor(desc.descriptor.data(), desc.descriptor.size(), &node->parsed)) return 0;
  node->desc = desc;
  node->model = std::move(model);
  std::vector<HidNotice> notices;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    bool firstOfDevice = true;
    for (const auto& [id, n] : m_nodes) {
      if (n->desc.path == desc.path) return 0;
      if (DeviceKey(n->desc) == DeviceKey(desc)) firstOfDevice = false;
    }
    node->id = m_nNextId++;
    m_nodes.emplace(node->id, node);
    if (firstOfDevice && desc.bus == kHidBusUsb) notices.push_back(MakeNotice(HidNotice::kAdd, HidNotice::kUsbDevice, desc));
    notices.push_back(MakeNotice(HidNotice::kAdd, HidNotice::kHidInterface, desc));
  }
  Notify(notices);
  return node->id;
}

bool SimHidBus::Unplug(int id) {
  std::shared_ptr<Node> node;
  std::vector<HidNotice> notices;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end()) return false;
    node = it->second;
    m_nodes.erase(it);
    node->gone = true;
    bool lastOfDevice = true;
    for (const auto& [i, n] : m_nodes)
      if (DeviceKey(n->desc) == DeviceKey(node->desc)) lastOfDevice = false;
    notices.push_back(MakeNotice(HidNotice::kRemove, HidNotice::kHidInterface, node->desc));
    if (lastOfDevice && node->desc.bus == kHidBusUsb)
      notices.push_back(MakeNotice(HidNotice::kRemove, HidNotice::kUsbDevice, node->desc));
  }
  {
    std::lock_guard<std::mutex> rl(node->readersMutex);
    for (SimHandle* h : node->readers) h->Wake();
  }
  Notify(notices);
  return true;
}

bool SimHidBus::IsPlugged(int id) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nodes.count(id) != 0;
}

bool SimHidBus::PushInput(int id, const uint8_t* data, size_t len) {
  if (!data || len == 0) return false;
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end()) return false;
    node = it->second;
  }
  std::lock_guard<std::mutex> rl(node->readersMutex);
  for (SimHandle* h : node->readers) h->Deliver(data, len);
  return true;
}

bool SimHidBus::SetAccessError(int id, int err) {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return false;
  it->second->accessError = err;
  return true;
}

int SimHidBus::AddListener(Listener listener) {
  std::lock_guard<std::mutex> lk(m_listenMutex);
  const int token = m_nNextToken++;
  m_listeners.emplace(token, std::move(listener));
  return token;
}

void SimHidBus::RemoveListener(int token) {
  std::lock_guard<std::mutex> lk(m_listenMutex);
  m_listeners.erase(token);
}

void SimHidBus::Notify(const std::vector<HidNotice>& notices) {
  std::lock_guard<std::mutex> lk(m_listenMutex);
  for (const HidNotice& n : notices)
    for (auto& [token, l] : m_listeners) l(n);
}

std::vector<HidInterfaceInfo> SimHidBus::Enumerate() {
  std::vector<HidInterfaceInfo> out;
  std::lock_guard<std::mutex> lk(m_mutex);
  for (const auto& [id, n] : m_nodes) {
    HidInterfaceInfo base;
    base.path = n->desc.path;
    base.vid = n->desc.vid;
    base.pid = n->desc.pid;
    base.version = n->desc.version;
    base.bus = n->desc.bus;
    base.open_error = n->accessError;
    for (HidInterfaceInfo& e : CollectionEntries(base, n->parsed)) out.push_back(std::move(e));
  }
  return out;
}

std::unique_ptr<HidHandle> SimHidBus::Open(const std::string& path, int collection, bool access, int* err) {
  int dummy = 0;
  int& e = err ? *err : dummy;
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (const auto& [id, n] : m_nodes)
      if (n->desc.path == path) node = n;
  }
  if (!node) {
    e = ENOENT;
    SetHidLastError(e);
    return nullptr;
  }
  HidInterfaceInfo info;
  info.path = path;
  info.vid = node->desc.vid;
  info.pid = node->desc.pid;
  info.version = node->desc.version;
  info.bus = node->desc.bus;
  const bool whole = collection < 0;
  if (!FillCollection(node->parsed, whole ? 0 : collection, &info) && !whole) {
    e = ENOENT;
    SetHidLastError(e);
    return nullptr;
  }
  if (whole) info.collection = -1;
  info.open_error = node->accessError;
  if (access && info.open_error) {
    e = info.open_error;
    SetHidLastError(e);
    return nullptr;
  }
  e = 0;
  SetHidLastError(0);
  return std::make_unique<SimHandle>(node, std::move(info), whole, access);
}

}  // namespace plat
