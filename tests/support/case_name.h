// Names for the cases of a parameterized table, taken from each case's description, so that a
// failing case says what it is about: "mode 0: ring value 1 looks up 0.99999, not 1" runs as
// .../mode_0_ring_value_1_looks_up_0_99999_not_1.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

namespace corvane::testing {

// Letters and digits are kept, a minus sign before a digit becomes "minus", and every run of
// other characters becomes one underscore.
inline std::string CaseName(const std::string& what) {
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string name;
  for (std::size_t i = 0; i < what.size(); ++i) {
    const char c = what[i];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (c == '-' && i + 1 < what.size() && isDigit(what[i + 1]) &&
               (name.empty() || !isDigit(name.back()))) {
      name += name.empty() || name.back() == '_' ? "minus_" : "_minus_";
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over cases with a `what` description.
struct NamedByWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.what);
  }
};

}  // namespace corvane::testing
