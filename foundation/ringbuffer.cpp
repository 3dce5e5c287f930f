#include "foundation/ringbuffer.h"

#include <cstring>
#include <new>

CRingBuffer::~CRingBuffer() { delete[] m_pBuf; }

int CRingBuffer::Init(int size) {
  if (size <= 0) return 0;
  // Zeroed: every page is touched once here rather than by the first writes.
  uint8_t* buf = new (std::nothrow) uint8_t[size]();
  if (!buf) return 0;
  std::lock_guard<std::mutex> lock(m_Lock);
  delete[] m_pBuf;
  m_pBuf = buf;
  m_nSize = size;
  m_nWrite = m_nRead = m_nCount = 0;
  m_hEvent.Reset();
  return 1;
}

int CRingBuffer::Write(const void* data, int n) {
  if (!data || n <= 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_pBuf || n > m_nSize - m_nCount) return 0;
  if (m_nWrite + n > m_nSize) {
    const int first = m_nSize - m_nWrite;
    std::memcpy(m_pBuf + m_nWrite, src, first);
    std::memcpy(m_pBuf, src + first, n - first);
    m_nWrite = n - first;
  } else {
    std::memcpy(m_pBuf + m_nWrite, src, n);
    m_nWrite += n;
    if (m_nWrite == m_nSize) m_nWrite = 0;
  }
  m_nCount += n;
  m_hEvent.Set();
  return 1;
}

int CRingBuffer::Read(void* out, int n, int ms) {
  if (!out || n < 0) return 0;
  std::unique_lock<std::mutex> lock(m_Lock);
  if (!m_pBuf) return 0;
  while (m_nCount < n) {
    if (ms <= 0) return 0;
    lock.unlock();
    const bool woke = m_hEvent.Wait(ms);
    lock.lock();
    if (!woke) return -1;
    if (!m_pBuf) return 0;
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (m_nRead + n > m_nSize) {
    const int first = m_nSize - m_nRead;
    std::memcpy(dst, m_pBuf + m_nRead, first);
    std::memcpy(dst + first, m_pBuf, n - first);
    m_nRead = n - first;
  } else {
    std::memcpy(dst, m_pBuf + m_nRead, n);
    m_nRead += n;
    if (m_nRead == m_nSize) m_nRead = 0;
  }
  m_nCount -= n;
  return n;
}

void CRingBuffer::Clear() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_nWrite = m_nRead = m_nCount = 0;
  m_hEvent.Reset();
}

int CRingBuffer::Size() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_nSize;
}
int CRingBuffer::Count() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_nCount;
}
int CRingBuffer::ReadPos() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_nRead;
}
int CRingBuffer::WritePos() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_nWrite;
}
