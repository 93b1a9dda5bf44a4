// Quoting what a person gave in a one-line message: short text whole, long text cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Messages quote what a person gave at most this long (in bytes), so that a huge input still gets
// a one-line message of a readable length.
inline constexpr std::size_t kExcerptLimit = 64;

// Where to cut `text` to at most `limit` bytes without splitting a UTF-8 sequence.
inline std::size_t CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// `text` as a message quotes it: whole when short, else its start, "..." and its length in
// bytes. A cut never splits a UTF-8 sequence.
inline std::string Excerpt(std::string_view text, std::size_t limit = kExcerptLimit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(text.substr(0, CutAt(text, limit)));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

// The same in double quotes, the length after them: "abc..." (5000000 bytes).
inline std::string QuotedExcerpt(std::string_view text, std::size_t limit = kExcerptLimit) {
  std::string out(1, '"');
  if (text.size() <= limit) {
    out.append(text);
    out.push_back('"');
    return out;
  }
  out.append(text.substr(0, CutAt(text, limit)));
  out += "...\" (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace corvane
