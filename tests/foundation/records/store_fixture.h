/*
 * Surrounds each StoreTest with known process-wide state. SetUp zeroes gVar, points g_szDataDir at
 * a folder named after the process and the test, and installs its own notice handler and record-id
 * clock; TearDown puts the earlier handler, clock and data folder back. Notices, sleeps and log
 * lines collect in members that the tests read after driving the stores. The free helpers handle
 * store files as raw bytes and walk the lists by their nodes, so expected and actual contents are
 * compared without the load and save code.
 */
#pragma once
// Shared set-up of the store tests: a fresh data folder, empty record lists, a cleared description
// record, a clock that never sleeps, and a log that records its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "foundation/config.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "foundation/store.h"
#include "tests/common/log_lines.h"

// A file that cannot be opened reads as an empty vector, just like an empty file.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the memory image of the record, padding included, so callers zero the whole record
// before filling it.
template <class T>
void AppendRecord(std::vector<uint8_t>& out, const T& rec) {
  const auto* b = reinterpret_cast<const uint8_t*>(&rec);
  out.insert(out.end(), b, b + sizeof rec);
}

inline int ListCount(const CMyList& l) { return l.m_nCount; }

// Gives null once the index passes the last node; a negative index gives the head, because the
// loop does not run.
template <class T>
T* ListAt(const CMyList& l, int index) {
  const LISTNODE* n = l.m_pHead;
  for (int i = 0; n && i < index; ++i) n = n->pNext;
  return n ? static_cast<T*>(n->pData) : nullptr;
}

class StoreTest : public ::testing::Test {
 protected:
  static constexpr int kPid = 0x5004;

  void SetUp() override {
    static_assert(std::is_trivially_copyable_v<std::remove_reference_t<decltype(gVar)>>);
    std::memset(static_cast<void*>(&gVar), 0, sizeof gVar);
    m_oldDataDir = g_szDataDir;
    m_dir = std::filesystem::temp_directory_path() /
            ("kbc_records_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    g_szDataDir = m_dir;
    ClearLists();
    recstore::ResetStoreState();
    // The handler captures this fixture, so TearDown has to replace it before the object goes
    // away.
    m_oldNotice = recstore::SetNoticeHandler(
        [this](recstore::Notice n, const std::filesystem::path& store, const std::filesystem::path& aside) {
          m_notices.push_back({n, store, aside});
        });
    m_log.emplace();
    m_nextTime = {10, 20, 30, 1};
    m_sleeps = 0;
    // Each call returns the current time and then moves it on by one millisecond, so consecutive
    // ids see different times. After millisecond 999 comes 0 of the next second; seconds do not
    // carry further.
    m_oldClock = SetRecordIdClock({[this] {
                                     RecordIdTime t = m_nextTime;
                                     if (++m_nextTime.millisecond == 1000) {
                                       m_nextTime.millisecond = 0;
                                       ++m_nextTime.second;
                                     }
                                     return t;
                                   },
                                   [this](int ms) { m_sleeps += ms; }});
  }

  void TearDown() override {
    SetRecordIdClock(m_oldClock);
    m_log.reset();
    recstore::SetNoticeHandler(std::move(m_oldNotice));
    recstore::UnlockDataFolder();
    recstore::ResetStoreState();
    ClearLists();
    g_szDataDir = m_oldDataDir;
    std::filesystem::remove_all(m_dir);
  }

  static void ClearLists() {
    // The current pointers go first, since they may point at records the lists are about to drop.
    g_pCurProfile = nullptr;
    g_pCurEffect = nullptr;
    g_lstProfile.RemoveAll();
    g_lstMacro.RemoveAll();
    g_lstEffect.RemoveAll();
  }

  // The folder name is kPid in hexadecimal digits.
  std::filesystem::path ProductDir() const { return m_dir / "5004"; }

  bool Logged(const std::string& line) const {
    return m_log->Has(line);
  }

  struct NoticeCall {
    recstore::Notice notice;
    std::filesystem::path store, aside;
  };
  std::vector<NoticeCall> m_notices;
  recstore::NoticeFn m_oldNotice;
  std::filesystem::path m_dir, m_oldDataDir;
  std::optional<testutil::LogLines> m_log;
  RecordIdClock m_oldClock;
  RecordIdTime m_nextTime{};
  int m_sleeps = 0;
};
