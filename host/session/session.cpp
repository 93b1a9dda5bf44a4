// Booting the plug-in and building the scene.
#include "session/session.h"

#include <chrono>

#include "corvane/host/shaders.h"
#include "scene/params.h"
#include "support/doing.h"

namespace corvane::session {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The leading blank belongs to the result, so a node without a name reads "layer shader" with
// nothing trailing, and a named one reads "layer shader "rings"".
std::string Quoted(const std::string& name) { return name.empty() ? "" : " \"" + name + "\""; }

}  // namespace

std::string NodeKind(const host::Node& node) {
  switch (node.Type()) {
    case kCorvaneShaderId:
      return "Corvane shader";
    case sdk::kLayerShaderType:
      return "layer shader";
    case sdk::kNoiseShaderType:
      return "noise shader";
    case host::kTypeColorShader:
      return "colour shader";
    case sdk::kStandardMaterialType:
      return "standard material";
    case host::kTypePlainMaterial:
      return "plain material";
    case host::kTypeDocument:
      return "document";
    default:
      return "node of type " + std::to_string(node.Type());
  }
}

// The steps depend on each other: the host must be booted before the description can be found, the
// scene needs the host, and the assignments need both the description and a chosen target shader.
// A throw at any step leaves no Session behind.
Session::Session(const SessionArgs& args) {
  const Clock::time_point start = Clock::now();
  const Doing loading("loading the plug-in " + args.plugin);
  const host::LoadResult loaded = host_.Boot(args.plugin);
  if (!loaded) throw InputError(loaded.error);
  // Both registrations are required: the description is what --set arguments are parsed against,
  // and the shader is checked separately because finding one doesn't prove the other.
  description_ = host_.FindDescription(kCorvaneShaderId);
  if (description_ == nullptr || host_.FindShader(kCorvaneShaderId) == nullptr) {
    throw InputError(args.plugin + ": registered no Corvane shader (ID " +
                     std::to_string(kCorvaneShaderId) + ")");
  }
  loadSeconds = Since(start);

  const Clock::time_point sceneStart = Clock::now();
  const Doing reading(!args.sceneText.empty() ? "reading the scene of " + args.sceneSource
                      : !args.scene.empty()   ? "reading the scene file " + args.scene
                                              : std::string("building the scene"));
  // Text takes precedence over a file path, so when both are given the path is ignored; with
  // neither, the built-in scene is made.
  if (!args.sceneText.empty()) {
    scene_ = scene::ParseScene(host_, args.sceneText, args.sceneSource);
  } else if (!args.scene.empty()) {
    scene_ = scene::LoadScene(host_, args.scene);
  } else {
    scene_ = scene::DefaultScene(host_);
  }
  // This has to come before the assignments, since Shader() returns whatever target points to. An
  // empty name keeps the target the scene came with.
  if (!args.shader.empty()) {
    try {
      scene_.target = &scene::SelectShader(host_, scene_, args.shader);
    } catch (const InputError& e) {
      throw InputError("--shader: " + std::string(e.what()));
    }
  }
  // Assignments are all checked before any is applied, so a bad one changes nothing.
  std::vector<scene::Assignment> assignments;
  for (const std::string& set : args.sets)
    assignments.push_back(scene::ParseSetArgument(*description_, set));
  for (scene::Assignment& assignment : assignments) {
    Shader().Data().Set(assignment.def->id, std::move(assignment.value));
  }
  sceneSeconds = Since(sceneStart);
}

std::string NodeName(const host::Node& node) { return NodeKind(node) + Quoted(node.name); }

std::string Describe(host::Node& node) {
  std::string text = NodeName(node);
  host::Node* owner = node.GetMainOwner();
  if (owner == nullptr) {
    host::Node* document = node.GetDocument();
    return text + (document != nullptr ? " outside any material" : " outside any document");
  }
  text += " in " + NodeName(*owner);
  if (auto* material = dynamic_cast<host::Material*>(owner)) {
    std::string channels;
    // Channels are numbered from 1, so the upper bound is inclusive. One shader may be linked by
    // several channels, for example 1 and 3, which gives " (channel 1, 3)".
    for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
      if (material->GetChannel(n) != nullptr && material->ChannelShader(n) == &node) {
        channels += (channels.empty() ? "" : ", ") + std::to_string(n);
      }
    }
    if (!channels.empty()) text += " (channel " + channels + ")";
    // A parent other than the material means the node is nested deeper, for instance in a layer
    // shader, so the text names that direct parent too.
    if (node.Parent() != owner) text += " (inside " + NodeKind(*node.Parent()) + ")";
  }
  return text;
}

}  // namespace corvane::session
