/*
 * Looks for a newer driver or firmware package, downloads it and starts it once it has passed its
 * checks. StartUpdateThread runs UpdateThread on a single worker, which fetches the version file,
 * compares versions, asks through the page, downloads, and notes the package in g_expected before
 * it posts the result. The page answers that message with LaunchUpdatePackage, which tests and
 * starts a sealed copy of the file. Page calls from the worker go over to the page's thread, so
 * that thread has to keep serving events, also while StopUpdateThread waits.
 */
#include "shell/update.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "platform/msg.h"
#include "platform/net.h"
#include "platform/sys.h"
#include "platform/text.h"

namespace fs = std::filesystem;

// Filled from the version file by each firmware check; rows not used are all zero.
FWUPDATEROW g_FwUpdate[kFwUpdateRows];
// 1 while UpdateThread is at work; lets one check run at a time.
std::atomic<int> g_bUpdateing{0};
// When not 0, this pid is the firmware target instead of gVar.nCurPID, and the version comparison
// is dropped.
int g_nOldFwPID = 0;

namespace {

// Set by the page and read by the worker, hence atomic. The page is not owned.
std::atomic<CUpdatePage*> g_pUpdatePage{nullptr};
std::atomic<int> g_bUpdateAbort{0};
std::mutex g_updThreadMutex;
std::thread g_updThread;
// Lets StopUpdateThread poll for the end and serve the page's thread meanwhile, which a plain join
// could not do.
std::atomic<bool> g_bUpdThreadDone{true};
std::atomic<PackageStarterFn> g_pfnStarter{nullptr};

std::string U8(std::u16string_view s) { return plat::Utf16ToUtf8(s); }

// A null object counts as being on its own thread, so the call is then made directly.
bool OnObjectThread(QObject* obj) { return !obj || obj->thread() == QThread::currentThread(); }

// Runs fn on the page object's thread and waits for it.
template <class F>
void CallOnPage(CUpdatePage* page, F fn) {
  // A blocking queued call to the caller's own thread would wait for itself for ever, so that case
  // calls fn directly. Because the call waits, fn may capture the caller's locals by reference.
  QObject* obj = page->PageObject();
  if (OnObjectThread(obj)) fn();
  else QMetaObject::invokeMethod(obj, fn, Qt::BlockingQueuedConnection);
}

uint32_t TickCount() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Waits up to ms, in slices, unless the check is cancelled.
void CancellableWait(int ms) {
  // A cancel is noticed after at most one slice of about 50 ms.
  for (int waited = 0; waited < ms && !g_bUpdateAbort; waited += 50) plat::DelayMs(50);
}

void Post(plat::HWND hwnd, int kind, plat::LPARAM result) {
  plat::PostMessage(hwnd, plat::WM_UPDATE_RESULT, plat::WPARAM(kind), result);
}

// The flag is tested on both sides of the question: a "yes" that arrives after a cancel counts as
// "no".
int Ask(CUpdatePage* page, const char16_t* id) {
  if (g_bUpdateAbort) return 0;
  int r = 0;
  CallOnPage(page, [&] { r = page->AskYesNo(id); });
  return g_bUpdateAbort ? 0 : r;
}

void ShowProgress(CUpdatePage* page, bool show) {
  CallOnPage(page, [&] { page->ShowDownloadProgress(show); });
}

// A package and its detached signature; the package's result is answered. A missing signature is not
// a download failure: the package is then refused when it is to be started.
int32_t DownloadPackage(const fs::path& file, const std::u16string& url) {
  int32_t r = DownloadFile(file, url);
  if (r != 0) return r;
  fs::path sig = file;
  // Appended, not put in place of the extension: fw.bin gives fw.bin.sig. LaunchUpdatePackage
  // builds the same name.
  sig += ".sig";
  int32_t s = DownloadFile(sig, url + u".sig");
  if (s != 0) LOG("Download signature Err=0x%x", unsigned(s));
  return 0;
}

// Makes the folder with the folders above it up to the download folder, each private to the user and
// none a symbolic link.
bool MakePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  // The error code is not looked at, because the loop below tests each folder itself.
  fs::create_directories(folder, ec);
  const fs::path top = DownloadFolder();
  // Goes upwards, for example from the pid folder to the download folder, and stops there or at
  // the root. lstat does not follow links, so a link in place of a folder fails the test.
  for (fs::path p = folder;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    ::chmod(p.c_str(), 0700);
    if (p == top || !p.has_relative_path()) break;
  }
  return true;
}

std::mutex g_pkgMutex;
// Index 0 or 1 comes from the test for the firmware kind. Guarded by g_pkgMutex; an entry with an
// empty file expects nothing.
UpdatePackage g_expected[2];  // driver, firmware

bool ReadSmallFile(const fs::path& file, std::vector<unsigned char>& out, size_t maxSize) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than allowed, so that a file that is too long shows itself: with a limit of 64,
  // reading 65 bytes means refusal.
  out.resize(maxSize + 1);
  size_t got = 0;
  for (;;) {
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
    if (got == out.size()) break;
  }
  ::close(fd);
  if (got > maxSize) return false;
  out.resize(got);
  return true;
}

// Copies the open file into a sealed in-memory file and answers a read-only descriptor of it; -1 on
// failure. Nothing can change the copy afterwards, and no writable descriptor of it remains.
int SealedCopy(int src, uintmax_t size) {
  // Sealing has to be allowed at creation, or F_ADD_SEALS below fails.
  const int mem = ::memfd_create("update-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return -1;
  std::vector<char> buf(1 << 16);
  uintmax_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    // pread leaves the descriptor's own position alone, and "done" is both the offset and the
    // count.
    const ssize_t r = ::pread(src, buf.data(), buf.size(), off_t(done));
    if (r < 0 && errno == EINTR) continue;
    // A file that has become shorter ends the loop early; done then differs from size and the copy
    // is dropped.
    if (r <= 0) break;
    // write may take only part of the block, so the rest is offered again.
    for (ssize_t w = 0; ok && w < r;) {
      const ssize_t n = ::write(mem, buf.data() + w, size_t(r - w));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else w += n;
    }
    done += uintmax_t(r);
  }
  ok = ok && done == size &&
       ::fcntl(mem, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0;
  int ro = -1;
  // Opening through /proc gives a separate read-only descriptor. It must be done while mem is
  // still open, since the path names that descriptor.
  if (ok) ro = ::open(("/proc/self/fd/" + std::to_string(mem)).c_str(), O_RDONLY | O_CLOEXEC);
  ::close(mem);
  return ro;
}

}  // namespace

// ---- Version file --------------------------------------------------------------------------------------

int32_t ParseHexValue(std::u16string_view t) {
  // Reads the whole text as one hexadecimal number: " 0x1F" gives 31, "-10" gives -16. An empty
  // text, or one with anything after the digits, such as "1G", gives 0.
  size_t i = 0;
  while (i < t.size() && (t[i] == u' ' || (t[i] >= u'\t' && t[i] <= u'\r'))) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) neg = t[i++] == u'-';
  if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    // "0x" counts as a prefix only when a digit follows; otherwise the "0" is the number.
    char16_t c = i + 2 < t.size() ? t[i + 2] : 0;
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) i += 2;
  }
  size_t start = i;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    char16_t c = t[i];
    int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                                : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
    if (d < 0) break;
    // Digits stop being added once the value is past 2^33, so a long number cannot overflow the 64
    // bits, yet each character is still checked. The result is then limited to 32 bits: "FFFFFFFF"
    // gives 2147483647, not -1.
    if (v <= int64_t(1) << 33) v = v * 16 + d;
  }
  if (i == start || i != t.size()) return 0;
  if (neg) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

std::u16string FileNameFromUrl(const std::u16string& url) {
  size_t slash = url.rfind(u'/');
  if (slash == std::u16string::npos) return {};
  std::u16string name = url.substr(slash + 1, 259);
  if (name.empty() || name == u"." || name.find(u'\\') != std::u16string::npos ||
      name.find(u':') != std::u16string::npos || name.find(u"..") != std::u16string::npos ||
      name.find(char16_t(0)) != std::u16string::npos)
    return {};
  return name;
}

std::u16string BuildVersionUrl(const char16_t* szUpdateURL, int bRGBKb, uint32_t nTick,
                               const char16_t* szBuiltinBase) {
  // A configured address wins over the built-in one and must bring its own ending slash, since the
  // file name is joined on directly. The tick changes the address from call to call, so a cached
  // answer is not reused.
  if (szUpdateURL && szUpdateURL[0]) {
    char tick[16];
    std::snprintf(tick, sizeof tick, "%x", nTick);
    return std::u16string(szUpdateURL) + kVersionFileName + u"?timestamp=" + plat::Utf8ToUtf16(tick);
  }
  if (!szBuiltinBase || !szBuiltinBase[0]) return {};
  return std::u16string(szBuiltinBase) + (bRGBKb ? u"/Work/Update-RGB/" : u"/Work/Update-Single/") +
         kVersionFileName;
}

// The outputs stay untouched when there is no drv element. A version that cannot be parsed becomes
// 0.
bool ReadDriverEntry(CXmlDoc& doc, int32_t& nVersion, std::u16string& url) {
  doc.ResetPos();
  if (!doc.FindChildElement(u"drv")) return false;
  nVersion = ParseHexValue(doc.GetAttribute(u"version"));
  url = doc.GetAttribute(u"url");
  return true;
}

int ReadFirmwareRows(CXmlDoc& doc, FWUPDATEROW* rows) {
  // Clears all rows, so that a shorter list leaves nothing over from the check before.
  std::memset(rows, 0, sizeof(FWUPDATEROW) * kFwUpdateRows);
  doc.ResetPos();
  if (!doc.FindElement()) return 0;
  int n = 0;
  // Entries beyond kFwUpdateRows are ignored.
  for (; n < kFwUpdateRows; ++n) {
    if (!doc.FindChildElement(u"fw")) break;
    FWUPDATEROW& r = rows[n];
    r.nPID = ParseHexValue(doc.GetAttribute(u"pid"));
    r.nVersion = ParseHexValue(doc.GetAttribute(u"version"));
    std::u16string url = doc.GetAttribute(u"url");
    // An address that begins with www has no scheme, so one is put in front.
    if (url.compare(0, 3, u"www") == 0) url = u"http://" + url;
    CopyText(r.szUrl, url);
    LOG("cfgUPD[%d]: PID=%04x, nVersion=0x%x", n, unsigned(r.nPID), unsigned(r.nVersion));
  }
  return n;
}

// Answers 1 for a row to offer as an update, 2 for a row that is not newer but may be written
// again because the user asked, and 0 for none. Example: keyboard 0x105 and row 0x106 give 1; row
// 0x105 gives 2 when interactive and otherwise the search goes on.
int SelectFirmwareRow(const FWUPDATEROW* rows, int nTargetPid, bool bOldFw, bool bHasDevice, int32_t nDevVersion,
                      bool bInteractive, int* pRow) {
  for (int i = 0; i < kFwUpdateRows; ++i) {
    if (rows[i].nPID != nTargetPid) continue;
    // For old firmware the pid alone decides; no device and no version are needed.
    if (bOldFw) {
      if (pRow) *pRow = i;
      return 1;
    }
    if (!bHasDevice) continue;
    LOG("Check FW: pHidDev->m_nVer=0x%x, nVersion=0x%x, PID=%04x", unsigned(nDevVersion), unsigned(rows[i].nVersion),
        unsigned(nTargetPid));
    if (nDevVersion < rows[i].nVersion) {
      if (pRow) *pRow = i;
      return 1;
    }
    if (bInteractive) {
      if (pRow) *pRow = i;
      return 2;
    }
  }
  return 0;
}

// ---- Settings page side --------------------------------------------------------------------------------

void DownloadProgress::Reset(std::function<void(int)> setPos) {
  // Clears an earlier cancel as well, which is why DownloadFile looks at g_bUpdateAbort again
  // after the reset.
  m_bAbort = 0;
  m_nLastPercent = 0;
  m_pfnSetPos = std::move(setPos);
}

bool DownloadProgress::OnProgress(uint64_t progress, uint64_t max) {
  const uint32_t p = uint32_t(progress), m = uint32_t(max);
  // A total of 0 gives no percentage, so the bar stays where it is.
  if (m != 0) {
    double d = double(p) * 100.0 / double(m);
    int pct = d >= 100.0 ? 100 : int(d);
    // The callback runs only when the whole number changes, which keeps the page from being
    // flooded with queued calls: 512 of 1024 bytes reports 50 once.
    if (pct != m_nLastPercent) {
      m_nLastPercent = pct;
      if (m_pfnSetPos) m_pfnSetPos(pct);
    }
  }
  // False asks the download to stop.
  return m_bAbort == 0;
}

void SetUpdatePage(CUpdatePage* pPage) { g_pUpdatePage = pPage; }
CUpdatePage* GetUpdatePage() { return g_pUpdatePage.load(); }

// ---- The check -----------------------------------------------------------------------------------------

int32_t DownloadFile(const fs::path& file, const std::u16string& url, uint64_t maxBytes) {
  // The progress state belongs to the page, so without a page there is no download and the answer
  // is 1. It also means one download at a time.
  CUpdatePage* page = GetUpdatePage();
  if (!page || !page->PageObject()) return 1;
  QObject* obj = page->PageObject();
  page->m_Progress.Reset([page, obj](int pos) {
    // Queued to the page; dropped by Qt when the page object is gone.
    QMetaObject::invokeMethod(obj, [page, pos] { page->SetProgressPos(pos); }, Qt::QueuedConnection);
  });
  if (g_bUpdateAbort) page->m_Progress.m_bAbort = 1;  // a cancel that came before the reset
  DownloadProgress* dp = &page->m_Progress;
  // A cancel reaches the download in two ways: through the callback's answer and through the flag
  // passed beside it.
  int32_t r = plat::DownloadToFile(U8(url), file, [dp](uint64_t got, uint64_t total) { return dp->OnProgress(got, total); },
                                   &page->m_Progress.m_bAbort, plat::kNetDefaultTimeoutMs, maxBytes);
  return r;
}

bool HasUpdateAddress() { return gVar.szUpdateURL[0] != 0 || kBuiltinUpdateServer[0] != 0; }

int UpdateThread(int nType) {
  if (gVar.nNoUpdate) {
    LOG("gVar.nNoUpdate=1");
    return 0;
  }
  if (!HasUpdateAddress()) {
    LOG("No update address configured: no update check");
    return 0;
  }
  // Tests and sets in one step, so of two checks starting together just one goes on.
  if (g_bUpdateing.exchange(1)) {
    LOG("UpdateThread return");
    return 0;
  }
  // Clears the busy flag on each return below. It is declared after the exchange, so a call that
  // was turned away does not clear the flag of the running check.
  struct BusyFlag {
    ~BusyFlag() { g_bUpdateing = 0; }
  } busy;
  const int32_t nLocalVer = gVar.nVer;

  CUpdatePage* page = GetUpdatePage();
  // A check may start before the page is registered; it gets 2.5 seconds to appear.
  if (!page) {
    CancellableWait(2500);
    page = GetUpdatePage();
    if (!page || g_bUpdateAbort) return 0;
  }
  // Read once, so the whole check keeps to one manner: an interactive check reports failures, a
  // background one drops them here.
  const bool bInteractive = page->IsInteractive() != 0;
  plat::HWND hPage = 0;
  CallOnPage(page, [&] { hPage = page->PageHwnd(); });

  LOG("UpdateThread Start, DriverVersion=%x, UpdateType=%d....", unsigned(nLocalVer), nType);
  LOG("gVar.bRGBKb = %d", gVar.bRGBKb);

  const std::u16string url = BuildVersionUrl(gVar.szUpdateURL, gVar.bRGBKb, TickCount());
  const fs::path local = g_szDataDir / fs::path(std::u16string(kVersionFileName));
  std::error_code ec;
  fs::remove(local, ec);
  LOG("Download %s", U8(url).c_str());
  int32_t r = DownloadFile(local, url, kMaxVersionFileBytes);
  if (r != 0) {
    LOG("Download Err=0x%x", unsigned(r));
    if (bInteractive) Post(hPage, kUpdKindNoVersionFile, r);
    return 0;
  }
  CXmlDoc doc;
  if (!doc.Load(local)) {
    LOG("Load XML Failed");
    if (bInteractive) Post(hPage, kUpdKindFailed, 0);
    return 0;
  }

  if (nType & kUpdateDriver) {
    LOG("Start check driver");
    int32_t nNetVer = 0;
    std::u16string drvUrl;
    if (ReadDriverEntry(doc, nNetVer, drvUrl)) {
      LOG("Local Drv Ver=0x%x, Net Drv Ver=0x%x", unsigned(nLocalVer), unsigned(nNetVer));
      // Strictly greater; an equal version counts as current.
      if (nNetVer > nLocalVer) {
        LOG("Driver have update");
        // A background check only announces the driver; nothing is downloaded without a "yes".
        if (!bInteractive) {
          Post(hPage, kUpdKindDriver, kUpdNewer);
        } else if (Ask(page, u"tc_adv_str26")) {
          const std::u16string name = FileNameFromUrl(drvUrl);
          const fs::path file = DownloadFolder() / fs::path(name);
          ShowProgress(page, true);
          // The tests run in order and the first failure decides, so nothing is fetched without a
          // usable name and a private folder.
          int32_t d = name.empty() ? plat::kNetBadAddress
                      : !MakePrivateFolder(DownloadFolder()) ? plat::kNetFailed
                                                             : DownloadPackage(file, drvUrl);
          ShowProgress(page, false);
          if (d != 0) {
            // The download removed its own part file; nothing else is touched.
            LOG("Download DRV Err=0x%x\n", unsigned(d));
            Post(hPage, kUpdKindFailed, 0);
            return 0;
          }
          // Noted before the result is posted, since LaunchUpdatePackage refuses a file it does
          // not expect. The last value is the lowest version accepted: with 0x10 installed it is
          // 0x11. A driver has pid 0.
          ExpectUpdatePackage(kUpdKindDriver, {file, 0, nNetVer, nLocalVer + 1});
          CallOnPage(page, [&] { page->SetDriverFile(file); });
          Post(hPage, kUpdKindDriver, kUpdDownloaded);
        }
      } else if (bInteractive) {
        Post(hPage, kUpdKindDriver, kUpdCurrent);
      }
    }
  }

  CDevRef cur = CDevRef::Current();
  // A keyboard without a handle of its own ends the check here, before the firmware part.
  if (cur && cur->m_nFW != 0 && !cur->m_hDev) {
    LOG("current dev is wirelesss, no support update");
    return 0;
  }
  if (!(nType & kUpdateFirmware)) return 0;

  LOG("Start check fw");
  ReadFirmwareRows(doc, g_FwUpdate);
  LOG("g_nOldFwPID=0x%x", unsigned(g_nOldFwPID));
  const int nTarget = g_nOldFwPID ? g_nOldFwPID : gVar.nCurPID;
  int nRow = -1;
  // -1 stands for "no keyboard"; SelectFirmwareRow does not compare it, as bHasDevice is false
  // then.
  const int32_t nDevVer = cur ? cur->m_nVer : -1;
  const int need = SelectFirmwareRow(g_FwUpdate, nTarget, g_nOldFwPID != 0, bool(cur), nDevVer, bInteractive, &nRow);
  // The device is let go before the question and the download, which can take long; nDevVer and
  // nTarget carry what is still needed.
  cur.reset();
  LOG("bNeedUpdate=%d, bTipForYunUpdate=%d, nPID=%04x", need, int(gVar.bTipForYunUpdate), unsigned(nTarget));
  if (need == 0) {
    if (bInteractive) Post(hPage, kUpdKindFirmware, kUpdCurrent);
    return 0;
  }
  // With bTipForYunUpdate set, a background check goes on to ask instead of only posting the news.
  if (!bInteractive && !gVar.bTipForYunUpdate) {
    Post(hPage, kUpdKindFirmware, kUpdNewer);
    return 0;
  }
  const fs::path folder = DownloadFolder(nTarget);
  // The two texts tell writing the firmware again from an update. A "no" ends the check without a
  // result message.
  if (!Ask(page, need == 2 ? u"tc_adv_str34" : u"tc_adv_str27")) return 0;
  const std::u16string fwUrl = g_FwUpdate[nRow].szUrl;
  const std::u16string name = FileNameFromUrl(fwUrl);
  const fs::path file = folder / fs::path(name);
  ShowProgress(page, true);
  LOG("Start to download %s", U8(fwUrl).c_str());
  int32_t d = name.empty()                  ? plat::kNetBadAddress
              : !MakePrivateFolder(folder) ? plat::kNetFailed
                                           : DownloadPackage(file, fwUrl);
  ShowProgress(page, false);
  if (d != 0) {
    LOG("Download FW Err=0x%x\n", unsigned(d));
    Post(hPage, kUpdKindFailed, 0);
    return 0;
  }
  // Newer than the keyboard's; the same when the user asked to write it again; any for old firmware.
  const int32_t nMin = g_nOldFwPID ? INT32_MIN : need == 2 ? nDevVer : nDevVer + 1;
  // Target and version come from the chosen row's search; the launch later checks the signature
  // against exactly these.
  ExpectUpdatePackage(kUpdKindFirmware, {file, nTarget, g_FwUpdate[nRow].nVersion, nMin});
  CallOnPage(page, [&] { page->SetFirmwareFile(file); });
  Post(hPage, kUpdKindFirmware, kUpdDownloaded);
  return 0;
}

int StartUpdateThread(int nType) {
  if (gVar.nNoUpdate) {
    LOG("gVar.nNoUpdate=1");
    return 0;
  }
  if (!HasUpdateAddress()) {
    LOG("No update address configured: no update check");
    return 0;
  }
  // An early way out that avoids waiting in the join below; the exchange in UpdateThread is what
  // decides.
  if (g_bUpdateing) {
    LOG("UpdateThread return");
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_updThreadMutex);
  // Assigning to a std::thread that is still joinable would end the program, so the old one is
  // joined first.
  if (g_updThread.joinable()) g_updThread.join();  // the previous check has ended or is ending
  // Both flags are set before the thread starts: a late reset could wipe out a cancel or the
  // thread's own "done".
  g_bUpdateAbort = 0;
  g_bUpdThreadDone = false;
  g_updThread = std::thread([nType] {
    UpdateThread(nType);
    g_bUpdThreadDone = true;
  });
  return 1;
}

void StopUpdateThread() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(g_updThreadMutex);
    t = std::move(g_updThread);
  }
  if (!t.joinable()) return;
  // The global flag ends waits and questions; the page's flag stops a download under way.
  g_bUpdateAbort = 1;
  if (CUpdatePage* page = GetUpdatePage()) page->m_Progress.m_bAbort = 1;
  // The check may be waiting for the page's thread (a question, a progress call): keep it served.
  auto* app = QCoreApplication::instance();
  const bool onUi = app && app->thread() == QThread::currentThread();
  while (!g_bUpdThreadDone) {
    // Events are served only on the application's thread. Without this a worker blocked in
    // CallOnPage would never finish, nor would this loop.
    if (onUi) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  // Cleared after the join, so that the worker cannot miss it.
  g_bUpdateAbort = 0;
}

// ---- Packages --------------------------------------------------------------------------------------------

fs::path DownloadFolder(int nPid) {
  // Each pid has its own folder, named by its low 16 bits in four digits: 0xA1B gives "0A1B". Pid
  // 0 gives the base folder.
  const fs::path base = g_szDataDir / kDownloadFolder;
  if (nPid == 0) return base;
  char pidDir[8];
  std::snprintf(pidDir, sizeof pidDir, "%04X", unsigned(nPid) & 0xFFFFu);
  return base / pidDir;
}

std::string PackageSignedMessage(int nKind, int nPid, int32_t nVersion, const unsigned char (&sha256)[32]) {
  // The signature covers kind, pid and version together with the content, so it does not fit the
  // same file under another pid or version. The layout counts byte for byte: a changed space or
  // line end makes existing signatures fail. The hash follows as 32 raw bytes, not as text.
  char head[96];
  std::snprintf(head, sizeof head, "kbconfig package\nkind=%s\npid=%04X\nversion=%08X\n",
                nKind == kUpdKindFirmware ? "fw" : "drv", unsigned(nPid) & 0xFFFFu, unsigned(nVersion));
  std::string msg = head;
  msg.append(reinterpret_cast<const char*>(sha256), 32);
  return msg;
}

int VerifyPackageSignature(int fd, int nKind, int nPid, int32_t nVersion, const fs::path& sigFile,
                           const fs::path& keyFile) {
  std::vector<unsigned char> sig;
  // The signature file must be exactly 64 raw bytes, the length of an Ed25519 signature.
  if (!ReadSmallFile(sigFile, sig, 64) || sig.size() != 64) return 0;
  unsigned char digest[32];
  {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) return 0;
    // Hashes the content through the descriptor the caller passes, from offset 0 and without
    // moving its position. Each failure in this function answers 0.
    bool ok = EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    std::vector<char> buf(1 << 16);
    for (off_t off = 0; ok;) {
      const ssize_t r = ::pread(fd, buf.data(), buf.size(), off);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      ok = EVP_DigestUpdate(md, buf.data(), size_t(r)) == 1;
      off += r;
    }
    unsigned len = 0;
    ok = ok && EVP_DigestFinal_ex(md, digest, &len) == 1 && len == sizeof digest;
    EVP_MD_CTX_free(md);
    if (!ok) return 0;
  }
  const std::string msg = PackageSignedMessage(nKind, nPid, nVersion, digest);
  BIO* bio = BIO_new_file(keyFile.c_str(), "r");
  if (!bio) return 0;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return 0;
  int ok = 0;
  // Another kind of key is refused, even if the file holds a valid one.
  if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) {
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
      // No digest is named because Ed25519 does its own hashing and takes the message in a single
      // call.
      if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
          EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(msg.data()),
                           msg.size()) == 1)
        ok = 1;
      EVP_MD_CTX_free(ctx);
    }
  }
  EVP_PKEY_free(key);
  return ok;
}

void ExpectUpdatePackage(int nKind, const UpdatePackage& pkg) {
  if (nKind != kUpdKindDriver && nKind != kUpdKindFirmware) return;
  std::lock_guard lk(g_pkgMutex);
  // A new package replaces the one noted before for the same kind.
  g_expected[nKind == kUpdKindFirmware] = pkg;
}

// Null brings back StartImageFromDescriptor; the former starter is returned so that it can be
// restored.
PackageStarterFn SetPackageStarter(PackageStarterFn fn) { return g_pfnStarter.exchange(fn); }

// Starts the program detached by forking twice: the first child ends at once and is reaped here,
// and the grandchild runs on without becoming a zombie of this process. Answers 1 only when the
// exec itself succeeded.
int StartImageFromDescriptor(int fd, const fs::path& name, const fs::path& workDir) {
  // Everything the child needs is made before fork: between fork and exec only async-signal-safe calls.
  const std::string exe = "/proc/self/fd/" + std::to_string(fd);
  std::string arg0 = name.filename().string();
  const std::string dir = workDir.string();
  char* argv[] = {arg0.data(), nullptr};
  // Both ends close on exec. A successful exec thus ends the pipe with no data, while a failure
  // sends errno through it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return 0;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return 0;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    // _exit skips the exit handlers and buffers copied from the parent.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int err = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) err = errno;
    // The image stays open across exec: a script's interpreter reads it through the same path.
    if (!err && ::fcntl(fd, F_SETFD, 0) == 0) ::execve(exe.c_str(), argv, environ);
    if (!err) err = errno;
    ssize_t w = ::write(report[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  // Ends because the parent has closed its own writing end above; the grandchild holds the last
  // one until it execs or exits.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // Data means the exec or a step before it failed; a non-zero status means the second fork
  // failed.
  if (n != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LOG("Package start failed, err=%d", n > 0 ? err : -1);
    return 0;
  }
  return 1;  // the report pipe closed on exec
}

int LaunchUpdatePackage(int nKind, const fs::path& file) {
  if (file.empty()) return -1;
  const bool bFw = nKind == kUpdKindFirmware;
  std::error_code ec;
  // Logs the reason and answers 0. A refused firmware file is deleted, a refused driver file
  // stays.
  auto refuse = [&](const char* why) {
    LOG("Package refused (%s): %s", why, file.c_str());
    if (bFw) fs::remove(file, ec);
    return 0;
  };
  UpdatePackage pkg;
  {
    std::lock_guard lk(g_pkgMutex);
    pkg = g_expected[bFw];
  }
  // Only the path noted by ExpectUpdatePackage in this run is accepted, not a file that happens to
  // lie in the folder.
  if (pkg.file.empty() || pkg.file != file) return refuse("not downloaded by this run's check");
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The tests look at the opened descriptor, not the path, so they concern the very file that is
  // copied.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return refuse("not a readable file");
  }
  const uintmax_t size = uintmax_t(st.st_size);
  if (size < (bFw ? kMinFirmwareSize : kMinDriverSize)) {
    ::close(fd);
    if (bFw) LOG("Fw file size wrong=%d", int(size));
    else LOG("Drv file size wrong= %d", int(size));
    return refuse("too small");
  }
  if (size > kMaxPackageSize) {
    ::close(fd);
    return refuse("too large");
  }
  // From here on the signature test and the start both use this copy, so a later change to the
  // file on disk has no effect.
  const int image = SealedCopy(fd, size);
  ::close(fd);
  if (image < 0) return refuse("no private copy");
  fs::path sig = file;
  sig += ".sig";
  int r = 0;
  // The signature comes before the version comparison: pkg.nVersion was read from the version file
  // and is confirmed only by being part of the signed message.
  if (!VerifyPackageSignature(image, nKind, pkg.nPid, pkg.nVersion, sig, g_szAppDir / kUpdateKeyFile)) {
    r = refuse("signature not accepted");
  } else if (pkg.nVersion < pkg.nMinVersion) {
    LOG("Package version 0x%x, installed needs at least 0x%x", unsigned(pkg.nVersion), unsigned(pkg.nMinVersion));
    r = refuse("not newer than the installed version");
  } else {
    PackageStarterFn start = g_pfnStarter.load();
    if (!start) start = &StartImageFromDescriptor;
    // The starter only borrows the descriptor; it is closed below whatever the outcome.
    r = start(image, file, g_szDataDir) ? 1 : 0;
    if (!r) LOG("Package start failed: %s", file.c_str());
  }
  ::close(image);
  return r;
}
