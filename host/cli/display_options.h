// The options that choose how display images are shown, as `render` and `serve` declare them:
// --transfer (the built-in transfers), --ocio-config, --display, --view and --colorspace.
#pragma once

#include <string>

#include "formats/display.h"

namespace CLI {
class App;
}  // namespace CLI

namespace corvane::cli {

struct DisplayArgs {
  std::string transfer;    // srgb or linear; empty: not given
  std::string ocioConfig;  // an OpenColorIO config; empty: $OCIO, if set
  std::string display;     // empty: the config's default display
  std::string view;        // empty: the display's default view
  std::string colorspace;  // the shader's colour space; empty: the config's scene_linear role
};

// `withTransfer` adds --transfer too (for commands that write files with its tags).
void AddDisplayOptions(CLI::App& command, DisplayArgs& args, bool withTransfer);

// The transform the options choose: with a config (--ocio-config, else $OCIO) its display and
// view unless --transfer names a built-in one; without one, the built-in transfer (sRGB unless
// --transfer says otherwise). Names the config lacks, and --display, --view or --colorspace
// without a config, are refused with an InputError.
formats::DisplayTransform ResolveDisplay(const DisplayArgs& args);

}  // namespace corvane::cli
