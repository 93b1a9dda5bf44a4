// What the description says of a control, in words and numbers as the document shows them.
#include "manual/facts.h"

#include <cstdio>

#include "scene/params.h"

namespace corvane::manual {

std::string Short(double value) {
  if (value == 0.0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  std::string out = text;
  return out == "-0" ? "0" : out;
}

std::string FormatChoiceLabel(const host::ParameterDef& def, const host::Entry& value) {
  if (const auto* number = std::get_if<host::Int32>(&value)) {
    for (const host::ChoiceDef& choice : def.choices) {
      if (choice.value == *number) return choice.label;
    }
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "on" : "off";
  return scene::FormatValue(def, value);
}

std::string Facts(const nlohmann::ordered_json& control) {
  const std::string type = control["type"];
  std::vector<std::string> facts;
  facts.push_back(control["choices"].empty() ? type : "choice of " + type);
  if (control["unit"].is_string()) facts.back() += " in " + control["unit"].get<std::string>();
  const nlohmann::ordered_json& def = control["default"];
  if (def.is_boolean()) {
    facts.push_back(std::string("default ") + (def.get<bool>() ? "on" : "off"));
  } else if (def.is_number() && !control["choices"].empty()) {
    for (const nlohmann::ordered_json& choice : control["choices"]) {
      if (choice["value"] == def) {
        facts.push_back("default " + choice["label"].get<std::string>());
      }
    }
  } else if (def.is_number()) {
    facts.push_back("default " + Short(def.get<double>()));
  } else if (type == "gradient") {
    facts.push_back("default: the shader's own");
  }
  const nlohmann::ordered_json& low = control["min"];
  const nlohmann::ordered_json& high = control["max"];
  if (low.is_number() && high.is_number()) {
    facts.push_back(Short(low.get<double>()) + " to " + Short(high.get<double>()));
  } else if (low.is_number()) {
    facts.push_back("at least " + Short(low.get<double>()));
  } else if (high.is_number()) {
    facts.push_back("at most " + Short(high.get<double>()));
  }
  const nlohmann::ordered_json& slider = control["slider"];
  if (slider.is_object() && (slider["min"] != low || slider["max"] != high)) {
    facts.push_back("slider " + Short(slider["min"].get<double>()) + " to " +
                    Short(slider["max"].get<double>()));
  }
  if (control["step"].is_number()) facts.push_back("step " + Short(control["step"].get<double>()));
  std::string text;
  for (const std::string& fact : facts) text += (text.empty() ? "" : "  ·  ") + fact;
  if (!control["choices"].empty()) {
    text += "\nchoices:";
    bool first = true;
    for (const nlohmann::ordered_json& choice : control["choices"]) {
      text += (first ? " " : ", ") + choice["label"].get<std::string>() + " (" +
              std::to_string(choice["value"].get<int>()) + ")";
      first = false;
    }
  }
  return text;
}

}  // namespace corvane::manual
