// corvane info: what the plug-in registered when the host booted it.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "commands.h"
#include "corvane/host/host.h"
#include "input_error.h"

namespace corvane::cli {

namespace {

int RunInfo(const std::string& pluginPath) {
  host::Host host;
  const host::LoadResult result = host.Boot(pluginPath);
  if (!result) throw InputError(result.error);
  for (const auto& d : host.Diagnostics()) {
    std::fprintf(stderr, "%s:%d: %s\n", d.source.c_str(), d.line, d.text.c_str());
  }
  std::printf("plug-in %s (module %s)\n", result.plugin->Path().c_str(),
              result.plugin->ModuleId().c_str());
  for (const auto& shader : host.Shaders()) {
    const auto* description = host.FindDescription(shader.id);
    std::printf("shader %d \"%s\": description %s with %zu parameters\n", shader.id,
                shader.displayName.c_str(), shader.descriptionName.c_str(),
                description != nullptr ? description->parameters.size() : std::size_t{0});
  }
  return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& parent) {
  CLI::App* command = parent.add_subcommand("info", "load the plug-in and show what it registered");
  return {command, [](const CommandContext& context) { return RunInfo(context.plugin); }};
}

}  // namespace corvane::cli
