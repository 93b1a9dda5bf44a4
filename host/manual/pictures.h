// The help document's pictures: the shader rendered by the host's render driver at the size the
// page shows it, and the scenes they are rendered in.
#pragma once

#include <cstddef>
#include <vector>

#include "corvane/host/gradient.h"
#include "corvane/host/host.h"
#include "manual/layout.h"
#include "manual/manual.h"
#include "scene/scene_file.h"

namespace corvane::manual {

// The pictures' scenes, as scene files: the plain one, one whose render settings name another
// engine, the shader in channel 7, and a material whose channel 7 holds another shader (for the
// set-up's before and after). The render settings give a 3:2 frame for the aspect.
inline constexpr const char* kPlainScene =
    R"({"documents": [{"renderSettings": {"5300": 0, "6006": 1.5},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1}]}]}]})";
inline constexpr const char* kOtherEngineScene = R"({"documents": [{"renderSettings": {"5300": 1},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1}]}]}]})";
inline constexpr const char* kChannel7Scene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 7}]}]}]})";
// Channel 7 holding a layer shader, the shader "Corvane" in it after a colour shader, after
// another Corvane shader, or in a folder layer.
inline constexpr const char* kLayerScene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard", "shaders": [
    {"name": "Layers", "type": "layer", "channel": 7, "layers": [
      {"shader": {"name": "Blue", "type": "color", "parameters": {"1000": 0.25, "1001": 0.5, "1002": 1.0}}},
      {"shader": {"name": "Corvane", "type": "corvane"}}]}]}]}], "render": "Corvane"})";
inline constexpr const char* kSecondInLayerScene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard", "shaders": [
    {"name": "Layers", "type": "layer", "channel": 7, "layers": [
      {"shader": {"name": "First", "type": "corvane"}},
      {"shader": {"name": "Corvane", "type": "corvane"}}]}]}]}], "render": "Corvane"})";
inline constexpr const char* kFolderScene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard", "shaders": [
    {"name": "Layers", "type": "layer", "channel": 7, "layers": [
      {"folder": [{"shader": {"name": "Corvane", "type": "corvane"}}]}]}]}]}], "render": "Corvane"})";
inline constexpr const char* kSetupScene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1},
                             {"name": "Blue", "type": "color", "channel": 7,
                              "parameters": {"1000": 0.25, "1001": 0.5, "1002": 1.0}}]}]}]})";

// Linear RGB floats as the display shows them.
Surface Displayed(const formats::DisplayTransform& display, const std::vector<float>& rgb,
                  int width, int height);

// A gradient drawn by the host's own lookup, as a render samples it, `pixels` wide.
Surface GradientStrip(const formats::DisplayTransform& display, const host::GradientData& gradient,
                      int pixels);

class Pictures {
 public:
  Pictures(host::Host& host, const ManualOptions& options, ManualStats& stats)
      : host_(host), options_(options), stats_(stats) {}

  // Pixels across a picture shown `points` wide at the document's resolution.
  int PixelsFor(double points) const;

  // The shader rendered square, `points` wide on the page.
  Surface Render(host::Node& shader, double points, host::UInt32 channel = 0);
  Surface RenderPixels(host::Node& shader, int pixels, host::UInt32 channel = 0);

  // Renders `shaders` at once through the driver, their rows sharing the threads: one small image
  // at a time would leave most threads waiting for the last rows of each.
  std::vector<Surface> RenderAll(const std::vector<host::Node*>& shaders, double points,
                                 host::UInt32 channel);

  const formats::DisplayTransform& Display() const { return options_.display; }

  // The shader of swatch `index`'s own scene, made on first use.
  host::PluginShader& Lane(std::size_t index);

 private:
  host::Host& host_;
  const ManualOptions& options_;
  ManualStats& stats_;
  std::vector<scene::Scene> lanes_;  // one scene per swatch of a row
};

}  // namespace corvane::manual
