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
#include "tests/common/fake_kb.h"
#include "tests/common/log_lines.h"
#include "tests/common/null_hid_handle.h"
#include "tests/common/wait.h"

namespace devcore_test {

using FakeHandle = testcommon::NullHidHandle;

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

// A device whose handle, delegate and answers are set by the test; applies succeed.
class FakeDev : public testcommon::FakeKb {
 public:
  explicit FakeDev(int vid = 0, int pid = 0, std::atomic<int>* deleted = nullptr) : FakeKb(vid, pid) {
    deletedCount = deleted;
    applyResult = 1;
  }
};

inline HidHandlePtr OpenHandle() { return std::make_shared<FakeHandle>(); }

// Records log lines while alive.
using LogCapture = testutil::LogLines;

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
