// Drawing the ring plots.
#include "manual/plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "corvane/plugin/ids.h"
#include "manual/facts.h"

namespace corvane::manual {

namespace {

// The pattern ends at this distance from its centre; the plot runs a little beyond.
constexpr double kPatternEnd = 0.5;
constexpr double kPlotEnd = 0.55;
// Values beyond these leave the plot (softness 0 overshoots by thousands).
constexpr double kLowest = -1.0;
constexpr double kHighest = 2.0;
// Steps, not points: the loops run from 0 to 600 inclusive, so both ends of the distance axis are
// sampled.
constexpr int kSamples = 600;
constexpr double kAxisRoom = 34.0;  // left of the plot, for the value axis
constexpr double kTickRoom = 24.0;  // under it, for the distances and the axis' name

struct Colour {
  double r, g, b;
};

// Splits the style's colour list at white space and skips words that are not seven characters
// starting with #. "#FF8000" becomes 1.0, 0.502, 0.0.
std::vector<Colour> Palette(const Style& style) {
  std::vector<Colour> colours;
  std::istringstream in(style.plotColours);
  std::string word;
  while (in >> word) {
    unsigned value = 0;
    if (word.size() == 7 && word[0] == '#' && std::sscanf(word.c_str() + 1, "%6x", &value) == 1) {
      colours.push_back(
          {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0});
    }
  }
  // The list must not be empty, because the curves pick their colour modulo its size.
  if (colours.empty()) colours.push_back({0.0, 0.0, 0.0});
  return colours;
}

double Evaluate(const RingCurve& curve, double r) {
  return EvaluateRings(curve.rings.data(), static_cast<int>(curve.rings.size()), curve.ringScale,
                       r);
}

}  // namespace

// Builds the ring table by walking the layers in order, each handing NextRing the running radius.
// The zero entry is pushed first, so the table has an entry even with all the rings off.
RingCurve RingCurveOf(const host::Container& data, std::string caption) {
  RingCurve curve;
  curve.caption = std::move(caption);
  curve.ringScale = data.GetFloat(CORVANE_RING_SCALE, 0.0);
  curve.rings.push_back({0.0, 0.0, 0.0, 0.0});
  double radius = 0.0;
  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    // A ring that is off adds no entry and leaves the radius alone: with only layers 1 and 3 on,
    // the table holds the zero entry and two rings.
    if (!data.GetBool(RingParameter(layer, kRingEnable), false)) continue;
    curve.rings.push_back(NextRing(radius, data.GetFloat(RingParameter(layer, kRingValue), 0.0),
                                   data.GetFloat(RingParameter(layer, kRingWidth), 0.0),
                                   data.GetFloat(RingParameter(layer, kRingSoftness), 0.0),
                                   data.GetFloat(RingParameter(layer, kRingSpread), 0.0),
                                   curve.ringScale));
  }
  return curve;
}

// The room under the plot must cover what DrawRingPlot puts there: tick labels 2 points below it,
// the axis name and legend 12 points below. A plot 100 points high takes 128.
double RingPlotHeight(const Style& style) { return style.plotHeight + kTickRoom + 4.0; }

// Works in two passes over the curves: the first finds the value range, which fixes the X and Y
// mappings, and the second strokes them. Grid, axes and labels are drawn in between, so the curves
// lie on top.
void DrawRingPlot(Pages& pages, double y, const std::vector<RingCurve>& curves) {
  const Style& style = pages.style();
  if (pages.Dry()) return;
  const double left = style.Left() + kAxisRoom;
  const double width = style.Width() - kAxisRoom;
  const double height = style.plotHeight;
  // The values' range: 0 to 1 at least, widened to what the curves reach within the limits.
  double low = 0.0;
  double high = 1.0;
  for (const RingCurve& curve : curves) {
    for (int i = 0; i <= kSamples; ++i) {
      const double v = Evaluate(curve, kPlotEnd * i / kSamples);
      // One infinite sample would otherwise stretch the axis to its limit.
      if (std::isfinite(v)) {
        // Low stays within -1 to 0 and high within 1 to 2, so the span is at least 1: Y never
        // divides by zero, and the zero line is always on the plot.
        low = std::max(kLowest, std::min(low, v));
        high = std::min(kHighest, std::max(high, v));
      }
    }
  }
  // Rounds outward to quarters so the grid lines meet both edges: a range of -0.3 to 1.1 becomes
  // -0.5 to 1.25. The limits are whole quarters themselves, so rounding cannot pass them.
  low = std::floor(low * 4.0) / 4.0;
  high = std::ceil(high * 4.0) / 4.0;
  const auto X = [&](double r) { return left + width * r / kPlotEnd; };
  // Page heights grow downward, so the highest value maps to the top edge: from 0 to 1 on a plot
  // 100 high, 0.25 lands 75 below y.
  const auto Y = [&](double v) { return y + height * (high - v) / (high - low); };

  // Grid and axes, with the values and distances at the ticks.
  const double grid = style.greyTableRule;
  const int quarters = static_cast<int>(std::lround((high - low) * 4.0));
  for (int q = 0; q <= quarters; ++q) {
    // Whether a line is labelled is counted from zero, not from the lowest line. With low at -0.25
    // the first line stays bare and the labels fall on 0, 0.5 and 1.
    const double v = low + q * 0.25;
    // Labelled at the halves, gridded at the quarters.
    const bool labelled = (std::lround(low * 4.0) + q) % 2 == 0;
    pages.Line(left, Y(v), left + width, Y(v), labelled ? 0.5 : 0.25, grid, grid, grid);
    if (!labelled) continue;
    const Layout tick =
        pages.Text(Escape(Number(v)), style.fontCaption, kAxisRoom - 4.0, PANGO_ALIGN_RIGHT);
    pages.Draw(tick, style.Left(), Y(v) - Pages::Height(tick) / 2, style.greyFacts);
  }
  for (int i = 0; i <= 5; ++i) {
    const double r = i / 10.0;
    pages.Line(X(r), y, X(r), y + height, 0.25, grid, grid, grid);
    const Layout tick = pages.Text(Escape(Number(r)), style.fontCaption, 30.0, PANGO_ALIGN_CENTER);
    // The label's box is 30 wide and centred, so starting it 15 to the left puts the number under
    // its line.
    pages.Draw(tick, X(r) - 15.0, y + height + 2.0, style.greyFacts);
  }
  const double axis = style.greyFacts;
  pages.Line(left, y, left, y + height, 0.6, axis, axis, axis);
  pages.Line(left, Y(0.0), left + width, Y(0.0), 0.6, axis, axis, axis);
  pages.Line(X(kPatternEnd), y, X(kPatternEnd), y + height, 0.6, axis, axis, axis, true);
  const Layout end = pages.Text(Escape("the pattern ends"), style.fontCaption, 80.0);
  pages.Draw(end, X(kPatternEnd) + 3.0, y + 1.0, style.greyFacts);
  const Layout name =
      pages.Text(Escape("distance from the pattern's centre"), style.fontCaption, width);
  pages.Draw(name, left, y + height + 12.0, style.greyFacts);
  const Layout value = pages.Text(Escape("ring value"), style.fontCaption, 60.0);
  pages.Draw(value, left + 3.0, y + 1.0, style.greyFacts);

  // The curves, clipped to the plot.
  cairo_t* cr = pages.Cr();
  const std::vector<Colour> palette = Palette(style);
  // The clip lasts until the restore; without that pair it would also cut off the legend, which
  // lies below the plot.
  cairo_save(cr);
  cairo_rectangle(cr, left, y, width, height);
  cairo_clip(cr);
  for (std::size_t c = 0; c < curves.size(); ++c) {
    // Colours repeat when there are more curves than colours. The legend uses the same index,
    // which keeps each caption with its curve.
    const Colour& colour = palette[c % palette.size()];
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, 1.1);
    for (int i = 0; i <= kSamples; ++i) {
      const double r = kPlotEnd * i / kSamples;
      // Held one unit beyond the limits, so a value of 4000 is drawn at 3. That is still off the
      // plot, so the curve leaves through the edge instead of running flat along it, and
      // coordinates stay small.
      const double v = std::clamp(Evaluate(curves[c], r), kLowest - 1.0, kHighest + 1.0);
      if (i == 0) {
        cairo_move_to(cr, X(r), Y(v));
      } else {
        cairo_line_to(cr, X(r), Y(v));
      }
    }
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  // The legend, on the line of the axis' name at the right: each curve's colour and the value it
  // is drawn for.
  std::vector<Layout> captions;
  // The legend is set against the right edge, so its full width is needed before the first entry
  // is drawn. Each entry takes 18 for the line and gap, its text, and 12 of space: three texts 20
  // wide make 150.
  double legendWidth = 0.0;
  for (const RingCurve& curve : curves) {
    captions.push_back(pages.Text(Escape(curve.caption), style.fontCaption, 80.0));
    int textWidth = 0;
    pango_layout_get_pixel_size(captions.back().get(), &textWidth, nullptr);
    legendWidth += 18.0 + textWidth + 12.0;
  }
  double x = left + width - legendWidth;
  const double legend = y + height + 12.0;
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const Colour& colour = palette[c % palette.size()];
    pages.Line(x, legend + 5.0, x + 14.0, legend + 5.0, 1.6, colour.r, colour.g, colour.b);
    pages.Draw(captions[c], x + 18.0, legend, style.greyCaption);
    int textWidth = 0;
    pango_layout_get_pixel_size(captions[c].get(), &textWidth, nullptr);
    // This step must match the sum above, or the entries drift from the right edge.
    x += 18.0 + textWidth + 12.0;
  }
}

}  // namespace corvane::manual
