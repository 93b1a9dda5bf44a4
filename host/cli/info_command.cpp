// corvane info: what the plug-in registered when the host booted it, or what an image file says
// about itself.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "corvane/host/host.h"
#include "formats/image.h"
#include "support/input_error.h"
#include "support/text.h"

namespace corvane::cli {

namespace {

int RunInfo(const std::string& pluginPath) {
  host::Host host;
  const host::LoadResult result = host.Boot(pluginPath);
  if (!result) throw InputError(result.error);
  for (const auto& d : host.Diagnostics()) {
    std::fprintf(stderr, "%s:%d: %s\n", Printable(d.source).c_str(), d.line,
                 Printable(d.text).c_str());
  }
  std::printf("plug-in %s (module %s)\n", Printable(result.plugin->Path()).c_str(),
              Printable(result.plugin->ModuleId()).c_str());
  for (const auto& shader : host.Shaders()) {
    const auto* description = host.FindDescription(shader.id);
    std::printf("shader %d \"%s\": description %s with %zu parameters\n", shader.id,
                Printable(shader.displayName).c_str(), Printable(shader.descriptionName).c_str(),
                description != nullptr ? description->parameters.size() : std::size_t{0});
  }
  return 0;
}

// A text of the file: on its line after the name, or, when it has several lines, indented
// below it. Whatever the file holds is shown printable.
void PrintText(const std::string& key, const std::string& value) {
  const std::string name = Printable(key);
  if (value.find('\n') == std::string::npos) {
    std::printf("%s: %s\n", name.c_str(), Printable(value).c_str());
    return;
  }
  std::printf("%s:\n", name.c_str());
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string::npos) end = value.size();
    std::printf("  %s\n", Printable(std::string_view(value).substr(start, end - start)).c_str());
    start = end + 1;
  }
}

int RunImageInfo(const std::string& file) {
  const formats::ImageInfo info = formats::ReadImageInfo(file);
  std::printf("%s: %dx%d, %s\n", Printable(file).c_str(), info.width, info.height,
              info.type.c_str());
  if (info.x0 != 0 || info.y0 != 0 || info.x1 != info.width || info.y1 != info.height) {
    std::printf("pixels: %d,%d to %d,%d of the %dx%d image\n", info.x0, info.y0, info.x1, info.y1,
                info.width, info.height);
  }
  std::printf("transfer: %s\n", info.transfer.c_str());
  if (!info.colour.empty()) std::printf("colour: %s\n", info.colour.c_str());
  for (const auto& [key, value] : info.metadata) PrintText(key, value);
  return 0;  // main fails the command when standard output did not take it all
}

}  // namespace

Command AddInfoCommand(CLI::App& parent) {
  CLI::App* command = parent.add_subcommand(
      "info", "load the plug-in and show what it registered, or show what an image file holds");
  auto image = std::make_shared<std::string>();
  command
      ->add_option("IMAGE", *image,
                   "a .png or .exr file: its size, channels, colour tags, and the software, "
                   "command line, parameters and scene it was rendered with")
      ->type_name("");
  command->footer("Example:\n  corvane info corvane.png");
  return {command, [image](const CommandContext& context) {
            return image->empty() ? RunInfo(context.plugin) : RunImageInfo(*image);
          }};
}

}  // namespace corvane::cli
