// "Did you mean" for names a person mistyped: subcommands, options and parameter names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The number of single-character insertions, deletions, substitutions and swaps of two
// neighbours that turn `a` into `b`, ignoring case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// Whether `candidate` is close enough to `wanted` to be what was meant: at most one edit for
// every three characters of the longer name (so "rendr" is close to "render", while "ROTATION"
// is far from "SATURATION").
bool CloseEnough(std::string_view wanted, std::string_view candidate);

// The candidates close enough to `wanted`, nearest first (ties in the candidates' order), at
// most `count` of them.
std::vector<std::string> Suggestions(std::string_view wanted,
                                     const std::vector<std::string>& candidates,
                                     std::size_t count = 3);

// "; did you mean A, B or C?" for a message, or "" when there is nothing to suggest.
std::string DidYouMean(const std::vector<std::string>& suggestions);

}  // namespace corvane
