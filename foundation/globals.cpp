#include "foundation/globals.h"

std::filesystem::path g_szAppDir;
std::filesystem::path g_szDataDir;
