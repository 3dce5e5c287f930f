#include "foundation/globals.h"

// Constructed in this order before main() and destroyed in reverse order at exit.
CMyList g_lstEffectUnit;
CRingBuffer g_RealRing;

std::filesystem::path g_szAppDir;
std::filesystem::path g_szDataDir;

RECT g_rcPage = {81, 64, 1498, 899};
