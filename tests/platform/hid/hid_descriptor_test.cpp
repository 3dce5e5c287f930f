/*
 * Feeds HID report descriptors to ParseHidDescriptor and compares the top-level collections it
 * returns with expected tables. The input comes from fixture files or from short hex strings that
 * each isolate one parsing rule, and ExpectCollections does the field-by-field comparison. Further
 * tests require malformed descriptors to be rejected with an empty result, and truncated ones
 * never to yield a collection.
 */
#include "platform/hid_descriptor.h"

#include <gtest/gtest.h>

#include "tests/platform/hid/hid_test_util.h"

using plat::HidCollectionCaps;
using plat::HidDescriptorInfo;
using plat::ParseHidDescriptor;
using Ids = std::vector<uint8_t>;

namespace {

// A length is that of the longest report of its kind in bytes plus one for the id, and 0 when the
// collection has no such report. The id lists stay empty for unnumbered reports.
struct Expected {
  uint16_t page, usage;
  uint32_t in, out, feat;
  uint8_t reportId;
  Ids inIds, outIds, featIds;
};

void ExpectCollections(const HidDescriptorInfo& info, const std::vector<Expected>& want) {
  // A failed ASSERT leaves only this helper, not the calling test. It keeps the loop from indexing
  // past the parsed collections.
  ASSERT_EQ(info.collections.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("collection " + std::to_string(i));
    const HidCollectionCaps& c = info.collections[i];
    const Expected& w = want[i];
    EXPECT_EQ(c.usage_page, w.page);
    EXPECT_EQ(c.usage, w.usage);
    EXPECT_EQ(c.input_len, w.in);
    EXPECT_EQ(c.output_len, w.out);
    EXPECT_EQ(c.feature_len, w.feat);
    EXPECT_EQ(c.report_id, w.reportId);
    EXPECT_EQ(c.input_ids, w.inIds);
    EXPECT_EQ(c.output_ids, w.outIds);
    EXPECT_EQ(c.feature_ids, w.featIds);
  }
}

struct FixtureCase {
  const char* file;
  bool usesIds;
  std::vector<Expected> collections;
};

}  // namespace

// Real-looking descriptors: lengths count the id byte whether or not the device numbers its reports.
TEST(HidDescriptor, FixturesGiveCollectionsWithWindowsReportLengths) {
  // With the added id byte, the 8-byte boot keyboard input gives 9 and the 519-byte feature report
  // gives 520. The composite descriptor must give three separate collections in descriptor order.
  const FixtureCase cases[] = {
      {"boot_keyboard.hex", false, {{0x01, 0x06, 9, 2, 0, 0, {}, {}, {}}}},
      {"consumer_control.hex", true, {{0x0C, 0x01, 3, 0, 0, 3, {3}, {}, {}}}},
      {"vendor_ff00_64.hex", true, {{0xFF00, 0x01, 0, 0, 65, 10, {}, {}, {10}}}},
      {"vendor_ff00_519.hex", true, {{0xFF00, 0x01, 8, 0, 520, 6, {6}, {}, {6}}}},
      {"vendor_ff02_19.hex", true, {{0xFF02, 0x02, 20, 20, 0, 0x13, {0x13}, {0x13}, {}}}},
      {"vendor_ff00_1024.hex", false, {{0xFF00, 0x01, 0, 0, 1025, 0, {}, {}, {}}}},
      {"composite.hex",
       true,
       {{0x01, 0x06, 8, 0, 0, 1, {1}, {}, {}},
        {0x0C, 0x01, 3, 0, 0, 3, {3}, {}, {}},
        {0xFF02, 0x02, 20, 20, 0, 0x13, {0x13}, {0x13}, {}}}},
  };
  for (const FixtureCase& fc : cases) {
    SCOPED_TRACE(fc.file);
    const std::vector<uint8_t> d = hidtest::Fixture(fc.file);
    ASSERT_FALSE(d.empty());
    HidDescriptorInfo info;
    ASSERT_TRUE(ParseHidDescriptor(d.data(), d.size(), &info));
    EXPECT_EQ(info.uses_report_ids, fc.usesIds);
    ExpectCollections(info, fc.collections);
  }
}

TEST(HidDescriptor, ItemStructuresAndReportIdProbe) {
  struct Case {
    const char* name;
    const char* hex;
    std::vector<Expected> collections;
  };
  // Lengths follow from size times count. In "pop restores size and count", 2 x 16 bits and, after
  // the pop, 3 x 8 bits make 56 bits, so 7 bytes plus the id byte give 8. Nine single bits round
  // up to 2 bytes and give 3. Fields with the same id add up even when another id comes between:
  // id 5 has 8 + 48 bytes, hence 57, against 33 for id 7. The single report id prefers a feature
  // field to an input one, and a button field to a value one.
  const Case cases[] = {
      {"long item is skipped", "06 00 ff 09 01 a1 01 fe 02 10 aa bb 75 08 95 04 81 02 c0",
       {{0xFF00, 1, 5, 0, 0, 0, {}, {}, {}}}},
      {"pop restores size and count",
       "05 01 09 05 a1 01 75 08 95 03 a4 75 10 95 02 81 02 b4 81 02 c0",  // 32 + 24 bits
       {{0x01, 5, 8, 0, 0, 0, {}, {}, {}}}},
      {"pop restores the usage page", "06 00 ff a4 05 0c b4 09 01 a1 01 c0", {{0xFF00, 1, 0, 0, 0, 0, {}, {}, {}}}},
      {"nested collections count for their top-level collection",
       "06 00 ff 09 01 a1 01 09 02 a1 02 75 08 95 10 b1 02 c0 95 04 b1 02 c0 09 03 a1 01 75 08 95 02 91 02 c0",
       {{0xFF00, 1, 0, 0, 21, 0, {}, {}, {}}, {0xFF00, 3, 0, 3, 0, 0, {}, {}, {}}}},
      {"largest report of a kind wins",
       "06 00 ff 09 01 a1 01 85 05 75 08 95 08 b1 02 85 07 95 20 b1 02 85 05 95 30 b1 02 c0",  // id 5: 8+48
       {{0xFF00, 1, 0, 0, 57, 5, {}, {}, {5, 7}}}},
      {"bits are rounded up to bytes", "06 00 ff 09 01 a1 01 75 01 95 09 81 02 c0", {{0xFF00, 1, 3, 0, 0, 0, {}, {}, {}}}},
      {"feature capability wins over an earlier input one",
       "06 00 ff 09 01 a1 01 85 01 75 08 95 02 81 02 85 04 b1 02 c0", {{0xFF00, 1, 3, 0, 3, 4, {1}, {}, {4}}}},
      {"button capability wins over an earlier value one",
       "06 00 ff 09 01 a1 01 85 02 75 08 95 02 b1 02 85 03 75 01 95 08 b1 02 c0",
       {{0xFF00, 1, 0, 0, 3, 3, {}, {}, {2, 3}}}},
      {"array field is a button", "06 00 ff 09 01 a1 01 85 02 75 08 95 02 b1 02 85 09 b1 00 c0",
       {{0xFF00, 1, 0, 0, 3, 9, {}, {}, {2, 9}}}},
      {"padding only gives no capability and report id 0",
       "06 00 ff 09 01 a1 01 85 02 75 08 95 02 81 01 c0", {{0xFF00, 1, 3, 0, 0, 0, {2}, {}, {}}}},
      {"four-byte usage carries its page", "0b 02 00 03 ff a1 01 c0", {{0xFF03, 2, 0, 0, 0, 0, {}, {}, {}}}},
      {"usage page set before the collection applies", "09 61 06 60 ff a1 01 c0", {{0xFF60, 0x61, 0, 0, 0, 0, {}, {}, {}}}},
      {"main items outside collections are ignored", "75 08 95 04 81 02 06 00 ff 09 01 a1 01 c0",
       {{0xFF00, 1, 0, 0, 0, 0, {}, {}, {}}}},
      {"empty descriptor", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> d = hidtest::FromHex(c.hex);
    HidDescriptorInfo info;
    // The empty case passes the data() of an empty vector, which may be null, with size 0. It must
    // still be accepted and give no collections.
    ASSERT_TRUE(ParseHidDescriptor(d.data(), d.size(), &info));
    ExpectCollections(info, c.collections);
  }
}

TEST(HidDescriptor, MalformedDescriptorsAreRejected) {
  std::string deep64, deep65;
  // Each turn wraps the string in one more open and close pair, so 64 turns nest 64 collections.
  // One further pair gives the first depth that must fail.
  for (int i = 0; i < 64; ++i) deep64 = "a1 00 " + deep64 + " c0";
  deep65 = "a1 00 " + deep64 + " c0";
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
  };
  // The numbers sit at or beyond a limit. Item data is little-endian, so "86 00 01" is report id
  // 256. In the huge case the product of size and count would wrap to 1 in 32 bits and look
  // harmless. Two fields of 32768 bytes each are rejected for their sum of 65536.
  const Case cases[] = {
      {"short item cut in its data", "06 00", false},
      {"four-byte item cut", "a1 01 97 01 02 03", false},
      {"long item header cut", "fe 05", false},
      {"long item data cut", "fe 05 10 aa bb", false},
      {"end collection without collection", "c0", false},
      {"collection left open", "06 00 ff 09 01 a1 01 75 08 95 01 81 02", false},
      {"pop without push", "b4", false},
      {"report id 0", "a1 01 85 00 c0", false},
      {"report id above 255", "a1 01 86 00 01 c0", false},
      {"report longer than the limit", "a1 01 75 08 96 ff ff 81 02 c0", false},
      {"huge size times count", "a1 01 77 ff ff ff ff 97 ff ff ff ff 81 02 c0", false},
      {"reports adding up past the limit", "a1 01 75 08 96 00 80 81 02 81 02 c0", false},
      {"64 nested collections", deep64, true},
      {"65 nested collections", deep65, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> d = hidtest::FromHex(c.hex);
    HidDescriptorInfo info;
    // The result is filled with leftovers first, so a rejected descriptor passes only if the
    // parser clears the collections itself.
    info.uses_report_ids = true;
    info.collections.resize(2);
    EXPECT_EQ(ParseHidDescriptor(d.data(), d.size(), &info), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(info.collections.empty());
    }
  }
}

// A single-collection descriptor cut anywhere (a short read of the node) never yields its collection.
TEST(HidDescriptor, CutDescriptorNeverYieldsACollection) {
  for (const char* file : {"vendor_ff00_519.hex", "vendor_ff02_19.hex", "boot_keyboard.hex"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> d = hidtest::Fixture(file);
    // An empty fixture would give the loop below no prefixes, and the test would pass without
    // checking anything.
    ASSERT_FALSE(d.empty());
    for (size_t n = 1; n < d.size(); ++n) {
      std::vector<uint8_t> cut(d.begin(), d.begin() + static_cast<long>(n));  // exact size for ASan
      HidDescriptorInfo info;
      const bool ok = ParseHidDescriptor(cut.data(), cut.size(), &info);
      // Success is allowed as long as no collection comes out. A cut between two items ahead of
      // the first collection, such as "06 00 ff" alone, is well formed. Once a collection is open,
      // the missing end item must make the parser fail.
      EXPECT_TRUE(!ok || info.collections.empty()) << "prefix " << n;
    }
  }
}
