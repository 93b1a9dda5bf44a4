// --transfer, --ocio-config, --display, --view, --colorspace and $OCIO.
#include "cli/display_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "cli/option_checks.h"
#include "support/input_error.h"

namespace corvane::cli {

// Declares the display options and later turns their parsed values into one transform.
// AddDisplayOptions binds each option to a field of DisplayArgs, which therefore has to outlive
// parsing; ResolveDisplay then reads those fields, where an empty string means the option was not
// given. It settles on a config path first, since that decides whether the other values are usable
// at all.
void AddDisplayOptions(CLI::App& command, DisplayArgs& args, bool withTransfer) {
  CLI::Option* transfer = nullptr;
  if (withTransfer) {
    transfer = command
                   .add_option("--transfer", args.transfer,
                               "PNG samples through a built-in transfer: srgb (the sRGB transfer "
                               "function; the default without an OpenColorIO config) or linear "
                               "(the values as they are, for masks and data)")
                   ->type_name("srgb|linear")
                   ->check(OneOf({"srgb", "linear"}));
  }
  command
      .add_option("--ocio-config", args.ocioConfig,
                  "OpenColorIO config for display images and EXR colour tags (default: $OCIO)")
      ->type_name("FILE");
  CLI::Option* display =
      command.add_option("--display", args.display, "the config's display (default: its own)")
          ->type_name("NAME");
  CLI::Option* view =
      command.add_option("--view", args.view, "the display's view (default: its own)")
          ->type_name("NAME");
  command
      .add_option("--colorspace", args.colorspace,
                  "the config's colour space of the shader's linear values (default: its "
                  "scene_linear role); EXRs are tagged with it")
      ->type_name("NAME");
  // A built-in transfer replaces the display and view, so CLI11 refuses the combination.
  // --colorspace stays allowed beside --transfer, because ResolveDisplay still passes it to the
  // config.
  if (transfer != nullptr) {
    transfer->excludes(display);
    transfer->excludes(view);
  }
}

formats::DisplayTransform ResolveDisplay(const DisplayArgs& args) {
  std::string path = args.ocioConfig;
  std::string from = "--ocio-config";
  if (path.empty()) {
    const char* environment = std::getenv("OCIO");
    // An OCIO variable that is set but empty leaves the path empty and so counts as no config.
    if (environment != nullptr) path = environment;
    from = "$OCIO";
  }
  if (path.empty()) {
    // The first option given is the one named: --view Raw without a config is refused as "--view
    // needs an OpenColorIO config".
    for (const auto& [name, value] : {std::pair{"--display", &args.display},
                                      {"--view", &args.view},
                                      {"--colorspace", &args.colorspace}}) {
      if (!value->empty()) {
        throw InputError(std::string(name) +
                         " needs an OpenColorIO config (--ocio-config FILE, or $OCIO)");
      }
    }
    return formats::DisplayTransform(
        formats::TransferFor(args.transfer.empty() ? "srgb" : args.transfer));
  }
  formats::ColourConfig config;
  try {
    config = formats::ColourConfig::Load(path, args.colorspace);
  } catch (const InputError& e) {
    // The prefix tells a person whether the bad path came from the command line or from the
    // environment.
    throw InputError(from + ": " + e.what());
  }
  if (!args.transfer.empty()) return config.BuiltIn(formats::TransferFor(args.transfer));
  return config.Transform(args.display, args.view);
}

}  // namespace corvane::cli
