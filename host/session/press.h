// Pressing a button of the shader and what it did: the set-up's channel 7 and the material
// entries it wrote, the message boxes shown, the files the host was asked to open.
// `corvane press` prints the report; `corvane serve` sends it as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host/host.h"
#include "corvane/host/resources.h"

namespace corvane::session {

inline constexpr host::Int32 kSetupButton = 11001;
inline constexpr host::Int32 kAboutButton = 11002;
inline constexpr host::Int32 kHelpButton = 11003;

// "setup", "about" or "help" in any case, or the ID of a button control of `description`, as the
// button's ID; anything else is an InputError.
host::Int32 ButtonId(const host::DescriptionDef& description, std::string_view name);

struct PressReport {
  host::Int32 button = 0;
  std::string label;      // the button's label in the description
  std::string where;      // where the shader sits, for people
  bool enabled = true;    // what GetDEnabling answered before the press
  bool answered = false;  // what Message answered
  // Set-up only: whether the shader has a material, what channel 7 holds afterwards, what the
  // press took out of it, and the material's entries that changed ("1027 (set-up switch) =
  // true", "8007 (channel 7's shader) = a link to ...").
  bool inMaterial = false;
  std::string material;  // the material's name
  std::string channel7Shader;
  std::string replaced;  // "nothing (channel 7 was empty)", "layer shader \"stack\" with ..."
  std::vector<std::string> written;
  struct MessageBox {
    host::Int32 style;
    std::string text;
  };
  std::vector<MessageBox> messageBoxes;  // shown by this press
  struct OpenedFile {
    std::string path;
    bool exists;
  };
  std::vector<OpenedFile> openedFiles;  // asked to be opened by this press
};

PressReport Press(host::Host& host, host::PluginShader& shader,
                  const host::DescriptionDef& description, host::Int32 button);

// What the set-up would take out of channel 7 of the shader's material if pressed now (the node
// with the shaders inside it, as the report's `replaced` names it); empty when channel 7 is empty
// or the shader has no standard material.
std::string SetupWouldReplace(host::PluginShader& shader);

// The report as `corvane press` prints it, and as JSON.
std::string PressText(const PressReport& report);
nlohmann::ordered_json PressJson(const PressReport& report);

}  // namespace corvane::session
