/*
 * Turns hex text into bytes, taken from a string or from a fixture file that is read whole and
 * passed through the same parser.
 */
#pragma once
// Report descriptors for the tests, written as hex text with '#' comments.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hidtest {

inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#' find gives npos, and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  }
  return out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(KBC_FIXTURES) + "/platform_hid/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return FromHex(ss.str());
}

}  // namespace hidtest
