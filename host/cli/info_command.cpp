// corvane info: what the plug-in registered when the host booted it, or what an image file says
// about itself.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.h"
#include "corvane/host/host.h"
#include "formats/image.h"
#include "session/provenance.h"
#include "support/input_error.h"
#include "support/text.h"

namespace corvane::cli {

namespace {

using json = nlohmann::ordered_json;

// Answers two questions with one subcommand: without an IMAGE it boots the plug-in and lists its
// registered shaders, with one it reads the file and prints what it holds. AddInfoCommand picks
// between RunInfo and RunImageInfo after parsing. RunImageInfo prints either lines, through
// PrintText, or one object from ImageJson, which uses LinesObject to split the texts made of
// NAME=VALUE lines.
int RunInfo(const std::string& pluginPath) {
  host::Host host;
  const host::LoadResult result = host.Boot(pluginPath);
  if (!result) throw InputError(result.error);
  // Diagnostics go to standard error, so standard output holds just the listing.
  for (const auto& d : host.Diagnostics()) {
    std::fprintf(stderr, "%s:%d: %s\n", Printable(d.source).c_str(), d.line,
                 Printable(d.text).c_str());
  }
  std::printf("plug-in %s (module %s)\n", Printable(result.plugin->Path()).c_str(),
              Printable(result.plugin->ModuleId()).c_str());
  for (const auto& shader : host.Shaders()) {
    // A shader may name a description that was not registered; the lookup then gives null and the
    // line reports 0 parameters.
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
  // An empty value has no newline either, so it prints as the name and a colon.
  if (value.find('\n') == std::string::npos) {
    std::printf("%s: %s\n", name.c_str(), Printable(value).c_str());
    return;
  }
  std::printf("%s:\n", name.c_str());
  std::size_t start = 0;
  // For "a\nb" the first pass prints "a" and moves start to 2; the second finds no newline, takes
  // end as 3, prints "b" and leaves start at 4, which ends the loop. A final newline adds no blank
  // line.
  while (start < value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string::npos) end = value.size();
    std::printf("  %s\n", Printable(std::string_view(value).substr(start, end - start)).c_str());
    start = end + 1;
  }
}

// NAME=VALUE lines as an object (a Parameters or Render text).
json LinesObject(const std::string& text) {
  json out = json::object();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t equals = line.find('=');
    // Splitting at the first equals sign lets values contain more of them: "A=1\nnote\nB=x=y"
    // gives A as "1" and B as "x=y", while "note" is skipped. A repeated name keeps its last
    // value.
    if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return out;
}

// Everything the file says as one object; the texts as they are (JSON escapes what needs it),
// and the ones the command writes read into their parts.
json ImageJson(const std::string& file, const formats::ImageInfo& info) {
  json texts = json::object();
  for (const auto& [key, value] : info.metadata) texts[key] = value;
  json out = {{"file", file},
              {"type", info.type},
              {"width", info.width},
              {"height", info.height},
              {"window", {{"x0", info.x0}, {"y0", info.y0}, {"x1", info.x1}, {"y1", info.y1}}},
              {"channels", info.channels},
              {"transfer", info.transfer},
              {"colour", info.colour.empty() ? json(nullptr) : json(info.colour)},
              {"texts", texts}};
  // Returns a pointer into info.metadata, valid as long as info is, or null when the file has no
  // such text. Null lets the callers below tell a missing text from an empty one.
  const auto text = [&](const char* key) -> const std::string* {
    for (const auto& [name, value] : info.metadata) {
      if (name == key) return &value;
    }
    return nullptr;
  };
  const std::string* parameters = text(session::kParametersKey);
  // The key is present even without the text, as null, so scripts can rely on it. An empty text
  // gives an empty object instead.
  out["parameters"] = parameters != nullptr ? LinesObject(*parameters) : json(nullptr);
  const std::string* render = text(session::kRenderKey);
  out["render"] = render != nullptr ? LinesObject(*render) : json(nullptr);
  const std::string* scene = text(session::kSceneKey);
  // The scene comes from the file and may not be valid JSON. With exceptions turned off, parse
  // returns a discarded value for it, which the next step turns into null; the raw text remains
  // under "texts".
  out["scene"] = scene != nullptr ? json::parse(*scene, nullptr, false) : json(nullptr);
  if (out["scene"].is_discarded()) out["scene"] = nullptr;
  return out;
}

int RunImageInfo(const std::string& file, bool asJson) {
  // The file is read before anything is printed, so a read that throws leaves no partial output.
  const formats::ImageInfo info = formats::ReadImageInfo(file);
  if (asJson) {
    // Texts in a file need not be valid UTF-8, and dump throws on bad bytes by default. The
    // replace handler writes U+FFFD for them, so one odd text does not lose the whole report.
    std::printf("%s\n",
                ImageJson(file, info).dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  }
  std::printf("%s: %dx%d, %s\n", Printable(file).c_str(), info.width, info.height,
              info.type.c_str());
  std::string names;
  for (const std::string& name : info.channels) names += (names.empty() ? "" : ", ") + name;
  std::printf("channels: %zu (%s)\n", info.channels.size(), Printable(names).c_str());
  // Printed only when the stored pixels differ from the full image. For a 640x480 image, a window
  // of 0,0 to 640,480 prints nothing, while 0,0 to 320,480 does.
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
  // Held by shared pointers because CLI11 keeps references to these values and fills them during
  // parsing, after this function has returned. The runner's copies keep them alive.
  auto image = std::make_shared<std::string>();
  command
      ->add_option("IMAGE", *image,
                   "a .png or .exr file: its size, channels, colour tags, and the software, "
                   "command line, parameters and scene it was rendered with")
      ->type_name("");
  auto asJson = std::make_shared<bool>(false);
  command->add_flag("--json", *asJson, "print an image's information as one JSON object");
  command->footer("Examples:\n  corvane info corvane.png\n  corvane info corvane.png --json");
  return {command, [image, asJson](const CommandContext& context) {
            // The plug-in listing has no JSON form, so --json alone is refused rather than
            // ignored.
            if (image->empty() && *asJson) {
              throw InputError("--json describes an image: name one (corvane info IMAGE --json)");
            }
            return image->empty() ? RunInfo(context.plugin) : RunImageInfo(*image, *asJson);
          }};
}

}  // namespace corvane::cli
