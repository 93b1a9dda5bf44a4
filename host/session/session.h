// What every subcommand starts with: the plug-in booted into a host, a scene (a file or the
// built-in one), the shader to work on and the --set assignments applied to it.
#pragma once

#include <string>
#include <vector>

#include "corvane/host/host.h"
#include "scene/scene_file.h"

namespace corvane::session {

struct SessionArgs {
  std::string plugin;     // the plug-in library
  std::string scene;      // a scene file; empty: the built-in scene
  std::string sceneText;  // a scene file's text instead, called `sceneSource` in messages
  std::string sceneSource;
  std::string shader;             // the Corvane shader's name; empty: the scene's own choice
  std::vector<std::string> sets;  // NAME=VALUE, applied in order
};

class Session {
 public:
  // Fails with an InputError naming what went wrong.
  explicit Session(const SessionArgs& args);

  host::Host& GetHost() { return host_; }
  scene::Scene& GetScene() { return scene_; }
  host::PluginShader& Shader() { return *scene_.target; }
  const host::DescriptionDef& Description() const { return *description_; }

  double loadSeconds = 0.0;   // loading and booting the plug-in
  double sceneSeconds = 0.0;  // building the scene and applying --set

 private:
  host::Host host_;
  scene::Scene scene_;
  const host::DescriptionDef* description_ = nullptr;
};

// What a node is, for people: `Corvane shader`, `layer shader`, `standard material`.
std::string NodeKind(const host::Node& node);

// A node for people: `Corvane shader "rings"`.
std::string NodeName(const host::Node& node);

// Where a node sits, for people: `Corvane shader "rings" in material "Mat" (channel 1)`.
std::string Describe(host::Node& node);

}  // namespace corvane::session
