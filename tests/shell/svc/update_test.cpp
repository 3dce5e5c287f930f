// Update check against a local HTTP server: version file, driver and firmware decisions, downloads,
// cancel, and the signature check before a package is started.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/log_lines.h"

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/xml.h"
#include "http_server.h"
#include "platform/net.h"
#include "platform/msgwnd.h"
#include "platform/text.h"
#include "shell/update.h"

namespace fs = std::filesystem;
using shellsvc_test::HttpServer;
using shellsvc_test::Route;

namespace {

using Result = std::pair<int, plat::LPARAM>;

// Plays the page and records what the update code does with it, in order. In the results, 1 is the
// driver and 2 the firmware, followed by 1 for newer, 2 for downloaded and 3 for already current.
// {5, 0} is an unreadable version file or a failed package download, and 6 carries the network
// code of a failed version file download.
class FakePage : public plat::MsgTarget, public CUpdatePage {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == plat::WM_UPDATE_RESULT) results.emplace_back(int(w), l);
    return 0;
  }
  QObject* PageObject() override { return this; }
  plat::HWND PageHwnd() override { return GetSafeHwnd(); }
  int IsInteractive() override { return interactive; }
  int AskYesNo(const char16_t* id) override {
    asked.emplace_back(id);
    return answer;
  }
  void ShowDownloadProgress(bool show) override { shown.push_back(show); }
  void SetProgressPos(int pos) override { positions.push_back(pos); }
  void SetDriverFile(const fs::path& f) override { driverFile = f; }
  void SetFirmwareFile(const fs::path& f) override { firmwareFile = f; }

  int interactive = 0;
  int answer = 1;
  std::vector<Result> results;
  std::vector<std::u16string> asked;
  std::vector<bool> shown;
  std::vector<int> positions;
  fs::path driverFile, firmwareFile;
};

// Creates missing parent folders and replaces the content of an existing file.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Handles events for the full time given, so results posted to the page reach OnMessage before a
// test looks at them.
void Pump(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// An Ed25519 key pair made for the test.
struct Key {
  Key() { pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
  ~Key() { EVP_PKEY_free(pkey); }
  void WritePublic(const fs::path& file) const {
    BIO* b = BIO_new_file(file.c_str(), "w");
    PEM_write_bio_PUBKEY(b, pkey);
    BIO_free(b);
  }
  // The signature of a package of that kind, product id and version.
  std::string SignPackage(int kind, int pid, int32_t version, const std::string& data) const {
    // The signed message binds kind, product id and version to the SHA-256 of the content. A
    // signature made for one package therefore fails for another kind, model or version, even when
    // the bytes are the same.
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return Sign(PackageSignedMessage(kind, pid, version, digest));
  }
  std::string Sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // No digest is named because Ed25519 takes the message as a whole in one call; its signatures
    // are 64 bytes long.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  EVP_PKEY* pkey = nullptr;
};

struct Started {
  fs::path name, workDir;
  std::string bytes;  // what the descriptor handed to the starter holds
};
std::vector<Started> g_started;
// Reads by explicit offset from 0, so the result does not depend on the descriptor's file position
// and does not move it.
std::string ReadDescriptor(int fd) {
  std::string out;
  char buf[65536];
  for (off_t off = 0;;) {
    const ssize_t r = ::pread(fd, buf, sizeof buf, off);
    if (r <= 0) break;
    out.append(buf, size_t(r));
    off += r;
  }
  return out;
}
// Stands in for the real starter: it copies the content during the call, reports success and runs
// nothing.
int RecordStart(int fd, const fs::path& name, const fs::path& workDir) {
  g_started.push_back({name, workDir, ReadDescriptor(fd)});
  return 1;
}

// Gives each test its own program and data folders, server, page and key. SetUp points the global
// settings at them and TearDown puts the old values back, so the tests do not depend on each
// other.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = gVar;
    savedApp = g_szAppDir;
    savedData = g_szDataDir;
    g_szAppDir = app.path().toStdString();
    g_szDataDir = data.path().toStdString();
    gVar.nNoUpdate = 0;
    // The installed driver version: "1A0" from the server is one higher and counts as newer, "19F"
    // as current.
    gVar.nVer = 0x19F;
    gVar.bRGBKb = 1;
    gVar.nCurPID = 0x5002;
    gVar.bTipForYunUpdate = 0;
    CopyText(gVar.szUpdateURL, plat::Utf8ToUtf16(server.Base()));
    g_nOldFwPID = 0;
    g_bUpdateing = 0;
    SetUpdatePage(&page);
    // The public half goes to the program folder, where the signature check looks for it; packages
    // signed with key are then accepted.
    key.WritePublic(g_szAppDir / "update_key.pem");
    g_started.clear();
    SetPackageStarter(&RecordStart);
  }
  void TearDown() override {
    // First of all, because a running check still uses the page, the folders and the settings
    // reset below.
    StopUpdateThread();
    SetUpdatePage(nullptr);
    SetPackageStarter(nullptr);
    // Tests point this at a local cell, which no longer exists here.
    g_pCurDevCell = nullptr;
    g_nOldFwPID = 0;
    gVar = saved;
    g_szAppDir = savedApp;
    g_szDataDir = savedData;
  }
  void Version(const std::string& xml) { server.Set("/update_version.xml", Route{200, QByteArray::fromStdString(xml)}); }
  // Runs the check on the test's own thread, so it is finished on return; just the posted results
  // need the pump. Results add up over several runs, so tests clear them in between.
  std::vector<Result> Run(int type) {
    UpdateThread(type);
    Pump();
    return page.results;
  }
  std::string Url(const std::string& path) { return server.Base() + path; }

  GVAR saved;
  fs::path savedApp, savedData;
  QTemporaryDir app, data;
  HttpServer server;
  FakePage page;
  Key key;
};

}  // namespace

// Leading blanks, a sign and a 0x prefix are accepted, but a foreign character anywhere, even a
// trailing blank, makes the whole value 0. Numbers out of range stop at the limits: 80000000 is
// one more than INT32_MAX and gives INT32_MAX.
TEST(UpdateVersionFile, HexNumbers) {
  struct Case {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"1A0", 0x1A0},       {u"  1a0", 0x1A0},    {u"1A0 ", 0},         {u"v1A0", 0},
      {u"0x1A0", 0x1A0},     {u"-10", -16},        {u"+ff", 255},        {u"", 0},
      {u"0x", 0},            {u"0", 0},            {u"80000000", INT32_MAX}, {u"-FFFFFFFFF", INT32_MIN},
      {u"FFFFFFFFFFFFFFFFFFFF", INT32_MAX},         {u"5002", 0x5002},    {u"g", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseHexValue(c.text), c.value) << QString::fromStdU16String(c.text).toStdString();
}

// The name is what follows the last slash. It is refused, as an empty string, when there is no
// slash, when nothing follows it, when it is a single dot, or when it holds "..", a backslash or a
// colon.
TEST(UpdateVersionFile, FileNameFromUrlStaysInItsFolder) {
  struct Case {
    const char16_t* url;
    const char16_t* name;
  } cases[] = {
      {u"http://h/p/setup.exe", u"setup.exe"},
      {u"http://h/setup.exe", u"setup.exe"},
      {u"setup.exe", u""},
      {u"http://h/dir/", u""},
      {u"http://h/a..b", u""},
      {u"http://h/..", u""},
      {u"http://h/.", u""},
      {u"http://h/x\\..\\y", u""},
      {u"http://h/c:evil", u""},
      {u"http://h/a.b.c", u"a.b.c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileNameFromUrl(c.url), std::u16string(c.name)) << QString::fromStdU16String(c.url).toStdString();
  // A name of 400 characters is cut to 259.
  std::u16string longName(400, u'n');
  EXPECT_EQ(FileNameFromUrl(u"http://h/" + longName).size(), 259u);
}

// With no configured address the built-in base is used, and the second argument picks the RGB or
// the Single folder. A configured address instead gets a timestamp in lower-case hex, 0x1A2B as
// "1a2b", so that each check asks for a different address.
TEST(UpdateVersionFile, AddressOfTheVersionFile) {
  EXPECT_EQ(BuildVersionUrl(u"", 1, 5, u"http://b.example"), u"http://b.example/Work/Update-RGB/update_version.xml");
  EXPECT_EQ(BuildVersionUrl(u"", 0, 5, u"http://b.example"), u"http://b.example/Work/Update-Single/update_version.xml");
  // No address configured and none built in: nothing to fetch.
  EXPECT_EQ(BuildVersionUrl(u"", 1, 5, u""), u"");
  EXPECT_EQ(BuildVersionUrl(u"", 1, 5), u"");
  EXPECT_EQ(BuildVersionUrl(u"http://u.example/x/", 1, 0x1A2B),
            u"http://u.example/x/update_version.xml?timestamp=1a2b");
}

TEST(UpdateVersionFile, FirmwareRows) {
  std::string xml = "<?xml version=\"1.0\"?><update><drv version=\"1\" url=\"http://h/d.exe\"/>";
  xml += "<fw pid=\"5001\" version=\"10\" url=\"www.example.com/a.bin\"/>";
  xml += "<fw pid=\"5002\" version=\"zz\" url=\"WWW.example.com/b.bin\"/>";
  xml += "<fw pid=\"5003\" version=\"3\" url=\"http://h/" + std::string(300, 'u') + "\"/>";
  // With the three rows above this makes 55. The product ids are read as hex, so the row with i =
  // 49, the last one that fits the table, has the id 0x6049.
  for (int i = 3; i < 55; ++i) xml += "<fw pid=\"" + std::to_string(6000 + i) + "\" version=\"1\" url=\"http://h/f\"/>";
  xml += "</update>";
  CXmlDoc doc;
  ASSERT_TRUE(doc.ParseText(plat::Utf8ToUtf16(xml)));
  static FWUPDATEROW rows[kFwUpdateRows];
  EXPECT_EQ(ReadFirmwareRows(doc, rows), kFwUpdateRows);  // the rows past 50 are not read
  EXPECT_EQ(rows[0].nPID, 0x5001);
  EXPECT_EQ(rows[0].nVersion, 0x10);
  EXPECT_EQ(std::u16string(rows[0].szUrl), u"http://www.example.com/a.bin");
  EXPECT_EQ(rows[1].nVersion, 0);
  EXPECT_EQ(std::u16string(rows[1].szUrl), u"WWW.example.com/b.bin");
  // The url has 9 + 300 characters and is cut to 259.
  EXPECT_EQ(std::u16string(rows[2].szUrl).size(), 259u);
  EXPECT_EQ(rows[49].nPID, 0x6049);
  int32_t ver = 0;
  std::u16string url;
  EXPECT_TRUE(ReadDriverEntry(doc, ver, url));
  EXPECT_EQ(url, u"http://h/d.exe");
  CXmlDoc none;
  ASSERT_TRUE(none.ParseText(u"<update><fw pid=\"1\"/></update>"));
  EXPECT_FALSE(ReadDriverEntry(none, ver, url));
}

// The return value is 0 for nothing to do, 1 for an update that is needed and 2 for one that is
// offered again. A keyboard at 0x110 skips the row with 0x100 and takes the one with 0x120. An
// interactive check stops at the first row of the product id and offers that one, even though it
// is older.
TEST(UpdateVersionFile, FirmwareRowChoice) {
  FWUPDATEROW rows[kFwUpdateRows] = {};
  rows[0] = {0x5002, 0x100, {}};
  rows[1] = {0x5002, 0x120, {}};
  rows[2] = {0x5003, 0x200, {}};
  struct Case {
    int pid;
    bool oldFw, hasDev;
    int32_t devVer;
    bool interactive;
    int need, row;
  } cases[] = {
      {0x5002, false, true, 0x110, false, 1, 1},  // the first row is not newer, the second is
      {0x5002, false, true, 0x110, true, 2, 0},   // interactive: offered again at the first row
      {0x5002, false, true, 0x130, false, 0, -1},
      {0x5002, true, false, -1, false, 1, 0},     // old firmware: no comparison
      {0x5002, false, false, -1, true, 0, -1},    // no keyboard
      {0x5004, false, true, 0, true, 0, -1},
  };
  for (const auto& c : cases) {
    int row = -1;
    EXPECT_EQ(SelectFirmwareRow(rows, c.pid, c.oldFw, c.hasDev, c.devVer, c.interactive, &row), c.need);
    EXPECT_EQ(row, c.row);
  }
}

// 50 of 200 is 25, and 51 of 200 rounds down to 25 again, so the bar is not moved twice. 300 of
// 200 is held at 100. The large pair is reduced to its low 32 bits, 50 of 100, which gives 50. A
// false return tells the download to stop.
TEST(UpdateVersionFile, ProgressPercentages) {
  DownloadProgress p;
  std::vector<int> pos;
  p.Reset([&](int v) { pos.push_back(v); });
  EXPECT_TRUE(p.OnProgress(50, 200));
  EXPECT_TRUE(p.OnProgress(51, 200));  // still 25: no move
  EXPECT_TRUE(p.OnProgress(10, 0));    // no total: nothing
  EXPECT_TRUE(p.OnProgress(300, 200)); // a server sending more than it announced: at most 100
  EXPECT_TRUE(p.OnProgress((uint64_t(1) << 32) + 50, (uint64_t(1) << 32) + 100));  // as 32-bit numbers
  EXPECT_EQ(pos, (std::vector<int>{25, 100, 50}));
  p.m_bAbort = 1;
  EXPECT_FALSE(p.OnProgress(60, 100));
  // Reset also clears the abort flag; otherwise a cancelled download would stop the next one at
  // once.
  p.Reset({});
  EXPECT_EQ(p.m_bAbort.load(), 0);
  EXPECT_EQ(p.m_nLastPercent, 0);
}

TEST_F(UpdateCheck, DriverVersionsAgainstTheServer) {
  struct Case {
    const char* version;
    int interactive;
    std::vector<Result> expect;
  } cases[] = {
      {"1A0", 0, {{1, 1}}},   // newer, automatic: no question
      {"19F", 1, {{1, 3}}},   // current, interactive
      {"19F", 0, {}},         // current, automatic: silent
      {"1A0 ", 1, {{1, 3}}},  // not a whole number: 0, never newer
      {"v1A0", 1, {{1, 3}}},
  };
  for (const auto& c : cases) {
    page.results.clear();
    page.asked.clear();
    page.interactive = c.interactive;
    // The version goes into the file exactly as written in the table, including the trailing blank
    // of "1A0 ".
    Version(std::string("<r><drv version=\"") + c.version + "\" url=\"" + Url("d/setup.bin") + "\"/></r>");
    EXPECT_EQ(Run(kUpdateDriver), c.expect) << c.version << " " << c.interactive;
    EXPECT_TRUE(page.asked.empty());
  }
  auto req = server.Requests();
  ASSERT_FALSE(req.empty());
  // The query is part of the logged target although the route was found by its path alone.
  EXPECT_EQ(req.back().rfind("/update_version.xml?timestamp=", 0), 0u) << req.back();
  // Each run has to give the flag back, or no further check could start.
  EXPECT_EQ(g_bUpdateing.load(), 0);
}

// An interactive check reports a failed fetch with its network code and an unreadable file as {5,
// 0}; an automatic one keeps silent about both. A file without a drv element is not an error, so
// even an interactive check posts nothing.
TEST_F(UpdateCheck, VersionFileFailures) {
  struct Case {
    int interactive;
    Route route;
    std::vector<Result> expect;
  } cases[] = {
      {1, Route{404, "gone"}, {{6, plat::kNetNotFound}}},
      {0, Route{404, "gone"}, {}},
      {1, Route{500, "oops"}, {{6, plat::kNetDownloadFailed}}},
      {1, Route{200, "<r><drv version=\"1A0\"</r>"}, {{5, 0}}},  // not well-formed
      {0, Route{200, "<r><drv version=\"1A0\"</r>"}, {}},
      {1, Route{200, "<r><other/></r>"}, {}},  // no drv element: the driver part is skipped silently
  };
  for (const auto& c : cases) {
    page.results.clear();
    page.interactive = c.interactive;
    server.Set("/update_version.xml", c.route);
    EXPECT_EQ(Run(kUpdateDriver), c.expect) << c.route.body.constData();
  }
  // A failed download leaves no file behind, also no stale one from before.
  EXPECT_FALSE(fs::exists(g_szDataDir / "update_version.xml.part"));
}

// The switch and the busy flag are tested both in the direct call and in the start of a thread. A
// check turned away because another is running must not clear the flag, since it belongs to the
// other one.
TEST_F(UpdateCheck, UpdatesOffOrBusyDoNothing) {
  Version("<r><drv version=\"1A0\" url=\"x\"/></r>");
  page.interactive = 1;
  gVar.nNoUpdate = 1;
  EXPECT_TRUE(Run(3).empty());
  EXPECT_EQ(StartUpdateThread(3), 0);
  gVar.nNoUpdate = 0;
  g_bUpdateing = 1;
  EXPECT_TRUE(Run(3).empty());
  EXPECT_EQ(StartUpdateThread(3), 0);
  EXPECT_EQ(g_bUpdateing.load(), 1);  // the running check keeps its flag
  g_bUpdateing = 0;
  EXPECT_TRUE(server.Requests().empty());
}

// No update address configured (the shipped cfg.ini): no check runs, and nothing is logged as a failure.
TEST_F(UpdateCheck, NoAddressNoCheck) {
  gVar.szUpdateURL[0] = 0;
  EXPECT_FALSE(HasUpdateAddress());
  testutil::LogLines log;
  EXPECT_EQ(StartUpdateThread(kUpdateDriver | kUpdateFirmware), 0);
  page.interactive = 1;
  EXPECT_TRUE(Run(3).empty());
  EXPECT_EQ(g_bUpdateing.load(), 0);
  // The search is for parts of words and case-sensitive, so a log line reporting an error or a
  // download in that spelling fails the test.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("Err"), std::string::npos) << line;
    EXPECT_EQ(line.find("Download"), std::string::npos) << line;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Follows one driver from the version file to its start. The package has the smallest size
// accepted, and its signature is served under the same address with ".sig" added. Drivers are
// signed with product id 0, as they belong to no single keyboard.
TEST_F(UpdateCheck, DriverDownloadAndSignedStart) {
  const std::string pkg(kMinDriverSize, 'D');
  server.Set("/d/setup.bin", Route{200, QByteArray::fromStdString(pkg)});
  server.Set("/d/setup.bin.sig", Route{200, QByteArray::fromStdString(key.SignPackage(kUpdKindDriver, 0, 0x1A0, pkg))});
  Version("<r><drv version=\"1A0\" url=\"" + Url("d/setup.bin") + "\"/></r>");
  page.interactive = 1;

  page.answer = 0;
  EXPECT_TRUE(Run(kUpdateDriver).empty());  // no: nothing posted, nothing fetched
  EXPECT_FALSE(fs::exists(DownloadFolder() / "setup.bin"));

  page.answer = 1;
  EXPECT_EQ(Run(kUpdateDriver), (std::vector<Result>{{1, 2}}));
  EXPECT_EQ(page.asked.back(), u"tc_adv_str26");
  // The progress display is opened once and closed again when the download ends.
  EXPECT_EQ(page.shown, (std::vector<bool>{true, false}));
  ASSERT_FALSE(page.positions.empty());
  EXPECT_EQ(page.positions.back(), 100);
  ASSERT_EQ(page.driverFile, g_szDataDir / "download" / "setup.bin");
  EXPECT_EQ(ReadFile(page.driverFile), pkg);
  EXPECT_FALSE(fs::exists(DownloadFolder() / "setup.bin.part"));
  // Open to the owner alone, so other users can neither read nor replace a package waiting there.
  EXPECT_EQ(fs::status(DownloadFolder()).permissions(), fs::perms::owner_all);

  // The check itself noted which package it fetched, so no call of ExpectUpdatePackage is needed
  // before the launch.
  ASSERT_EQ(LaunchUpdatePackage(kUpdKindDriver, page.driverFile), 1);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0].name, page.driverFile);
  EXPECT_EQ(g_started[0].workDir, g_szDataDir);
  // Compared inside EXPECT_TRUE, so a failure does not print the whole package.
  EXPECT_TRUE(g_started[0].bytes == pkg);
}

// The server chooses the file names, and here it picks names that the program's own stores use.
// Downloads go to a folder of their own, so the stores keep their content through success, failure
// and refusal.
TEST_F(UpdateCheck, DownloadsNeverTouchTheStores) {
  // Stores and an earlier download with the names a server may choose.
  const fs::path profiles = g_szDataDir / "5002" / "pro.dct", macros = g_szDataDir / "mac.dct";
  WriteFile(profiles, "profiles");
  WriteFile(macros, "macros");
  WriteFile(DownloadFolder() / "setup.bin", "older download");
  page.interactive = 1;
  // A failed download removes only what it wrote itself.
  for (const char* name : {"mac.dct", "setup.bin"}) {
    SCOPED_TRACE(name);
    page.results.clear();
    Version("<r><drv version=\"1A0\" url=\"" + Url(std::string("d/") + name) + "\"/></r>");
    // The server has no route for these names and answers 404, so the download fails. The older
    // file of the same name survives because new data is written to a ".part" file first.
    EXPECT_EQ(Run(kUpdateDriver), (std::vector<Result>{{5, 0}}));
  }
  EXPECT_EQ(ReadFile(macros), "macros");
  EXPECT_EQ(ReadFile(DownloadFolder() / "setup.bin"), "older download");
  // A firmware updater named like the product's store lands in the download folder.
  CHidDev dev;
  // The keyboard's version; the offered 120 is higher, so the update is needed.
  dev.m_nVer = 0x110;
  DEVCELL cell{&dev};
  g_pCurDevCell = &cell;
  const std::string fw(kMinFirmwareSize, 'F');
  server.Set("/fw/pro.dct", Route{200, QByteArray::fromStdString(fw)});
  Version("<r><fw pid=\"5002\" version=\"120\" url=\"" + Url("fw/pro.dct") + "\"/></r>");
  page.results.clear();
  EXPECT_EQ(Run(kUpdateFirmware), (std::vector<Result>{{2, 2}}));
  // Firmware goes into a subfolder named after the product id, apart from driver packages.
  EXPECT_EQ(page.firmwareFile, DownloadFolder(0x5002) / "pro.dct");
  EXPECT_EQ(ReadFile(profiles), "profiles");
  // Refused (no signature): only the download goes.
  EXPECT_EQ(LaunchUpdatePackage(kUpdKindFirmware, page.firmwareFile), 0);
  EXPECT_FALSE(fs::exists(page.firmwareFile));
  EXPECT_EQ(ReadFile(profiles), "profiles");
  // A url without a usable file name never downloads outside its folder.
  page.results.clear();
  Version("<r><drv version=\"1A0\" url=\"" + Url("d/..") + "\"/></r>");
  // The address ends in "..", which gives no usable file name, so this counts as a failed
  // download.
  EXPECT_EQ(Run(kUpdateDriver), (std::vector<Result>{{5, 0}}));
}

TEST_F(UpdateCheck, TheVersionFileIsBounded) {
  page.interactive = 1;
  // Deep nesting costs the reader time per end tag: a longer answer is refused before it is read.
  std::string deep;
  while (deep.size() <= kMaxVersionFileBytes) deep += "<a>";
  server.Set("/update_version.xml", Route{200, QByteArray::fromStdString(deep)});
  // The size is a failure of the fetch, hence 6 with the network code; a file that was read but
  // not understood would give {5, 0}.
  EXPECT_EQ(Run(kUpdateDriver), (std::vector<Result>{{6, plat::kNetTooLarge}}));
  EXPECT_FALSE(fs::exists(g_szDataDir / "update_version.xml"));
  // One of the limit's size is read.
  std::string full = "<r><drv version=\"19F\" url=\"x\"/>";
  // The 4 is the length of "</r>": blanks fill the text up so that it has exactly the permitted
  // size.
  full += std::string(kMaxVersionFileBytes - full.size() - 4, ' ') + "</r>";
  ASSERT_EQ(full.size(), kMaxVersionFileBytes);
  Version(full);
  page.results.clear();
  EXPECT_EQ(Run(kUpdateDriver), (std::vector<Result>{{1, 3}}));

  const fs::path file = g_szDataDir / "body";
  // The limit is inclusive: 1001 bytes are refused with a limit of 1000 and accepted with 1001. A
  // refused download leaves neither the file nor its partial file.
  server.Set("/body", Route{200, QByteArray(1001, 'b')});
  EXPECT_EQ(plat::DownloadToFile(Url("body"), file, {}, nullptr, 5000, 1000), plat::kNetTooLarge);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(plat::PartFileOf(file)));
  EXPECT_EQ(plat::DownloadToFile(Url("body"), file, {}, nullptr, 5000, 1001), plat::kNetOk);
  EXPECT_EQ(fs::file_size(file), 1001u);
}

// Takes one keyboard through the automatic, the asking and the interactive check. At version 0x110
// the row with 100 is passed over and the one with 120 chosen, so old.bin is not fetched and needs
// no route.
TEST_F(UpdateCheck, FirmwareOfTheCurrentKeyboard) {
  CHidDev dev;
  dev.m_nVer = 0x110;
  dev.m_nFW = 0;
  DEVCELL cell{&dev};
  g_pCurDevCell = &cell;
  const std::string fw(kMinFirmwareSize, 'F');
  server.Set("/fw/upd.bin", Route{200, QByteArray::fromStdString(fw)});
  server.Set("/fw/upd.bin.sig",
             Route{200, QByteArray::fromStdString(key.SignPackage(kUpdKindFirmware, 0x5002, 0x120, fw))});
  Version("<r><fw pid=\"5002\" version=\"100\" url=\"" + Url("fw/old.bin") + "\"/><fw pid=\"5002\" version=\"120\" url=\"" +
          Url("fw/upd.bin") + "\"/></r>");

  EXPECT_EQ(Run(kUpdateFirmware), (std::vector<Result>{{2, 1}}));  // automatic: the second row is newer
  EXPECT_TRUE(page.asked.empty());

  page.results.clear();
  // With this setting an automatic check asks before it downloads; without it, it just posts {2,
  // 1} and leaves the download alone.
  gVar.bTipForYunUpdate = 1;  // automatic, but asking
  EXPECT_EQ(Run(kUpdateFirmware), (std::vector<Result>{{2, 2}}));
  EXPECT_EQ(page.asked.back(), u"tc_adv_str27");
  EXPECT_EQ(page.firmwareFile, g_szDataDir / "download" / "5002" / "upd.bin");
  EXPECT_EQ(ReadFile(page.firmwareFile), fw);
  EXPECT_EQ(LaunchUpdatePackage(kUpdKindFirmware, page.firmwareFile), 1);

  page.results.clear();
  gVar.bTipForYunUpdate = 0;
  // Now newer than both rows. An interactive check still offers the firmware, with a different
  // question, so the user can write it again on request.
  dev.m_nVer = 0x130;
  page.interactive = 1;
  page.answer = 0;
  EXPECT_TRUE(Run(kUpdateFirmware).empty());  // offered again, answered no
  EXPECT_EQ(page.asked.back(), u"tc_adv_str34");

  page.results.clear();
  page.interactive = 0;
  EXPECT_TRUE(Run(kUpdateFirmware).empty());  // automatic and current: silent
}

TEST_F(UpdateCheck, OldFirmwareAndReceiverKeyboards) {
  Version("<r><fw pid=\"5005\" version=\"1\" url=\"" + Url("fw/none.bin") + "\"/></r>");
  g_nOldFwPID = 0x5005;
  // Old firmware cannot be compared by version, so a row with the matching product id is enough,
  // even with no device set.
  EXPECT_EQ(Run(kUpdateFirmware), (std::vector<Result>{{2, 1}}));  // counted as needed, no keyboard open

  page.results.clear();
  g_nOldFwPID = 0;
  CHidDev dev;
  dev.m_nFW = 1;  // reached through a receiver: no handle of its own
  dev.m_nVer = 0;
  DEVCELL cell{&dev};
  g_pCurDevCell = &cell;
  gVar.nCurPID = 0x5005;
  page.interactive = 1;
  // Version 0 is lower than the offered 1, and still nothing is posted: a device reached through a
  // receiver is treated like no keyboard.
  EXPECT_TRUE(Run(kUpdateFirmware).empty());
}

TEST_F(UpdateCheck, CancelStopsTheDownloadAndRemovesThePartialFile) {
  // Announces 4 MiB but sends 256 KiB, so the download is certain to hang halfway when it is
  // cancelled.
  Route stall{200, QByteArray(4 * 1024 * 1024, 'x'), 256 * 1024};
  server.Set("/d/big.bin", stall);
  Version("<r><drv version=\"1A0\" url=\"" + Url("d/big.bin") + "\"/></r>");
  page.interactive = 1;
  // This test needs the real thread, because a direct call would not return while the server
  // stalls. The wait below pumps events, so the page can respond in the meantime.
  ASSERT_EQ(StartUpdateThread(kUpdateDriver), 1);
  const fs::path part = DownloadFolder() / "big.bin.part";
  QElapsedTimer t;
  t.start();
  // The partial file may appear or vanish between the two queries; with an error code they report
  // that instead of throwing.
  std::error_code ec;
  while (!(fs::exists(part, ec) && fs::file_size(part, ec) > 0) && t.elapsed() < 10000) Pump(10);
  ASSERT_TRUE(fs::exists(part)) << "the download never started";
  // Restarted, so the time spent waiting for the download does not count towards the stop.
  t.restart();
  StopUpdateThread();
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(g_bUpdateing.load(), 0);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(DownloadFolder() / "big.bin"));
  Pump();
  // A cancelled download is reported like a failed one. The result was posted from the other
  // thread, hence the pump before the check.
  EXPECT_EQ(page.results, (std::vector<Result>{{5, 0}}));
}

TEST_F(UpdateCheck, DownloadTimesOutWhenTheServerStalls) {
  server.Set("/slow", Route{200, QByteArray(1000, 's'), 10});
  const fs::path file = g_szDataDir / "slow";
  QElapsedTimer t;
  t.start();
  // 10 of 1000 bytes arrive and then nothing, so the limit of 300 ms ends the download. The bound
  // of 5000 ms leaves room for a slow machine.
  EXPECT_EQ(plat::DownloadToFile(Url("slow"), file, {}, nullptr, 300), plat::kNetTimeout);
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(plat::PartFileOf(file)));
  // Refused for its scheme, which is a different result from the failed connection in the next
  // line, where nothing is expected to listen on port 1.
  EXPECT_EQ(plat::DownloadToFile("file:///etc/passwd", file), plat::kNetBadAddress);
  EXPECT_EQ(plat::DownloadToFile("http://127.0.0.1:1/x", file, {}, nullptr, 2000), plat::kNetCannotConnect);
}

// Each row changes one thing about a valid package and expects a refusal, apart from the rows that
// are valid themselves. A refused firmware file is deleted, while a refused driver stays on disk.
TEST_F(UpdateCheck, PackagesAreStartedOnlyWithAValidSignature) {
  const fs::path drv = DownloadFolder() / "drv.bin";
  const fs::path fw = DownloadFolder(0x5002) / "fw.bin";
  const std::string drvData(kMinDriverSize, 'a'), fwData(kMinFirmwareSize, 'b');
  // The fields are the file, the product id, the offered version and the installed one. An offered
  // version equal to the installed one is accepted, as drvPkg shows with 0x1A0 for both; a lower
  // one is refused.
  const UpdatePackage drvPkg{drv, 0, 0x1A0, 0x1A0}, fwPkg{fw, 0x5002, 0x120, 0x111};
  Key other;
  struct Case {
    const char* what;
    int kind;
    UpdatePackage expected;  // what the check downloaded
    std::string data;
    std::string sig;  // "" = no signature file
    int expect;
    bool kept;
  } cases[] = {
      {"valid driver", kUpdKindDriver, drvPkg, drvData, key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData), 1, true},
      {"driver without signature", kUpdKindDriver, drvPkg, drvData, "", 0, true},
      {"driver signed by another key", kUpdKindDriver, drvPkg, drvData,
       other.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData), 0, true},
      {"driver changed after signing", kUpdKindDriver, drvPkg, drvData,
       key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData + "x"), 0, true},
      {"signature of the bytes alone", kUpdKindDriver, drvPkg, drvData, key.Sign(drvData), 0, true},
      {"an older driver offered as the new version", kUpdKindDriver, drvPkg, drvData,
       key.SignPackage(kUpdKindDriver, 0, 0x190, drvData), 0, true},
      {"firmware served as the driver", kUpdKindDriver, drvPkg, drvData,
       key.SignPackage(kUpdKindFirmware, 0, 0x1A0, drvData), 0, true},
      {"signed, but not newer than the installed driver", kUpdKindDriver, {drv, 0, 0x1A0, 0x1A1}, drvData,
       key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData), 0, true},
      {"a file this run did not download", kUpdKindDriver, {DownloadFolder() / "other.bin", 0, 0x1A0, 0}, drvData,
       key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData), 0, true},
      {"short signature", kUpdKindDriver, drvPkg, drvData,
       key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData).substr(0, 63), 0, true},
      {"driver one byte too small", kUpdKindDriver, drvPkg, drvData.substr(1),
       key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData.substr(1)), 0, true},
      {"valid firmware", kUpdKindFirmware, fwPkg, fwData, key.SignPackage(kUpdKindFirmware, 0x5002, 0x120, fwData), 1,
       true},
      {"another model's firmware", kUpdKindFirmware, fwPkg, fwData,
       key.SignPackage(kUpdKindFirmware, 0x5003, 0x120, fwData), 0, false},
      {"the driver served as firmware", kUpdKindFirmware, fwPkg, fwData,
       key.SignPackage(kUpdKindDriver, 0x5002, 0x120, fwData), 0, false},
      {"the same firmware written again on request", kUpdKindFirmware, {fw, 0x5002, 0x120, 0x120}, fwData,
       key.SignPackage(kUpdKindFirmware, 0x5002, 0x120, fwData), 1, true},
      {"older firmware than the keyboard's", kUpdKindFirmware, {fw, 0x5002, 0x120, 0x130}, fwData,
       key.SignPackage(kUpdKindFirmware, 0x5002, 0x120, fwData), 0, false},
      {"firmware without signature", kUpdKindFirmware, fwPkg, fwData, "", 0, false},
      {"firmware one byte too small", kUpdKindFirmware, fwPkg, fwData.substr(1),
       key.SignPackage(kUpdKindFirmware, 0x5002, 0x120, fwData.substr(1)), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_started.clear();
    const fs::path file = c.kind == kUpdKindDriver ? drv : fw;
    fs::path sig = file;
    // Appended with +=, since the / operator would make ".sig" a path component of its own.
    sig += ".sig";
    // A signature left by the previous row would otherwise serve the rows that are meant to have
    // none.
    fs::remove(sig);
    WriteFile(file, c.data);
    if (!c.sig.empty()) WriteFile(sig, c.sig);
    // Takes the place of the check, which would note the downloaded package in the same way. The
    // launch compares file, product id and versions with this.
    ExpectUpdatePackage(c.kind, c.expected);
    EXPECT_EQ(LaunchUpdatePackage(c.kind, file), c.expect);
    // expect is 0 or 1 and so also the number of starts: a refused package must not reach the
    // starter at all.
    ASSERT_EQ(g_started.size(), size_t(c.expect));
    if (c.expect) {
      EXPECT_TRUE(g_started[0].bytes == c.data);
    }
    EXPECT_EQ(fs::exists(file), c.kept);
  }
  // No file at all gives -1, which callers can tell from a refusal.
  EXPECT_EQ(LaunchUpdatePackage(kUpdKindDriver, {}), -1);

  // Without the key file nothing is accepted.
  WriteFile(drv, drvData);
  WriteFile(DownloadFolder() / "drv.bin.sig", key.SignPackage(kUpdKindDriver, 0, 0x1A0, drvData));
  ExpectUpdatePackage(kUpdKindDriver, drvPkg);
  // Package, signature and expected versions are all valid here, so the missing key file alone
  // causes the refusal.
  fs::remove(g_szAppDir / "update_key.pem");
  EXPECT_EQ(LaunchUpdatePackage(kUpdKindDriver, drv), 0);
}

// The file may change between the check and the start: what runs is what was verified.
std::string g_evil;
fs::path g_target;
// Called when the signature has already been checked, so it can change the file at the latest
// possible moment, and then records what the descriptor holds.
int ReplaceFileThenStart(int fd, const fs::path& name, const fs::path& workDir) {
  WriteFile(g_target, g_evil);
  return RecordStart(fd, name, workDir);
}

// The file is overwritten in place. A descriptor opened on the file itself would now deliver the
// 'e' bytes, so recording the 'g' bytes shows that the descriptor refers to a separate copy made
// for the check.
TEST_F(UpdateCheck, ExactlyTheVerifiedBytesAreStarted) {
  const fs::path drv = DownloadFolder() / "drv.bin";
  const std::string good(kMinDriverSize, 'g');
  g_evil = std::string(kMinDriverSize, 'e');
  g_target = drv;
  WriteFile(drv, good);
  WriteFile(DownloadFolder() / "drv.bin.sig", key.SignPackage(kUpdKindDriver, 0, 0x1A0, good));
  ExpectUpdatePackage(kUpdKindDriver, {drv, 0, 0x1A0, 0x1A0});
  SetPackageStarter(&ReplaceFileThenStart);
  ASSERT_EQ(LaunchUpdatePackage(kUpdKindDriver, drv), 1);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(ReadFile(drv), g_evil);
  EXPECT_TRUE(g_started[0].bytes == good) << "the changed file was handed on";
}

TEST_F(UpdateCheck, TheStarterRunsTheImageInTheDataFolder) {
  const fs::path drv = DownloadFolder() / "setup.sh";
  // The script writes its own name to a relative file, which shows both how it was started and in
  // which folder. It exits before the padding, which is there to reach the minimum size and is a
  // comment anyway.
  std::string script = "#!/bin/sh\necho \"$0\" > started.txt\nexit 0\n";
  script += std::string(kMinDriverSize, '#');
  WriteFile(drv, script);
  // Without execute permission a start through this path would fail, so success means that another
  // image was run.
  fs::permissions(drv, fs::perms::owner_read | fs::perms::owner_write);  // not executable on disk
  WriteFile(DownloadFolder() / "setup.sh.sig", key.SignPackage(kUpdKindDriver, 0, 0x1A0, script));
  ExpectUpdatePackage(kUpdKindDriver, {drv, 0, 0x1A0, 0x1A0});
  // Null brings back the real starter in place of the recording one set in SetUp.
  SetPackageStarter(nullptr);
  ASSERT_EQ(LaunchUpdatePackage(kUpdKindDriver, drv), 1);
  const fs::path marker = g_szDataDir / "started.txt";
  // The package runs on its own after the launch returns, so the test looks for its output up to
  // 200 times, 25 ms apart, about five seconds in all. An empty file does not count, because the
  // shell creates it before it writes.
  for (int i = 0; i < 200 && !(fs::exists(marker) && fs::file_size(marker) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // A script gets the path it was started by as $0, and here that is a descriptor path, not the
  // name in the download folder.
  EXPECT_EQ(ReadFile(marker).rfind("/proc/self/fd/", 0), 0u) << ReadFile(marker);
}

// Reads the key file from the source tree the way a PEM public key is loaded, so a damaged file or
// one with a private key fails here. The type must be Ed25519, the kind of key the tests sign
// with.
TEST(UpdateKey, ShippedPlaceholderIsAnEd25519PublicKey) {
  const fs::path shipped = fs::path(KBC_SOURCE_DIR) / "data" / "update_key.pem";
  BIO* b = BIO_new_file(shipped.c_str(), "r");
  ASSERT_NE(b, nullptr);
  EVP_PKEY* k = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(k), EVP_PKEY_ED25519);
  EVP_PKEY_free(k);
}
