// The help document (corvaneshader.pdf), made from the plug-in itself: the prose of
// host/manual/corvaneshader.md, what the description says of every control, and pictures that
// the plug-in renders in the stand-in host. Laid out with pango and written with cairo's PDF
// surface; the same plug-in and options always give the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "formats/display.h"
#include "formats/output_file.h"

namespace corvane::manual {

struct ManualOptions {
  std::string plugin;       // the plug-in library to load
  std::string_view text;    // the prose (the built-in text unless a test gives another)
  std::string source;       // what `text` is called in messages
  std::string_view style;   // another style file than the built-in one, when `styleSource` names it
  std::string styleSource;  // what `style` is called in messages
  double dpi = 144.0;       // pixels per inch of every rendered picture, as it is shown on the page
  int threads = 0;          // render threads (0: every core)
  formats::DisplayTransform display;  // how every picture is shown (render's PNG by default)
};

struct ManualStats {
  int pages = 0;
  int pictures = 0;            // renders made for the document
  long long samples = 0;       // their samples in all
  double renderSeconds = 0.0;  // the renders' wall time (preparation included)
  double sampleSeconds = 0.0;  // the sampling alone
  std::string version;         // as the About text gives it
};

// Writes the document into the temporary file of `output` and commits it. Prose that names a
// control or group the description lacks, or a control the prose leaves out, fails with an
// InputError.
ManualStats WriteManual(const ManualOptions& options, formats::OutputFile& output);

}  // namespace corvane::manual
