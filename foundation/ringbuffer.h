#pragma once
// Byte FIFO of fixed capacity for one writer and one reader thread; the reader can wait with a
// time-out until enough bytes are queued.
#include <cstdint>
#include <mutex>

#include "platform/sync.h"

class CRingBuffer {
 public:
  CRingBuffer() = default;
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;
  virtual ~CRingBuffer();

  // Allocates size bytes and empties the buffer; 1, or 0 when the storage could not be had.
  int Init(int size);
  // Queues n bytes. 1 when they were queued; 0, nothing written, when there is no storage, no data,
  // n <= 0 or n exceeds the free space.
  int Write(const void* data, int n);
  // Takes n bytes: n; 0 when there is no storage or output, or too few bytes and ms <= 0; -1 when a wait
  // of ms milliseconds for more bytes timed out.
  int Read(void* out, int n, int ms);
  // Drops every queued byte: positions and count to 0, event reset.
  void Clear();

  int Size() const;
  int Count() const;
  int ReadPos() const;
  int WritePos() const;

 private:
  uint8_t* m_pBuf = nullptr;
  int32_t m_nSize = 0;
  int32_t m_nWrite = 0;
  int32_t m_nRead = 0;
  int32_t m_nCount = 0;
  plat::Event m_hEvent{false, false};
  mutable std::mutex m_Lock;
};
