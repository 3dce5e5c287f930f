#include "shell/update.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <openssl/evp.h>
#include <openssl/pem.h>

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

FWUPDATEROW g_FwUpdate[kFwUpdateRows];
std::atomic<int> g_bUpdateing{0};
int g_nOldFwPID = 0;

namespace {

std::atomic<CUpdatePage*> g_pUpdatePage{nullptr};
std::atomic<int> g_bUpdateAbort{0};
std::mutex g_updThreadMutex;
std::thread g_updThread;
std::atomic<bool> g_bUpdThreadDone{true};
std::atomic<PackageStarterFn> g_pfnStarter{nullptr};

std::string U8(std::u16string_view s) { return plat::Utf16ToUtf8(s); }

bool OnObjectThread(QObject* obj) { return !obj || obj->thread() == QThread::currentThread(); }

// Runs fn on the page object's thread and waits for it.
template <class F>
void CallOnPage(CUpdatePage* page, F fn) {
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
  for (int waited = 0; waited < ms && !g_bUpdateAbort; waited += 50) plat::DelayMs(50);
}

void Post(plat::HWND hwnd, int kind, plat::LPARAM result) {
  plat::PostMessage(hwnd, plat::WM_UPDATE_RESULT, plat::WPARAM(kind), result);
}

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
  fs::path sig = file;
  sig += ".sig";
  std::error_code ec;
  fs::remove(sig, ec);
  int32_t r = DownloadFile(file, url);
  if (r != 0) return r;
  int32_t s = DownloadFile(sig, url + u".sig");
  if (s != 0) LOG("Download signature Err=0x%x", unsigned(s));
  return 0;
}

bool ReadFileBytes(const fs::path& file, std::vector<unsigned char>& out, uintmax_t maxSize) {
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (ec || size > maxSize) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.resize(size_t(size));
  if (size && !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size))) return false;
  return true;
}

int DefaultStarter(const fs::path& program, const fs::path& workDir) {
  return plat::StartProgram(program, {}, workDir);
}

}  // namespace

// ---- Version file --------------------------------------------------------------------------------------

int32_t ParseHexValue(std::u16string_view t) {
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
  if (szUpdateURL && szUpdateURL[0]) {
    char tick[16];
    std::snprintf(tick, sizeof tick, "%x", nTick);
    return std::u16string(szUpdateURL) + kVersionFileName + u"?timestamp=" + plat::Utf8ToUtf16(tick);
  }
  if (!szBuiltinBase || !szBuiltinBase[0]) return {};
  return std::u16string(szBuiltinBase) + (bRGBKb ? u"/Work/Update-RGB/" : u"/Work/Update-Single/") +
         kVersionFileName;
}

bool ReadDriverEntry(CXmlDoc& doc, int32_t& nVersion, std::u16string& url) {
  doc.ResetPos();
  if (!doc.FindChildElement(u"drv")) return false;
  nVersion = ParseHexValue(doc.GetAttribute(u"version"));
  url = doc.GetAttribute(u"url");
  return true;
}

int ReadFirmwareRows(CXmlDoc& doc, FWUPDATEROW* rows) {
  std::memset(rows, 0, sizeof(FWUPDATEROW) * kFwUpdateRows);
  doc.ResetPos();
  if (!doc.FindElement()) return 0;
  int n = 0;
  for (; n < kFwUpdateRows; ++n) {
    if (!doc.FindChildElement(u"fw")) break;
    FWUPDATEROW& r = rows[n];
    r.nPID = ParseHexValue(doc.GetAttribute(u"pid"));
    r.nVersion = ParseHexValue(doc.GetAttribute(u"version"));
    std::u16string url = doc.GetAttribute(u"url");
    if (url.compare(0, 3, u"www") == 0) url = u"http://" + url;
    CopyText(r.szUrl, url);
    LOG("cfgUPD[%d]: PID=%04x, nVersion=0x%x", n, unsigned(r.nPID), unsigned(r.nVersion));
  }
  return n;
}

int SelectFirmwareRow(const FWUPDATEROW* rows, int nTargetPid, bool bOldFw, bool bHasDevice, int32_t nDevVersion,
                      bool bInteractive, int* pRow) {
  for (int i = 0; i < kFwUpdateRows; ++i) {
    if (rows[i].nPID != nTargetPid) continue;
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
  m_bAbort = 0;
  m_nLastPercent = 0;
  m_pfnSetPos = std::move(setPos);
}

bool DownloadProgress::OnProgress(uint64_t progress, uint64_t max) {
  const uint32_t p = uint32_t(progress), m = uint32_t(max);
  if (m != 0) {
    double d = double(p) * 100.0 / double(m);
    int pct = d >= 100.0 ? 100 : int(d);
    if (pct != m_nLastPercent) {
      m_nLastPercent = pct;
      if (m_pfnSetPos) m_pfnSetPos(pct);
    }
  }
  return m_bAbort == 0;
}

void SetUpdatePage(CUpdatePage* pPage) { g_pUpdatePage = pPage; }
CUpdatePage* GetUpdatePage() { return g_pUpdatePage.load(); }

// ---- The check -----------------------------------------------------------------------------------------

int32_t DownloadFile(const fs::path& file, const std::u16string& url) {
  CUpdatePage* page = GetUpdatePage();
  if (!page || !page->PageObject()) return 1;
  QObject* obj = page->PageObject();
  page->m_Progress.Reset([page, obj](int pos) {
    // Queued to the page; dropped by Qt when the page object is gone.
    QMetaObject::invokeMethod(obj, [page, pos] { page->SetProgressPos(pos); }, Qt::QueuedConnection);
  });
  if (g_bUpdateAbort) page->m_Progress.m_bAbort = 1;  // a cancel that came before the reset
  DownloadProgress* dp = &page->m_Progress;
  int32_t r = plat::DownloadToFile(U8(url), file, [dp](uint64_t got, uint64_t total) { return dp->OnProgress(got, total); },
                                   &page->m_Progress.m_bAbort);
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
  if (g_bUpdateing.exchange(1)) {
    LOG("UpdateThread return");
    return 0;
  }
  struct BusyFlag {
    ~BusyFlag() { g_bUpdateing = 0; }
  } busy;
  const int32_t nLocalVer = gVar.nVer;

  CUpdatePage* page = GetUpdatePage();
  if (!page) {
    CancellableWait(2500);
    page = GetUpdatePage();
    if (!page || g_bUpdateAbort) return 0;
  }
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
  int32_t r = DownloadFile(local, url);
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
      if (nNetVer > nLocalVer) {
        LOG("Driver have update");
        if (!bInteractive) {
          Post(hPage, kUpdKindDriver, kUpdNewer);
        } else if (Ask(page, u"tc_adv_str26")) {
          const fs::path file = g_szDataDir / fs::path(FileNameFromUrl(drvUrl));
          ShowProgress(page, true);
          int32_t d = FileNameFromUrl(drvUrl).empty() ? plat::kNetBadAddress : DownloadPackage(file, drvUrl);
          ShowProgress(page, false);
          if (d != 0) {
            LOG("Download DRV Err=0x%x\n", unsigned(d));
            if (!FileNameFromUrl(drvUrl).empty()) fs::remove(file, ec);
            Post(hPage, kUpdKindFailed, 0);
            return 0;
          }
          CallOnPage(page, [&] { page->SetDriverFile(file); });
          Post(hPage, kUpdKindDriver, kUpdDownloaded);
        }
      } else if (bInteractive) {
        Post(hPage, kUpdKindDriver, kUpdCurrent);
      }
    }
  }

  CDevRef cur = CDevRef::Current();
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
  const int need = SelectFirmwareRow(g_FwUpdate, nTarget, g_nOldFwPID != 0, bool(cur), cur ? cur->m_nVer : -1,
                                     bInteractive, &nRow);
  cur.reset();
  LOG("bNeedUpdate=%d, bTipForYunUpdate=%d, nPID=%04x", need, int(gVar.bTipForYunUpdate), unsigned(nTarget));
  if (need == 0) {
    if (bInteractive) Post(hPage, kUpdKindFirmware, kUpdCurrent);
    return 0;
  }
  if (!bInteractive && !gVar.bTipForYunUpdate) {
    Post(hPage, kUpdKindFirmware, kUpdNewer);
    return 0;
  }
  char pidDir[8];
  std::snprintf(pidDir, sizeof pidDir, "%04X", unsigned(nTarget) & 0xFFFFu);
  const fs::path folder = g_szDataDir / pidDir;
  fs::create_directories(folder, ec);
  if (!Ask(page, need == 2 ? u"tc_adv_str34" : u"tc_adv_str27")) return 0;
  const std::u16string fwUrl = g_FwUpdate[nRow].szUrl;
  const std::u16string name = FileNameFromUrl(fwUrl);
  const fs::path file = folder / fs::path(name);
  ShowProgress(page, true);
  LOG("Start to download %s", U8(fwUrl).c_str());
  int32_t d = name.empty() ? plat::kNetBadAddress : DownloadPackage(file, fwUrl);
  ShowProgress(page, false);
  if (d != 0) {
    LOG("Download FW Err=0x%x\n", unsigned(d));
    if (!name.empty()) fs::remove(file, ec);
    Post(hPage, kUpdKindFailed, 0);
    return 0;
  }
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
  if (g_bUpdateing) {
    LOG("UpdateThread return");
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_updThreadMutex);
  if (g_updThread.joinable()) g_updThread.join();  // the previous check has ended or is ending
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
  g_bUpdateAbort = 1;
  if (CUpdatePage* page = GetUpdatePage()) page->m_Progress.m_bAbort = 1;
  // The check may be waiting for the page's thread (a question, a progress call): keep it served.
  auto* app = QCoreApplication::instance();
  const bool onUi = app && app->thread() == QThread::currentThread();
  while (!g_bUpdThreadDone) {
    if (onUi) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  g_bUpdateAbort = 0;
}

// ---- Packages --------------------------------------------------------------------------------------------

int VerifyPackageSignature(const fs::path& file, const fs::path& sigFile, const fs::path& keyFile) {
  std::vector<unsigned char> sig, data;
  if (!ReadFileBytes(sigFile, sig, 64) || sig.size() != 64) return 0;
  if (!ReadFileBytes(file, data, uintmax_t(1) << 30)) return 0;
  BIO* bio = BIO_new_file(keyFile.c_str(), "r");
  if (!bio) return 0;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return 0;
  int ok = 0;
  if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) {
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
      if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
          EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1)
        ok = 1;
      EVP_MD_CTX_free(ctx);
    }
  }
  EVP_PKEY_free(key);
  return ok;
}

void SetPackageStarter(PackageStarterFn fn) { g_pfnStarter = fn; }

int LaunchUpdatePackage(int nKind, const fs::path& file) {
  if (file.empty()) return -1;
  const bool bFw = nKind == kUpdKindFirmware;
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (!ec && size < (bFw ? kMinFirmwareSize : kMinDriverSize)) {
    if (bFw) {
      LOG("Fw file size wrong=%d", int(size));
      fs::remove(file, ec);
    } else {
      LOG("Drv file size wrong= %d", int(size));
    }
    return 0;
  }
  fs::path sig = file;
  sig += ".sig";
  if (!VerifyPackageSignature(file, sig, g_szAppDir / kUpdateKeyFile)) {
    LOG("Package signature not accepted: %s", file.c_str());
    if (bFw) fs::remove(file, ec);
    return 0;
  }
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ec);
  PackageStarterFn start = g_pfnStarter.load();
  if (!start) start = &DefaultStarter;
  if (!start(file, g_szDataDir)) {
    LOG("Package start failed: %s", file.c_str());
    return 0;
  }
  return 1;
}
