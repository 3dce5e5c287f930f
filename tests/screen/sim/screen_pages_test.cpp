// The simulated screen keyboard reassembles the pages it is sent into RGB565 frames and keeps the
// animation's announcements. The test speaks the page protocol itself, as the keyboard's peer.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/hid.h"
#include "platform/hid_simbus.h"
#include "screen/burn_frames.h"
#include "sim/sim_t8kb.h"

using namespace sim;

namespace {

// 8 header bytes and up to 512 bytes of data.
constexpr int kReport = 520;

// Holds one open interface, vendor or screen, each with its own report id. Check Ok() before
// anything else, as the other methods use the handle without testing it.
class ScreenPeer {
 public:
  ScreenPeer(plat::SimHidBus& bus, const SimT8Kb& kb, bool screenIface) : m_id(screenIface ? 9 : kb.Config().reportId) {
    // Both the path and the feature report's length must match; without a match the handle stays
    // null and Ok() is false.
    for (const plat::HidInterfaceInfo& i : bus.Enumerate())
      if (i.path == (screenIface ? kb.ScreenPath() : kb.VendorPath()) && i.feature_len == kReport) {
        int err = 0;
        m_h = bus.Open(i, true, &err);
      }
  }
  bool Ok() const { return m_h != nullptr; }

  // 8-byte acknowledgement, or empty after a time-out.
  std::vector<uint8_t> Ack(int timeoutMs = 2000) {
    std::vector<uint8_t> b(8);
    const int n = m_h->Read(b.data(), b.size(), timeoutMs);
    // A time-out and a read error both come back as an empty vector, so callers test the size
    // before they look at any byte.
    if (n <= 0) return {};
    return b;
  }
  // Byte 6 is the payload's length, the five bytes 8 to 12. Frame count and delay go low byte
  // first: 300 frames are sent as 0x2C, 0x01. True only if the acknowledgement arrives and its
  // byte 3 is not 0.
  bool Announce(int index, int frames, int delay, int mode) {
    uint8_t r[kReport] = {m_id, 13, 0, 0, 1, 0, 5, 0};
    r[8] = screen::GifParamHead(index, mode);
    r[9] = uint8_t(frames);
    r[10] = uint8_t(frames >> 8);
    r[11] = uint8_t(delay);
    r[12] = uint8_t(delay >> 8);
    if (m_h->SetFeature(r, kReport) != kReport) return false;
    const std::vector<uint8_t> a = Ack();
    return a.size() == 8 && a[1] == 0x0A && a[2] == 6 && a[3] != 0;
  }
  // One package; its checksum.
  uint8_t Package(int frame, int number, const uint8_t* data, int n, bool crc) {
    // Byte 3 is the frame, byte 4 the package number, bytes 6 and 7 the length, low byte first:
    // 512 is 0x00, 0x02.
    uint8_t r[kReport] = {m_id, 12, 0, uint8_t(frame), uint8_t(number), 0, uint8_t(n), uint8_t(n >> 8)};
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = uint8_t(sum + data[i]);
    // The checksum is 0xFF minus the data's byte sum modulo 256: bytes 1, 2, 3 give 0xFF - 6 =
    // 0xF9. Without crc byte 5 stays 0, though the value is still returned.
    if (crc) r[5] = uint8_t(0xFF - sum);
    std::memcpy(r + 8, data, size_t(n));
    m_h->SetFeature(r, kReport);
    return uint8_t(0xFF - sum);
  }
  // Sends a frame page by page, resending a page whose acknowledgement is refused; the acknowledgements seen.
  std::vector<std::vector<uint8_t>> Frame(int frame, const std::vector<uint8_t>& data, int pageSize, bool crc,
                                          const std::function<void(int)>& beforePage = {}) {
    std::vector<std::vector<uint8_t>> acks;
    // Number of the page's first package. It moves on only when the page is accepted, so a resent
    // page repeats its numbers.
    int number = 0;
    for (size_t page = 0; page < data.size(); page += size_t(pageSize)) {
      if (beforePage) beforePage(int(page / size_t(pageSize)));
      const size_t pageEnd = std::min(data.size(), page + size_t(pageSize));
      for (int tries = 0; tries < 5; ++tries) {
        int k = number;
        uint8_t last = 0;
        // k counts on past 255 and only its low byte is sent, so package 256 goes out as 0. The
        // last package of a page may be short: 1300 bytes in pages of 1024 end with one of 276.
        for (size_t at = page; at < pageEnd; at += 512, ++k)
          last = Package(frame, k & 0xFF, data.data() + at, int(std::min<size_t>(512, pageEnd - at)), crc);
        std::vector<uint8_t> a = Ack();
        acks.push_back(a);
        // An accepted page needs a nonzero byte 3, the number of the page's last package in byte 4
        // and, with checksums on, that package's checksum in byte 5.
        if (a.size() == 8 && a[3] != 0 && a[4] == ((k - 1) & 0xFF) && (!crc || a[5] == last)) {
          number = k;
          break;
        }
      }
    }
    return acks;
  }

 private:
  uint8_t m_id;
  std::unique_ptr<plat::HidHandle> m_h;
};

// A keyboard with its own screen interface of the given size (0: not known), page size and checksum setting.
T8KbConfig ScreenKb(int w = 0, int h = 0, int pageSize = 512, bool crc = true) {
  T8KbConfig cfg;
  cfg.pid = 0x5003;
  cfg.bScreenInterface = true;
  cfg.screenW = w;
  cfg.screenH = h;
  cfg.screenPageSize = pageSize;
  cfg.bScreenCRC = crc;
  return cfg;
}

std::vector<uint8_t> Bytes(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  // i * 31 repeats every 256 bytes, so without the i >> 9 term all full packages would be alike
  // and a swapped or doubled one would go unnoticed.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + size_t(seed) * 7 + (i >> 9));
  return v;
}

}  // namespace

TEST(SimScreenTest, PagesReassembleByPageSizeAndChecksumSetting) {
  struct Case {
    int pageSize;
    bool crc;
    size_t frameBytes;
    size_t acks;
    // The size tells the keyboard where a frame ends, at two bytes a pixel: 32 * 24 * 2 = 1536,
    // which is one page of 1024 and a half-filled one.
    int w = 0, h = 0;
  } cases[] = {
      {512, true, 1300, 3},                // 512, 512, 276
      {1024, true, 1300, 2},               // packages 0 and 1 acknowledged once, then 2
      {1024, false, 1536, 2, 32, 24},      // the frame's end closes a page that is not full
      {512, true, 300 * 512 + 8, 301},     // more than 256 packages: numbers wrap
      {4096, false, 300 * 512, 38, 320, 240},  // 37 full pages and one of 2048 bytes at the end
  };
  for (const Case& c : cases) {
    plat::SimHidBus bus;
    SimT8Kb kb(bus, ScreenKb(c.w, c.h, c.pageSize, c.crc));
    ScreenPeer peer(bus, kb, true);
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(peer.Announce(0, 1, 40, 1));
    const std::vector<uint8_t> data = Bytes(c.frameBytes, c.pageSize);
    const auto acks = peer.Frame(0, data, c.pageSize, c.crc);
    // One acknowledgement a page; a higher count would mean that pages had been resent.
    EXPECT_EQ(acks.size(), c.acks) << c.pageSize << " " << c.frameBytes;
    for (const auto& a : acks) {
      ASSERT_EQ(a.size(), 8u);
      if (!c.crc) {
        EXPECT_EQ(a[5], 0);
      }
    }
    EXPECT_EQ(kb.ScreenFrame(0), data) << c.pageSize << " " << c.frameBytes;
  }
}

TEST(SimScreenTest, RefusedPageIsResentWithTheSameNumbers) {
  plat::SimHidBus bus;
  // Pages of two packages: 2000 bytes make packages 0 and 1, then 2 and 3, the last with 464
  // bytes.
  SimT8Kb kb(bus, ScreenKb(0, 0, 1024));
  ScreenPeer peer(bus, kb, true);
  ASSERT_TRUE(peer.Announce(0, 1, 40, 1));
  T8KbFaults f;
  // Set after the announcement, which has to be accepted for the test to go on.
  f.nRefuseAck = 1;
  kb.SetFaults(f);
  kb.ClearLog();
  const std::vector<uint8_t> data = Bytes(2000, 1);
  const auto acks = peer.Frame(0, data, 1024, true);
  // Page 0 refused, page 0 again, then page 1.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0][3], 0);  // page 0 refused
  EXPECT_EQ(acks[1][3], 1);
  EXPECT_EQ(acks[1][4], 1);  // its last package
  std::vector<int> numbers;
  for (const T8Package& p : kb.Packages()) numbers.push_back(p.count);  // byte 4: the package number
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 0, 1, 2, 3}));
  EXPECT_EQ(kb.ScreenFrame(0), data);
}

TEST(SimScreenTest, PageResentAcrossThePackageNumberWrap) {
  plat::SimHidBus bus;
  SimT8Kb kb(bus, ScreenKb(260, 256, 3 * 512));  // 260 packages in all
  ScreenPeer peer(bus, kb, true);
  ASSERT_TRUE(peer.Announce(0, 1, 40, 1));
  const std::vector<uint8_t> data = Bytes(260 * 512, 3);
  // Page 85 holds packages 255, 0 and 1; it is refused once.
  const auto acks = peer.Frame(0, data, 3 * 512, true, [&](int page) {
    // The callback runs once per page, outside the retry loop, so the resent page does not set the
    // fault again.
    if (page == 85) {
      T8KbFaults f;
      f.nRefuseAck = 1;
      kb.SetFaults(f);
    }
  });
  // 260 packages are 86 full pages and one of two packages, 87 in all, plus the resent one.
  EXPECT_EQ(acks.size(), 88u);
  EXPECT_EQ(kb.ScreenFrame(0), data);
}

TEST(SimScreenTest, AnimationKeepsItsFramesAndAnnouncements) {
  plat::SimHidBus bus;
  SimT8Kb kb(bus, ScreenKb(4, 3));
  // Announcements go to both interfaces, the frames only through the screen interface.
  ScreenPeer vendor(bus, kb, false), screenIf(bus, kb, true);
  ASSERT_TRUE(vendor.Ok() && screenIf.Ok());

  QImage a(4, 3, QImage::Format_ARGB32), b(4, 3, QImage::Format_ARGB32);
  a.fill(qRgb(255, 0, 0));
  b.fill(qRgb(0, 0, 255));
  b.setPixel(3, 2, qRgb(255, 255, 255));
  ASSERT_TRUE(vendor.Announce(5, 2, 15, 1));
  ASSERT_TRUE(screenIf.Announce(5, 2, 15, 1));
  // 4 * 3 pixels at two bytes are 24 bytes, so each frame is a single short package.
  screenIf.Frame(0, screen::ConvertToRgb565(a), 512, true);
  screenIf.Frame(1, screen::ConvertToRgb565(b), 512, true);
  ASSERT_TRUE(vendor.Announce(5, 2, 40, 0));
  ASSERT_TRUE(screenIf.Announce(5, 2, 40, 0));

  const T8ScreenState s = kb.Screen();
  // The fields are: came by the screen interface, index, mode, frame count, delay. The order of
  // arrival is kept.
  EXPECT_EQ(s.params, (std::vector<T8GifParam>{{false, 5, 1, 2, 15}, {true, 5, 1, 2, 15}, {false, 5, 0, 2, 40},
                                                {true, 5, 0, 2, 40}}));
  EXPECT_EQ(s.index, 5);
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.frameCount, 2);
  // The delay of the start is kept apart, so the closing announcement's 40 does not overwrite it.
  EXPECT_EQ(s.startDelay, 15);
  EXPECT_EQ(s.delay, 40);
  EXPECT_TRUE(s.bFinished);
  EXPECT_EQ(s.CompleteFrames(), 2);
  // RGB565 has red in the top five bits, 31 << 11 = 0xF800, and blue in the lowest five, 0x001F.
  EXPECT_EQ(s.frames.at(0), std::vector<uint16_t>(12, 0xF800));
  EXPECT_EQ(s.frames.at(1)[0], 0x001F);
  // Pixel (3, 2) is at 2 * 4 + 3 = 11, the last of the 12.
  EXPECT_EQ(s.frames.at(1)[11], 0xFFFF);

  // A cancelled burn ends with mode 2; the next start begins a new animation.
  ASSERT_TRUE(vendor.Announce(0, 3, 0, 1));
  // The start alone drops the previous animation's frames, before any new data arrives.
  EXPECT_TRUE(kb.Screen().frames.empty());
  screenIf.Frame(0, screen::ConvertToRgb565(a), 512, true);
  ASSERT_TRUE(vendor.Announce(0, 3, 10, 2));
  const T8ScreenState c = kb.Screen();
  EXPECT_EQ(c.mode, 2);
  // The announcement list was restarted too: this start and its cancel, without the four from
  // before.
  EXPECT_EQ(c.params.size(), 2u);
  // One of the three announced frames arrived; a cancel keeps what is complete.
  EXPECT_EQ(c.CompleteFrames(), 1);
}

TEST(SimScreenTest, DataBeyondTheScreenIsNeverAcknowledged) {
  plat::SimHidBus bus;
  SimT8Kb kb(bus, ScreenKb(2, 2));
  ScreenPeer peer(bus, kb, true);
  ASSERT_TRUE(peer.Announce(0, 1, 0, 1));
  // A 2 x 2 screen takes 2 * 2 * 2 = 8 bytes, so this is one too many.
  const uint8_t nine[9] = {};
  peer.Package(0, 0, nine, 9, true);
  // Silence is the expected result and the wait runs its full length, hence the short time-out.
  EXPECT_TRUE(peer.Ack(300).empty());
  // The package is dropped whole; the eight bytes that would have fitted are not kept as a frame.
  EXPECT_TRUE(kb.ScreenFrame(0).empty());
}
