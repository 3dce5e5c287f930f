#pragma once
// Store files of the data folder (profiles, macros, effects, the remembered page): whole-file reads,
// writes through a temporary file of their own, the lock that keeps a second running copy from writing
// into the same data folder, and what happens to a store that exists but cannot be loaded.
//
// Threads: the stores are loaded and saved on the UI thread; the lock state and the notices are
// guarded so that a save from a session-end handler is safe too.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace recstore {

enum ReadResult { kReadOk = 0, kOpenFailed = 1, kReadFailed = 2 };
// Reads a whole regular file into out (empty on failure); err receives errno on failure (EISDIR for a
// folder or other non-regular file). A file too large to be a store counts as a failed read (ENOMEM).
ReadResult ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out, int* err);
inline constexpr size_t kMaxStoreBytes = 64u << 20;

// ---- The data-folder lock ----------------------------------------------------------------------------------
// An exclusive flock on kLockFileName inside g_szDataDir, held until UnlockDataFolder or the end of the
// process. Stores are written only while it is held.
inline constexpr char kLockFileName[] = "data.lock";
// Takes the lock of the current g_szDataDir (a lock held on another folder is given up first). True
// when held; false when another process holds it (err EWOULDBLOCK) or the lock file cannot be opened.
bool LockDataFolder(int* err = nullptr);
void UnlockDataFolder();
// True while the lock of the current g_szDataDir is held.
bool DataFolderLocked();

// ---- Writing -----------------------------------------------------------------------------------------------
// Writes a store to a temporary file of its own beside it ("<name>.tmp-XXXXXX", created exclusively) and
// renames it over the store on Commit, then flushes the folder, so that the store is either the old or
// the new one, never half of it. Create refuses (EWOULDBLOCK) without the data-folder lock, and (EPERM)
// for a store that could not be set aside after a failed load. Creates the folder when missing.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // discards an uncommitted temporary file

  bool Create(const std::filesystem::path& path, int* err);
  bool Write(const void* data, size_t n, int* err);
  // Flushes, closes, renames and flushes the folder; false (the old store kept) when that fails.
  bool Commit(int* err);
  void Discard();
  const std::filesystem::path& TempPath() const { return m_tmp; }

 private:
  std::filesystem::path m_path, m_tmp;
  int m_fd = -1;
};

// Removes the temporary files a killed save of this store left ("<name>.tmp" and "<name>.tmp-*" beside
// it). Only while the data-folder lock is held, so that a running save is never touched.
void RemoveStaleTemporaries(const std::filesystem::path& store);

// ---- Loading -----------------------------------------------------------------------------------------------
// How a load went, for HandleLoad.
enum LoadOutcome { kLoaded, kMissing, kUnloadable };
// Outcome of a read that found the store missing (ENOENT), failed, or gave nothing usable.
LoadOutcome OutcomeOf(ReadResult r, int err, bool anyRecord, size_t bytes);
// An unloadable store is renamed to "<name>.bad-<date>-<time>" and the user told, so that the defaults
// that replace it never overwrite it; when it cannot be moved (or the lock is not held) the store is
// marked as not to be written for the rest of the run and the user told that. True when the store may
// be written afterwards.
bool SetAside(const std::filesystem::path& store);
// True for a store that SetAside could not move.
bool IsBlocked(const std::filesystem::path& store);

// ---- Notices -----------------------------------------------------------------------------------------------
enum Notice {
  kNoticeLocked,      // another running copy holds the data folder: nothing is saved
  kNoticeSetAside,    // the store could not be loaded and was kept as `aside`
  kNoticeKept,        // the store could not be loaded and is left untouched; it is not written
  kNoticeSaveFailed,  // a save failed; the old store was kept
};
using NoticeFn = std::function<void(Notice, const std::filesystem::path& store, const std::filesystem::path& aside)>;
// The text that tells the user (the loaded language's, else English).
std::u16string NoticeText(Notice n, const std::filesystem::path& store, const std::filesystem::path& aside);
// Replaces the system message box that tells the user (null restores it). Returns the previous handler.
NoticeFn SetNoticeHandler(NoticeFn fn);
// Tells the user that another copy holds the data folder (once per run).
void ReportLocked();
// Tells the user, once per run, that a save of store failed (err logged by the caller). Nothing when
// the failure is the missing lock, which was told already.
void ReportSaveFailure(const std::filesystem::path& store, int err);
// Forgets the blocked stores and the "told once" states (a new run; tests).
void ResetStoreState();

}  // namespace recstore
