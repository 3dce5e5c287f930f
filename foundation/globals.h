#pragma once
// Program-wide folders. Paths use '/' and need no trailing separator: join with operator/.
#include <filesystem>

extern std::filesystem::path g_szAppDir;   // program folder (holds cfg.ini)
extern std::filesystem::path g_szDataDir;  // per-user data folder (set by MakeDataDir)
