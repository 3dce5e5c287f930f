#pragma once
// Diagnostic log: one printf-style function (UTF-8 format and %s arguments) that LOG calls.
// Never pass data as the format.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

// Log level from cfg.ini "Debug": 0 nothing, 2 "Log.txt" in the data folder, 3 adds custom-effect frame
// dumps, 5 adds music packet dumps, any other non-zero value the debugger output (stderr here).
extern int g_nDebug;
using LogFn = void (*)(const char* fmt, ...);
// The function LOG calls now; never null. It may change (the level, a test's capture) while other
// threads log.
LogFn CurrentLogFn();
// Replaces it (null logs nothing) and returns the previous one.
LogFn SetLogFn(LogFn fn);
extern std::filesystem::path g_szLogPath;  // <log folder>/Log.txt, set by InitLog

// The folder of "Log.txt": the per-user data folder, which the configuration names before InitLog runs
// (the default is <XDG data home>/kbconfig). At level 2 InitLog creates it when missing.
void SetLogFolder(const std::filesystem::path& folder);

// Checked call site: LOG("fmt", args...) lets the compiler check the format.
[[gnu::format(printf, 1, 2)]] inline void LogCheck(const char*, ...) {}
#define LOG(...) ((void)sizeof(LogCheck(__VA_ARGS__), 0), CurrentLogFn()(__VA_ARGS__))

// Sets g_szLogPath and the log function from g_nDebug; called right after the Debug key is read. At level 2 the
// log file is created when missing and emptied when larger than kLogMaxStartSize; when it cannot be
// opened, "Open Log failed" goes to the debugger output and so does every later message.
void InitLog();
inline constexpr uintmax_t kLogMaxStartSize = 512000;

// "QV:  " + message, cut to kDebugPrintMax bytes in all (never inside a UTF-8 sequence), written to
// stderr as one line in one write. Nothing at level 0.
[[gnu::format(printf, 1, 2)]] void DebugPrint(const char* fmt, ...);
inline constexpr size_t kDebugPrintMax = 511;

// Appends "\n" + "mm:ss.mmm   " (local time) + message to g_szLogPath, the whole entry in one write under
// one lock, so entries of different threads never interleave. Nothing at level 0.
[[gnu::format(printf, 1, 2)]] void LogLine(const char* fmt, ...);

// Hex dump lines of "%02x " per byte, each starting with "<caption> " when a caption is given.
// perLine 0: one line (continued without the caption when a line reaches 2047 characters); perLine n:
// a line after every n bytes, then the rest (an empty line when len is a multiple of n).
// Nothing at level 0, for a null buffer or len 0.
void LogHex(const void* data, size_t len, int perLine, const char* caption);
// As LogHex, but every group-th byte of a line is followed by two blanks; lines stop at 511 characters and
// the bytes that no longer fit are not logged.
void LogHexSpaced(const char* caption, const void* data, size_t len, int perLine, int group);

// Appends the formatted text after the text already in buf (capacity cap bytes), cut to what fits (never
// inside a UTF-8 sequence) and terminated. A buffer already full, or not terminated within cap (it is then
// terminated at cap - 1), gets nothing. Returns the length of the text before the appended part.
[[gnu::format(printf, 3, 4)]] size_t AppendFormat(char* buf, size_t cap, const char* fmt, ...);

// Fills buf (kFrameIndexesLen bytes) with "BurnScreen: nFIndex[]=" and the indexes as "1,2,3".
inline constexpr size_t kFrameIndexesLen = 1024;
void LogFrameIndexes(char* buf, int count, const int* indexes);
