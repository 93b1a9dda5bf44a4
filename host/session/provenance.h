// What a rendered image carries about how it was made, so that it renders again from its own
// texts alone: the shader's parameters, the host nodes and entries it reads, and the render's
// own choices (size, window, samples, channel code, display transform, scene file).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"
#include "formats/image.h"

namespace corvane::session {

// The texts' names in an image file.
inline constexpr const char* kSoftwareKey = "Software";      // "Corvane 1.0"
inline constexpr const char* kCommandKey = "Command";        // the command line, shell-quoted
inline constexpr const char* kParametersKey = "Parameters";  // NAME=VALUE lines, as --set takes
inline constexpr const char* kRenderKey = "Render";          // RenderRecord's KEY=VALUE lines
inline constexpr const char* kSceneKey = "Scene";            // PixelScene as a scene file

// How an image was rendered, besides the shader's parameters and the scene.
struct RenderRecord {
  std::string size;        // WIDTHxHEIGHT of the whole image
  std::string region;      // X0,Y0,X1,Y1; empty: the whole image
  int samples = 1;         // N x N a pixel
  int channel = 0;         // the channel code of every sample
  std::string transfer;    // a PNG's built-in transfer (srgb, linear); empty: the config's view
  std::string ocioConfig;  // the OpenColorIO config, an absolute path; empty: none
  std::string ocioSha256;
  std::string display;  // with a config and no built-in transfer
  std::string view;
  std::string colorspace;   // with a config: the shader's colour space
  std::string sceneFile;    // the scene file, an absolute path; empty: the built-in scene
  std::string sceneSha256;  // of the scene file's bytes
};

// The record as "key=value" lines, and read back; unknown keys and malformed values are an
// InputError naming `source` and the line.
std::string RenderLines(const RenderRecord& record);
RenderRecord ReadRenderLines(const std::string& text, const std::string& source);

// The record's display transform: the built-in one, or the recorded config's display and view
// with its colour space. A config that is missing or no longer has the recorded bytes is an
// InputError.
formats::DisplayTransform RecordedDisplay(const RenderRecord& record);
// The fields of `record` that `display` decides.
void RecordDisplay(const formats::DisplayTransform& display, RenderRecord& record);

// `arguments` is the whole command line, the program first (shown as "corvane").
std::string CommandLine(const std::vector<std::string>& arguments);

// Every parameter of `shader` that --set can give, one NAME=VALUE line each, in the
// description's order.
std::string ParameterLines(const host::Node& shader, const host::DescriptionDef& description);

// What of the scene decides the shader's pixels, as a scene file without the shader's
// parameters: its document's render settings (or none), the material it sits in with the
// entries a scene file may set and the channels that link it, and the shader's name. A shader
// inside a layer shader is placed in the channel directly: the layers decide no pixel of it.
nlohmann::ordered_json PixelScene(host::Host& host, host::Node& shader);

formats::Metadata Provenance(const std::vector<std::string>& arguments, host::Host& host,
                             host::Node& shader, const host::DescriptionDef& description,
                             const RenderRecord& record);

}  // namespace corvane::session
