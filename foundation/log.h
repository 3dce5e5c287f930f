#pragma once
// Diagnostic log: one global printf-style function pointer (UTF-8 format and %s arguments).
// Never pass data as the format.
#include <cstddef>
#include <cstdint>

extern int g_nDebug;
using LogFn = void (*)(const char* fmt, ...);
extern LogFn g_pfnLog;

// Checked call site for the pointer: LOG("fmt", args...) lets the compiler check the format.
[[gnu::format(printf, 1, 2)]] inline void LogCheck(const char*, ...) {}
#define LOG(...) (sizeof(LogCheck(__VA_ARGS__), 0), g_pfnLog(__VA_ARGS__))

// Sets g_pfnLog from g_nDebug; called right after the Debug key is read.
void InitLog();
