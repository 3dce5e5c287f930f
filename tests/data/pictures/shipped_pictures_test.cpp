// The pictures under data/Dev/<PID>/ against the layouts they were painted from: size, caps inside every key
// rectangle, an opaque frame between keys, legends, and the side strips of the side-LED model.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kSource = QStringLiteral(KBC_SOURCE_DIR);
// Both the parameterised cases and the side-picture check run over this list; a model absent from
// it gets neither.
const char* const kPids[] = {"5001", "5002", "5003", "5004", "5005", "5006", "5007"};

// A file that can't be opened or parsed gives an empty object, so callers that need the layout
// must test for that.
QJsonObject Layout(const char* pid) {
  QFile f(kSource + QStringLiteral("/tools/kbgen/layouts/%1.json").arg(QLatin1String(pid)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// A file that can't be loaded comes back as a null image for the caller to assert on.
QImage Picture(const char* pid, const char* file) {
  QImage img(kSource + QStringLiteral("/data/Dev/%1/%2").arg(QLatin1String(pid), QLatin1String(file)));
  return img.isNull() ? img : img.convertToFormat(QImage::Format_ARGB32);
}

struct KeyBox {
  QString label;
  QRect rect;  // right and bottom exclusive in the layout; QRect holds them inclusive
  int row;
};

// The exclusive edges are lowered by one for QRect: [12,12,51,51] becomes right() 50 and width 39.
// The layout's order is kept, which the frame test relies on to find neighbours.
std::vector<KeyBox> Keys(const QJsonObject& layout) {
  std::vector<KeyBox> v;
  for (const QJsonValue& kv : layout[QStringLiteral("keys")].toArray()) {
    const QJsonObject k = kv.toObject();
    const QJsonArray r = k[QStringLiteral("rect")].toArray();
    v.push_back({k[QStringLiteral("label")].toString(),
                 QRect(QPoint(r[0].toInt(), r[1].toInt()), QPoint(r[2].toInt() - 1, r[3].toInt() - 1)),
                 k[QStringLiteral("row")].toInt()});
  }
  return v;
}

// The middle half of a key in each direction: where the cap top and its legend are.
QRect Middle(const QRect& r) {
  // For a key with left 12 and width 40 this covers columns 22 to 41, well away from the cap's
  // edges.
  return QRect(r.left() + r.width() / 4, r.top() + r.height() / 4, r.width() / 2, r.height() / 2);
}

// Fraction of the box's pixels that satisfy pred, from 0 to 1. The box must lie inside the image,
// since QImage::pixel gives no valid colour outside it.
template <class Pred>
double Share(const QImage& img, const QRect& box, Pred pred) {
  int hit = 0, all = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x, ++all)
      if (pred(img.pixel(x, y))) ++hit;
  // An empty box counts as 0 instead of dividing by zero.
  return all ? double(hit) / all : 0.0;
}

// The cap colour of the look, opaque.
bool IsCap(QRgb c) {
  // Each channel may differ by 8, so red passes from 30 to 46.
  return qAlpha(c) == 255 && std::abs(qRed(c) - 38) <= 8 && std::abs(qGreen(c) - 39) <= 8 && std::abs(qBlue(c) - 45) <= 8;
}
bool IsClear(QRgb c) { return qAlpha(c) == 0; }
// The limit of 150 lies far above the cap colour, whose channels stay below 54, so a plain cap
// never counts as ink.
bool IsLegendInk(QRgb c) { return qAlpha(c) > 150 && qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150; }

struct Case {
  const char* pid;
  const char* file;
};

// Loads layout, picture and keys afresh for each test. A fatal failure in SetUp keeps the test
// body from running, so the bodies can use all three unchecked.
class ShippedPicture : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    layout = Layout(GetParam().pid);
    ASSERT_FALSE(layout.isEmpty()) << "layout of " << GetParam().pid;
    img = Picture(GetParam().pid, GetParam().file);
    ASSERT_FALSE(img.isNull()) << GetParam().pid << "/" << GetParam().file;
    keys = Keys(layout);
    ASSERT_FALSE(keys.empty());
  }
  // kbled.png has see-through cap tops, while the other pictures have opaque caps, so the cap test
  // needs the opposite check for it.
  bool Lit() const { return std::string(GetParam().file) == "kbled.png"; }
  QJsonObject layout;
  QImage img;
  std::vector<KeyBox> keys;
};

TEST_P(ShippedPicture, HasTheSizeOfItsLayout) {
  EXPECT_EQ(img.width(), layout[QStringLiteral("width")].toInt());
  EXPECT_EQ(img.height(), layout[QStringLiteral("height")].toInt());
}

// Half the middle is enough, because the legend's pixels there are neither clear nor cap-coloured.
TEST_P(ShippedPicture, EveryKeyHasItsCap) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const QRect mid = Middle(keys[i].rect);
    if (Lit())
      EXPECT_GE(Share(img, mid, IsClear), 0.5) << "key " << i << " " << keys[i].label.toStdString() << ": cap top not open";
    else
      EXPECT_GE(Share(img, mid, IsCap), 0.5) << "key " << i << " " << keys[i].label.toStdString() << ": no cap";
  }
}

TEST_P(ShippedPicture, EveryLabelledKeyShowsItsLegend) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].label.isEmpty()) continue;
    // A single ink pixel suffices: this shows that a legend is there, not that it is the right
    // one.
    EXPECT_GT(Share(img, Middle(keys[i].rect), IsLegendInk), 0.0) << "key " << i << " " << keys[i].label.toStdString();
  }
}

TEST_P(ShippedPicture, FrameBetweenKeysIsOpaque) {
  // Between two neighbours of a row, and in the case border left of the first key of a row.
  int gaps = 0;
  // Neighbours are found by index, so the layout has to list a row's keys together and from left
  // to right.
  for (size_t i = 0; i < keys.size(); ++i) {
    const QRect& r = keys[i].rect;
    const int y = r.center().y();
    if (i == 0 || keys[i - 1].row != keys[i].row) {
      EXPECT_EQ(qAlpha(img.pixel(r.left() / 2, y)), 255) << "border left of key " << i;
    }
    // r.right() + 1 is the exclusive edge; keys that touch have no frame between them and are
    // skipped.
    if (i + 1 < keys.size() && keys[i + 1].row == keys[i].row && keys[i + 1].rect.left() > r.right() + 1) {
      // With an edge at 51 and the next key at 54, column 52 is sampled.
      const int x = (r.right() + 1 + keys[i + 1].rect.left()) / 2;
      EXPECT_EQ(qAlpha(img.pixel(x, y)), 255) << "between keys " << i << " and " << i + 1;
      ++gaps;
    }
  }
  // Without a minimum, a layout whose rows were misread would pass with no gap looked at.
  EXPECT_GT(gaps, 10);
}

std::vector<Case> AllPictures() {
  std::vector<Case> v;
  for (const char* pid : kPids) {
    v.push_back({pid, "keyimg.png"});
    v.push_back({pid, "kbled.png"});
    // The case is added from the layout, not from the files present, so a missing side picture
    // fails in SetUp.
    if (!Layout(pid)[QStringLiteral("side_effects")].toArray().isEmpty()) v.push_back({pid, "sideled.png"});
  }
  return v;
}

// Test names may hold only letters, digits and underscores, so the extension is cut: 5001_keyimg.
INSTANTIATE_TEST_SUITE_P(Models, ShippedPicture, ::testing::ValuesIn(AllPictures()), [](const auto& info) {
  std::string f = info.param.file;
  return std::string(info.param.pid) + "_" + f.substr(0, f.find('.'));
});

// Checked in both directions: a side picture left under a model without side effects fails as
// well.
TEST(ShippedPictures, SidePictureOnlyForTheModelWithSideStrips) {
  for (const char* pid : kPids) {
    const bool side = !Layout(pid)[QStringLiteral("side_effects")].toArray().isEmpty();
    EXPECT_EQ(QFile::exists(kSource + QStringLiteral("/data/Dev/%1/sideled.png").arg(QLatin1String(pid))), side) << pid;
  }
}

TEST(ShippedPictures, SideStripsAreLitOnBothSides) {
  const QImage side = Picture("5002", "sideled.png"), plain = Picture("5002", "keyimg.png");
  ASSERT_FALSE(side.isNull());
  ASSERT_FALSE(plain.isNull());
  // A missing margin reads as 0, which makes both bands empty; their share is then 0 and the lit
  // check fails.
  const int margin = Layout("5002")[QStringLiteral("margin")].toInt();
  // Red must lead blue by more than 100, so white or grey never counts: red 200 needs blue below
  // 100.
  auto warm = [](QRgb c) { return qAlpha(c) == 255 && qRed(c) > 180 && qRed(c) > qBlue(c) + 100; };
  // The case bands left and right of the keys, over the middle half of the height.
  const QRect left(0, side.height() / 4, margin, side.height() / 2);
  const QRect right(side.width() - margin, side.height() / 4, margin, side.height() / 2);
  // Each band is measured alone, so one bright side can't make up for a dark one. The plain
  // picture must have no such pixel, which shows the colour comes from the strips.
  for (const QRect& band : {left, right}) {
    EXPECT_GT(Share(side, band, warm), 0.15);
    EXPECT_EQ(Share(plain, band, warm), 0.0);
  }
}

}  // namespace
