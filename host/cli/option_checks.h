// Checks of option values that say what the option expects, for the subcommands' integer options.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "support/input_error.h"
#include "support/text.h"

namespace corvane::cli {

// A whole number from `low` to `high`; anything else is refused with what the option expects
// ("--threads: expected a whole number from 0 to 4096, not \"abc\""), where CLI11's own range
// check says only that the value is not in range.
inline CLI::Validator WholeNumber(long long low, long long high) {
  CLI::Validator check(
      [low, high](std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data(), end, value);
        const bool whole = !text.empty() && ec == std::errc() && stop == end;
        if (whole && value >= low && value <= high) return {};
        return "expected a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not " + QuotedExcerpt(text);
      },
      "");
  return check;
}

// A value that `parse` reads without an InputError; its message is the refusal.
inline CLI::Validator Parses(const std::function<void(const std::string&)>& parse) {
  CLI::Validator check(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
        } catch (const InputError& e) {
          return e.what();
        }
        return {};
      },
      "");
  return check;
}

// One of `words`, in any case; the value becomes the word as listed. Anything else is refused
// with the words ("expected srgb or linear, not \"gamma\"").
inline CLI::Validator OneOf(const std::vector<std::string>& words) {
  CLI::Validator check(
      [words](std::string& text) -> std::string {
        for (const std::string& word : words) {
          if (word.size() == text.size() &&
              std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
              })) {
            text = word;
            return {};
          }
        }
        std::string expected;
        for (std::size_t i = 0; i < words.size(); ++i) {
          if (i > 0) expected += i + 1 == words.size() ? " or " : ", ";
          expected += words[i];
        }
        return "expected " + expected + ", not " + QuotedExcerpt(text);
      },
      "");
  return check;
}

// A value that is not empty: an empty file or shader name names nothing, where leaving the option
// out would quietly take the default.
inline CLI::Validator NonEmpty(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        return text.empty() ? "expected " + what + ", not an empty value" : std::string();
      },
      "");
}

}  // namespace corvane::cli
