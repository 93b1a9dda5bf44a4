// The command's JSON parser: nlohmann's parser driving a tree builder of our own, which stops at
// the depth limit before it builds anything deeper and keeps the position of every error.
#include "scene/json_input.h"

#include <algorithm>
#include <new>
#include <vector>

namespace corvane::scene {

using nlohmann::json;

namespace {

// Builds the tree as nlohmann's own builder does, and stops the parse at the first error. A key
// given twice in one object is an error: which of its values counts would be a guess, and a
// saved scene never holds one.
class TreeBuilder final : public nlohmann::json_sax<json> {
 public:
  json root{json::value_t::null};  // not the noexcept default constructor, which may throw inside
  bool tooDeep = false;
  bool outOfMemory = false;
  std::string duplicate;          // the pointer of a key given twice
  std::size_t errorPosition = 0;  // characters read when the parser gave up
  std::string errorToken;         // the token it gave up on
  int errorId = 0;                // nlohmann's exception ID (101: syntax, 406: number overflow)
  std::string errorText;

  // Every callback that builds runs through Guarded: the parser's own frames must not see an
  // exception (one passing through them ended the process), so running out of memory stops the
  // parse instead and ParseJson throws std::bad_alloc after it.
  bool null() override {
    return Guarded([&] { return Put(nullptr); });
  }
  bool boolean(bool value) override {
    return Guarded([&] { return Put(value); });
  }
  bool number_integer(number_integer_t value) override {
    return Guarded([&] { return Put(value); });
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Guarded([&] { return Put(value); });
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return Guarded([&] { return Put(value); });
  }
  bool string(string_t& value) override {
    return Guarded([&] { return Put(std::move(value)); });
  }
  bool binary(binary_t& value) override {
    return Guarded([&] { return Put(json::binary(std::move(value))); });
  }

  bool start_object(std::size_t /*size*/) override {
    return Guarded([&] { return Open(json::object()); });
  }
  bool key(string_t& name) override {
    return Guarded([&] {
      json& object = *open_.back();
      if (object.contains(name)) {
        duplicate = Pointer() + "/" + PointerToken(name);
        return false;
      }
      key_ = name;
      slot_ = &object[name];
      return true;
    });
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*size*/) override {
    return Guarded([&] { return Open(json::array()); });
  }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    errorPosition = position;
    errorToken = token;
    errorId = error.id;
    errorText = error.what();
    return false;
  }

 private:
  template <typename F>
  bool Guarded(F&& build) {
    try {
      return build();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return false;
    }
  }

  // Where a new value goes: the root, the end of the open array, or the slot of the last key.
  json* Place(json&& value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool Put(json&& value) {
    Place(std::move(value));
    return true;
  }

  bool Open(json&& container) {
    if (open_.size() >= kJsonDepthLimit) {
      tooDeep = true;
      return false;
    }
    std::string token;
    if (!open_.empty()) {
      const json& parent = *open_.back();
      token = parent.is_array() ? std::to_string(parent.size()) : PointerToken(key_);
    }
    // An array's elements stay where they are while the array is open: the parent grows only
    // after this value is closed.
    open_.push_back(Place(std::move(container)));
    tokens_.push_back(std::move(token));
    return true;
  }

  bool Close() {
    open_.pop_back();
    tokens_.pop_back();
    return true;
  }

  // The JSON pointer of the innermost open container.
  std::string Pointer() const {
    std::string pointer;
    for (std::size_t i = 1; i < tokens_.size(); ++i) pointer += "/" + tokens_[i];
    return pointer;
  }

  std::vector<json*> open_;
  std::vector<std::string> tokens_;  // each open container's token in its parent
  std::string key_;                  // the last key read
  json* slot_ = nullptr;
};

// The offset of the bracket that opened level kJsonDepthLimit + 1. The parser has read everything
// before it as valid JSON, so strings there are well formed.
std::size_t TooDeepOffset(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthLimit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the line and column are given in front of the message instead.
std::string ParseMessage(const std::string& what) {
  const std::size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

void Append(const json& value, std::string& out, std::size_t limit, std::size_t depth) {
  if (out.size() > limit) return;
  if (value.is_array() || value.is_object()) {
    const bool array = value.is_array();
    out += array ? '[' : '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
      if (!first) out += ',';
      first = false;
      if (depth >= kJsonDepthLimit) {
        out += "...";
        break;
      }
      if (!array) out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ':';
      Append(*it, out, limit, depth + 1);
    }
    out += array ? ']' : '}';
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    out += json(text.substr(0, limit + 1)).dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string PointerToken(std::string_view key) {
  std::string token;
  for (char c : Excerpt(key)) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::string LineColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(offset - lineStart + 1);
}

json ParseJson(std::string_view text, const std::string& source) {
  // The parser would take a NUL byte for the end of the text and ignore what follows it.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw InputError(source + ":" + LineColumn(text, nul) +
                     ": a NUL byte, which JSON does not allow outside a \\u0000 escape");
  }
  TreeBuilder builder;
  if (json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    return std::move(builder.root);
  }
  if (builder.outOfMemory) throw std::bad_alloc();
  if (!builder.duplicate.empty()) {
    throw InputError(source + ": at " + builder.duplicate +
                     ": the key is given twice in its object (each key holds one value)");
  }
  if (builder.tooDeep) {
    throw InputError(source + ":" + LineColumn(text, TooDeepOffset(text)) +
                     ": nested deeper than " + std::to_string(kJsonDepthLimit) + " levels");
  }
  if (builder.errorId == 406) {
    // The parser has read the whole number; the position names its first character.
    const std::size_t start =
        builder.errorPosition - std::min(builder.errorPosition, builder.errorToken.size());
    throw InputError(source + ":" + LineColumn(text, start) + ": the number " +
                     Excerpt(builder.errorToken) + " is too large for a double");
  }
  // The position counts the character that broke the parse.
  const std::size_t offset = builder.errorPosition > 0 ? builder.errorPosition - 1 : 0;
  throw InputError(source + ":" + LineColumn(text, offset) + ": " +
                   Excerpt(ParseMessage(builder.errorText), 4 * kExcerptLimit));
}

std::string JsonExcerpt(const json& value, std::size_t limit) {
  std::string out;
  Append(value, out, limit, 0);
  if (out.size() <= limit) return out;
  return out.substr(0, CutAt(out, limit)) + "...";
}

}  // namespace corvane::scene
