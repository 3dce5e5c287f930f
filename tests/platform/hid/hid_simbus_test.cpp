/*
 * Drives the simulated HID bus without hardware, from plugging an interface to unplugging it, and
 * checks what handles, listing and listeners see on the way. The fixture plugs a descriptor with
 * an EchoModel behind it and opens a handle picked by path and usage page. A report written to a
 * handle goes to the model, which pushes it back into the bus, where it waits for a read. The
 * blocking tests run the read on a second thread and end it from the test thread. The last test
 * swaps the process-wide backend and puts it back.
 */
#include "platform/hid_simbus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "platform/hid_hidraw.h"
#include "tests/platform/hid/hid_test_util.h"

using namespace std::chrono;
using plat::HidHandle;
using plat::HidInterfaceInfo;
using plat::HidNotice;
using plat::SimHidBus;
using plat::SimHidDeviceDesc;
using Bytes = std::vector<uint8_t>;

namespace {

// Firmware stand-in: records what it is sent, answers feature reads with a pattern and echoes output
// reports as input, as the receiver does.
class EchoModel : public plat::SimHidModel {
 public:
  // Not owned. PlugFixture sets it before the plug; OnOutput dereferences it unchecked, so a model
  // plugged without it must never be sent output.
  SimHidBus* bus = nullptr;
  int id = 0;
  std::vector<Bytes> features, outputs;
  // A positive errno makes all three callbacks return its negative before they record or fill
  // anything; 0 means success.
  int failWith = 0;

  int OnSetFeature(const uint8_t* d, size_t n) override {
    if (failWith) return -failWith;
    features.emplace_back(d, d + n);
    return static_cast<int>(n);
  }
  // Starts at index 1 so that the report id the caller put in byte 0 survives. The pattern is the
  // index cut to eight bits, so the last byte of a 520-byte report is 519 & 0xFF = 7.
  int OnGetFeature(uint8_t* d, size_t n) override {
    if (failWith) return -failWith;
    for (size_t i = 1; i < n; ++i) d[i] = static_cast<uint8_t>(i);
    return static_cast<int>(n);
  }
  // PushInput is entered from inside the bus's own output callback, so the bus must tolerate that
  // re-entry, for instance by holding no plain mutex across the callback.
  int OnOutput(const uint8_t* d, size_t n) override {
    if (failWith) return -failWith;
    outputs.emplace_back(d, d + n);
    bus->PushInput(id, d, n);
    return static_cast<int>(n);
  }
};

class SimBusTest : public ::testing::Test {
 protected:
  // Returns the bus id, above 0 on success and 0 when the plug is refused. The model is shared
  // with the bus, so a test that keeps it through modelOut can inspect what arrived and change
  // failWith later. The model learns its id only after Plug returns.
  int PlugFixture(const char* fixture, const std::string& path, const std::string& device, uint16_t pid,
                  std::shared_ptr<EchoModel>* modelOut = nullptr, uint16_t busType = plat::kHidBusUsb) {
    auto model = std::make_shared<EchoModel>();
    model->bus = &bus;
    SimHidDeviceDesc d;
    d.path = path;
    d.device = device;
    d.vid = 0x1209;
    d.pid = pid;
    d.version = 0x0123;
    d.bus = busType;
    d.descriptor = hidtest::Fixture(fixture);
    model->id = bus.Plug(d, model);
    if (modelOut) *modelOut = model;
    return model->id;
  }
  // The result points into list and dies with it. The path alone is not enough, because one
  // composite interface gives several entries with the same path.
  const HidInterfaceInfo* Find(const std::vector<HidInterfaceInfo>& list, const std::string& path, uint16_t page) {
    for (const auto& e : list)
      if (e.path == path && e.usage_page == page) return &e;
    return nullptr;
  }
  // Gives null both when no entry matches and when Open fails, so callers check the handle before
  // they use it.
  std::unique_ptr<HidHandle> OpenPage(const std::string& path, uint16_t page, bool access = true) {
    const auto list = bus.Enumerate();
    const HidInterfaceInfo* e = Find(list, path, page);
    if (!e) return nullptr;
    // Starts at -1 so that a successful Open which does not store 0 is caught. After a failed Open
    // the check below accepts whichever code came back.
    int err = -1;
    auto h = bus.Open(*e, access, &err);
    EXPECT_EQ(err, h ? 0 : err);
    return h;
  }

  // gtest builds a new fixture object for each test, so ids and paths do not carry over. Handles
  // opened in a test body are destroyed before this member.
  SimHidBus bus;
};

}  // namespace

// The composite descriptor has three collections. The keyboard at index 0 is left out of the list,
// yet the others keep their descriptor positions, hence 1 and 2 instead of 0 and 1.
TEST_F(SimBusTest, EnumerateListsCollectionsButNotTheKeyboard) {
  ASSERT_GT(PlugFixture("composite.hex", "sim/5005/0", "sim/5005", 0x5005), 0);
  ASSERT_GT(PlugFixture("vendor_ff00_519.hex", "sim/5005/1", "sim/5005", 0x5005), 0);
  const auto list = bus.Enumerate();
  ASSERT_EQ(list.size(), 3u);  // consumer and vendor of the composite interface, then the 520-byte one
  const HidInterfaceInfo* consumer = Find(list, "sim/5005/0", 0x0C);
  const HidInterfaceInfo* vendor = Find(list, "sim/5005/0", 0xFF02);
  const HidInterfaceInfo* feature = Find(list, "sim/5005/1", 0xFF00);
  ASSERT_TRUE(consumer && vendor && feature);
  EXPECT_EQ(consumer->collection, 1);
  EXPECT_EQ(vendor->collection, 2);
  EXPECT_EQ(consumer->input_len, 3u);
  // Lengths include the report id byte: 20 is the id plus 19 data bytes, and the 520 below is the
  // id plus 519.
  EXPECT_EQ(vendor->input_len, 20u);
  EXPECT_EQ(vendor->output_len, 20u);
  EXPECT_EQ(vendor->report_id, 0x13);
  EXPECT_EQ(feature->feature_len, 520u);
  EXPECT_EQ(feature->input_len, 8u);
  EXPECT_EQ(feature->report_id, 6);
  for (const auto& e : list) {
    EXPECT_EQ(e.vid, 0x1209);
    EXPECT_EQ(e.pid, 0x5005);
    EXPECT_EQ(e.version, 0x0123);
    EXPECT_EQ(e.bus, plat::kHidBusUsb);
    EXPECT_EQ(e.open_error, 0);
  }
}

// A refusal is signalled by id 0 and must leave nothing behind, so the closing count of 1 is the
// first interface alone.
TEST_F(SimBusTest, PlugRefusesBadInterfaces) {
  ASSERT_GT(PlugFixture("vendor_ff00_64.hex", "sim/a", "", 0x5001), 0);
  EXPECT_EQ(PlugFixture("vendor_ff00_64.hex", "sim/a", "", 0x5001), 0) << "path taken";
  EXPECT_EQ(PlugFixture("vendor_ff00_64.hex", "", "", 0x5001), 0) << "no path";
  SimHidDeviceDesc d;
  d.path = "sim/b";
  d.descriptor = hidtest::FromHex("06 00 ff 09 01 a1 01");  // collection never closed
  EXPECT_EQ(bus.Plug(d, std::make_shared<EchoModel>()), 0);
  // With a valid descriptor again, the null model is the only reason left to refuse. This also
  // needs the refused plug above not to have claimed "sim/b".
  d.descriptor = hidtest::Fixture("vendor_ff00_64.hex");
  EXPECT_EQ(bus.Plug(d, nullptr), 0);
  EXPECT_EQ(bus.Enumerate().size(), 1u);
}

TEST_F(SimBusTest, FeatureReportsReachTheModelAndComeBack) {
  std::shared_ptr<EchoModel> model;
  ASSERT_GT(PlugFixture("vendor_ff00_519.hex", "sim/5002/0", "", 0x5002, &model), 0);
  auto h = OpenPage("sim/5002/0", 0xFF00);
  ASSERT_TRUE(h);
  Bytes out(520, 0);
  // Byte 0 selects the report. The marks in bytes 1 and 519 show that the payload arrives whole
  // and unshifted.
  out[0] = 6;
  out[1] = 0x84;
  out[519] = 0xAB;
  EXPECT_EQ(h->SetFeature(out.data(), out.size()), 520);
  ASSERT_EQ(model->features.size(), 1u);
  EXPECT_EQ(model->features[0], out);

  Bytes in(520, 0);
  in[0] = 6;
  EXPECT_EQ(h->GetFeature(in.data(), in.size()), 520);
  EXPECT_EQ(in[0], 6);
  EXPECT_EQ(in[519], static_cast<uint8_t>(519));

  // A report id the interface does not have is refused the way a device refuses it.
  out[0] = 9;
  EXPECT_EQ(h->SetFeature(out.data(), out.size()), plat::kHidError);
  EXPECT_EQ(plat::HidLastError(), EPIPE);
  // Still only the first report, so the unknown id was refused before the model was called.
  EXPECT_EQ(model->features.size(), 1u);

  // The model's own failures come back with their errno; a vanished device as gone.
  out[0] = 6;
  model->failWith = EIO;
  EXPECT_EQ(h->SetFeature(out.data(), out.size()), plat::kHidError);
  EXPECT_EQ(plat::HidLastError(), EIO);
  // ENODEV is the one errno here that does not end as kHidError, which lets a caller tell a lost
  // device from a failed request.
  model->failWith = ENODEV;
  EXPECT_EQ(h->GetFeature(in.data(), in.size()), plat::kHidGone);
}

// The three parts share one handle and depend on each other: each leaves the queue empty, and the
// timed read at the end can only time out because nothing unread is left.
TEST_F(SimBusTest, OutputEchoIsReadBackAndReadTimesOut) {
  std::shared_ptr<EchoModel> model;
  ASSERT_GT(PlugFixture("vendor_ff02_19.hex", "sim/50a0/0", "", 0x50A0, &model), 0);
  auto h = OpenPage("sim/50a0/0", 0xFF02);
  ASSERT_TRUE(h);
  Bytes pkt(20, 0);
  pkt[0] = 0x13;
  pkt[1] = 7;
  pkt[19] = 0x1A;
  EXPECT_EQ(h->Write(pkt.data(), pkt.size()), 20);
  Bytes got(20, 0xEE);
  EXPECT_EQ(h->Read(got.data(), got.size(), 1000), 20);
  EXPECT_EQ(got, pkt);

  // A short report is padded to the input length; a small buffer gets its first bytes.
  const uint8_t shortReport[] = {0x13, 0x0A, 0x02};
  ASSERT_TRUE(bus.PushInput(model->id, shortReport, sizeof shortReport));
  ASSERT_TRUE(bus.PushInput(model->id, pkt.data(), pkt.size()));
  // After the first read got[3] is already 0, so without this refill its check would pass even if
  // Read never padded the three-byte report.
  std::fill(got.begin(), got.end(), 0xEE);
  EXPECT_EQ(h->Read(got.data(), got.size(), 0), 20);
  EXPECT_EQ(got[2], 0x02);
  EXPECT_EQ(got[3], 0x00);
  EXPECT_EQ(got[19], 0x00);
  uint8_t small[4];
  // The other 16 bytes are dropped, not kept for the next call: the read that follows finds
  // nothing and times out.
  EXPECT_EQ(h->Read(small, sizeof small, 0), 4);
  EXPECT_EQ(small[1], 7);

  const auto start = steady_clock::now();
  EXPECT_EQ(h->Read(got.data(), got.size(), 150), plat::kHidTimeout);
  const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
  // The lower bound leaves 10 ms for timer rounding under the requested 150, the upper one leaves
  // room for a loaded machine.
  EXPECT_GE(ms, 140);
  EXPECT_LT(ms, 2000);
}

// One pushed report can reach several handles, and reading it from one does not take it from
// another. The two collection handles get only their own report ids, while index -1 opens the
// whole interface and sees both reports in push order, even after the others were drained.
TEST_F(SimBusTest, ReadersGetOnlyTheirCollectionsReports) {
  std::shared_ptr<EchoModel> model;
  ASSERT_GT(PlugFixture("composite.hex", "sim/5006/0", "", 0x5006, &model), 0);
  auto vendor = OpenPage("sim/5006/0", 0xFF02);
  auto consumer = OpenPage("sim/5006/0", 0x0C);
  int err = 0;
  auto whole = bus.Open("sim/5006/0", -1, true, &err);
  ASSERT_TRUE(vendor && consumer && whole);
  const uint8_t media[] = {0x03, 0xE9, 0x00};
  const uint8_t event[] = {0x13, 0x0A, 0x00, 0x00, 0x00, 0x05};
  bus.PushInput(model->id, media, sizeof media);
  bus.PushInput(model->id, event, sizeof event);
  uint8_t buf[32];
  // The event was pushed with 6 bytes and comes back with 20, padded to the input length of the
  // vendor collection.
  EXPECT_EQ(vendor->Read(buf, sizeof buf, 0), 20);
  EXPECT_EQ(buf[0], 0x13);
  EXPECT_EQ(vendor->Read(buf, sizeof buf, 0), plat::kHidTimeout);
  EXPECT_EQ(consumer->Read(buf, sizeof buf, 0), 3);
  EXPECT_EQ(buf[1], 0xE9);
  EXPECT_EQ(consumer->Read(buf, sizeof buf, 0), plat::kHidTimeout);
  EXPECT_GT(whole->Read(buf, sizeof buf, 0), 0);
  EXPECT_EQ(buf[0], 0x03);
  EXPECT_GT(whole->Read(buf, sizeof buf, 0), 0);
  EXPECT_EQ(buf[0], 0x13);
  EXPECT_FALSE(bus.Open("sim/5006/0", 3, true, &err)) << "no fourth collection";
  EXPECT_EQ(err, ENOENT);
}

// The queue keeps 64 reports. Of 100 numbered pushes, 0 to 35 are dropped, so the first one read
// is 100 - 64 = 36.
TEST_F(SimBusTest, UnreadReportsAreBoundedOldestFirstOut) {
  std::shared_ptr<EchoModel> model;
  ASSERT_GT(PlugFixture("vendor_ff02_19.hex", "sim/q", "", 0x50A0, &model), 0);
  auto h = OpenPage("sim/q", 0xFF02);
  ASSERT_TRUE(h);
  for (int i = 0; i < 100; ++i) {
    const uint8_t r[] = {0x13, static_cast<uint8_t>(i)};
    bus.PushInput(model->id, r, sizeof r);
  }
  uint8_t buf[20];
  int count = 0, first = -1;
  while (h->Read(buf, sizeof buf, 0) > 0) {
    if (first < 0) first = buf[1];
    ++count;
  }
  EXPECT_EQ(count, 64);
  EXPECT_EQ(first, 36);
}

TEST_F(SimBusTest, CancelWakesABlockedReadUntilReset) {
  ASSERT_GT(PlugFixture("vendor_ff02_19.hex", "sim/c", "", 0x50A0), 0);
  auto h = OpenPage("sim/c", 0xFF02);
  ASSERT_TRUE(h);
  uint8_t buf[20];
  // A timeout of -1 waits without limit, so nothing but Cancel ends this read here. A future from
  // std::async waits for its task when destroyed, so a Cancel that woke nobody would hang the
  // test, not just fail it.
  auto reader = std::async(std::launch::async, [&] { return h->Read(buf, sizeof buf, -1); });
  // The expected timeout shows that the read is still pending, so Cancel below acts on a waiting
  // reader.
  EXPECT_EQ(reader.wait_for(milliseconds(100)), std::future_status::timeout);
  const auto start = steady_clock::now();
  h->Cancel();
  ASSERT_EQ(reader.wait_for(seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), plat::kHidCancelled);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 500);
  EXPECT_EQ(h->Read(buf, sizeof buf, 1000), plat::kHidCancelled) << "stays cancelled";
  h->ResetCancel();
  // A plain timeout instead of kHidCancelled shows that the handle works again without being
  // reopened.
  EXPECT_EQ(h->Read(buf, sizeof buf, 0), plat::kHidTimeout);
}

TEST_F(SimBusTest, UnplugEndsABlockedReadAtOnceAndEveryLaterCall) {
  const int id = PlugFixture("vendor_ff00_519.hex", "sim/u", "", 0x5002);
  ASSERT_GT(id, 0);
  auto h = OpenPage("sim/u", 0xFF00);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->IsAlive());
  uint8_t buf[8];
  // The 10 s limit is far above the 2 s wait below, so a future that is ready in time was ended by
  // Unplug and not by its own timeout.
  auto reader = std::async(std::launch::async, [&] { return h->Read(buf, sizeof buf, 10000); });
  EXPECT_EQ(reader.wait_for(milliseconds(100)), std::future_status::timeout);
  const auto start = steady_clock::now();
  ASSERT_TRUE(bus.Unplug(id));
  ASSERT_EQ(reader.wait_for(seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), plat::kHidGone);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 500);

  EXPECT_FALSE(h->IsAlive());
  Bytes rep(520, 0);
  rep[0] = 6;
  EXPECT_EQ(h->SetFeature(rep.data(), rep.size()), plat::kHidGone);
  EXPECT_EQ(h->GetFeature(rep.data(), rep.size()), plat::kHidGone);
  EXPECT_EQ(h->Read(buf, sizeof buf, 0), plat::kHidGone);
  // The id is dead after the first Unplug: a second one and a push to it both report false.
  EXPECT_FALSE(bus.Unplug(id));
  EXPECT_FALSE(bus.PushInput(id, rep.data(), 8));
  int err = 0;
  // Opening without access is refused as well, because the path itself no longer exists.
  EXPECT_FALSE(bus.Open("sim/u", 0, false, &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(bus.Enumerate().empty());
}

TEST_F(SimBusTest, AccessDeniedIsReportedAndOpeningWithoutAccessStillWorks) {
  const int id = PlugFixture("vendor_ff00_64.hex", "sim/5001/0", "", 0x5001);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(bus.SetAccessError(id, EACCES));
  const auto list = bus.Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].open_error, EACCES);
  int err = 0;
  EXPECT_FALSE(bus.Open(list[0], true, &err));
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(plat::HidLastError(), EACCES);

  // Without access the handle still answers Info and IsAlive, while transfers fail with kHidError.
  // They must not give kHidGone, since the device is still there.
  auto bare = bus.Open(list[0], false, &err);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->HasAccess());
  EXPECT_TRUE(bare->IsAlive());
  EXPECT_EQ(bare->Info().pid, 0x5001);
  EXPECT_EQ(bare->Info().feature_len, 65u);
  Bytes rep(65, 0);
  rep[0] = 10;
  EXPECT_EQ(bare->SetFeature(rep.data(), rep.size()), plat::kHidError);
  uint8_t buf[8];
  EXPECT_EQ(bare->Read(buf, sizeof buf, 0), plat::kHidError);

  ASSERT_TRUE(bus.SetAccessError(id, 0));
  // The entry is from the old list and still carries open_error EACCES. Open succeeds anyway, so
  // it goes by the present state of the interface and not by the listed one.
  auto h = bus.Open(list[0], true, &err);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->SetFeature(rep.data(), rep.size()), 65);
}

// Device notices enclose interface notices: the first interface naming "sim/5003" brings the
// device's add ahead of its own, and the last one to leave brings the device's removal after it.
// The Bluetooth interface names no device and gives interface notices only.
TEST_F(SimBusTest, NoticesFollowInterfacesAndDevices) {
  std::vector<HidNotice> seen;
  // The callback appends without a lock, so the test relies on notices arriving on the calling
  // thread before Plug and Unplug return.
  const int token = bus.AddListener([&](const HidNotice& n) { seen.push_back(n); });
  const int a = PlugFixture("vendor_ff00_519.hex", "sim/5003/0", "sim/5003", 0x5003);
  const int b = PlugFixture("vendor_ff00_64.hex", "sim/5003/1", "sim/5003", 0x5003);
  const int bt = PlugFixture("vendor_ff02_19.hex", "sim/bt/0", "", 0xFA07, nullptr, plat::kHidBusBluetooth);
  ASSERT_TRUE(a > 0 && b > 0 && bt > 0);
  ASSERT_TRUE(bus.Unplug(a));
  ASSERT_TRUE(bus.Unplug(b));
  ASSERT_TRUE(bus.Unplug(bt));
  struct Want {
    HidNotice::Action action;
    HidNotice::Kind kind;
    uint16_t pid;
    const char* path;
  };
  const Want want[] = {
      {HidNotice::kAdd, HidNotice::kUsbDevice, 0x5003, "sim/5003"},
      {HidNotice::kAdd, HidNotice::kHidInterface, 0x5003, "sim/5003/0"},
      {HidNotice::kAdd, HidNotice::kHidInterface, 0x5003, "sim/5003/1"},
      {HidNotice::kAdd, HidNotice::kHidInterface, 0xFA07, "sim/bt/0"},
      {HidNotice::kRemove, HidNotice::kHidInterface, 0x5003, "sim/5003/0"},
      {HidNotice::kRemove, HidNotice::kHidInterface, 0x5003, "sim/5003/1"},
      {HidNotice::kRemove, HidNotice::kUsbDevice, 0x5003, "sim/5003"},
      {HidNotice::kRemove, HidNotice::kHidInterface, 0xFA07, "sim/bt/0"},
  };
  // Has to be an ASSERT: the loop runs to seen.size() and would index past the end of want if
  // extra notices came.
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].action, want[i].action);
    EXPECT_EQ(seen[i].kind, want[i].kind);
    EXPECT_EQ(seen[i].vid, 0x1209);
    EXPECT_EQ(seen[i].pid, want[i].pid);
    EXPECT_EQ(seen[i].path, want[i].path);
  }
  // The callback refers to the local seen, which is destroyed before the fixture's bus, so it must
  // not stay registered past this test.
  bus.RemoveListener(token);
  PlugFixture("vendor_ff00_64.hex", "sim/late", "", 0x5001);
  EXPECT_EQ(seen.size(), std::size(want));
}

TEST(HidBackendSelection, SetBackendReplacesHidrawUntilCleared) {
  SimHidBus bus;
  EXPECT_TRUE(plat::IsHidrawBackend(plat::GetHidBackend()));
  plat::SetHidBackend(&bus);
  EXPECT_EQ(&plat::GetHidBackend(), &bus);
  EXPECT_FALSE(plat::IsHidrawBackend(plat::GetHidBackend()));
  // The backend pointer is process-wide and bus is a local, so it has to be cleared before the
  // test ends. Null brings hidraw back.
  plat::SetHidBackend(nullptr);
  EXPECT_TRUE(plat::IsHidrawBackend(plat::GetHidBackend()));
}
