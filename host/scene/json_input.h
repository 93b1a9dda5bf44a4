// JSON as the command reads it from people and pages: scene files and the workbench's request
// bodies go through the one parser here, which refuses what the readers after it cannot take.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/input_error.h"
#include "support/text.h"

namespace corvane::scene {

// Arrays and objects nest no deeper than this. Readers walk the values recursively; the limit is
// checked while parsing, so no deeper value is ever built.
inline constexpr std::size_t kJsonDepthLimit = 100;

// The JSON value of `text`. A syntax error, a number too large for a double and nesting deeper
// than kJsonDepthLimit fail as "SOURCE:LINE:COLUMN: what is wrong". Numbers too small for a
// double read as the nearest one (zero), as JSON readers do.
nlohmann::json ParseJson(std::string_view text, const std::string& source);

// A key as a JSON pointer token (~ and / escaped), printable and cut short when very long: the
// pointer is for people.
std::string PointerToken(std::string_view key);

// "line:column" of a byte offset in `text`, both counted from 1.
std::string LineColumn(std::string_view text, std::size_t offset);

// A value as a message quotes it: compact JSON, cut short after about `limit` characters.
std::string JsonExcerpt(const nlohmann::json& value, std::size_t limit = kExcerptLimit);

}  // namespace corvane::scene
