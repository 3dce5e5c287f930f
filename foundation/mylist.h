#pragma once
// Doubly linked list of untyped payload pointers with an ownership word and a delete callback.
// Callers walk it themselves: from m_pHead through pNext, reading pData.
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct LISTNODE {
  void* pData;
  LISTNODE* pNext;
  LISTNODE* pPrev;
};

inline constexpr int32_t kListOwnsPayload = 16;  // the list frees every payload it removes (C allocator)
inline constexpr int32_t kListKeepsPayload = 17;  // the list never touches payload memory

class CMyList {
 public:
  using Node = LISTNODE;
  using DeleteFn = void (*)(void* payload);

  CMyList() = default;
  CMyList(const CMyList&) = delete;
  CMyList& operator=(const CMyList&) = delete;
  virtual ~CMyList();

  // Appends a node; 1, or 0 when no memory is left (the list is unchanged).
  int AddTail(void* payload);
  // Inserts after the node at 0-based index (at the tail when that node is the last);
  // 0 when there is no node at index or no memory is left.
  int InsertAfter(int index, void* payload);
  // Unlinks the node, calls the callback, frees an owned payload and the node. Nothing for null.
  void RemoveNode(Node* node);
  void RemoveAll();

  int32_t m_nOwnFlag = kListKeepsPayload;
  int32_t m_nCount = 0;
  DeleteFn m_pfnDelete = nullptr;
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  // Counts every change but an append, so that an index over the list can take appends from the tail.
  uint64_t m_nEdits = 0;
};

// Lists of records of one type T with an id (dwID), each a copy made with the C allocator.

// Appends a copy of r; the copy, or null when r is null or no memory is left.
template <class T>
T* AddRecordCopy(CMyList& list, const T* r) {
  if (!r) return nullptr;
  auto* rec = static_cast<T*>(std::malloc(sizeof(T)));
  if (!rec) return nullptr;
  std::memcpy(rec, r, sizeof(T));
  if (!list.AddTail(rec)) {
    std::free(rec);
    return nullptr;
  }
  return rec;
}

// The first node whose record has the id; null when none has.
template <class T>
LISTNODE* FindRecordNode(const CMyList& list, uint32_t id) {
  for (LISTNODE* n = list.m_pHead; n; n = n->pNext) {
    const auto* r = static_cast<const T*>(n->pData);
    if (r && r->dwID == id) return n;
  }
  return nullptr;
}
