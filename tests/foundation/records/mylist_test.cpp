#include "foundation/mylist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<void*> g_deleted;
void RecordDelete(void* p) { g_deleted.push_back(p); }

// Payloads in order from head to tail, checking the back links and the count on the way.
std::vector<intptr_t> Walk(const CMyList& list) {
  std::vector<intptr_t> out;
  const LISTNODE* prev = nullptr;
  for (const LISTNODE* n = list.m_pHead; n; n = n->pNext) {
    EXPECT_EQ(n->pPrev, prev);
    out.push_back(reinterpret_cast<intptr_t>(n->pData));
    prev = n;
  }
  EXPECT_EQ(list.m_pTail, prev);
  EXPECT_EQ(list.m_nCount, static_cast<int>(out.size()));
  return out;
}

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace

TEST(CMyList, StartsEmptyWithoutOwnership) {
  CMyList list;
  EXPECT_EQ(list.m_nOwnFlag, 17);
  EXPECT_EQ(list.m_nCount, 0);
  EXPECT_EQ(list.m_pfnDelete, nullptr);
  EXPECT_EQ(list.m_pHead, nullptr);
  EXPECT_EQ(list.m_pTail, nullptr);
}

TEST(CMyList, InsertAfterPlacesNodesAndRefusesMissingPositions) {
  CMyList list;
  EXPECT_EQ(list.InsertAfter(0, P(1)), 0);  // empty list
  EXPECT_TRUE(Walk(list).empty());
  ASSERT_EQ(list.AddTail(P(1)), 1);
  ASSERT_EQ(list.AddTail(P(3)), 1);
  EXPECT_EQ(list.InsertAfter(0, P(2)), 1);   // middle
  EXPECT_EQ(list.InsertAfter(2, P(4)), 1);   // after the last: the tail
  EXPECT_EQ(list.InsertAfter(4, P(9)), 0);   // past the end
  EXPECT_EQ(list.InsertAfter(-1, P(9)), 0);
  EXPECT_EQ(Walk(list), (std::vector<intptr_t>{1, 2, 3, 4}));
}

TEST(CMyList, RemoveNodeRelinksHeadMiddleTailAndOnly) {
  CMyList list;
  for (intptr_t v = 1; v <= 4; ++v) list.AddTail(P(v));
  list.RemoveNode(list.m_pHead->pNext);  // middle
  EXPECT_EQ(Walk(list), (std::vector<intptr_t>{1, 3, 4}));
  list.RemoveNode(list.m_pHead);
  EXPECT_EQ(Walk(list), (std::vector<intptr_t>{3, 4}));
  list.RemoveNode(list.m_pTail);
  EXPECT_EQ(Walk(list), (std::vector<intptr_t>{3}));
  list.RemoveNode(nullptr);
  EXPECT_EQ(list.m_nCount, 1);
  list.RemoveNode(list.m_pHead);  // the only node
  EXPECT_EQ(list.m_pHead, nullptr);
  EXPECT_EQ(list.m_pTail, nullptr);
  EXPECT_EQ(list.m_nCount, 0);
}

TEST(CMyList, CallbackAndOwnershipOnRemoval) {
  // Word 16: callback first, then the payload is freed (ASan reports a leak or double free otherwise).
  // Word 17: callback only; the payload stays the caller's.
  for (int32_t word : {16, 17}) {
    g_deleted.clear();
    void* a = std::malloc(8);
    void* b = std::malloc(8);
    {
      CMyList list;
      list.m_nOwnFlag = word;
      list.m_pfnDelete = &RecordDelete;
      list.AddTail(a);
      list.AddTail(nullptr);  // the callback sees a null payload too
      list.AddTail(b);
      list.RemoveNode(list.m_pHead);
    }  // destructor removes the rest
    EXPECT_EQ(g_deleted, (std::vector<void*>{a, nullptr, b})) << word;
    if (word != 16) {
      std::free(a);
      std::free(b);
    }
  }
}

TEST(CMyList, RemoveAllEmptiesAndListStaysUsable) {
  CMyList list;
  list.m_nOwnFlag = 16;
  for (int i = 0; i < 5; ++i) list.AddTail(std::malloc(4));
  list.RemoveAll();
  EXPECT_TRUE(Walk(list).empty());
  list.AddTail(std::malloc(4));
  EXPECT_EQ(list.m_nCount, 1);
}
