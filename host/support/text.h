// Outside text (arguments, file names, scene strings, names) as it is shown to a person or
// written into a file: one function makes it printable, the others cut it short for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Messages quote what a person gave at most this long (in bytes), so that a huge input still gets
// a one-line message of a readable length.
inline constexpr std::size_t kExcerptLimit = 64;

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when it does not
// start with one: overlong forms, surrogates and code points beyond U+10FFFF are not valid.
inline std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, which rules out overlong forms,
  unsigned char high = 0xBF;  // surrogates and code points beyond U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether `text` is valid UTF-8 throughout.
inline bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// `text` safe to print on a terminal or to store as UTF-8: valid UTF-8 and printable characters
// stay as they are; a NUL shows as \0, tab, line feed and carriage return as \t, \n and \r, and
// every other control byte, DEL and each byte that is not part of valid UTF-8 as \xHH. The
// result is printable ASCII or UTF-8 with no control character, and the function leaves it as it
// is, so a message may pass through it again whole. C1 controls (U+0080 to U+009F) are escaped
// too, as terminals act on them.
inline std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    const std::size_t length = Utf8SequenceLength(text);
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    if (length > 1 && !c1) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    if (c1) {
      for (int i = 0; i < 2; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      }
      text.remove_prefix(2);
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == 0) {
      out += "\\0";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    text.remove_prefix(1);
  }
  return out;
}

// Printable on each line of `text`, the line feeds between them kept: for reports of several
// lines.
inline std::string PrintableLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += Printable(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
  return out;
}

// Where to cut `text` to at most `limit` bytes without splitting a UTF-8 sequence.
inline std::size_t CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// `text` as a message quotes it, made Printable: whole when short, else its start, "..." and its
// length in bytes. A cut never splits a UTF-8 sequence.
inline std::string Excerpt(std::string_view text, std::size_t limit = kExcerptLimit) {
  if (text.size() <= limit) return Printable(text);
  std::string out = Printable(text.substr(0, CutAt(text, limit)));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

// The same in double quotes, the length after them: "abc..." (5000000 bytes).
inline std::string QuotedExcerpt(std::string_view text, std::size_t limit = kExcerptLimit) {
  std::string out(1, '"');
  if (text.size() <= limit) {
    out += Printable(text);
    out.push_back('"');
    return out;
  }
  out += Printable(text.substr(0, CutAt(text, limit)));
  out += "...\" (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace corvane
