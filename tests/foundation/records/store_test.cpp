// What the three stores share: the data-folder lock, temporary files of their own, stale temporaries,
// stores that cannot be loaded, and saves that fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "store_fixture.h"

namespace fs = std::filesystem;

namespace {

// One of the stores, driven through its own load and save.
struct StoreKind {
  const char* name;
  // Builds the path from the data folder alone, so the tests can place a file before the store is
  // first loaded.
  fs::path (*path)(const fs::path& dataDir);
  std::vector<uint8_t> (*valid)();  // a store of one record
  int (*load)();                    // number of records in the list afterwards
  void (*addRecord)();              // one more record in the list, so that a save writes
  void (*save)();
};

// Repeated here because the table below is outside the fixture, where StoreTest::kPid is
// protected.
constexpr int kPid = 0x5004;

std::vector<uint8_t> ValidProfiles() {
  PROFILE p;
  // Zeroing the whole struct also fixes its padding, so two calls give equal bytes and the tests
  // can compare a file with a fresh valid().
  std::memset(&p, 0, sizeof p);
  p.dwMagicNumber = kProfileMagic;
  p.dwID = 0x123;
  p.nSleepTime = 2;
  std::vector<uint8_t> v;
  AppendRecord(v, p);
  return v;
}
std::vector<uint8_t> ValidMacros() {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = kMacroMagic;
  m.dwID = 0x321;
  m.wRepeat = 1;
  m.Events[0].wVk = 0x41;
  std::vector<uint8_t> v;
  AppendRecord(v, m);
  return v;
}
std::vector<uint8_t> ValidEffects() {
  CUSTOMEFFECT e;
  std::memset(&e, 0, sizeof e);
  e.dwMagicNumber = kEffectMagic;
  e.dwID = 0x456;
  // This store has four bytes ahead of its first record, unlike the other two, whose files start
  // with the record itself.
  std::vector<uint8_t> v(4, 0);
  AppendRecord(v, e);
  return v;
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// StoreKind. Records go into the global lists, so a test that loops over the table clears them
// between stores.
const StoreKind kStores[] = {
    {"pro.dct", [](const fs::path& d) { return d / "5004" / "pro.dct"; }, &ValidProfiles,
     [] {
       LoadProfiles(kPid);
       return ListCount(g_lstProfile);
     },
     [] {
       PROFILE p;
       NewProfile(u"new", &p);
       AddProfile(&p);
     },
     [] { SaveProfiles(kPid); }},
    {"mac.dct", [](const fs::path& d) { return d / "mac.dct"; }, &ValidMacros,
     [] {
       LoadMacros();
       return ListCount(g_lstMacro);
     },
     [] {
       MACRO m;
       NewMacro(u"new", &m);
       m.Events[0].wVk = 0x42;
       AddMacro(&m);
     },
     [] { SaveMacros(); }},
    {"effect.dse", [](const fs::path& d) { return d / "5004" / "effect.dse"; }, &ValidEffects,
     [] {
       LoadEffects(kPid);
       return ListCount(g_lstEffect);
     },
     [] {
       CUSTOMEFFECT e;
       NewEffect(&e, u"new");
       AddEffect(&e);
     },
     [] { SaveEffects(kPid); }},
};

// The lock as another running copy holds it: flock belongs to the open file description, so a second
// descriptor of this process conflicts exactly as another process does.
class OtherCopy {
 public:
  explicit OtherCopy(const fs::path& dataDir) {
    fs::create_directories(dataDir);
    // The lock is asked for without blocking: if this process already holds it, the constructor
    // returns at once and Held() is false, where a blocking call would hang the test.
    m_fd = ::open((dataDir / recstore::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
  }
  ~OtherCopy() { Release(); }
  // Closing the descriptor gives up the flock. Setting it to -1 lets the destructor call this
  // again after an explicit Release().
  void Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Tells how the attempt in the constructor ended; it stays true after Release().
  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class StoreFiles : public StoreTest {
 protected:
  int Notices(recstore::Notice n) const {
    int count = 0;
    for (const auto& c : m_notices) count += c.notice == n;
    return count;
  }
};

TEST_F(StoreFiles, AnotherCopyHoldingTheDataFolderGetsNoStoreWritten) {
  for (const StoreKind& s : kStores) {
    SCOPED_TRACE(s.name);
    // Each round starts unlocked, with fresh store state and no recorded notices, so the single
    // notice expected below belongs to this store.
    recstore::UnlockDataFolder();
    recstore::ResetStoreState();
    m_notices.clear();
    const fs::path store = s.path(m_dir);
    WriteBytes(store, s.valid());
    ASSERT_EQ(s.load(), 1);
    recstore::UnlockDataFolder();  // as if this copy had started second
    OtherCopy other(m_dir);
    ASSERT_TRUE(other.Held());
    s.addRecord();
    // Two saves are refused but one notice is expected: the second refusal has to stay silent.
    s.save();
    s.save();
    EXPECT_EQ(ReadBytes(store), s.valid()) << "written without the lock";
    EXPECT_EQ(Notices(recstore::kNoticeLocked), 1) << "told once";
    EXPECT_EQ(Notices(recstore::kNoticeSaveFailed), 0);
    // Once the other copy ended, saves go through again.
    other.Release();
    s.save();
    // The refused record was still in the list, so this save writes it and the bytes no longer
    // match the one-record file.
    EXPECT_NE(ReadBytes(store), s.valid());
    EXPECT_TRUE(recstore::DataFolderLocked());
    ClearLists();
  }
}

TEST_F(StoreFiles, TheLockIsTheDataFolders) {
  ASSERT_TRUE(recstore::LockDataFolder());
  EXPECT_TRUE(fs::exists(m_dir / recstore::kLockFileName));
  OtherCopy other(m_dir);
  EXPECT_FALSE(other.Held()) << "a second copy could take the lock";
  // Another data folder is another lock.
  const fs::path old = g_szDataDir;
  g_szDataDir = m_dir / "elsewhere";
  EXPECT_FALSE(recstore::DataFolderLocked());
  EXPECT_TRUE(recstore::LockDataFolder());
  g_szDataDir = old;
  // Locking the second folder has to release the first. The earlier descriptor in other is still
  // open, but its attempt failed, so it holds no lock that could stop this one.
  OtherCopy again(m_dir);
  EXPECT_TRUE(again.Held()) << "the first folder's lock was kept";
}

// Interleaves two saves of one store: both temporaries exist before either is committed. The later
// commit wins as a whole.
TEST_F(StoreFiles, EachSaveWritesThroughATemporaryFileOfItsOwn) {
  const fs::path store = ProductDir() / "pro.dct";
  recstore::AtomicFile a, b;
  int err = 0;
  // SetUp made just the data folder, so Create also has to make the product folder.
  ASSERT_TRUE(a.Create(store, &err));
  ASSERT_TRUE(b.Create(store, &err));
  EXPECT_NE(a.TempPath(), b.TempPath());
  // Lengths and letters differ, so leftovers of the longer file or a mixture of both would show in
  // the comparison.
  const std::vector<uint8_t> bytesA(50000, 'a'), bytesB(30000, 'b');
  ASSERT_TRUE(a.Write(bytesA.data(), bytesA.size(), &err));
  ASSERT_TRUE(b.Write(bytesB.data(), bytesB.size(), &err));
  ASSERT_TRUE(a.Commit(&err));
  EXPECT_EQ(ReadBytes(store), bytesA);
  ASSERT_TRUE(b.Commit(&err));
  EXPECT_EQ(ReadBytes(store), bytesB) << "one save's bytes only";
  // After both commits the store is alone in its folder: neither temporary was left behind.
  EXPECT_EQ(FilesIn(ProductDir()), (std::vector<std::string>{"pro.dct"}));
}

TEST_F(StoreFiles, StaleTemporariesOfTheStoreAreRemovedWhenItIsLoaded) {
  for (const StoreKind& s : kStores) {
    SCOPED_TRACE(s.name);
    const fs::path store = s.path(m_dir);
    const fs::path folder = store.parent_path();
    fs::remove_all(folder / "keep");
    WriteBytes(store, s.valid());
    const std::string name = store.filename().string();
    // Two forms count as stale: the store name with .tmp, and the same followed by a dash and a
    // suffix.
    for (const std::string& stale : {name + ".tmp", name + ".tmp-k3Xq9a"}) WriteBytes(folder / stale, {1, 2, 3});
    // Near misses that must survive: a longer extension without the dash, a temporary of another
    // store, and a backup.
    const std::vector<std::string> others = {name + ".tmpx", "other.dct.tmp-abcdef", name + ".bak"};
    for (const std::string& o : others) WriteBytes(folder / o, {4});
    {
      // Not while another copy holds the folder: one of its saves may be running.
      recstore::UnlockDataFolder();
      OtherCopy other(m_dir);
      ASSERT_EQ(s.load(), 1);
      EXPECT_TRUE(fs::exists(folder / (name + ".tmp-k3Xq9a")));
    }
    // The other copy was destroyed at the end of the block above, so this load can take the lock
    // and clean up.
    ASSERT_EQ(s.load(), 1);
    EXPECT_FALSE(fs::exists(folder / (name + ".tmp")));
    EXPECT_FALSE(fs::exists(folder / (name + ".tmp-k3Xq9a")));
    for (const std::string& o : others) {
      EXPECT_TRUE(fs::exists(folder / o)) << o;
      fs::remove(folder / o);
    }
    ClearLists();
  }
}

// Runs each kind of unusable file against each store. The file has to move to a .bad- name in the
// same folder with its contents kept, and the store then has to work again from an empty list.
TEST_F(StoreFiles, AStoreThatCannotBeLoadedIsSetAsideBeforeAnythingReplacesIt) {
  struct Bad {
    const char* what;
    std::function<void(const fs::path&)> make;
  } bads[] = {
      {"garbage shorter than a record", [](const fs::path& p) { WriteBytes(p, std::vector<uint8_t>(17, 0x5A)); }},
      {"only empty rows", [](const fs::path& p) { WriteBytes(p, std::vector<uint8_t>(20000, 0)); }},
      {"larger than a store can be",
       [](const fs::path& p) {
         WriteBytes(p, {});
         // Growing the file sets its size to one byte over the limit without the test having to
         // write that much data. resize_file needs an existing file, hence the empty write before
         // it.
         fs::resize_file(p, recstore::kMaxStoreBytes + 1);
       }},
      {"a folder in its place",
       [](const fs::path& p) {
         fs::create_directories(p);
         WriteBytes(p / "inside", {1});
       }},
  };
  for (const StoreKind& s : kStores) {
    for (const Bad& bad : bads) {
      SCOPED_TRACE(std::string(s.name) + ": " + bad.what);
      m_notices.clear();
      const fs::path store = s.path(m_dir);
      // The previous round left a saved store at this path; a folder could not be created over it.
      fs::remove_all(store);
      fs::create_directories(store.parent_path());
      bad.make(store);
      // The files of 17 and 20000 bytes are compared by content, larger ones by size. A folder
      // gives size 0, which skips both comparisons.
      const bool small = !fs::is_directory(store) && fs::file_size(store) < 100000;
      const std::vector<uint8_t> before = small ? ReadBytes(store) : std::vector<uint8_t>{};
      const uintmax_t size = fs::is_directory(store) ? 0 : fs::file_size(store);
      EXPECT_EQ(s.load(), 0);
      ASSERT_EQ(m_notices.size(), 1u);
      EXPECT_EQ(m_notices[0].notice, recstore::kNoticeSetAside);
      EXPECT_EQ(m_notices[0].store, store);
      const fs::path aside = m_notices[0].aside;
      EXPECT_EQ(aside.parent_path(), store.parent_path());
      // rfind with position 0 is a prefix test: it matches at the start of the name or not at all,
      // and leaves the rest of the name open.
      EXPECT_EQ(aside.filename().string().rfind(store.filename().string() + ".bad-", 0), 0u) << aside;
      EXPECT_FALSE(fs::exists(store));
      if (small) {
        EXPECT_EQ(ReadBytes(aside), before);
      } else if (size) {
        EXPECT_EQ(fs::file_size(aside), size);
      }
      // The defaults that follow are saved beside it.
      s.addRecord();
      s.save();
      // One record, not more: the failed load left the list empty, so the save held just the added
      // record.
      EXPECT_EQ(s.load(), 1);
      EXPECT_TRUE(fs::exists(aside));
      ClearLists();
    }
  }
}

// The load fails while another copy holds the folder, so the store can be neither read nor moved.
// By the time of the save the lock is free again, so what protects the file is the remembered
// state from the load, not the lock.
TEST_F(StoreFiles, AStoreThatCanNeitherBeLoadedNorMovedIsNeverWritten) {
  for (const StoreKind& s : kStores) {
    SCOPED_TRACE(s.name);
    m_notices.clear();
    // Forgets what the previous round remembered and releases its lock, since OtherCopy must be
    // able to take it.
    recstore::ResetStoreState();
    recstore::UnlockDataFolder();
    const fs::path store = s.path(m_dir);
    const std::vector<uint8_t> garbage(17, 0x5A);
    WriteBytes(store, garbage);
    {
      OtherCopy other(m_dir);  // the folder may not be changed: the store stays in place
      EXPECT_EQ(s.load(), 0);
    }
    // Stops the test here if nothing was told, because the next line reads the first element.
    ASSERT_FALSE(m_notices.empty());
    EXPECT_EQ(m_notices[0].notice, recstore::kNoticeKept);
    m_notices.clear();
    s.addRecord();
    s.save();
    EXPECT_EQ(ReadBytes(store), garbage);
    EXPECT_TRUE(m_notices.empty()) << "told already";
    ClearLists();
  }
}

TEST_F(StoreFiles, AFailedSaveIsToldOnceAndKeepsTheOldStore) {
  // A file where the product folder should be: nothing under it can be written.
  WriteBytes(m_dir / "5004", {9});
  for (const StoreKind& s : kStores) {
    if (std::string(s.name) == "mac.dct") continue;  // lives in the data folder itself
    SCOPED_TRACE(s.name);
    s.addRecord();
    s.save();
    s.save();
  }
  // Four saves fail, two for each of two stores, yet one notice is expected: a failure is told
  // once for the run, not once per store. It names pro.dct because that store is saved first.
  EXPECT_EQ(Notices(recstore::kNoticeSaveFailed), 1);
  EXPECT_EQ(m_notices.size(), 1u);
  EXPECT_EQ(m_notices[0].store, m_dir / "5004" / "pro.dct");
  EXPECT_TRUE(Logged("Save pro: CreateFile err=20"));
}

TEST_F(StoreFiles, MissingAndEmptyStoresAreNotSetAside) {
  for (const StoreKind& s : kStores) {
    SCOPED_TRACE(s.name);
    const fs::path store = s.path(m_dir);
    // Removing a file that is not there is no error, so this also works for the store's first
    // round.
    fs::remove(store);
    EXPECT_EQ(s.load(), 0);
    WriteBytes(store, {});
    EXPECT_EQ(s.load(), 0);
    // An empty file counts as a store without records: it stays in place and raises no notice.
    EXPECT_TRUE(fs::exists(store));
  }
  EXPECT_TRUE(m_notices.empty());
}
