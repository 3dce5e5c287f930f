#pragma once
// Counts the heap blocks of at least a given size allocated while an object of BigAllocs lives (on every
// thread), through the sanitizers' allocator hooks; without a sanitizer, Available() is false.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KBC_TEST_ALLOC_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace testutil {

class BigAllocs {
 public:
  explicit BigAllocs(size_t from) {
    Count() = 0;
    From().store(from);
  }
  ~BigAllocs() { From().store(SIZE_MAX); }
  BigAllocs(const BigAllocs&) = delete;
  BigAllocs& operator=(const BigAllocs&) = delete;

  static bool Available() {
#ifdef KBC_TEST_ALLOC_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
#else
    return false;
#endif
  }
  int count() const { return Count().load(); }

 private:
  static std::atomic<int>& Count() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<size_t>& From() {
    static std::atomic<size_t> from{SIZE_MAX};
    return from;
  }
  static void OnMalloc(const volatile void*, size_t size) {
    if (size >= From().load(std::memory_order_relaxed)) Count().fetch_add(1, std::memory_order_relaxed);
  }
  static void OnFree(const volatile void*) {}
};

}  // namespace testutil
