// Where the command finds the plug-in when --plugin names none.
#pragma once

#include <string>

namespace corvane::cli {

// The installed plug-in folder, found from the command's own executable
// (<prefix>/bin/corvane loads <prefix>/lib/corvane/plugins/Corvane/), when it is there; otherwise
// the plug-in this build made.
std::string DefaultPluginPath();

}  // namespace corvane::cli
