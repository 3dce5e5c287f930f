// fuzz-deps: device
// Replies of the 20-byte transport made of arbitrary bytes: a raw-handle read request and the
// device's collection from its reply ring, each into a small caller buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/dev3632.h"
#include "foundation/log.h"
#include "tests/common/null_hid_handle.h"

namespace {

void NoLog(const char*, ...) {}

// Serves the input as a series of 20-byte input reports; writes always succeed.
class ReplayHandle : public testcommon::NullHidHandle {
 public:
  ReplayHandle(const uint8_t* d, size_t n) : m_data(d), m_size(n) {}
  int Read(uint8_t* buf, size_t len, int) override {
    if (m_pos >= m_size) return plat::kHidTimeout;
    const size_t n = std::min<size_t>({len, 20, m_size - m_pos});
    std::memset(buf, 0, len);
    std::memcpy(buf, m_data + m_pos, n);
    m_pos += n;
    return int(len);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Each request written makes the next reports of the input arrive in the device's ring, as its
// service thread would queue them.
class RingFeeder : public ReplayHandle {
 public:
  RingFeeder(CDev3632* dev, const uint8_t* d, size_t n) : ReplayHandle(nullptr, 0), m_dev(dev), m_data(d), m_size(n) {}
  int Write(const uint8_t*, size_t len) override {
    for (int i = 0; i < 12 && m_pos + 20 <= m_size; ++i, m_pos += 20) m_dev->m_Ring.Write(m_data + m_pos, 20);
    return int(len);
  }

 private:
  CDev3632* m_dev;
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  SetLogFn(NoLog);
  Dev3632Timing t3632 = CurrentDev3632Timing();
  t3632.nLeakMs = 0;
  t3632.nReplyMs = 0;
  t3632.nReadMs = 0;
  SetDev3632Timing(t3632);
  const uint8_t cmd = data[0], len = uint8_t(data[1] % 40 + 1), retries = data[2] % 4;
  data += 3;
  size -= 3;
  std::vector<uint8_t> out(len);
  {
    ReplayHandle h(data, size);
    SendCMD_3632(&h, cmd, 0, out.data(), len, retries);
  }
  {
    // The ring path: the same reports queued as the service thread would queue them.
    CDev3632 dev;
    dev.m_hDev = std::make_shared<RingFeeder>(&dev, data, size);
    dev.SendCMD(cmd, out.data(), len);
    dev.m_hDev.reset();
  }
  return 0;
}
