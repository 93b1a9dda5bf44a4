// The default plug-in: beside an installed command, or the build's own.
#include "cli/plugin_location.h"

#include <filesystem>
#include <system_error>

namespace corvane::cli {

namespace fs = std::filesystem;

namespace {

// The running executable, symbolic links resolved; empty where the system does not say.
fs::path OwnExecutable() {
#if defined(__linux__)
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return path;
#endif
  return {};
}

}  // namespace

std::string DefaultPluginPath() {
  const fs::path executable = OwnExecutable();
  if (!executable.empty()) {
    // CORVANE_INSTALLED_PLUGIN is relative to the folder that holds the installed command.
    const fs::path installed =
        (executable.parent_path() / CORVANE_INSTALLED_PLUGIN).lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed.string();
  }
  return CORVANE_BUILT_PLUGIN;
}

}  // namespace corvane::cli
