// fuzz-deps: foundation
// Loads "pro.dct" and "curid.dct" made of arbitrary bytes, saves the result and loads it again.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/globals.h"
#include "foundation/store.h"
#include "foundation/profile.h"

namespace {
const int kPid = 0x5001;

void WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_profiles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "5001");
    g_szDataDir = d;
    recstore::SetNoticeHandler([](recstore::Notice, const std::filesystem::path&, const std::filesystem::path&) {});
    SetRecordIdClock({[] { return RecordIdTime{1, 2, 3, 4}; }, [](int) {}});
    return d;
  }();
  WriteFile(dir / "5001" / "pro.dct", data, size);
  WriteFile(dir / "5001" / "curid.dct", data, size < 4 ? size : 4);
  const int n = LoadProfiles(kPid);
  const uint32_t cur = LoadCurProfileId(kPid);
  for (LISTNODE* node = g_lstProfile.m_pHead; node; node = node->pNext) {
    auto* p = static_cast<PROFILE*>(node->pData);
    if (p->dwID == cur) g_pCurProfile = p;
    // Loaded records are in range for their readers.
    if (p->nCurLayer < 0 || p->nCurLayer > 3 || p->nCurGroup >= kGroupCount || p->szName[19] != 0 ||
        p->szWebUrl[80] != 0 || p->nSideLedIndex < 0 || p->nSideLedIndex >= kSideLedCount)
      __builtin_trap();
  }
  if (n > 0) {
    SaveProfiles(kPid);
    SaveCurProfileId(kPid);
    if (LoadProfiles(kPid) != n) __builtin_trap();
  }
  g_pCurProfile = nullptr;
  g_lstProfile.RemoveAll();
  // Stores that could not be loaded were set aside; the next input starts without them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".bad-") != std::string::npos) std::filesystem::remove(e.path());
  recstore::ResetStoreState();
  return 0;
}
