// The software, the command line and the shader's parameters, as texts of an image file.
#include "session/provenance.h"

#include "corvane_version.h"
#include "scene/params.h"
#include "support/text.h"

namespace corvane::session {

namespace {

// An argument as a POSIX shell reads it back: as it is when plain, else in single quotes, or
// where it holds control bytes or bytes that are not UTF-8, in $'...' with those bytes as \xHH,
// so that the line stays printable UTF-8 and still gives the same argument.
std::string ShellQuoted(const std::string& argument) {
  const bool plain =
      !argument.empty() && argument.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-+=/.,:@%") == std::string::npos;
  if (plain) return argument;
  if (Printable(argument) == argument) {
    std::string quoted = "'";
    for (const char c : argument) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    return quoted + "'";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "$'";
  std::string_view rest(argument);
  while (!rest.empty()) {
    const std::size_t length = Utf8SequenceLength(rest);
    const auto c = static_cast<unsigned char>(rest.front());
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(rest[1]) < 0xA0;
    if (length > 1 && !c1) {
      quoted.append(rest.substr(0, length));
      rest.remove_prefix(length);
      continue;
    }
    if (c == '\\' || c == '\'') {
      quoted += {'\\', static_cast<char>(c)};
    } else if (c >= 0x20 && c < 0x7F) {
      quoted.push_back(static_cast<char>(c));
    } else {
      quoted += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    rest.remove_prefix(1);
  }
  return quoted + "'";
}

}  // namespace

std::string CommandLine(const std::vector<std::string>& arguments) {
  std::string line = "corvane";
  for (std::size_t i = 1; i < arguments.size(); ++i) line += " " + ShellQuoted(arguments[i]);
  return line;
}

std::string ParameterLines(const host::Node& shader, const host::DescriptionDef& description) {
  std::string lines;
  for (const host::ParameterDef& def : description.parameters) {
    const host::Entry* value = shader.Data().Find(def.id);
    if (value == nullptr) continue;
    const std::string text = scene::FormatSetValue(def, *value);
    if (text.empty()) continue;
    lines += def.name + "=" + text + "\n";
  }
  return lines;
}

formats::Metadata Provenance(const std::vector<std::string>& arguments, const host::Node& shader,
                             const host::DescriptionDef& description) {
  return {{kSoftwareKey, std::string("Corvane ") + CORVANE_VERSION},
          {kCommandKey, CommandLine(arguments)},
          {kParametersKey, ParameterLines(shader, description)}};
}

}  // namespace corvane::session
