#include "foundation/log.h"

namespace {
void LogNothing(const char*, ...) {}
}  // namespace

int g_nDebug = 0;
LogFn g_pfnLog = &LogNothing;

void InitLog() { g_pfnLog = &LogNothing; }
