// Keyboard pictures are decoded once for every page and view that shows them, and a view shows the page
// background under it without a copy of its own.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <filesystem>

#include "controls/pngbtn.h"
#include "lighting/kbview.h"

namespace {

const std::filesystem::path kPicture = std::filesystem::path(KBC_SOURCE_DIR) / "data" / "Dev" / "5001" / "keyimg.png";

TEST(KbPicture, OneDecodeWhileAnyoneHoldsIt) {
  const QImage a = LoadKbPicture(kPicture);
  const QImage b = LoadKbPicture(kPicture);
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(a.constBits(), b.constBits());
  EXPECT_TRUE(LoadKbPicture(kPicture.parent_path() / "missing.png").isNull());
}

TEST(KbPicture, TheViewShowsThePageBackgroundUnderItWithoutACopy) {
  QImage page(1417, 835, QImage::Format_RGB32);
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) page.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, 40));
  const QImage bk = ImageArea(page, page.rect());
  QWidget parent;
  CKBColorDlg view(&parent);
  const QRect rc(300, 100, 600, 250);
  ASSERT_TRUE(view.BuildKeyBitmap(rc, &bk));
  ASSERT_TRUE(view.m_pBkImage);
  EXPECT_EQ(view.m_pBkImage->constBits(), page.constScanLine(rc.y()) + rc.x() * 4);
  EXPECT_EQ(view.m_pBkImage->convertToFormat(QImage::Format_RGB32), page.copy(rc));
  // A background that does not cover the view is composed as before.
  ASSERT_TRUE(view.BuildKeyBitmap(QRect(1200, 700, 600, 250), &bk));
  EXPECT_EQ(view.m_pBkImage->size(), QSize(600, 250));
  EXPECT_EQ(view.m_pBkImage->pixel(0, 0), page.pixel(1200, 700));
  EXPECT_EQ(qAlpha(view.m_pBkImage->pixel(599, 249)), 0);
}

}  // namespace
