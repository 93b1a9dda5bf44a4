// The ring value against the distance from the pattern's centre, drawn from the plug-in's own
// ring profile (ring_profile.h) for each swatch of a row: where a ring overshoots and how far
// the fade beyond the outermost ring spreads.
#pragma once

#include <string>
#include <vector>

#include "corvane/host/scene.h"
#include "manual/layout.h"
#include "ring_profile.h"

namespace corvane::manual {

struct RingCurve {
  std::string caption;
  std::vector<RingRecord> rings;  // the zero entry first, as the shader builds it
  double ringScale = 0.0;
};

// The ring table a render of a shader with these parameters builds.
RingCurve RingCurveOf(const host::Container& data, std::string caption);

// The plot's height on the page, legend included.
double RingPlotHeight(const Style& style);
// Draws the plot at the cursor's height, across the frame.
void DrawRingPlot(Pages& pages, double y, const std::vector<RingCurve>& curves);

}  // namespace corvane::manual
