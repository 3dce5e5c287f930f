#pragma once
// HTTP(S) download into a file, with progress, cancel and a transfer time-out.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace plat {

// Result codes in the form the callers log and report (0 = success).
inline constexpr int32_t kNetOk = 0;
inline constexpr int32_t kNetAborted = int32_t(0x80004004);         // cancelled (E_ABORT)
inline constexpr int32_t kNetFailed = int32_t(0x80004005);          // local file could not be written
inline constexpr int32_t kNetBadAddress = int32_t(0x800C0002);      // not an http/https address
inline constexpr int32_t kNetCannotConnect = int32_t(0x800C0004);   // host not found or refused
inline constexpr int32_t kNetNotFound = int32_t(0x800C0005);        // HTTP 404 / 410
inline constexpr int32_t kNetDownloadFailed = int32_t(0x800C0008);  // other HTTP or transfer error
inline constexpr int32_t kNetTimeout = int32_t(0x800C000B);         // no data within the time-out
inline constexpr int32_t kNetTooLarge = int32_t(0x800700DF);        // body longer than the caller allows

inline constexpr int kNetDefaultTimeoutMs = 30000;

// Called with the bytes received so far and the expected total (0 when the server gives none);
// answering false cancels the download.
using NetProgressFn = std::function<bool(uint64_t received, uint64_t total)>;

// Downloads url into file: the body goes to "<file>.part" (created afresh, never through a symbolic
// link), which is renamed to file only when the whole body arrived with a 2xx status; on every failure
// the part file is removed and file is left as it was. The transfer ends with kNetTimeout when no data
// moves for timeoutMs, with kNetAborted soon after *pAbort becomes non-zero or progress answers false,
// and with kNetTooLarge as soon as the body (or its announced length) exceeds maxBytes (0: no limit).
// Runs its own event loop, so it may be called on any thread (including the UI thread). No cache is
// consulted.
int32_t DownloadToFile(const std::string& url, const std::filesystem::path& file,
                       const NetProgressFn& progress = {}, const std::atomic<int>* pAbort = nullptr,
                       int timeoutMs = kNetDefaultTimeoutMs, uint64_t maxBytes = 0);

// The part file used for file.
std::filesystem::path PartFileOf(const std::filesystem::path& file);

}  // namespace plat
