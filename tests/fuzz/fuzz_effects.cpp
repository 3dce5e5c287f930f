// fuzz-deps: foundation
// Loads "effect.dse" made of arbitrary bytes, saves the result and loads it again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_effects_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "5003");
    g_szDataDir = d;
    recstore::SetNoticeHandler([](recstore::Notice, const std::filesystem::path&, const std::filesystem::path&) {});
    return d;
  }();
  {
    std::ofstream f(dir / "5003" / "effect.dse", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int n = LoadEffects(0x5003);
  for (LISTNODE* node = g_lstEffect.m_pHead; node; node = node->pNext) {
    const auto* e = static_cast<const CUSTOMEFFECT*>(node->pData);
    if (e->szName[19] != 0) __builtin_trap();
    for (int32_t u : e->nKeyUnit)
      if (u < 0 || u > 9) __builtin_trap();
  }
  const uint32_t cur = g_pCurEffect ? g_pCurEffect->dwID : 0;
  if (n > 0) {
    SaveEffects(0x5003);
    if (LoadEffects(0x5003) != n) __builtin_trap();
    if ((g_pCurEffect ? g_pCurEffect->dwID : 0) != cur) __builtin_trap();
  }
  g_pCurEffect = nullptr;
  g_lstEffect.RemoveAll();
  // Stores that could not be loaded were set aside; the next input starts without them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".bad-") != std::string::npos) std::filesystem::remove(e.path());
  recstore::ResetStoreState();
  return 0;
}
