// glib (umockdev) comes before Qt, whose "signals" keyword it uses as a name.
#ifdef KBC_HAVE_UMOCKDEV
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>
#endif

#include "platform/hid_hidraw.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/hotplug.h"
#include "platform/hid_simbus.h"
#include "tests/platform/hid/hid_test_util.h"

using plat::HidInterfaceInfo;
using plat::HidNotice;

namespace {

// Runs the Qt event loop until pred holds or ms pass.
template <class Pred>
bool SpinUntil(Pred pred, int ms = 2000) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred() && std::chrono::steady_clock::now() < end) {
    // This call returns as soon as no events are pending, so the short sleep after it keeps an
    // idle wait from using a whole core.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // pred is asked once more, so a condition met during the last turn still counts as success. It
  // may therefore run again after holding, and should have no side effects.
  return pred();
}

}  // namespace

TEST(HidrawText, UdevAndSysfsValues) {
  struct IdCase {
    const char* text;
    bool ok;
    uint16_t bus, vid, pid;
  };
  // The three fields are hexadecimal: bus, vendor and product. Leading zeros and either letter
  // case are accepted, but a missing or empty field, a stray character or a value above 0xFFFF
  // fails the whole text.
  const IdCase ids[] = {
      {"0003:00001209:00005001", true, 3, 0x1209, 0x5001},
      {"0005:00001209:0000FA07", true, 5, 0x1209, 0xFA07},
      {"0003:1209:50a0", true, 3, 0x1209, 0x50A0},
      {"0003:00011209:00005001", false, 0, 0, 0},  // vendor does not fit 16 bits
      {"0003:00001209", false, 0, 0, 0},
      {"0003::00005001", false, 0, 0, 0},
      {"0003:0000120g:00005001", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const IdCase& c : ids) {
    SCOPED_TRACE(c.text);
    uint16_t bus = 0, vid = 0, pid = 0;
    ASSERT_EQ(plat::ParseHidIdProperty(c.text, &bus, &vid, &pid), c.ok);
    // The outputs are compared only after success. What a failed parse leaves in them is not part
    // of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(bus, c.bus);
      EXPECT_EQ(vid, c.vid);
      EXPECT_EQ(pid, c.pid);
    }
  }
  struct ProductCase {
    const char* text;
    bool ok;
    uint16_t vid, pid, bcd;
  };
  // The fields carry no padding, so "100" is release 0x0100 and "0" is 0. "12090" has one digit
  // too many for 16 bits.
  const ProductCase products[] = {
      {"1209/5001/100", true, 0x1209, 0x5001, 0x0100},
      {"1209/fa07/0", true, 0x1209, 0xFA07, 0},
      {"1209/5001", false, 0, 0, 0},
      {"12090/5001/100", false, 0, 0, 0},
      {"1209/5001/x", false, 0, 0, 0},
  };
  for (const ProductCase& c : products) {
    SCOPED_TRACE(c.text);
    uint16_t vid = 0, pid = 0, bcd = 0;
    ASSERT_EQ(plat::ParseUsbProductProperty(c.text, &vid, &pid, &bcd), c.ok);
    if (c.ok) {
      EXPECT_EQ(vid, c.vid);
      EXPECT_EQ(pid, c.pid);
      EXPECT_EQ(bcd, c.bcd);
    }
  }
  struct HexCase {
    const char* text;
    bool ok;
    uint16_t value;
  };
  // A closing newline, as sysfs attributes carry, is accepted, but a newline alone counts as
  // empty. Five digits overflow, and a blank inside the number is an error.
  const HexCase hexes[] = {{"1209\n", true, 0x1209}, {"0123", true, 0x0123}, {"5", true, 5}, {"", false, 0},
                           {"\n", false, 0},        {"12345", false, 0},     {"12 4", false, 0}};
  for (const HexCase& c : hexes) {
    SCOPED_TRACE(c.text);
    uint16_t v = 0;
    ASSERT_EQ(plat::ParseHexAttribute(c.text, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(HidrawText, UdevEventsBecomeNotices) {
  struct Case {
    const char* action;
    const char* subsystem;
    const char* devtype;
    const char* product;
    const char* hidId;
    bool ok;
    HidNotice::Action a;
    HidNotice::Kind k;
    uint16_t bus, vid, pid;
  };
  // USB events name no bus in their product text, so bus 3 has to come from the kind of event. HID
  // events take it from the first field of the id, which is 5 in the third case. Other actions,
  // subsystems and device types give no notice, even with well-formed ids.
  const Case cases[] = {
      {"add", "usb", "usb_device", "1209/5005/123", "", true, HidNotice::kAdd, HidNotice::kUsbDevice, 3, 0x1209, 0x5005},
      {"remove", "usb", "usb_device", "1209/50a0/1", "", true, HidNotice::kRemove, HidNotice::kUsbDevice, 3, 0x1209, 0x50A0},
      {"add", "hid", "", "", "0005:00001209:0000FA07", true, HidNotice::kAdd, HidNotice::kHidInterface, 5, 0x1209, 0xFA07},
      {"remove", "hid", "", "", "0003:00001209:00005001", true, HidNotice::kRemove, HidNotice::kHidInterface, 3, 0x1209, 0x5001},
      {"bind", "usb", "usb_device", "1209/5005/123", "", false, {}, {}, 0, 0, 0},
      {"change", "hid", "", "", "0003:00001209:00005001", false, {}, {}, 0, 0, 0},
      {"add", "usb", "usb_interface", "1209/5005/123", "", false, {}, {}, 0, 0, 0},
      {"add", "hidraw", "", "", "0003:00001209:00005001", false, {}, {}, 0, 0, 0},
      {"add", "usb", "usb_device", "", "", false, {}, {}, 0, 0, 0},
      {"add", "hid", "", "", "garbage", false, {}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.subsystem + " " + c.devtype);
    HidNotice n;
    ASSERT_EQ(plat::NoticeFromUdevEvent(c.action, c.subsystem, c.devtype, c.product, c.hidId, "/sys/x", &n), c.ok);
    // A rejected event has no notice fields to compare.
    if (!c.ok) continue;
    EXPECT_EQ(n.action, c.a);
    EXPECT_EQ(n.kind, c.k);
    EXPECT_EQ(n.bus, c.bus);
    EXPECT_EQ(n.vid, c.vid);
    EXPECT_EQ(n.pid, c.pid);
    EXPECT_EQ(n.path, "/sys/x");
  }
}

// Notices of a bus plugged from a worker thread arrive on the monitor's thread, and none after Stop.
TEST(Hotplug, SimulatedBusNoticesArriveOnTheMonitorThread) {
  // Locals are destroyed in reverse order, so the monitor goes before the vectors its callback
  // fills and before the bus it is attached to. Keep the declarations in this order.
  plat::SimHidBus bus;
  std::vector<HidNotice> seen;
  std::vector<std::thread::id> threads;
  plat::HotplugMonitor mon([&](const HidNotice& n) {
    seen.push_back(n);
    threads.push_back(std::this_thread::get_id());
  });
  mon.AttachSimBus(&bus);
  // The simulated device needs no behaviour of its own, as the test only plugs and unplugs it.
  class Model : public plat::SimHidModel {};
  plat::SimHidDeviceDesc d;
  d.path = "sim/5001/0";
  d.vid = 0x1209;
  d.pid = 0x5001;
  d.descriptor = hidtest::Fixture("vendor_ff00_64.hex");
  int id = 0;
  // The thread is joined at once, so id is written before it is read below and needs no lock.
  std::thread([&] { id = bus.Plug(d, std::make_shared<Model>()); }).join();
  ASSERT_GT(id, 0);
  EXPECT_TRUE(seen.empty()) << "delivered through the event loop, not on the plugging thread";
  // One plug gives two notices: the USB device first, then its HID interface.
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].kind, HidNotice::kUsbDevice);
  EXPECT_EQ(seen[1].kind, HidNotice::kHidInterface);
  for (auto t : threads) EXPECT_EQ(t, std::this_thread::get_id());

  bus.Unplug(id);  // queued, then the monitor stops before the loop runs
  mon.Stop();
  // The predicate never holds, so this runs the event loop for the full 100 ms and gives a late
  // notice the chance to show up.
  SpinUntil([] { return false; }, 100);
  EXPECT_EQ(seen.size(), 2u);
}

#ifdef KBC_HAVE_UMOCKDEV
namespace {

// Two upper-case digits per byte, high half first and without separators: 0x0C becomes "0C". Empty
// input gives an empty string, which Testbed takes to mean that there is no descriptor.
std::string HexOf(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Both paths start below /sys, so the test puts "/sys" in front when it sends events for them.
const char* kUsb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
const char* kBtHid = "/devices/virtual/misc/uhid/0005:1209:FA07.0005";

// A 5005 keyboard on USB with two interfaces (composite and the 520-byte one), a Bluetooth receiver's
// interface without USB parent, a boot keyboard and a node whose descriptor cannot be had.
std::string Testbed() {
  std::string usb = kUsb;
  // The boot keyboard's node holds one unnumbered 8-byte report for reading.
  auto hidraw = [](const std::string& hid, int n) {
    // Describes the hidraw node as a child of the HID device's path. Node 3 alone gets content,
    // which the read test later expects back.
    return "P: " + hid + "/hidraw/hidraw" + std::to_string(n) + "\nN: hidraw" + std::to_string(n) +
           (n == 3 ? "=0200040000000000" : "") + "\nE: DEVNAME=/dev/hidraw" + std::to_string(n) +
           "\nE: SUBSYSTEM=hidraw\n\n";
  };
  auto hid = [](const std::string& path, const char* id, const std::string& desc) {
    std::string s = "P: " + path + "\nE: HID_ID=" + id + "\nE: SUBSYSTEM=hid\n";
    // Without a descriptor the attribute is left out altogether, which makes hidraw4 the node that
    // enumeration has to cope with.
    if (!desc.empty()) s += "H: report_descriptor=" + desc + "\n";
    return s + "\n";
  };
  const std::string if0 = usb + "/1-2:1.0/0003:1209:5005.0001";
  const std::string if1 = usb + "/1-2:1.1/0003:1209:5005.0002";
  const std::string if2 = usb + "/1-2:1.2/0003:1209:5005.0003";
  const std::string if3 = usb + "/1-2:1.3/0003:1209:5005.0004";
  std::string s;
  s += hidraw(if0, 0) + hid(if0, "0003:00001209:00005005", HexOf(hidtest::Fixture("composite.hex")));
  s += "P: " + usb + "/1-2:1.0\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n\n";
  s += hidraw(if1, 1) + hid(if1, "0003:00001209:00005005", HexOf(hidtest::Fixture("vendor_ff00_519.hex")));
  s += "P: " + usb + "/1-2:1.1\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n\n";
  s += hidraw(if2, 3) + hid(if2, "0003:00001209:00005005", HexOf(hidtest::Fixture("boot_keyboard.hex")));
  s += "P: " + usb + "/1-2:1.2\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n\n";
  s += hidraw(if3, 4) + hid(if3, "0003:00001209:00005005", "");
  s += "P: " + usb + "/1-2:1.3\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n\n";
  // The release number is given only here, on the USB device, so the interfaces must find version
  // 0x0123 through their USB parent.
  s += "P: " + usb + "\nN: bus/usb/001/003\nE: DEVTYPE=usb_device\nE: PRODUCT=1209/5005/123\nE: SUBSYSTEM=usb\n" +
       "A: idVendor=1209\nA: idProduct=5005\nA: bcdDevice=0123\n\n";
  // This device has no USB ancestor, which is why version 0 is expected for it.
  s += hidraw(kBtHid, 2) + hid(kBtHid, "0005:00001209:0000FA07", HexOf(hidtest::Fixture("vendor_ff02_19.hex")));
  return s;
}

// Runs the named test again in a child with the umockdev preload library; -1 when that cannot be done.
int RerunUnderPreload(const char* test) {
  char self[4096];
  // readlink does not terminate the string, so one byte is kept back for the zero added below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  // The dynamic loader reads LD_PRELOAD only at program start, so the test has to start its own
  // executable again rather than set the variable for itself.
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    // The address sanitizer would otherwise object to a library loaded ahead of its runtime.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    // The marker tells the child to run the test body. Without it each child would start another
    // one.
    setenv("KBC_UMOCKDEV_CHILD", "1", 1);
    const std::string filter = std::string("--gtest_filter=") + test;
    execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers copied from
    // the parent.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // 127 means that the program could not be started, and 77 is the child's own code for a preload
  // that did not take effect. Both turn into a skip rather than a failure.
  return code == 127 || code == 77 ? -1 : code;
}

// Returns the first match or null. The pointer leads into the list, so the list must stay alive
// and unchanged while it is used.
const HidInterfaceInfo* Find(const std::vector<HidInterfaceInfo>& list, const std::string& path, uint16_t page) {
  for (const auto& e : list)
    if (e.path == path && e.usage_page == page) return &e;
  return nullptr;
}

}  // namespace

TEST(HidrawUdev, EnumerationOpenRemovalAndNotices) {
  if (!getenv("KBC_UMOCKDEV_CHILD")) {
    // The child chooses its test by this string, so it has to change together with the suite or
    // test name.
    const int rc = RerunUnderPreload("HidrawUdev.EnumerationOpenRemovalAndNotices");
    if (rc < 0) GTEST_SKIP() << "umockdev cannot preload here";
    EXPECT_EQ(rc, 0) << "the test failed under umockdev (output above)";
    return;
  }
  UMockdevTestbed* tb = umockdev_testbed_new();
  if (!umockdev_in_mock_environment()) std::_Exit(77);  // the preload library did not take
  GError* gerr = nullptr;
  ASSERT_TRUE(umockdev_testbed_add_from_string(tb, Testbed().c_str(), &gerr)) << (gerr ? gerr->message : "");

  plat::HidrawBackend backend;
  const auto list = backend.Enumerate();
  // The four entries are those looked up below: two collections of hidraw0 and one each of hidraw1
  // and hidraw2. The keyboard collections of hidraw0 and hidraw3 are not listed, nor is hidraw4,
  // which has no descriptor.
  EXPECT_EQ(list.size(), 4u);
  const HidInterfaceInfo* consumer = Find(list, "/dev/hidraw0", 0x0C);
  const HidInterfaceInfo* vendor = Find(list, "/dev/hidraw0", 0xFF02);
  const HidInterfaceInfo* feature = Find(list, "/dev/hidraw1", 0xFF00);
  const HidInterfaceInfo* bt = Find(list, "/dev/hidraw2", 0xFF02);
  ASSERT_TRUE(consumer && vendor && feature && bt);
  // The index counts all top-level collections of the descriptor, including the unlisted keyboard
  // one at 0, so the consumer collection is 1 and the vendor one is 2.
  EXPECT_EQ(consumer->collection, 1);
  EXPECT_EQ(vendor->collection, 2);
  EXPECT_EQ(vendor->input_len, 20u);
  EXPECT_EQ(vendor->output_len, 20u);
  EXPECT_EQ(feature->feature_len, 520u);
  EXPECT_EQ(feature->report_id, 6);
  for (const HidInterfaceInfo* e : {consumer, vendor, feature}) {
    EXPECT_EQ(e->vid, 0x1209);
    EXPECT_EQ(e->pid, 0x5005);
    EXPECT_EQ(e->version, 0x0123);
    EXPECT_EQ(e->bus, plat::kHidBusUsb);
    EXPECT_EQ(e->open_error, 0);
  }
  EXPECT_EQ(bt->pid, 0xFA07);
  EXPECT_EQ(bt->bus, plat::kHidBusBluetooth);
  EXPECT_EQ(bt->version, 0);

  int err = -1;
  auto h = backend.Open(*feature, true, &err);
  ASSERT_TRUE(h) << "errno " << err;
  EXPECT_TRUE(h->HasAccess());
  EXPECT_EQ(h->Info().feature_len, 520u);
  EXPECT_EQ(h->Info().version, 0x0123);
  EXPECT_TRUE(h->IsAlive());
  // Opened without asking for access, the handle can neither claim access nor be taken for dead.
  auto bare = backend.Open("/dev/hidraw1", 0, false, &err);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->HasAccess());
  EXPECT_TRUE(bare->IsAlive());
  EXPECT_FALSE(backend.Open("/dev/hidraw9", 0, true, &err));
  EXPECT_EQ(err, ENOENT);
  // The node exists, but its descriptor has only collections 0 to 2. A missing collection gives
  // the same error as a missing node.
  EXPECT_FALSE(backend.Open("/dev/hidraw0", 5, true, &err));
  EXPECT_EQ(err, ENOENT);

  // A device without report ids: the reader gets the 0 id byte in front, as with numbered reports.
  auto kb = backend.Open("/dev/hidraw3", 0, true, &err);
  ASSERT_TRUE(kb) << "errno " << err;
  EXPECT_FALSE(kb->Info().uses_report_ids);
  uint8_t report[16];
  // The filler differs from every expected byte, so a byte that Read failed to write shows up in
  // the comparison.
  std::fill(std::begin(report), std::end(report), 0xEE);
  // The 8 bytes stored in the node plus the id byte in front make 9. Stored 02 00 04 is therefore
  // expected as 0, 2, 0, 4.
  ASSERT_EQ(kb->Read(report, sizeof report, 100), 9);
  const uint8_t want[9] = {0, 2, 0, 4, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(want, want + 9, report));
  // The single stored report has been consumed, so this read must run into its time limit. After
  // Cancel the result has to be a different one, so that a caller can tell the two apart.
  EXPECT_EQ(kb->Read(report, sizeof report, 50), plat::kHidTimeout);
  kb->Cancel();
  EXPECT_EQ(kb->Read(report, sizeof report, 50), plat::kHidCancelled);

  std::vector<HidNotice> seen;
  plat::HotplugMonitor mon([&](const HidNotice& n) { seen.push_back(n); });
  // The monitor starts after the testbed is filled, so the two events sent below are the ones it
  // has to report, in the order they were sent.
  ASSERT_TRUE(mon.StartUdev());
  umockdev_testbed_uevent(tb, (std::string("/sys") + kUsb).c_str(), "add");
  umockdev_testbed_uevent(tb, (std::string("/sys") + kBtHid).c_str(), "remove");
  ASSERT_TRUE(SpinUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0].action, HidNotice::kAdd);
  EXPECT_EQ(seen[0].kind, HidNotice::kUsbDevice);
  EXPECT_EQ(seen[0].pid, 0x5005);
  EXPECT_EQ(seen[1].action, HidNotice::kRemove);
  EXPECT_EQ(seen[1].kind, HidNotice::kHidInterface);
  EXPECT_EQ(seen[1].pid, 0xFA07);

  // Only the hidraw node of the second interface goes away. Both handles on it must notice,
  // including the one opened without access.
  umockdev_testbed_remove_device(tb, (std::string("/sys") + kUsb + "/1-2:1.1/0003:1209:5005.0002/hidraw/hidraw1").c_str());
  EXPECT_FALSE(h->IsAlive());
  EXPECT_FALSE(bare->IsAlive());
  // The monitor is stopped before the testbed it listens to is released.
  mon.Stop();
  g_object_unref(tb);
}
#endif

TEST(HidrawWrite, BoundedByItsTimeOut) {
  int fds[2];
  // The pipe plays the device node. Without O_NONBLOCK, the loop that fills it further down would
  // block on a full pipe instead of ending with an error.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const uint8_t report[20] = {0x13, 7};
  // Room: written at once.
  ASSERT_EQ(plat::WriteBounded(fds[1], report, sizeof report, 50), 0);
  uint8_t got[20] = {};
  // Besides checking the data, this read empties the pipe again.
  ASSERT_EQ(read(fds[0], got, sizeof got), ssize_t(sizeof got));
  EXPECT_EQ(got[1], 7);
  // A node that takes nothing: the write gives up with a time-out instead of blocking.
  while (write(fds[1], report, sizeof report) > 0) {
  }
  // The filling loop has left its own error in errno. Clearing it makes sure that ETIMEDOUT comes
  // from WriteBounded.
  errno = 0;
  EXPECT_EQ(plat::WriteBounded(fds[1], report, sizeof report, 20), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // The other end is gone.
  close(fds[0]);
  errno = 0;
  // A plain write to a pipe without a reader raises SIGPIPE, which ends the process by default,
  // and otherwise reports EPIPE. Here the call has to return and report ENODEV, as for a device
  // that is gone.
  EXPECT_EQ(plat::WriteBounded(fds[1], report, sizeof report, 20), -1);
  EXPECT_EQ(errno, ENODEV);
  close(fds[1]);
}
