// Scenes for the `corvane` command: the built-in one, and scene files in JSON.
//
// A scene file holds documents; a document holds its render settings, materials and shaders; a
// material holds its shader list, each shader optionally linked to channels; a layer shader holds
// its layers. Host nodes and entries are named by their numeric IDs, Corvane parameters by their
// names in the description. The README shows a full example.
//
//   {"documents": [{"renderSettings": {"5300": 0, "6006": 1.5},
//                   "materials": [{"name": "Mat", "type": "standard",
//                                  "shaders": [{"name": "rings", "type": "corvane", "channel": 1,
//                                               "parameters": {"CORVANE_RING3_ENABLE": true}}]}]}],
//    "render": "rings"}
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "corvane/host/host.h"
#include "corvane/plugin/ids.h"
#include "formats/output_file.h"
#include "scene/json_input.h"
#include "support/input_error.h"

namespace corvane::scene {

struct Scene {
  std::string source;                    // the file it came from, or "built-in scene"
  std::vector<host::Node*> documents;    // owned by the host
  host::PluginShader* target = nullptr;  // the shader to render, describe or press
};

// One document with (empty) render settings, a standard material "Material" and a Corvane shader
// "Corvane" in its channel 1.
Scene DefaultScene(host::Host& host);

// Scene files are read up to this size; a larger one is refused before it is parsed.
inline constexpr std::size_t kSceneFileLimit = std::size_t{16} << 20;

// What the nodes a scene file builds may take: this many times the file's size, and
// kSceneMemoryAllowance more, so that a small file still holds a few thousand shaders. A node's
// cost is counted before it is built, as measured for its kind (kCorvaneShaderCost for a Corvane
// shader with its child noise and gradient, kNodeCost for any other node or layer). Without it a
// file of bare shaders, some 19 bytes each, took hundreds of times its size; a saved scene, some
// 1.5 KiB of text a shader, takes about five times its size.
inline constexpr std::size_t kSceneMemoryFactor = 8;
inline constexpr std::size_t kSceneMemoryAllowance = std::size_t{32} << 20;
inline constexpr std::size_t kCorvaneShaderCost = std::size_t{8} << 10;
inline constexpr std::size_t kNodeCost = std::size_t{1} << 10;

// Reads a scene file. A syntax error names the file, line and column (see ParseJson); any other
// error names the file and the JSON pointer of the value that is wrong.
Scene LoadScene(host::Host& host, const std::string& path);
Scene ParseScene(host::Host& host, const std::string& text, const std::string& source);

// What the host entry `id` of a node of type `nodeType` is ("the set-up switch"), as scene files
// name the entries they may set; empty for any other.
std::string HostEntryLabel(host::Int32 nodeType, host::Int32 id);

// The Corvane shader called `name` (the one the scene names to render when `name` is empty).
host::PluginShader& SelectShader(host::Host& host, Scene& scene, const std::string& name);

// Every Corvane shader of the scene, in document order (layers included).
std::vector<host::PluginShader*> CorvaneShaders(Scene& scene);

// The scene as a scene file that LoadScene reads back into the same scene. Names that several
// nodes share are made unique (the target keeps its own) so that "render" stays unambiguous.
nlohmann::ordered_json SceneToJson(host::Host& host, const Scene& scene);
std::string SceneText(host::Host& host, const Scene& scene);  // what SaveScene writes
void SaveScene(host::Host& host, const Scene& scene, const std::string& path);
void SaveScene(host::Host& host, const Scene& scene, formats::OutputFile& output);

}  // namespace corvane::scene
