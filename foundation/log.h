#pragma once
// Diagnostic log: one global printf-style function pointer (UTF-8 format and %s arguments).
// Never pass data as the format.
#include <cstddef>
#include <cstdint>

extern int g_nDebug;
using LogFn = void (*)(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
extern LogFn g_pfnLog;

// Sets g_pfnLog from g_nDebug; called right after the Debug key is read.
void InitLog();
