// What a rendered image carries about how it was made, so that it can be made again.
#pragma once

#include <string>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"
#include "formats/image.h"

namespace corvane::session {

// The texts' names in an image file.
inline constexpr const char* kSoftwareKey = "Software";      // "Corvane 1.0"
inline constexpr const char* kCommandKey = "Command";        // the command line, shell-quoted
inline constexpr const char* kParametersKey = "Parameters";  // NAME=VALUE lines, as --set takes

// `arguments` is the whole command line, the program first (shown as "corvane").
std::string CommandLine(const std::vector<std::string>& arguments);

// Every parameter of `shader` that --set can give, one NAME=VALUE line each, in the
// description's order.
std::string ParameterLines(const host::Node& shader, const host::DescriptionDef& description);

formats::Metadata Provenance(const std::vector<std::string>& arguments, const host::Node& shader,
                             const host::DescriptionDef& description);

}  // namespace corvane::session
