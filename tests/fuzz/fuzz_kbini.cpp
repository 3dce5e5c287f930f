// fuzz-deps: foundation
// Keyboard description reader on a KB.ini made from arbitrary bytes; the first byte picks the node.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "platform/msgbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_kbini_" + std::to_string(getpid()));
    std::filesystem::create_directories(d / "Dev" / "5001");
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
    return d;
  }();
  g_szAppDir = dir;
  DEVNODE node{};
  if (size > 0) {
    node.Fw = data[0] & 3;
    node.DevTy = (data[0] >> 2) & 1;
    ++data;
    --size;
  }
  {
    std::ofstream f(dir / "Dev" / "5001" / "KB.ini", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  InitKBSeting(0x5001, &node);
  // what readers index with must stay inside the tables
  if (gVar.nUIKeyNum < 0 || gVar.nUIKeyNum > kKeyCount) __builtin_trap();
  for (int i = 0; i < kKeyCount; ++i) {
    const KEYINFO& k = gVar.KeyInfo[0][i];
    if (k.byMatrix >= kKeyCount || k.byLed >= kKeyCount || k.byRGB >= kKeyCount) __builtin_trap();
  }
  if (gVar.nGaoshouGroupNum > kGaoshouGroups || gVar.nMaxEftKeyIndex > kKeyCount) __builtin_trap();
  if (gVar.nDefBri < 0 || gVar.nDefBri >= 20 || gVar.nDefSideLedIndex >= kSideLedOptRows) __builtin_trap();
  if (gVar.byRGBIndex[0] > 2 || gVar.byRGBIndex[1] > 2 || gVar.byRGBIndex[2] > 2) __builtin_trap();
  if (gVar.byGameRGBIndex[0] > 2 || gVar.byMusicRGBIndex[0] > 2) __builtin_trap();
  if (gVar.nEnterPtNum < 0 || gVar.nEnterPtNum >= kKeyCount) __builtin_trap();
  return 0;
}
