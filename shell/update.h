#pragma once
// Update check: reads "update_version.xml" from the update server, compares the driver and firmware
// versions, downloads the installer or updater (with its detached signature) into a download folder of
// its own under the data folder, and reports each outcome to the settings page with WM_UPDATE_RESULT.
// A downloaded program is started only after its Ed25519 signature verified against "update_key.pem" in
// the program folder; the signature covers the package's kind, product id and version together with
// its bytes, and exactly the verified bytes are started.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/msg.h"

class CXmlDoc;
class QObject;

// ---- Version file --------------------------------------------------------------------------------------

struct FWUPDATEROW {
  int32_t nPID;
  int32_t nVersion;
  char16_t szUrl[260];
};
inline constexpr int kFwUpdateRows = 50;
extern FWUPDATEROW g_FwUpdate[kFwUpdateRows];

// 1 while a check runs; taken with an atomic exchange.
extern std::atomic<int> g_bUpdateing;
// Product id of a keyboard found at start-up with old firmware; 0 when none.
extern int g_nOldFwPID;

// Update type bits of a check.
inline constexpr int kUpdateDriver = 1;
inline constexpr int kUpdateFirmware = 2;

// WM_UPDATE_RESULT kinds and results.
inline constexpr int kUpdKindDriver = 1;
inline constexpr int kUpdKindFirmware = 2;
inline constexpr int kUpdKindFailed = 5;       // lParam 0: a download or the description failed
inline constexpr int kUpdKindNoVersionFile = 6;  // lParam: the download's error code
inline constexpr int kUpdNewer = 1;
inline constexpr int kUpdDownloaded = 2;
inline constexpr int kUpdCurrent = 3;

// Base address used when cfg.ini gives no "UpdateURL": none is built in, so without a configured address no
// check runs.
inline constexpr char16_t kBuiltinUpdateServer[] = u"";
inline constexpr char16_t kVersionFileName[] = u"update_version.xml";
// Public key of the package signatures, in the program folder.
inline constexpr char kUpdateKeyFile[] = "update_key.pem";
// The version file is small: a longer answer is refused (kNetTooLarge) before it is parsed.
inline constexpr uint64_t kMaxVersionFileBytes = 64 * 1024;
// Downloaded packages: g_szDataDir / kDownloadFolder (driver) and its "%04X" product folders (firmware).
// No store lives there, so a server-chosen file name can never replace one.
inline constexpr char kDownloadFolder[] = "download";
std::filesystem::path DownloadFolder(int nPid = 0);

// A number as a base-16 string-to-long reads it (leading blanks, a sign, a "0x" prefix; out-of-range
// values saturate at the 32-bit limits); 0 when anything follows the digits or there are none.
int32_t ParseHexValue(std::u16string_view text);
// The text after the url's last '/', at most 259 units; empty when there is no '/', or the name is
// empty, ".", or holds '\', ':' or "..", so that a download always lands in its folder.
std::u16string FileNameFromUrl(const std::u16string& url);
// The address of the version file: "<UpdateURL>update_version.xml?timestamp=<tick hex>" when
// szUpdateURL is not empty, else the built-in server + "/Work/Update-RGB/" (bRGBKb) or
// "/Work/Update-Single/" + "update_version.xml"; empty when both the configured and the built-in base
// are empty.
std::u16string BuildVersionUrl(const char16_t* szUpdateURL, int bRGBKb, uint32_t nTick,
                               const char16_t* szBuiltinBase = kBuiltinUpdateServer);
// An update address is configured (cfg.ini "UpdateURL") or built in.
bool HasUpdateAddress();

// The first "drv" child of the root: false when there is none.
bool ReadDriverEntry(CXmlDoc& doc, int32_t& nVersion, std::u16string& url);
// The first kFwUpdateRows "fw" children of the root into rows (cleared first); the count read.
int ReadFirmwareRows(CXmlDoc& doc, FWUPDATEROW* rows);
// The row to use for the target product id: 0 none; 1 newer firmware (or any row when bOldFw);
// 2 not newer but offered again (interactive). *pRow gets the row index when not 0.
// nDevVersion < 0 means there is no current keyboard.
int SelectFirmwareRow(const FWUPDATEROW* rows, int nTargetPid, bool bOldFw, bool bHasDevice, int32_t nDevVersion,
                      bool bInteractive, int* pRow);

// ---- Settings page side --------------------------------------------------------------------------------

// Download callback state: abort flag, last percentage and the progress bar to move.
class DownloadProgress {
 public:
  // Abort flag 0, last percentage 0, bar = setPos (called on the downloading thread; may be empty).
  void Reset(std::function<void(int)> setPos);
  // progress * 100 / max (as unsigned 32-bit numbers, cut toward zero, at most 100) moves the bar when
  // it changed; answers false (abort) while the abort flag is set.
  bool OnProgress(uint64_t progress, uint64_t max);

  std::atomic<int> m_bAbort{0};
  int m_nLastPercent = 0;
  std::function<void(int)> m_pfnSetPos;
};

// What the check needs of the settings page. The page registers itself with SetUpdatePage when it is
// initialised and unregisters before it is destroyed (after StopUpdateThread). The check calls every
// member except IsInteractive and Progress on the page object's own thread (blocking for the question,
// queued for the bar), so an implementation needs no locking of its own.
class CUpdatePage {
 public:
  virtual ~CUpdatePage() = default;
  virtual QObject* PageObject() = 0;          // thread affinity and lifetime of the calls
  virtual plat::HWND PageHwnd() = 0;          // receives WM_UPDATE_RESULT
  virtual int IsInteractive() = 0;            // read on the check's thread
  virtual int AskYesNo(const char16_t* szTextId) = 0;  // "tc_adv_str26", "tc_adv_str27", "tc_adv_str34"
  virtual void ShowDownloadProgress(bool bShow) = 0;
  virtual void SetProgressPos(int nPos) = 0;  // 1..100 (0 shows as 1)
  virtual void SetDriverFile(const std::filesystem::path& file) = 0;
  virtual void SetFirmwareFile(const std::filesystem::path& file) = 0;
  DownloadProgress m_Progress;
};
void SetUpdatePage(CUpdatePage* pPage);
CUpdatePage* GetUpdatePage();

// ---- The check -----------------------------------------------------------------------------------------

// The thread body (update type bits); callable directly. Returns 0.
int UpdateThread(int nType);
// Starts UpdateThread on a thread of its own; 0 when a check already runs (logged), updates are off or no
// update address is configured (then no check runs at all).
int StartUpdateThread(int nType);
// Cancels a running check (abort flag of the page's download and of the waits) and waits until its
// thread ended; on the UI thread, events keep being handled meanwhile. Bounded by the transfer time-out.
void StopUpdateThread();

// Downloads url into file through the page's download callback; 0 success, 1 without a page, else the
// download's error code (the part file is then gone, file as it was). maxBytes 0: no limit.
int32_t DownloadFile(const std::filesystem::path& file, const std::u16string& url, uint64_t maxBytes = 0);

// ---- Packages --------------------------------------------------------------------------------------------

// What a package's signature covers: "kbconfig package\nkind=<drv|fw>\npid=%04X\nversion=%08X\n"
// followed by the 32-byte SHA-256 of the package. A driver has product id 0.
std::string PackageSignedMessage(int nKind, int nPid, int32_t nVersion, const unsigned char (&sha256)[32]);
// 1 when sigFile holds a 64-byte Ed25519 signature of PackageSignedMessage over the bytes readable from
// fd (from its start) that verifies with the PEM public key in keyFile; 0 otherwise.
int VerifyPackageSignature(int fd, int nKind, int nPid, int32_t nVersion, const std::filesystem::path& sigFile,
                           const std::filesystem::path& keyFile);

// The package a check downloaded: its file, the product id and version it was offered for, and the
// lowest version that may be started (newer than the installed one; the same one when the user asked
// to write the current firmware again; any for a keyboard found with old firmware).
struct UpdatePackage {
  std::filesystem::path file;
  int nPid = 0;
  int32_t nVersion = 0;
  int32_t nMinVersion = 0;
};
// Remembers the package of a kind (the check calls this before it reports the download).
void ExpectUpdatePackage(int nKind, const UpdatePackage& pkg);

// Minimum sizes of a downloaded package.
inline constexpr uintmax_t kMinDriverSize = 0x100000;
inline constexpr uintmax_t kMinFirmwareSize = 102400;
inline constexpr uintmax_t kMaxPackageSize = uintmax_t(1) << 30;
// Checks and starts a downloaded package (kind kUpdKindDriver or kUpdKindFirmware) with the data
// folder as working folder. The file is read once into a sealed in-memory copy; that copy is verified
// and started, so a change to the file after the check is never run. 1 started (the caller ends the
// program); 0 refused: not the package this run's check downloaded, too small or too large, signature
// ("<file>.sig", key in the program folder) not accepted, version not newer than the installed one,
// or the start failed; a refused firmware updater is deleted, a driver installer kept. -1 for an empty
// path (nothing to do).
int LaunchUpdatePackage(int nKind, const std::filesystem::path& file);
// Starter used by LaunchUpdatePackage: runs the program image open (read-only) on fd, named name, in
// workDir, detached; 1 when it started. Tests replace it. Null restores the starter that executes the
// descriptor itself. Returns the previous starter.
using PackageStarterFn = int (*)(int fd, const std::filesystem::path& name, const std::filesystem::path& workDir);
PackageStarterFn SetPackageStarter(PackageStarterFn fn);
// The default starter: a detached process (own session) that executes the image through its descriptor.
int StartImageFromDescriptor(int fd, const std::filesystem::path& name, const std::filesystem::path& workDir);
