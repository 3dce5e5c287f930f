#pragma once
// A seam set for the life of the object: the library's Set… function gets the value, and the value it
// returned (the previous one) is put back at the end of the scope.
#include <type_traits>
#include <utility>

namespace testutil {

template <class T, class Arg>
class ScopedSeam {
 public:
  ScopedSeam(T (*set)(Arg), std::type_identity_t<T> value) : m_set(set), m_prev(set(std::move(value))) {}
  ~ScopedSeam() { m_set(std::move(m_prev)); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  T (*m_set)(Arg);
  T m_prev;
};

// The value a seam holds now, read through its Set… function (it is put back at once).
template <class T, class Arg>
T SeamValue(T (*set)(Arg)) {
  T value = set(T{});
  set(value);
  return value;
}

}  // namespace testutil
