// The picture painter: which layouts it refuses, and how it sets one- and two-line legends.
#include <QImage>
#include <gtest/gtest.h>

#include <string>

#include "tools/kbpainter/kbpaint.h"
#include "tools/kbpainter/layout.h"

using namespace kbpaint;

namespace {

// The three arguments are spliced in raw, so size must be complete members and keys a comma-joined
// list. Nothing is checked here, which lets a row pass a deliberately wrong part.
std::string Doc(const std::string& pid, const std::string& size, const std::string& keys) {
  return "{\"pid\":\"" + pid + "\",\"name\":\"T\"," + size + ",\"margin\":12,\"keys\":[" + keys + "]}";
}
const std::string kSize = "\"width\":200,\"height\":100";
// rect goes unquoted between the brackets, so a test can pass three numbers or a fraction; extra
// follows the closing bracket and has to bring its own leading comma.
std::string KeyJson(const std::string& rect, const std::string& extra = "") {
  return "{\"name\":\"a\",\"label\":\"A\",\"rect\":[" + rect + "]" + extra + "}";
}

// Apart from the truncated first row, each document is spoilt in one place, so a wrongly accepted
// row names the rule that failed. The edge rows miss by one: right 201 in a width of 200, bottom
// 101 in a height of 100.
TEST(LayoutReader, RefusesWhatIsNotAUsableLayout) {
  struct Row {
    const char* why;
    std::string json;
  } rows[] = {
      {"not JSON", "{\"pid\":"},
      {"pid not four hex digits", Doc("50A", kSize, KeyJson("12,12,51,51"))},
      {"pid in lower case", Doc("50a0", kSize, KeyJson("12,12,51,51"))},
      {"no size", Doc("5001", "\"w\":1", KeyJson("12,12,51,51"))},
      {"zero width", Doc("5001", "\"width\":0,\"height\":100", KeyJson("12,12,51,51"))},
      {"huge picture", Doc("5001", "\"width\":100000,\"height\":100", KeyJson("12,12,51,51"))},
      {"no keys", Doc("5001", kSize, "")},
      {"rectangle past the right edge", Doc("5001", kSize, KeyJson("180,12,201,51"))},
      {"rectangle past the bottom", Doc("5001", kSize, KeyJson("12,60,51,101"))},
      {"negative left", Doc("5001", kSize, KeyJson("-1,12,51,51"))},
      {"right not after left", Doc("5001", kSize, KeyJson("51,12,51,51"))},
      {"bottom before top", Doc("5001", kSize, KeyJson("12,51,51,12"))},
      {"three numbers", Doc("5001", kSize, KeyJson("12,12,51"))},
      {"fraction", Doc("5001", kSize, KeyJson("12.5,12,51,51"))},
      {"text for a number", Doc("5001", kSize, KeyJson("\"12\",12,51,51"))},
  };
  // Layout and error are new for each row; a message left by an earlier row would otherwise
  // satisfy the second check.
  for (const Row& r : rows) {
    Layout l;
    QString error;
    EXPECT_FALSE(ParseLayout(QByteArray::fromStdString(r.json), &l, &error)) << r.why;
    EXPECT_FALSE(error.isEmpty()) << r.why;
  }
  // One key more than kMaxKeys. The comma goes before every key but the first, since a trailing
  // one would get the text refused as bad JSON instead of for its count. The null error pointer
  // must be accepted too.
  std::string many;
  for (int i = 0; i < kMaxKeys + 1; ++i) many += (i ? "," : "") + KeyJson("12,12,51,51");
  Layout l;
  EXPECT_FALSE(ParseLayout(QByteArray::fromStdString(Doc("5001", kSize, many)), &l, nullptr));
}

TEST(LayoutReader, ReadsKeysEdgeToEdgeAndTwoLineLegends) {
  // The three rectangles touch each other and the picture's edges at 200 and 100, which must still
  // be accepted. In the third label JSON decodes \n to a line break: the part before it becomes
  // shift, the part after it label.
  const std::string keys = KeyJson("0,0,200,50") + "," + KeyJson("0,50,100,100", ",\"shift\":\"!\"") + "," +
                           "{\"name\":\"b\",\"label\":\"@\\n2\",\"rect\":[100,50,200,100]}";
  Layout l;
  QString error;
  ASSERT_TRUE(ParseLayout(QByteArray::fromStdString(Doc("5001", kSize, keys)), &l, &error)) << error.toStdString();
  ASSERT_EQ(l.keys.size(), 3u);
  EXPECT_EQ(l.keys[0].rect, QRect(0, 0, 200, 50));  // right and bottom are exclusive
  EXPECT_EQ(l.keys[1].shift, QStringLiteral("!"));
  EXPECT_EQ(l.keys[1].label, QStringLiteral("A"));
  EXPECT_EQ(l.keys[2].shift, QStringLiteral("@"));
  EXPECT_EQ(l.keys[2].label, QStringLiteral("2"));
  EXPECT_FALSE(l.sideLeds);
}

// Rows of a picture's key that hold legend ink.
std::pair<int, int> InkRows(const QImage& img, const QRect& r) {
  // Both stay -1 when the key holds no ink, which callers must rule out before using the rows.
  int first = -1, last = -1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qAlpha(c) > 150 && qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150) {
        // Rows are scanned downwards, so first is set once and last is overwritten until the
        // lowest inked row.
        if (first < 0) first = y;
        last = y;
      }
    }
  return {first, last};
}

TEST(Painter, TwoLineLegendsUseBothHalvesOfTheCap) {
  const std::string keys = KeyJson("12,12,62,62") + "," + KeyJson("70,12,120,62", ",\"shift\":\"!\"");
  Layout l;
  ASSERT_TRUE(ParseLayout(QByteArray::fromStdString(Doc("5001", kSize, keys)), &l, nullptr));
  for (Picture pic : {Picture::KeyImg, Picture::KbLed}) {
    const QImage img = Paint(l, pic);
    ASSERT_EQ(img.size(), QSize(200, 100));
    const QRect one = l.keys[0].rect, two = l.keys[1].rect;
    // Both keys span rows 12 to 61, so the middle is 36: the two-line legend has to start above
    // row 30 and end below row 42.
    const int midOne = one.center().y(), midTwo = two.center().y();
    auto [t1, b1] = InkRows(img, one);
    auto [t2, b2] = InkRows(img, two);
    ASSERT_GE(t1, 0);
    ASSERT_GE(t2, 0);
    // One line straddles the middle; two lines put ink well above and well below it.
    EXPECT_LT(t1, midOne);
    EXPECT_GT(b1, midOne);
    EXPECT_LT(t2, midTwo - 6);
    EXPECT_GT(b2, midTwo + 6);
    // Compares the heights as well: the same label with a shift legend must span over 6 rows more
    // than alone.
    EXPECT_GT(b2 - t2, b1 - t1 + 6);
  }
}

TEST(Painter, SidePictureOnlyWithSideEffects) {
  Layout l;
  ASSERT_TRUE(ParseLayout(QByteArray::fromStdString(Doc("5001", kSize, KeyJson("12,12,62,62"))), &l, nullptr));
  EXPECT_EQ(PicturesOf(l).size(), 2u);
  const std::string side = "{\"pid\":\"5002\",\"name\":\"T\"," + kSize +
                           ",\"margin\":12,\"side_effects\":[\"Wave\"],\"keys\":[" + KeyJson("12,12,62,62") + "]}";
  // The same Layout is filled a second time, so the result has to follow the new document. The
  // count is asserted because entry 2 is indexed next.
  ASSERT_TRUE(ParseLayout(QByteArray::fromStdString(side), &l, nullptr));
  ASSERT_EQ(PicturesOf(l).size(), 3u);
  EXPECT_EQ(std::string(FileName(PicturesOf(l)[2])), "sideled.png");
}

}  // namespace
