#pragma once
// Test doubles for the device core: an in-memory HID backend, a handle and a device subclass.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/hiddev.h"
#include "foundation/log.h"
#include "platform/hid.h"
#include "tests/common/log_lines.h"

namespace devcore_test {

class FakeHandle : public plat::HidHandle {
 public:
  explicit FakeHandle(plat::HidInterfaceInfo info = {}, bool access = true) : m_info(std::move(info)), m_access(access) {}
  int SetFeature(const uint8_t*, size_t len) override { return int(len); }
  int GetFeature(uint8_t*, size_t len) override { return int(len); }
  int Write(const uint8_t*, size_t len) override { return int(len); }
  int Read(uint8_t*, size_t, int) override { return plat::kHidTimeout; }
  void Cancel() override {}
  void ResetCancel() override {}
  bool IsAlive() override { return alive; }
  bool HasAccess() const override { return m_access; }
  const plat::HidInterfaceInfo& Info() const override { return m_info; }
  std::atomic<bool> alive{true};

 private:
  plat::HidInterfaceInfo m_info;
  bool m_access;
};

// Lists the given interfaces; paths in `refuse` do not open for reading and writing, paths in `gone`
// do not open at all.
class FakeBackend : public plat::HidBackend {
 public:
  std::vector<plat::HidInterfaceInfo> infos;
  std::set<std::string> refuse, gone;
  struct OpenCall {
    std::string path;
    int collection;
    bool access;
  };
  std::vector<OpenCall> opens;

  std::vector<plat::HidInterfaceInfo> Enumerate() override { return infos; }
  std::unique_ptr<plat::HidHandle> Open(const std::string& path, int collection, bool access, int* err) override {
    opens.push_back({path, collection, access});
    if (gone.count(path) || (access && refuse.count(path))) {
      if (err) *err = gone.count(path) ? 2 : 13;
      return nullptr;
    }
    plat::HidInterfaceInfo info;
    for (const auto& i : infos)
      if (i.path == path && (collection < 0 || i.collection == collection)) info = i;
    info.path = path;
    return std::make_unique<FakeHandle>(info, access);
  }
};

// Installs a backend for the life of the object.
struct BackendScope {
  explicit BackendScope(plat::HidBackend* b) { plat::SetHidBackend(b); }
  ~BackendScope() { plat::SetHidBackend(nullptr); }
};

// A device whose handle, delegate and answers are set by the test.
class FakeDev : public CHidDev {
 public:
  explicit FakeDev(int vid = 0, int pid = 0, std::atomic<int>* deleted = nullptr) : m_deleted(deleted) {
    m_nVID = uint16_t(vid);
    m_nPID = uint16_t(pid);
  }
  ~FakeDev() override {
    if (m_deleted) ++*m_deleted;
    if (onDelete) onDelete();
  }
  HidHandlePtr GetHandle() override { return m_hDev; }
  int IsWireless() override { return wireless; }
  int ApplySetting(PROFILE*, plat::HWND, unsigned msg, int nFlag, int) override {
    {
      std::lock_guard<std::mutex> lk(m);
      flags.push_back(nFlag);
      msgs.push_back(msg);
    }
    ++applyRuns;  // after the records: a test that saw the count reads them whole
    if (onApply) onApply();
    return applyResult;
  }
  std::vector<int> Flags() {
    std::lock_guard<std::mutex> lk(m);
    return flags;
  }

  int wireless = 0;
  int applyResult = 1;
  std::atomic<int> applyRuns{0};
  std::function<void()> onApply;
  std::function<void()> onDelete;
  std::mutex m;
  std::vector<int> flags;
  std::vector<unsigned> msgs;

 private:
  std::atomic<int>* m_deleted;
};

inline HidHandlePtr OpenHandle() { return std::make_shared<FakeHandle>(); }

// Records log lines while alive.
class LogCapture : public testutil::LogLines {
 public:
  bool Has(const std::string& s) const {
    return CountIf([&](const std::string& l) { return l == s; }) > 0;
  }
};

// Handles UI events until pred holds or ms passed; pred's last answer.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 5000) { return testutil::WaitUntil(pred, ms); }

// Empties both device lists and the current cell.
inline void ClearDevLists() {
  g_pCurDevCell = nullptr;
  g_lstDev.RemoveAll();
  g_lstOffline.RemoveAll();
  InitDevLists();
}

}  // namespace devcore_test
