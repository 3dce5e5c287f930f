// Every model with a screen ships a default "screen.gif" of its screen's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "screen/image_io.h"

namespace fs = std::filesystem;

// Takes ShowScreen and siScreen from each KB.ini under data/Dev; where ShowScreen is not 0 it
// decodes the folder's screen.gif with the default limits and checks its size, frame count and
// first delay.
TEST(DefaultGifTest, EachScreenModelShipsOneOfItsScreenSize) {
  int models = 0;
  for (const auto& e : fs::directory_iterator(fs::path(KBC_SOURCE_DIR) / "data" / "Dev")) {
    std::ifstream in(e.path() / "KB.ini");
    std::string line;
    int show = 0, w = 0, h = 0;
    while (std::getline(in, line)) {
      if (line.rfind("ShowScreen=", 0) == 0) show = std::atoi(line.c_str() + 11);
      if (line.rfind("siScreen=", 0) == 0) std::sscanf(line.c_str() + 9, "%d,%d", &w, &h);
    }
    if (!show) continue;
    ++models;
    const screen::Animation a = screen::LoadAnimation(e.path() / "screen.gif", screen::ImageLimits{});
    EXPECT_EQ(a.size(), QSize(w, h)) << e.path();
    EXPECT_GE(a.frames.size(), 2u) << e.path();
    EXPECT_FALSE(a.truncated) << e.path();
    ASSERT_FALSE(a.delays.empty()) << e.path();
    EXPECT_GT(a.delays.front(), 0) << e.path();
  }
  // Without this the test would also pass when the loop found no folder with a screen.
  EXPECT_GE(models, 1);
}
