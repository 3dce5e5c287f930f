#include "foundation/ringbuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

using namespace std::chrono;

TEST(CRingBuffer, WithoutStorageNothingMoves) {
  CRingBuffer rb;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(rb.Write(b, 4), 0);
  EXPECT_EQ(rb.Read(b, 4, 50), 0);
  EXPECT_EQ(rb.Init(0), 0);
  EXPECT_EQ(rb.Init(-3), 0);
  ASSERT_EQ(rb.Init(8), 1);
  EXPECT_EQ(rb.Write(nullptr, 4), 0);
  EXPECT_EQ(rb.Write(b, 0), 0);
  EXPECT_EQ(rb.Read(nullptr, 4, 0), 0);
  EXPECT_EQ(rb.Count(), 0);
}

TEST(CRingBuffer, TooFewBytesWithoutWaitLeavesBufferUnchanged) {
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(16), 1);
  uint8_t in[3] = {7, 8, 9};
  rb.Write(in, 3);
  uint8_t out[4] = {};
  for (int ms : {0, -1}) EXPECT_EQ(rb.Read(out, 4, ms), 0);
  EXPECT_EQ(rb.Count(), 3);
  EXPECT_EQ(rb.ReadPos(), 0);
  EXPECT_EQ(rb.Read(out, 3, 0), 3);
  EXPECT_EQ(out[2], 9);
}

TEST(CRingBuffer, ClearDropsQueuedBytesAndStaleSignal) {
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(10), 1);
  uint8_t in[7] = {1, 2, 3, 4, 5, 6, 7};
  rb.Write(in, 7);
  rb.Clear();
  EXPECT_EQ(rb.Count(), 0);
  EXPECT_EQ(rb.WritePos(), 0);
  EXPECT_EQ(rb.ReadPos(), 0);
  uint8_t out[1];
  EXPECT_EQ(rb.Read(out, 1, 30), -1);  // the write's signal went with the bytes
  ASSERT_EQ(rb.Write(in + 4, 3), 1);
  uint8_t got[3];
  ASSERT_EQ(rb.Read(got, 3, 0), 3);
  EXPECT_EQ(got[0], 5);
}

// How late the wait ends is measured by bench/bench_records (BM_RingBufferTimeout).
TEST(CRingBuffer, WaitWithoutWriterTimesOut) {
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(16), 1);
  uint8_t in[3] = {1, 2, 3};
  rb.Write(in, 3);
  uint8_t out[4] = {9, 9, 9, 9};
  // Too few bytes and nobody writes: the wait gives up and takes nothing.
  EXPECT_EQ(rb.Read(out, 4, 20), -1);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(rb.Count(), 3);
  EXPECT_EQ(rb.ReadPos(), 0);
  // What was queued is still there for a read that fits.
  ASSERT_EQ(rb.Read(out, 3, 0), 3);
  EXPECT_EQ(out[2], 3);
}

TEST(CRingBuffer, PositionsAtTheEndOfStorage) {
  // Capacity 10. Each row: write n, then read m; expected positions and count after both.
  struct Step {
    int write, read;
    int wpos, rpos, count;
  } steps[] = {
      {6, 6, 6, 6, 0},   // plain copy
      {4, 4, 0, 0, 0},   // write and read end exactly at the end: both positions wrap to 0
      {7, 5, 7, 5, 2},
      {5, 7, 2, 2, 0},   // write crosses the end (3 + 2), read crosses the end (5 + 2)
      {10, 0, 2, 2, 10}, // full
      {0, 10, 2, 2, 0},
  };
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(10), 1);
  uint8_t next = 0, expect = 0;
  for (const Step& s : steps) {
    std::vector<uint8_t> in(s.write);
    for (auto& b : in) b = next++;
    if (s.write) {
      ASSERT_EQ(rb.Write(in.data(), s.write), 1);
    }
    std::vector<uint8_t> out(s.read + 1);
    if (s.read) {
      ASSERT_EQ(rb.Read(out.data(), s.read, 0), s.read);
    }
    for (int i = 0; i < s.read; ++i) EXPECT_EQ(out[i], expect++);
    EXPECT_EQ(rb.WritePos(), s.wpos);
    EXPECT_EQ(rb.ReadPos(), s.rpos);
    EXPECT_EQ(rb.Count(), s.count);
  }
}

TEST(CRingBuffer, WriteLargerThanFreeSpaceIsRefusedWhole) {
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(8), 1);
  uint8_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(rb.Write(in, 9), 0);  // larger than the capacity
  ASSERT_EQ(rb.Write(in, 5), 1);
  EXPECT_EQ(rb.Write(in, 4), 0);  // larger than the 3 free bytes
  EXPECT_EQ(rb.Count(), 5);
  EXPECT_EQ(rb.WritePos(), 5);
  EXPECT_EQ(rb.Write(in + 5, 3), 1);
  uint8_t out[8];
  ASSERT_EQ(rb.Read(out, 8, 0), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]);
}

TEST(CRingBuffer, ReaderThreadGetsBytesInOrderAcrossWrapArounds) {
  // A 37-byte buffer carries 13-byte writes to a reader thread taking 20- and 8-byte blocks, waiting for each.
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(37), 1);
  constexpr int kTotal = 20000;
  std::vector<uint8_t> got;
  got.reserve(kTotal);
  std::thread reader([&] {
    uint8_t block[20];
    while (static_cast<int>(got.size()) < kTotal) {
      int want = got.size() % 3 == 0 ? 20 : 8;
      if (kTotal - static_cast<int>(got.size()) < want) want = kTotal - static_cast<int>(got.size());
      int r = rb.Read(block, want, 2000);
      ASSERT_EQ(r, want);
      got.insert(got.end(), block, block + r);
    }
  });
  uint8_t v = 0;
  for (int sent = 0; sent < kTotal;) {
    uint8_t chunk[13];
    int n = std::min(13, kTotal - sent);
    for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(v + i);
    if (rb.Write(chunk, n)) {
      sent += n;
      v = static_cast<uint8_t>(v + n);
    } else {
      std::this_thread::yield();  // full: the reader catches up
    }
  }
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
}

TEST(CRingBuffer, WaitingReaderWakesOnLateWrite) {
  CRingBuffer rb;
  ASSERT_EQ(rb.Init(2000), 1);
  std::thread writer([&] {
    uint8_t part[10] = {};
    std::this_thread::sleep_for(30ms);
    rb.Write(part, 10);
    std::this_thread::sleep_for(30ms);
    rb.Write(part, 10);  // the reader needs both halves
  });
  uint8_t out[20];
  EXPECT_EQ(rb.Read(out, 20, 1000), 20);
  writer.join();
}
