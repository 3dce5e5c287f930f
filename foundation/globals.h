#pragma once
// Program-wide objects. Paths use '/' and need no trailing separator: join with operator/.
#include <filesystem>

#include "foundation/config.h"
#include "foundation/mylist.h"
#include "foundation/ringbuffer.h"

extern std::filesystem::path g_szAppDir;   // program folder (holds cfg.ini)
extern std::filesystem::path g_szDataDir;  // per-user data folder (set by MakeDataDir)

// Page rectangle of the device workspace (left, top, right, bottom).
extern RECT g_rcPage;

// Effect units of the custom effect page (the list keeps its payloads; the page frees them).
extern CMyList g_lstEffectUnit;
// Real-time frames from the custom effect player to its writer thread; storage set up by that page.
extern CRingBuffer g_RealRing;
