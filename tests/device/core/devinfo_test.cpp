/*
 * Checks how HID interfaces become entries of the global DevInfo table and how report ids and
 * versions are read. RefreshHidTable takes the interfaces from the backend, leaves out those it
 * cannot open or store and fills the table from the front; the lookup and open helpers then work
 * on its entries. A fake backend supplies the interfaces and records opens, while descriptors for
 * the report id are built from bytes and run through the real parser.
 */
#include "device/devinfo.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "fakes.h"
#include "tests/common/log_lines.h"
#include "platform/hid_descriptor.h"

using namespace devcore_test;

namespace {

// HID item prefixes for Input, Output and Feature; their low bits say that one data byte follows.
enum Kind : uint8_t { kIn = 0x81, kOut = 0x91, kFeat = 0xB1 };
struct Field {
  Kind kind;
  uint8_t id;        // 0: the descriptor numbers no report
  uint8_t flags = 2;  // main item data: 2 = data, variable; 1 = constant
};

// One vendor collection (0xFF00, usage 1) with 8-bit fields of 7 bytes per report.
std::vector<uint8_t> VendorDescriptor(std::initializer_list<Field> fields) {
  // Logical range 0 to 255 and report size 8 are global items, so they hold for the fields added
  // below.
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  for (const Field& f : fields) {
    // HID does not allow report id 0, so 0 can mean that the item is left out. An id stays in
    // force until the next one, so a 0 after a numbered field would join that field's report.
    if (f.id) d.insert(d.end(), {0x85, f.id});
    d.insert(d.end(), {0x09, 0x02, 0x95, 0x07, uint8_t(f.kind), f.flags});
  }
  d.push_back(0xC0);
  return d;
}

plat::HidInterfaceInfo Iface(const std::string& path, uint16_t pid, int collection = 0) {
  plat::HidInterfaceInfo i;
  i.path = path;
  i.vid = 0x1209;
  i.pid = pid;
  i.collection = collection;
  i.usage_page = 0xFF00;
  i.usage = 1;
  i.feature_len = 65;
  return i;
}

// Reads the whole table, so leftovers behind the first free entry are counted too.
int ListedCount() {
  int n = 0;
  for (const DEVINFO& e : DevInfo) n += e.szPath[0] != 0;
  return n;
}

}  // namespace

// The kind of report decides before its place in the descriptor: with input 2 ahead of feature 5
// the answer is 5. Within a kind the first one wins, and 0 means that no report is numbered.
TEST(ReportIdProbe, FeatureThenInputThenOutput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> desc;
    int expected;
  } cases[] = {
      {"no capabilities at all", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, 0},
      {"reports without ids", VendorDescriptor({{kIn, 0}, {kFeat, 0}}), 0},
      {"feature wins over an earlier input", VendorDescriptor({{kIn, 2}, {kFeat, 5}}), 5},
      {"input wins over an earlier output", VendorDescriptor({{kOut, 7}, {kIn, 2}}), 2},
      {"output alone", VendorDescriptor({{kOut, 7}}), 7},
      {"first of two features", VendorDescriptor({{kFeat, 4}, {kFeat, 6}}), 4},
      {"numbered reports of constant fields only", VendorDescriptor({{kIn, 3, 1}}), 3},
  };
  for (const Case& c : cases) {
    plat::HidDescriptorInfo parsed;
    ASSERT_TRUE(plat::ParseHidDescriptor(c.desc.data(), c.desc.size(), &parsed)) << c.what;
    plat::HidInterfaceInfo info;
    ASSERT_TRUE(plat::FillCollection(parsed, 0, &info)) << c.what;
    EXPECT_EQ(ProbeReportId(info), c.expected) << c.what;
  }
}

class HidTableTest : public ::testing::Test {
 protected:
  FakeBackend backend;
  // Declared after backend and so destroyed before it, which keeps the pointer valid for the whole
  // scope.
  BackendScope scope{&backend};
  // DevInfo is global and would carry its entries into the next test.
  void TearDown() override { std::memset(DevInfo, 0, sizeof(DevInfo)); }
};

TEST_F(HidTableTest, ListsOpenableInterfacesInOrder) {
  auto kb = Iface("/dev/hidraw2", 0x5002);
  kb.input_len = 9;
  kb.output_len = 0;
  kb.report_id = 6;
  auto consumer = Iface("/dev/hidraw2", 0x5002, 1);
  consumer.usage_page = 0x0C;
  consumer.input_len = 3;
  // Three of the six remain: hidraw1 cannot be opened, a path of kDevPathLen characters does not
  // fit and the last path is empty. The two collections of hidraw2 get an entry each.
  backend.infos = {Iface("/dev/hidraw0", 0x5001), Iface("/dev/hidraw1", 0x5005), kb, consumer,
                   Iface(std::string(kDevPathLen, 'p'), 0x5003), Iface("", 0x5004)};
  backend.refuse.insert("/dev/hidraw1");  // held exclusively elsewhere
  DevInfo[50].szPath[0] = u'x';           // left over from the last refresh
  RefreshHidTable();

  ASSERT_EQ(ListedCount(), 3);
  EXPECT_EQ(DevInfoPath(DevInfo[0]), "/dev/hidraw0");
  EXPECT_EQ(DevInfoPath(DevInfo[1]), "/dev/hidraw2");
  EXPECT_EQ(DevInfo[1].nReportId, 6);
  EXPECT_EQ(DevInfo[1].nInputLen, 9);
  EXPECT_EQ(DevInfo[1].nFeatureLen, 65);
  EXPECT_EQ(DevInfo[1].nPID, 0x5002);
  EXPECT_EQ(DevInfo[1].nCollection, 0);
  EXPECT_EQ(DevInfoPath(DevInfo[2]), "/dev/hidraw2");
  EXPECT_EQ(DevInfo[2].nUsagePage, 0x0C);
  EXPECT_EQ(DevInfo[2].nCollection, 1);
  EXPECT_EQ(GetFreeDevInfo(), &DevInfo[3]);

  // An entry opens its own collection of the shared path.
  backend.opens.clear();
  ASSERT_NE(OpenDevInfo(DevInfo[2], true), nullptr);
  ASSERT_EQ(backend.opens.size(), 1u);
  EXPECT_EQ(backend.opens[0].collection, 1);
  EXPECT_TRUE(backend.opens[0].access);
}

TEST_F(HidTableTest, The81stInterfaceIsLeftOut) {
  // 81 interfaces, hidraw0 to hidraw80; the last has product id 0x5000 + 80 = 0x5050, as in the
  // log line below.
  for (int i = 0; i < kDevInfoCount + 1; ++i)
    backend.infos.push_back(Iface("/dev/hidraw" + std::to_string(i), uint16_t(0x5000 + i)));
  {
    testutil::LogLines log;
    RefreshHidTable();
    // The one left out is named in the log.
    EXPECT_EQ(log.CountIf([](const std::string& l) {
      return l == "OpenDeviceInterface: table full (80 entries), /dev/hidraw80 (1209_5050) not listed";
    }), 1);
  }
  EXPECT_EQ(ListedCount(), kDevInfoCount);
  EXPECT_EQ(GetFreeDevInfo(), nullptr);
  EXPECT_EQ(DevInfoPath(DevInfo[kDevInfoCount - 1]), "/dev/hidraw79");
  EXPECT_EQ(DevInfo[kDevInfoCount - 1].nPID, 0x5000 + kDevInfoCount - 1);

  // The next refresh starts from an empty table.
  backend.infos.resize(2);
  RefreshHidTable();
  EXPECT_EQ(ListedCount(), 2);
  EXPECT_EQ(GetFreeDevInfo(), &DevInfo[2]);
}

TEST_F(HidTableTest, RefreshLogsEveryEntry) {
  auto rx = Iface("/dev/hidraw4", 0x50A0);
  rx.usage_page = 0xFF02;
  rx.usage = 2;
  rx.feature_len = 0;
  rx.input_len = rx.output_len = 20;
  rx.report_id = 0x13;
  backend.infos = {rx};
  LogCapture log;
  RefreshHidTable();
  // Usage page and usage come first, then the feature, input and output lengths in decimal and the
  // report id in hex, so 20 stays 20 and 0x13 shows as 13. The comparison also fails if anything
  // else is logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Dev[00]: ID=1209_50A0, UPff02U2F0I20O20R13"});
}

TEST(HidVersion, FromTheOpenedDevice) {
  plat::HidInterfaceInfo info;
  info.version = 0x0107;
  FakeHandle h(info);
  uint16_t v = 0;
  EXPECT_EQ(GetHidVersion(&h, nullptr), 0);
  EXPECT_EQ(GetHidVersion(nullptr, &v), 0);
  ASSERT_EQ(GetHidVersion(&h, &v), 1);
  EXPECT_EQ(v, 0x0107);
  h.alive = false;  // unplugged
  // Reset, so the last check shows that a failed call leaves the result alone.
  v = 0;
  EXPECT_EQ(GetHidVersion(&h, &v), 0);
  EXPECT_EQ(v, 0);
}
