// The shipped skin images: present under the exact (case-sensitive) names the controls load, readable, and of
// the sizes their layouts place them at.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

namespace {

// Loads skin images from the source tree and compares them with a table of expected sizes and
// transparency, then checks that images for different states of one control are not identical. The
// table and the list of pairs are separate, so a new skin with several states belongs in both.
struct ShippedSkin {
  const char* name;
  int w, h;
  bool alpha;  // PNG skins lie on the page background; the menu bitmaps are opaque
};

const ShippedSkin kShipped[] = {
    {"check_nr.png", 24, 24, true},          {"check_ov.png", 24, 24, true},
    {"check_dn.png", 24, 24, true},          {"exit_nr.png", 30, 30, true},
    {"exit_ov.png", 30, 30, true},           {"icon18x18/exit_nr.png", 18, 18, true},
    {"icon18x18/exit_ov.png", 18, 18, true}, {"circle_nr.png", 10, 10, true},
    {"circle_dn.png", 10, 10, true},         {"menu_nr.bmp", 150, 20, false},
    {"menu_ov.bmp", 150, 20, false},         {"menusub_nr.bmp", 150, 20, false},
    {"menusub_ov.bmp", 150, 20, false},
};

}  // namespace

TEST(ShippedSkins, PresentReadableAndSized) {
  for (const ShippedSkin& s : kShipped) {
    // The macro must expand to a string literal, as it is joined to the rest of the path at
    // compile time.
    const QString path = QStringLiteral(KBC_SOURCE_DIR "/data/skins/") + QString::fromUtf8(s.name);
    QImage img;
    // Stops at the first unreadable image, so later entries go unchecked until it loads.
    ASSERT_TRUE(img.load(path)) << s.name;
    EXPECT_EQ(img.size(), QSize(s.w, s.h)) << s.name;
    EXPECT_EQ(img.hasAlphaChannel(), s.alpha) << s.name;
  }
}

TEST(ShippedSkins, StatesOfOneControlDiffer) {
  const char* pairs[][2] = {{"check_nr.png", "check_ov.png"}, {"check_ov.png", "check_dn.png"},
                            {"exit_nr.png", "exit_ov.png"},   {"icon18x18/exit_nr.png", "icon18x18/exit_ov.png"},
                            {"circle_nr.png", "circle_dn.png"}, {"menu_nr.bmp", "menu_ov.bmp"},
                            {"menusub_nr.bmp", "menusub_ov.bmp"}};
  for (const auto& p : pairs) {
    QImage a(QStringLiteral(KBC_SOURCE_DIR "/data/skins/") + QString::fromUtf8(p[0]));
    QImage b(QStringLiteral(KBC_SOURCE_DIR "/data/skins/") + QString::fromUtf8(p[1]));
    ASSERT_FALSE(a.isNull() || b.isNull()) << p[0];
    // QImage treats a different pixel format as a difference, so both are converted first and the
    // pixels decide.
    EXPECT_NE(a.convertToFormat(QImage::Format_ARGB32), b.convertToFormat(QImage::Format_ARGB32))
        << p[0] << " and " << p[1] << " look the same";
  }
}
