#include "platform/hid_hidraw.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/hid_descriptor.h"

namespace plat {
namespace {

constexpr size_t kMaxDescriptor = 4096;     // largest descriptor the kernel keeps
constexpr size_t kMaxRawReport = 16384 + 1;  // largest report hidraw hands out, plus an added id byte

bool HexDigits(std::string_view s, size_t maxDigits, uint32_t* out) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Splits s at the first sep; false when there is none.
bool Split(std::string_view s, char sep, std::string_view* head, std::string_view* tail) {
  const size_t i = s.find(sep);
  if (i == std::string_view::npos) return false;
  *head = s.substr(0, i);
  *tail = s.substr(i + 1);
  return true;
}

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

struct NodeData {
  HidInterfaceInfo base;
  std::vector<uint8_t> descriptor;
  bool haveIds = false;
};

bool ReadFileBytes(const std::string& file, size_t maxLen, std::vector<uint8_t>* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out->resize(maxLen + 1);
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size()));
  const auto n = static_cast<size_t>(in.gcount());
  if (n == 0 || n > maxLen) {
    out->clear();
    return false;
  }
  out->resize(n);
  return true;
}

// What sysfs and udev tell about one hidraw device; fd (when >= 0) fills the gaps through ioctls.
bool ReadNode(udev_device* raw, int fd, NodeData* nd) {
  const char* devnode = udev_device_get_devnode(raw);
  if (!devnode) return false;
  nd->base.path = devnode;
  if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr)) {
    if (const char* id = udev_device_get_property_value(hid, "HID_ID"))
      nd->haveIds = ParseHidIdProperty(id, &nd->base.bus, &nd->base.vid, &nd->base.pid);
    if (const char* sys = udev_device_get_syspath(hid))
      ReadFileBytes(std::string(sys) + "/report_descriptor", kMaxDescriptor, &nd->descriptor);
  }
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
    if (const char* bcd = udev_device_get_sysattr_value(usb, "bcdDevice")) ParseHexAttribute(bcd, &nd->base.version);
    if (!nd->haveIds) {
      const char* v = udev_device_get_sysattr_value(usb, "idVendor");
      const char* p = udev_device_get_sysattr_value(usb, "idProduct");
      nd->haveIds = v && p && ParseHexAttribute(v, &nd->base.vid) && ParseHexAttribute(p, &nd->base.pid);
      if (nd->haveIds) nd->base.bus = kHidBusUsb;
    }
  }
  if (fd >= 0 && !nd->haveIds) {
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0) {
      nd->base.bus = static_cast<uint16_t>(info.bustype);
      nd->base.vid = static_cast<uint16_t>(info.vendor);
      nd->base.pid = static_cast<uint16_t>(info.product);
      nd->haveIds = true;
    }
  }
  if (fd >= 0 && nd->descriptor.empty()) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && static_cast<size_t>(size) <= HID_MAX_DESCRIPTOR_SIZE) {
      hidraw_report_descriptor rd{};
      rd.size = static_cast<uint32_t>(size);
      if (ioctl(fd, HIDIOCGRDESC, &rd) == 0) nd->descriptor.assign(rd.value, rd.value + rd.size);
    }
  }
  return nd->haveIds && !nd->descriptor.empty();
}

class HidrawHandle : public HidHandle {
 public:
  HidrawHandle(int fd, dev_t rdev, HidInterfaceInfo info, bool whole)
      : m_fd(fd), m_rdev(rdev), m_info(std::move(info)), m_bWhole(whole) {
    m_evfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~HidrawHandle() override {
    if (m_fd >= 0) close(m_fd);
    if (m_evfd >= 0) close(m_evfd);
  }

  int SetFeature(const uint8_t* data, size_t len) override {
    if (!Check(data, len)) return kHidError;
    const int rc = ioctl(m_fd, HIDIOCSFEATURE(len), const_cast<uint8_t*>(data));
    return Result(rc, len);
  }
  int GetFeature(uint8_t* data, size_t len) override {
    if (!Check(data, len)) return kHidError;
    const int rc = ioctl(m_fd, HIDIOCGFEATURE(len), data);
    return Result(rc, rc > 0 ? static_cast<size_t>(rc) : len);
  }
  int Write(const uint8_t* data, size_t len) override {
    if (!Check(data, len)) return kHidError;
    const int rc = WriteBounded(m_fd, data, len, kHidWriteTimeoutMs);
    if (rc < 0 && errno == ETIMEDOUT) return Fail(ETIMEDOUT, kHidError);
    return Result(rc, len);
  }

  int Read(uint8_t* buf, size_t len, int timeout_ms) override {
    if (m_fd < 0 || !buf || len == 0) return Fail(EBADF, kHidError);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::vector<uint8_t> raw(kMaxRawReport);
    for (bool first = true;; first = false) {
      int wait = -1;
      if (timeout_ms >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      // Once the time is up, reports of other collections (or empty reads) end the wait.
      const bool expired = timeout_ms >= 0 && wait == 0 && !first;
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_evfd, POLLIN, 0}};
      const int n = poll(p, m_evfd >= 0 ? 2 : 1, wait);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno, kHidError);
      }
      if (m_evfd >= 0 && (p[1].revents & POLLIN)) return Fail(ECANCELED, kHidCancelled);
      if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Fail(ENODEV, kHidGone);
      if (n == 0) return Fail(ETIMEDOUT, kHidTimeout);
      if (!(p[0].revents & POLLIN)) {
        if (expired) return Fail(ETIMEDOUT, kHidTimeout);
        continue;
      }
      // Unnumbered reports arrive without the id byte; put the 0 in front.
      const size_t at = m_info.uses_report_ids ? 0 : 1;
      raw[0] = 0;
      const ssize_t got = read(m_fd, raw.data() + at, raw.size() - at);
      if (got < 0 && errno != EAGAIN && errno != EINTR) {
        if (errno == ENODEV || errno == EIO) return Fail(ENODEV, kHidGone);
        return Fail(errno, kHidError);
      }
      size_t out = 0;
      if (got <= 0 || !ShapeInputReport(m_info, m_bWhole, raw.data(), static_cast<size_t>(got) + at, buf, len, &out)) {
        if (expired) return Fail(ETIMEDOUT, kHidTimeout);
        continue;
      }
      SetHidLastError(0);
      return static_cast<int>(out);
    }
  }

  void Cancel() override {
    if (m_evfd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(m_evfd, &one, sizeof one);
    }
  }
  void ResetCancel() override {
    if (m_evfd >= 0) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(m_evfd, &v, sizeof v);
    }
  }

  bool IsAlive() override {
    // The node, and the kernel's device behind it, are still there.
    struct stat st {};
    if (stat(m_info.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != m_rdev) return false;
    const size_t slash = m_info.path.find_last_of('/');
    const std::string sys = "/sys/class/hidraw/" + m_info.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (access(sys.c_str(), F_OK) != 0) return false;
    if (m_fd >= 0) {
      pollfd p{m_fd, 0, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    }
    return true;
  }
  bool HasAccess() const override { return m_fd >= 0; }
  const HidInterfaceInfo& Info() const override { return m_info; }

 private:
  static int Fail(int err, int result) {
    SetHidLastError(err);
    return result;
  }
  bool Check(const void* data, size_t len) {
    int code = 0;
    if (m_fd < 0) code = EBADF;
    else if (!data || len == 0 || len > kHidMaxReportBytes + 1) code = EINVAL;
    if (code) SetHidLastError(code);
    return code == 0;
  }
  int Result(int rc, size_t len) {
    if (rc < 0) {
      const int e = errno;
      if (e == ENODEV || e == ESHUTDOWN || !IsAlive()) return Fail(ENODEV, kHidGone);
      return Fail(e, kHidError);
    }
    SetHidLastError(0);
    return static_cast<int>(len);
  }

  int m_fd;
  int m_evfd = -1;
  dev_t m_rdev;
  HidInterfaceInfo m_info;
  bool m_bWhole;
};

}  // namespace

int WriteBounded(int fd, const uint8_t* data, size_t len, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = ENODEV;
      return -1;
    }
    const ssize_t rc = write(fd, data, len);
    if (rc >= 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
}

bool ParseHidIdProperty(std::string_view text, uint16_t* bus, uint16_t* vid, uint16_t* pid) {
  std::string_view b, rest, v, p;
  uint32_t nb, nv, np;
  if (!Split(text, ':', &b, &rest) || !Split(rest, ':', &v, &p)) return false;
  if (!HexDigits(b, 4, &nb) || !HexDigits(v, 8, &nv) || !HexDigits(p, 8, &np)) return false;
  if (nv > 0xFFFF || np > 0xFFFF) return false;
  *bus = static_cast<uint16_t>(nb);
  *vid = static_cast<uint16_t>(nv);
  *pid = static_cast<uint16_t>(np);
  return true;
}

bool ParseUsbProductProperty(std::string_view text, uint16_t* vid, uint16_t* pid, uint16_t* bcd) {
  std::string_view v, rest, p, d;
  uint32_t nv, np, nd;
  if (!Split(text, '/', &v, &rest) || !Split(rest, '/', &p, &d)) return false;
  if (!HexDigits(v, 4, &nv) || !HexDigits(p, 4, &np) || !HexDigits(d, 4, &nd)) return false;
  *vid = static_cast<uint16_t>(nv);
  *pid = static_cast<uint16_t>(np);
  *bcd = static_cast<uint16_t>(nd);
  return true;
}

bool ParseHexAttribute(std::string_view text, uint16_t* value) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  uint32_t v;
  if (!HexDigits(text, 4, &v)) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

std::vector<HidInterfaceInfo> HidrawBackend::Enumerate() {
  std::vector<HidInterfaceInfo> out;
  UdevPtr<udev> u(udev_new());
  if (!u) return out;
  UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
  if (!en) return out;
  udev_enumerate_add_match_subsystem(en.get(), "hidraw");
  if (udev_enumerate_scan_devices(en.get()) < 0) return out;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    UdevPtr<udev_device> raw(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!raw) continue;
    const char* devnode = udev_device_get_devnode(raw.get());
    if (!devnode) continue;
    const int fd = open(devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int openErr = fd < 0 ? errno : 0;
    NodeData nd;
    const bool ok = ReadNode(raw.get(), fd, &nd);
    if (fd >= 0) close(fd);
    HidDescriptorInfo desc;
    if (!ok || !ParseHidDescriptor(nd.descriptor.data(), nd.descriptor.size(), &desc)) continue;
    nd.base.open_error = openErr;
    for (HidInterfaceInfo& e : CollectionEntries(nd.base, desc)) out.push_back(std::move(e));
  }
  return out;
}

std::unique_ptr<HidHandle> HidrawBackend::Open(const std::string& path, int collection, bool access, int* err) {
  int dummy = 0;
  int& e = err ? *err : dummy;
  auto fail = [&](int code) -> std::unique_ptr<HidHandle> {
    e = code;
    SetHidLastError(code);
    return nullptr;
  };
  const size_t slash = path.find_last_of('/');
  const std::string sysname = slash == std::string::npos ? path : path.substr(slash + 1);
  UdevPtr<udev> u(udev_new());
  if (!u) return fail(ENOMEM);
  UdevPtr<udev_device> raw(udev_device_new_from_subsystem_sysname(u.get(), "hidraw", sysname.c_str()));
  const char* devnode = raw ? udev_device_get_devnode(raw.get()) : nullptr;
  if (!devnode || path != devnode) return fail(ENOENT);

  int fd = open(path.c_str(), access ? (O_RDWR | O_NONBLOCK | O_CLOEXEC) : (O_PATH | O_CLOEXEC));
  if (fd < 0) return fail(errno);
  struct stat st {};  // what IsAlive compares against later
  errno = 0;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    const int code = errno ? errno : ENODEV;
    close(fd);
    return fail(code);
  }
  NodeData nd;
  const bool ok = ReadNode(raw.get(), access ? fd : -1, &nd);
  if (!access) {
    close(fd);
    fd = -1;
  }
  HidDescriptorInfo desc;
  HidInterfaceInfo info = nd.base;
  const bool whole = collection < 0;
  if (!ok || !ParseHidDescriptor(nd.descriptor.data(), nd.descriptor.size(), &desc) ||
      (!FillCollection(desc, whole ? 0 : collection, &info) && !whole)) {
    if (fd >= 0) close(fd);
    return fail(ok ? ENOENT : EIO);
  }
  if (whole) info.collection = -1;
  e = 0;
  SetHidLastError(0);
  return std::make_unique<HidrawHandle>(fd, st.st_rdev, std::move(info), whole);
}

}  // namespace plat
