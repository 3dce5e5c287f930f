/*
 * Supplies the inert defaults of the device base class, plus the counting and locking that decide
 * when a device object may be deleted. A CDevRef raises the device's use count, and deletion or a
 * delegate swap first makes the pointer unreachable for new users, then waits for that count to
 * reach zero. Removing from a list follows the same order: the cell is emptied and unlinked under
 * g_DevListLock, and the wait and delete run after the lock is released. Message boxes requested
 * during a transfer collect in a per-thread list that the outermost CTransferLock runs on its way
 * out.
 */
#include "device/hiddev.h"

#include "device/applysnapshot.h"
#include "device/devinfo.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "platform/text.h"

CMyList g_lstDev;
CMyList g_lstOffline;
DEVCELL* g_pCurDevCell = nullptr;
std::recursive_mutex g_DevListLock;

void InitDevLists() {
  for (CMyList* l : {&g_lstDev, &g_lstOffline}) {
    l->m_nOwnFlag = kListKeepsPayload;
    l->m_pfnDelete = DeleteDevCell;
  }
}

namespace {
// Runs during static initialisation, after the two lists because they are defined above it in the
// same source file; keep that order.
[[maybe_unused]] const bool s_listsReady = (InitDevLists(), true);
}  // namespace

// ---- CHidDev ----

CHidDev::CHidDev() = default;

CHidDev::~CHidDev() = default;

int CHidDev::FindHIDDevice(const DEVNODE*) { return 0; }
int CHidDev::Reserved() { return 0; }
int CHidDev::InitialDriver(plat::HWND) { return 1; }
int CHidDev::UnInitialDriver() { return 1; }
HidHandlePtr CHidDev::GetHandle() { return nullptr; }
void CHidDev::CloseDevice() {}
int CHidDev::GetMacroSize(const MACRO*) { return 0; }

// Probes by opening the stored path afresh; m_hDev is not consulted, and the probe handle closes
// on return. An empty path counts as not connected.
int CHidDev::IsConnected() {
  if (!HasPath()) return 0;
  int err = 0;
  std::unique_ptr<plat::HidHandle> h = plat::GetHidBackend().Open(PathUtf8(), -1, false, &err);
  return h ? 1 : 0;
}

int CHidDev::IsMatch(int, int) { return 0; }
int CHidDev::IsWireless() { return 0; }
int CHidDev::GetOnline() { return 1; }
int CHidDev::GetPower(int*, int*) { return 0; }
int CHidDev::GetPassword(uint8_t*, int) { return 0; }
int CHidDev::ResetDevice() { return 0; }
int CHidDev::ApplySetting(PROFILE*, plat::HWND, unsigned, int, int) { return 0; }
// Drops the macro set. A class whose ApplySetting calls ApplyWithListMacros must override this one
// too, otherwise the two call each other without end.
int CHidDev::ApplySettingWith(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int nData, CMacroSet&) {
  return ApplySetting(pProfile, hWnd, nMsg, nFlag, nData);
}
int CHidDev::ApplyWithListMacros(PROFILE* pProfile, plat::HWND hWnd, unsigned nMsg, int nFlag, int nData) {
  CMacroSet macros = CMacroSet::Of(pProfile);
  const int rc = ApplySettingWith(pProfile, hWnd, nMsg, nFlag, nData, macros);
  // Runs whatever rc is, so slots numbered before a failed apply also reach the list.
  macros.WriteBackSlots();
  return rc;
}
int CHidDev::SetRealData(const uint8_t*, int, int, int) { return 0; }
int CHidDev::ExitGaoshouMode(int) { return 0; }
int CHidDev::SetScreenParam(const uint8_t*, int) { return 0; }
int CHidDev::WriteBitmap(const uint8_t*, int, int, const BitmapProgressFn&) { return 0; }
int CHidDev::SetGIFParam(int, int, int, int) { return 0; }

// Without a cancel window the request is dropped, not remembered. Once set, the flag stays until
// ResetCancel.
void CHidDev::Cancel() {
  if (m_hCancelWnd.load() != 0) m_bCancel = 1;
}
void CHidDev::ResetCancel() { m_bCancel = 0; }
int CHidDev::IsCancelled() { return m_bCancel.load(); }

uint32_t CHidDev::keyinfo_to_hardware_code(const PROFILE*, const KEYINFO*) { return 0; }
int CHidDev::StMacro_To_HdMacro(const MACRO*, uint8_t*) { return 0; }
int CHidDev::GetRealData(uint8_t*, int) { return 0; }

std::string CHidDev::PathUtf8() const { return plat::Utf16ToUtf8(std::u16string_view(m_szPath)); }

// A null path stores an empty one. A 300-unit path stops at n = 259, leaving the last of the 260
// units for the terminator.
void CHidDev::SetPath(const char16_t* pszPath) {
  int n = 0;
  if (pszPath)
    for (; n < kDevPathLen - 1 && pszPath[n]; ++n) m_szPath[n] = pszPath[n];
  m_szPath[n] = 0;
}

void CHidDev::SetPath(const std::string& utf8) {
  const std::u16string s = plat::Utf8ToUtf16(utf8);
  SetPath(s.c_str());
}

void CHidDev::TakeInterface(const DEVINFO& e, HidHandlePtr h) {
  m_hDev = std::move(h);
  SetPath(e.szPath);
  m_nVID = uint16_t(e.nVID);
  m_nPID = uint16_t(e.nPID);
  m_bPlugOut = 0;
}

// On failure m_nVer keeps its earlier value, which is 0 for a new object.
void CHidDev::ReadFwVersion() {
  uint16_t ver = 0;
  if (GetHidVersion(m_hDev.get(), &ver)) {
    m_nVer = ver;
    LOG("FW Version=0x%x", unsigned(m_nVer));
  } else {
    LOG("GetVersionNumber failed!");
  }
}

void CHidDev::AddUse() {
  std::lock_guard<std::mutex> lk(m_UseMutex);
  ++m_nUse;
}

void CHidDev::ReleaseUse() {
  // Notified under the mutex: the waiter may delete the device as soon as it can take the mutex.
  std::lock_guard<std::mutex> lk(m_UseMutex);
  // The floor at 0 keeps a surplus release from cancelling out a later AddUse, which would make a
  // held device look unused.
  if (m_nUse > 0) --m_nUse;
  if (m_nUse == 0) m_UseCv.notify_all();
}

int CHidDev::UseCount() const {
  std::lock_guard<std::mutex> lk(m_UseMutex);
  return m_nUse;
}

void CHidDev::WaitUnused() {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object no thread counts as the UI thread, so the wait simply blocks.
  const bool onUi = app && QThread::currentThread() == app->thread();
  std::unique_lock<std::mutex> lk(m_UseMutex);
  while (m_nUse > 0) {
    if (onUi) {
      // A user may be waiting for the UI (a message box, a blocking call): keep serving it.
      lk.unlock();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      lk.lock();
      // The wait is capped at 5 ms so that the loop soon returns to the event queue even when no
      // release is signalled.
      m_UseCv.wait_for(lk, std::chrono::milliseconds(5), [this] { return m_nUse == 0; });
    } else {
      m_UseCv.wait(lk, [this] { return m_nUse == 0; });
    }
  }
}

CDevRef CHidDev::DelegateRef() {
  // The use is counted while the mutex is still held. ExchangeDelegate therefore cannot slip in
  // between reading the pointer and counting it, and once it has returned no new reference to the
  // old delegate can come from here.
  std::lock_guard<std::mutex> lk(m_DelegateMutex);
  return CDevRef(m_pDelegate);
}

CHidDev* CHidDev::ExchangeDelegate(CHidDev* pNew) {
  std::lock_guard<std::mutex> lk(m_DelegateMutex);
  CHidDev* old = m_pDelegate;
  m_pDelegate = pNew;
  return old;
}

void CHidDev::WaitDelegateUnused(CHidDev* pOld) {
  if (!pOld) return;
  // The wait may handle events, so it is marked as a list change to keep hot-plug notices
  // deferred.
  CDevListChange change;
  pOld->WaitUnused();
}

bool CHidDev::OwnsDelegate() const { return false; }
CHidDev* CHidDev::SwapReceiver(CHidDev* pNew) { return SwapDelegate(pNew); }
std::shared_ptr<CT8Link> CHidDev::KeyboardLink() { return nullptr; }

CHidDev* CHidDev::SwapDelegate(CHidDev* pNew) {
  CHidDev* old = ExchangeDelegate(pNew);
  WaitDelegateUnused(old);
  return old;
}

// ---- transfer lock and deferred boxes ----

namespace {

// Counts this thread's locks over all devices together, so boxes also wait when locks of different
// devices are nested.
thread_local int t_nTransferLocks = 0;
thread_local std::vector<std::function<void()>>* t_pDeferredBoxes = nullptr;

std::atomic<DevRetireFn> s_pfnRetire{nullptr};
int s_nListChanges = 0;  // UI thread only

}  // namespace

// A null device locks nothing but still counts, so boxes are deferred all the same.
CTransferLock::CTransferLock(CHidDev* pDev) : m_pDev(pDev) {
  if (m_pDev) m_pDev->m_TransferLock.lock();
  ++t_nTransferLocks;
}

CTransferLock::~CTransferLock() {
  if (m_pDev) m_pDev->m_TransferLock.unlock();
  // With two nested locks the inner release takes the count from 2 to 1 and returns; the outer one
  // reaches 0 and runs the boxes, after the device lock has been given up.
  if (--t_nTransferLocks > 0 || !t_pDeferredBoxes) return;
  std::unique_ptr<std::vector<std::function<void()>>> boxes(t_pDeferredBoxes);
  // Cleared before the boxes run: one that starts a transfer of its own then collects into a new
  // list and leaves the vector being iterated alone.
  t_pDeferredBoxes = nullptr;
  for (auto& fn : *boxes) fn();
}

void ShowDeviceBox(std::function<void()> fn) {
  if (!fn) return;
  if (t_nTransferLocks == 0) {
    fn();
    return;
  }
  if (!t_pDeferredBoxes) t_pDeferredBoxes = new std::vector<std::function<void()>>();
  t_pDeferredBoxes->push_back(std::move(fn));
}

DevRetireFn SetDevRetireHook(DevRetireFn fn) { return s_pfnRetire.exchange(fn); }

// Call it without g_DevListLock: a thread may need that lock before it lets go of its reference,
// and the wait would then never end.
void DeleteDevice(CHidDev* pDev) {
  if (!pDev) return;
  if (DevRetireFn fn = s_pfnRetire.load()) fn(pDev);
  CDevListChange change;
  pDev->WaitUnused();
  delete pDev;
}

// A counter, because changes nest: RemoveDevNode holds one while DeleteDevice adds a second, and
// DevListChanging turns false only after the outer one ends.
CDevListChange::CDevListChange() { ++s_nListChanges; }
CDevListChange::~CDevListChange() { --s_nListChanges; }
bool DevListChanging() { return s_nListChanges > 0; }

// ---- CDevRef ----

CDevRef CDevRef::Current() {
  // Held until the use is counted, so the UI thread cannot unlink the cell between the lookup and
  // AddUse.
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  if (!g_pCurDevCell || !g_pCurDevCell->pHidDev) return CDevRef();
  return CDevRef(g_pCurDevCell->pHidDev);
}

CDevRef::CDevRef(CHidDev* pDev) : m_pDev(pDev) {
  if (m_pDev) m_pDev->AddUse();
}

CDevRef& CDevRef::operator=(CDevRef&& o) noexcept {
  // The guard keeps a self-move from releasing the hold. Otherwise the old device is released and
  // the other reference's count is taken over unchanged.
  if (this != &o) {
    reset();
    m_pDev = o.m_pDev;
    o.m_pDev = nullptr;
  }
  return *this;
}

CDevRef::~CDevRef() { reset(); }

void CDevRef::reset() {
  if (m_pDev) m_pDev->ReleaseUse();
  m_pDev = nullptr;
}

// ---- lists ----

DEVCELL* AddDevToList(CHidDev* pDev) {
  if (!pDev) return nullptr;
  DEVCELL* cell = new (std::nothrow) DEVCELL{pDev};
  if (!cell) return nullptr;
  int ok;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    ok = g_lstDev.AddTail(cell);
  }
  if (!ok) {
    // Only the cell is freed; on failure the device still belongs to the caller.
    delete cell;
    return nullptr;
  }
  LOG("Add device(0x%08x) to list, pHidDev=%x, vid=%04x, pid=%04x", unsigned(uintptr_t(cell)),
      unsigned(uintptr_t(pDev)), unsigned(pDev->m_nVID), unsigned(pDev->m_nPID));
  return cell;
}

// When UnlinkDevNode has already emptied the cell, dev is null here, DeleteDevice returns at once
// and only the cell is freed.
void DeleteDevCell(void* pCell) {
  auto* cell = static_cast<DEVCELL*>(pCell);
  if (!cell) return;
  CHidDev* dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    if (g_pCurDevCell == cell) g_pCurDevCell = nullptr;
    dev = cell->pHidDev;
    cell->pHidDev = nullptr;
  }
  DeleteDevice(dev);
  delete cell;
}

namespace {

// Unlinks the node and returns its device; the emptied cell is freed by the list's callback.
CHidDev* UnlinkDevNode(CMyList& list, LISTNODE* pNode) {
  auto* cell = static_cast<DEVCELL*>(pNode->pData);
  CHidDev* dev = nullptr;
  if (cell) {
    if (g_pCurDevCell == cell) g_pCurDevCell = nullptr;
    dev = cell->pHidDev;
    cell->pHidDev = nullptr;
  }
  // The cell must be emptied first, or the callback would wait for the device's users under the
  // list lock. The callback locks g_DevListLock again on this thread, which is why that mutex is
  // recursive.
  list.RemoveNode(pNode);
  return dev;
}

}  // namespace

void RemoveDevNode(CMyList& list, LISTNODE* pNode) {
  if (!pNode) return;
  CDevListChange change;
  CHidDev* dev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    dev = UnlinkDevNode(list, pNode);
  }
  DeleteDevice(dev);
}

void RemoveAllDevNodes(CMyList& list) {
  CDevListChange change;
  // Devices are gathered first so that events handled during the waits below find the list already
  // empty.
  std::vector<CHidDev*> devs;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    while (list.m_pHead) devs.push_back(UnlinkDevNode(list, list.m_pHead));
  }
  for (CHidDev* d : devs) DeleteDevice(d);
}

// Positions count nodes, including those with an empty cell. The lock ends on return, so the cell
// stays valid only until the UI thread removes it.
DEVCELL* GetDevByIndex(int nIndex) {
  if (nIndex < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  int i = 0;
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext, ++i)
    if (i == nIndex) return static_cast<DEVCELL*>(n->pData);
  return nullptr;
}

namespace {

// Returns the first match in list order and skips cells without a device, so predicates never see
// null.
template <class Pred>
DEVCELL* FindCell(Pred pred) {
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    if (cell && cell->pHidDev && pred(cell->pHidDev)) return cell;
  }
  return nullptr;
}

}  // namespace

DEVCELL* FindDevById(int nVid, int nPid) {
  return FindCell([&](CHidDev* d) { return d->m_nVID == nVid && d->m_nPID == nPid; });
}

DEVCELL* FindOpenDevById(int nVid, int nPid) {
  return FindCell(
      [&](CHidDev* d) { return d->m_nVID == nVid && d->m_nPID == nPid && d->GetHandle() != nullptr; });
}

// The vendor id is compared with the keyboard's own, the product id with that of its receiver,
// whose handle must be open.
DEVCELL* FindDevByReceiver(int nVid, int nPid) {
  return FindCell([&](CHidDev* d) {
    return d->m_nVID == nVid && d->m_pDelegate && d->m_pDelegate->m_nPID == nPid &&
           d->m_pDelegate->GetHandle() != nullptr;
  });
}

void RemoveOffline(CHidDev* pDev) {
  if (!pDev) return;
  LISTNODE* hit = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    for (LISTNODE* n = g_lstOffline.m_pHead; n && !hit; n = n->pNext) {
      auto* cell = static_cast<DEVCELL*>(n->pData);
      if (cell && cell->pHidDev == pDev) hit = n;
    }
  }
  // Called after the lock is released: since the mutex is recursive, an outer hold would last
  // through the deletion's wait. pDev is gone afterwards if it was found; a null hit does nothing.
  RemoveDevNode(g_lstOffline, hit);
}

void DumpDevList() {
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  LOG("----------dump dev list-------------");
  int i = 0;
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext, ++i) {
    auto* cell = static_cast<DEVCELL*>(n->pData);
    // Skipped cells still advance i, so the printed numbers match GetDevByIndex.
    if (!cell || !cell->pHidDev) continue;
    CHidDev* d = cell->pHidDev;
    const std::string path = d->HasPath() ? d->PathUtf8() : std::string("NULL");
    LOG("Dev[%d]: PID=%04X, hDev=0x%x, nFw=%d, bBT=%d, m_pDelegate=%x, Path=%s", i, unsigned(d->m_nPID),
        unsigned(uintptr_t(d->GetHandle().get())), d->m_nFW, d->m_bBT, unsigned(uintptr_t(d->m_pDelegate)),
        path.c_str());
    if (CHidDev* w = d->m_pDelegate) {
      const std::string wpath = w->HasPath() ? w->PathUtf8() : std::string("NULL");
      LOG("        Wireless: hDev=%x, Path=%s", unsigned(uintptr_t(w->GetHandle().get())), wpath.c_str());
    }
  }
  LOG("----------end dump-------------");
}
