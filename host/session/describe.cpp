// The attribute editor's view of a shader, for scripts, the workbench and people.
#include "session/describe.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "corvane/host/descriptions.h"
#include "scene/params.h"
#include "session/session.h"

namespace corvane::session {

namespace {

using json = nlohmann::ordered_json;

// The kind of control the editor shows: the description's own, or the plain one of its type.
std::string ControlKind(const host::ParameterDef& def) {
  // A control named in the description wins; otherwise bool becomes "checkbox", float and int
  // become "number", and other types pass through under their own name, such as "gradient".
  // SliderJson tests for "number", so a control with another kind of its own gets no slider.
  if (!def.control.empty()) return def.control;
  if (def.type == "bool") return "checkbox";
  if (def.type == "float" || def.type == "int") return "number";
  return def.type;
}

// An absent limit becomes null instead of 0, so a reader can tell "no minimum" from a minimum of
// 0.
json Number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// The values a new shader gives itself where the description states no default (its gradient),
// from a scratch instance the host allocates and frees again.
host::Container ShaderDefaults(host::PluginShader& shader,
                               const host::DescriptionDef& description) {
  host::Container defaults;
  bool wanted = false;
  for (const host::ParameterDef& def : description.parameters) {
    // The scratch instance is needed only when some gradient has no default number; otherwise the
    // empty container is returned without allocating.
    wanted = wanted || (def.type == "gradient" && !def.defaultNumber);
  }
  if (!wanted) return defaults;
  const std::unique_ptr<host::Node> fresh = shader.GetHost().Allocate(shader.Type());
  // A failed allocation is not an error: the defaults stay empty, DefaultJson then gives null for
  // the gradient and Listing says "the shader's own".
  if (fresh == nullptr) return defaults;
  for (const host::ParameterDef& def : description.parameters) {
    // Gradients that do state a default number are picked up here too, without effect: DefaultJson
    // and Listing look at defaultNumber first.
    if (def.type != "gradient") continue;
    if (const host::Entry* entry = fresh->Data().Find(def.id)) defaults.Set(def.id, *entry);
  }
  return defaults;
}

json DefaultJson(const host::ParameterDef& def, const host::Container& defaults) {
  // The scratch defaults are consulted only when the description states no number, so a stated
  // default takes precedence.
  if (const host::Entry* entry = def.defaultNumber ? nullptr : defaults.Find(def.id)) {
    return scene::ValueToJson(*entry);
  }
  if (!def.defaultNumber) return nullptr;
  // Defaults are held as doubles and are turned back into the parameter's type, so that "default"
  // and "value" compare alike in JSON: 1.0 gives true for a bool and 1 for an int.
  if (def.type == "bool") return *def.defaultNumber != 0.0;
  if (def.type == "int") return static_cast<host::Int32>(*def.defaultNumber);
  return *def.defaultNumber;
}

json SliderJson(const host::ParameterDef& def) {
  // Each end falls back to the hard limit on its own: min 0 with sliderMax 10 and no sliderMin
  // gives a slider from 0 to 10.
  const std::optional<double> low = def.sliderMin ? def.sliderMin : def.min;
  const std::optional<double> high = def.sliderMax ? def.sliderMax : def.max;
  // A slider needs both ends, so one unknown end gives null for the whole range.
  if (ControlKind(def) != "number" || !low || !high) return nullptr;
  return {{"min", *low}, {"max", *high}};
}

json ControlJson(const host::EditorControl& control, const host::ParameterDef& def,
                 const host::Container& defaults) {
  json out = {{"id", control.id},          {"name", control.name},
              {"type", control.type},      {"control", ControlKind(def)},
              {"label", control.label},    {"group", control.group},
              {"enabled", control.enabled}};
  out["value"] = control.value != nullptr ? scene::ValueToJson(*control.value) : json(nullptr);
  if (control.value != nullptr && !def.choices.empty()) {
    // Only an integer value can match a choice. When no choice has that number, the "choice" key
    // is left out instead of being null.
    if (const auto* number = std::get_if<host::Int32>(control.value)) {
      for (const host::ChoiceDef& choice : def.choices) {
        if (choice.value == *number) out["choice"] = choice.label;
      }
    }
  }
  out["default"] = DefaultJson(def, defaults);
  out["min"] = Number(def.min);
  out["max"] = Number(def.max);
  out["step"] = Number(def.step);
  out["slider"] = SliderJson(def);
  out["unit"] = def.unit.empty() ? json(nullptr) : json(def.unit);
  json choices = json::array();
  for (const host::ChoiceDef& choice : def.choices) {
    choices.push_back({{"value", choice.value}, {"label", choice.label}});
  }
  out["choices"] = choices;
  return out;
}

// "float in radians, default 0, min -6.28, max 6.28, step 0.0175", and the choices of a list.
std::string Listing(const host::ParameterDef& def, const host::Container& defaults) {
  std::string text = def.choices.empty() ? def.type : "choice of " + def.type;
  if (!def.unit.empty()) text += " in " + def.unit;
  if (def.defaultNumber) {
    // The number is wrapped in an entry of the parameter's type, so that FormatValue writes the
    // default the same way as a current value.
    const host::Entry value = def.type == "bool" ? host::Entry(*def.defaultNumber != 0.0)
                              : def.type == "int"
                                  ? host::Entry(static_cast<host::Int32>(*def.defaultNumber))
                                  : host::Entry(*def.defaultNumber);
    text += ", default " + scene::FormatValue(def, value);
  } else if (const host::Entry* entry = defaults.Find(def.id)) {
    text += ", default " + scene::FormatValue(def, *entry);
  } else if (def.type == "gradient") {
    // Reached when neither the description nor the scratch instance supplied a gradient.
    text += ", default: the shader's own";
  }
  if (def.min) text += ", min " + scene::FormatNumber(*def.min);
  if (def.max) text += ", max " + scene::FormatNumber(*def.max);
  if (def.step) text += ", step " + scene::FormatNumber(*def.step);
  // The range a slider covers, where the description gives one of its own.
  if (def.sliderMin || def.sliderMax) {
    // A missing end falls back to the hard limit and then to 0, so sliderMax 5 without any minimum
    // reads "slider 0 to 5". SliderJson differs: it gives null there.
    text += ", slider " + scene::FormatNumber(def.sliderMin.value_or(def.min.value_or(0.0))) +
            " to " + scene::FormatNumber(def.sliderMax.value_or(def.max.value_or(0.0)));
  }
  for (std::size_t i = 0; i < def.choices.size(); ++i) {
    // Choices follow a colon as number and label, for example ": 0 Off, 1 On".
    text +=
        (i == 0 ? ": " : ", ") + std::to_string(def.choices[i].value) + " " + def.choices[i].label;
  }
  return text;
}

}  // namespace

json DescribeJson(host::PluginShader& shader, const host::DescriptionDef& description) {
  const host::EditorView view = host::ShowInEditor(shader);
  const host::Container defaults = ShaderDefaults(shader, description);
  json groups = json::array();
  json controls = json::array();
  for (const host::EditorControl& control : view.controls) {
    const host::ParameterDef* def = description.Find(control.id);
    // A control the description does not know is left out, since its type, limits and choices come
    // from there. DescribeText skips the same ones.
    if (def == nullptr) continue;
    // Only the last group is compared, so a run of controls adds its group once, and a group that
    // returns after another one is listed again.
    if (groups.empty() || groups.back() != control.group) groups.push_back(control.group);
    controls.push_back(ControlJson(control, *def, defaults));
  }
  return {{"schema", kDescribeSchema},   {"shader", shader.name}, {"where", Describe(shader)},
          {"described", view.described}, {"flags", view.flags},   {"groups", groups},
          {"controls", controls}};
}

std::string DescribeText(host::PluginShader& shader, const host::DescriptionDef& description) {
  const host::EditorView view = host::ShowInEditor(shader);
  const host::Container defaults = ShaderDefaults(shader, description);
  std::string text = Describe(shader) + "\n";
  text += std::string("GetDDescription answered ") + (view.described ? "true" : "false") +
          ", flags " + std::to_string(view.flags) + "\n";
  // The starting value must differ from the empty string, or a first control without a group would
  // get no "(no group)" heading.
  std::string group = "\x01";  // no group yet
  for (const host::EditorControl& control : view.controls) {
    const host::ParameterDef* def = description.Find(control.id);
    if (def == nullptr) continue;
    if (control.group != group) {
      group = control.group;
      text += (group.empty() ? "(no group)" : group) + "\n";
    }
    const std::string value =
        control.value != nullptr ? scene::FormatValue(*def, *control.value) : "-";
    // Only the ID, name, label and state go through the fixed buffer, where snprintf stops at 255
    // characters. The value and the listing can be longer and are appended as strings.
    char line[256];
    std::snprintf(line, sizeof line, "  %5d  %-27s %-16s %-8s ", control.id, control.name.c_str(),
                  control.label.c_str(), control.enabled ? "enabled" : "greyed");
    text += line + value + "\n         " + Listing(*def, defaults) + "\n";
  }
  return text;
}

}  // namespace corvane::session
