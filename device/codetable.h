#pragma once
// Tables of wire codes by a key's function value, shared by the encoders of the keyboard families.
#include <cstddef>
#include <cstdint>

struct CodePair {
  uint32_t value;
  uint32_t code;
};

// The code of value in the table; none when the table has no such value.
template <size_t N>
constexpr uint32_t LookUp(const CodePair (&table)[N], uint32_t value, uint32_t none) {
  for (const CodePair& p : table)
    if (p.value == value) return p.code;
  return none;
}
