// fuzz-deps: foundation
// Loads "mac.dct" made of arbitrary bytes, saves the result and loads it again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/store.h"
#include "foundation/macro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_macros_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    g_szDataDir = d;
    recstore::SetNoticeHandler([](recstore::Notice, const std::filesystem::path&, const std::filesystem::path&) {});
    gVar.nMacroBufferNum = 8;
    return d;
  }();
  {
    std::ofstream f(dir / "mac.dct", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LoadMacros();
  int withEvents = 0;
  for (LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext) {
    const auto* m = static_cast<const MACRO*>(n->pData);
    if (m->szName[39] != 0 || m->wRepeat == 0 || m->nPlayMode < 0 || m->nPlayMode > 3 ||
        MacroEventCount(*m) > kMacroEventCount || FindMacro(m->dwID) == nullptr)
      __builtin_trap();
    withEvents += m->Events[0].wVk != 0;
  }
  const int slot = GetFreeMacroSlot();
  if (slot == 0 || slot > 8) __builtin_trap();
  SaveMacros();
  LoadMacros();
  if (g_lstMacro.m_nCount != withEvents) __builtin_trap();
  g_lstMacro.RemoveAll();
  // Stores that could not be loaded were set aside; the next input starts without them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".bad-") != std::string::npos) std::filesystem::remove(e.path());
  recstore::ResetStoreState();
  return 0;
}
