// fuzz-deps: screen
// "gif_delay.gcc" of arbitrary contents: read it, write the value back and read the same value.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "screen/frame_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = fs::temp_directory_path() / ("kbc_fuzz_delay_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(screen::GifDelayPath(dir), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const uint32_t d = screen::LoadGifDelay(dir);
  uint32_t want = 0;
  for (size_t i = 0; i < size && i < 4; ++i) want |= uint32_t(data[i]) << (8 * i);
  if (d != want) __builtin_trap();
  if (!screen::SaveGifDelay(dir, d) || screen::LoadGifDelay(dir) != d) __builtin_trap();
  return 0;
}
