#include "foundation/mylist.h"

#include <cstdlib>
#include <new>

CMyList::~CMyList() { RemoveAll(); }

int CMyList::AddTail(void* payload) {
  Node* node = new (std::nothrow) Node{payload, nullptr, m_pTail};
  if (!node) return 0;
  if (m_pTail)
    m_pTail->pNext = node;
  else
    m_pHead = node;
  m_pTail = node;
  ++m_nCount;
  return 1;
}

int CMyList::InsertAfter(int index, void* payload) {
  if (index < 0) return 0;
  Node* at = m_pHead;
  for (int i = 0; at && i < index; ++i) at = at->pNext;
  if (!at) return 0;
  if (at == m_pTail) return AddTail(payload);
  Node* node = new (std::nothrow) Node{payload, at->pNext, at};
  if (!node) return 0;
  at->pNext->pPrev = node;
  at->pNext = node;
  ++m_nCount;
  ++m_nEdits;
  return 1;
}

void CMyList::RemoveNode(Node* node) {
  if (!node) return;
  if (node->pPrev)
    node->pPrev->pNext = node->pNext;
  else
    m_pHead = node->pNext;
  if (node->pNext)
    node->pNext->pPrev = node->pPrev;
  else
    m_pTail = node->pPrev;
  if (m_pfnDelete) m_pfnDelete(node->pData);
  if (m_nOwnFlag == kListOwnsPayload && node->pData) std::free(node->pData);
  delete node;
  --m_nCount;
  ++m_nEdits;
}

void CMyList::RemoveAll() {
  while (m_pHead) RemoveNode(m_pHead);
}
