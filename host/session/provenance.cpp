// The software, the command line and the shader's parameters, as texts of an image file.
#include "session/provenance.h"

#include "corvane_version.h"
#include "scene/params.h"

namespace corvane::session {

namespace {

// An argument as a POSIX shell reads it back: as it is when plain, else in single quotes.
std::string ShellQuoted(const std::string& argument) {
  const bool plain =
      !argument.empty() && argument.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-+=/.,:@%") == std::string::npos;
  if (plain) return argument;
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
