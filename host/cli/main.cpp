// corvane: loads the Corvane plug-in into the stand-in host and works with it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "corvane/host/host.h"

namespace {

int Info(const std::string& pluginPath) {
  corvane::host::Host host;
  const corvane::host::LoadResult result = host.Boot(pluginPath);
  for (const auto& d : host.Diagnostics()) {
    std::fprintf(stderr, "%s:%d: %s\n", d.source.c_str(), d.line, d.text.c_str());
  }
  if (!result) {
    std::fprintf(stderr, "corvane: %s\n", result.error.c_str());
    return 1;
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

int main(int argc, char** argv) {
  CLI::App app{"corvane: the Corvane shader in the stand-in host"};
  std::string pluginPath = CORVANE_DEFAULT_PLUGIN;
  app.add_option("--plugin", pluginPath, "plug-in library to load")->capture_default_str();
  app.require_subcommand(1);
  CLI::App* info = app.add_subcommand("info", "load the plug-in and show what it registered");
  int status = 0;
  info->callback([&] { status = Info(pluginPath); });
  CLI11_PARSE(app, argc, argv);
  return status;
}
