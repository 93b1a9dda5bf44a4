// Descriptions as the attribute editor uses them: the description object a plug-in fills in
// GetDDescription, and the editor's view of a shader (labels, enabling, values, buttons).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"

namespace corvane::host {

class PluginShader;

// The description object handed to GetDDescription (an sdk::HDescription).
class Description {
 public:
  // Asks for one parameter only; without it the whole description is wanted.
  void RequestSingle(const sdk::ParamPath& id) { single_ = id; }
  const std::optional<sdk::ParamPath>& Single() const { return single_; }

  // Fills the object with the description registered for `nodeType`: one record per parameter,
  // whose string sdk::kDescriptionLabel is the resource's label. False when no description is
  // registered for it. Loading the description the object already holds keeps its records as they
  // are.
  bool Load(const Host& host, Int32 nodeType);
  bool Loaded() const { return definition_ != nullptr; }
  const DescriptionDef* Definition() const { return definition_; }

  // The per-parameter record (string sdk::kDescriptionLabel is the label), or null without one.
  Container* Parameter(Int32 id);
  // The record as a plug-in addresses it: a one-level ID with the parameter's data type code
  // (float 19, ...) and creator 0. Any other path names no record.
  Container* Parameter(const sdk::ParamPath& id);
  // The record's label; empty without a record.
  std::string Label(Int32 id) const;

  // A test can take a parameter's record away, as an incomplete resource would; it stays away
  // when the description is loaded later.
  void DropRecord(Int32 id);

 private:
  const DescriptionDef* definition_ = nullptr;
  Int32 nodeType_ = 0;
  std::optional<sdk::ParamPath> single_;
  std::vector<std::pair<Int32, Container>> records_;
  std::set<Int32> dropped_;
};

// Whether parameter `id` is `of` or lies inside it: the levels of `of` are a prefix of those of
// `id`. Levels match by ID; their data types only when both name one (0 names none).
bool IsPartOf(const sdk::ParamPath& id, const sdk::ParamPath& of);

inline sdk::HDescription* ToHandle(Description* d) {
  return reinterpret_cast<sdk::HDescription*>(d);
}
inline Description* FromHandle(sdk::HDescription* d) { return reinterpret_cast<Description*>(d); }

// One control of the attribute editor as the host would show it.
struct EditorControl {
  Int32 id = 0;
  std::string name;     // the parameter's name in the resource
  std::string type;     // "bool", "float", "int", "gradient" or "button"
  std::string group;    // the description's group the control is shown in; empty for none
  std::string label;    // after GetDDescription; the resource's label where it left no record
  bool enabled = true;  // after GetDEnabling
  const Entry* value = nullptr;  // the shader's current value (in its container); null for buttons
                                 // and unset entries
};

struct EditorView {
  bool described = false;               // what GetDDescription answered
  UInt32 flags = 0;                     // the flags it left
  std::vector<EditorControl> controls;  // every parameter of the registered description, in order
};

// Shows a shader in the attribute editor: a fresh Description, GetDDescription on it, then
// GetDEnabling for every parameter of the shader's registered description with its one-level ID
// (the parameter's ID and data type code). Empty controls when the shader's type has no
// registered description.
EditorView ShowInEditor(PluginShader& shader);

// Presses a button: message sdk::kMsgDescriptionCommand with a command record naming `id` (one
// level, the parameter's data type code when the description declares it). Answers what Message
// answered.
bool PressButton(PluginShader& shader, Int32 id);

}  // namespace corvane::host
