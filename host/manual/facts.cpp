// What the description says of a control, in words and numbers as the document shows them.
#include "manual/facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "scene/params.h"

namespace corvane::manual {

namespace {

using json = nlohmann::ordered_json;

// Turns values and control descriptions into the short texts that the document prints. Facts reads
// one control's JSON and sends its numbers through Value, which chooses between Angle and Number
// by the control's unit; both end in Number, so rounding is the same throughout. KnotsText and
// FormatChoiceLabel work on typed values instead of JSON. The functions share no state and can be
// called in any order.
bool IsAngle(const json& control) {
  return control["unit"].is_string() && control["unit"] == "radians";
}

// A number of the description, as an angle where the control holds one.
std::string Value(const json& control, const json& value) {
  return IsAngle(control) ? Angle(value.get<double>()) : Number(value.get<double>());
}

}  // namespace

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  // Zeros are removed only when there is a decimal point, and the point stops the removal:
  // "100.000" becomes "100." and then "100", not "1".
  if (out.find('.') != std::string::npos) {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  // A small negative value such as -0.0001 prints as "-0.000" and is cut to "-0", so the sign is
  // dropped.
  return out == "-0" ? "0" : out;
}

std::string Angle(double radians) {
  return Number(radians * 180.0 / M_PI) + "° (" + Number(radians) + " rad)";
}

std::string KnotsText(const std::vector<sdk::GradientKnot>& knots) {
  static const char* const kInterpolations[] = {"step", "linear", "smooth", "cubic"};
  std::string text;
  for (const sdk::GradientKnot& knot : knots) {
    const double channels[] = {knot.col.x, knot.col.y, knot.col.z};
    bool bytes = true;
    std::string hex = "#";
    std::string floats;
    for (const double c : channels) {
      const long code = std::lround(c * 255.0);
      // A colour is written in hex only if all three channels come back exactly from their byte.
      // For 0.5 the nearest code is 128, and 128 / 255 is about 0.502, so the whole colour is
      // written as decimals.
      bytes = bytes && code >= 0 && code <= 255 && static_cast<double>(code) / 255.0 == c;
      char digits[8];
      // The clamp keeps the text at two digits for channels outside 0 to 1; the hex form is
      // dropped for those anyway.
      std::snprintf(digits, sizeof digits, "%02lx", std::clamp(code, 0L, 255L));
      hex += digits;
      floats += (floats.empty() ? "" : "/") + Number(c);
    }
    std::string one = Number(knot.pos) + ":" + (bytes ? hex : floats);
    const int interpolation = knot.interpolation;
    one +=
        ":" + std::string(interpolation >= 0 && interpolation <= 3 ? kInterpolations[interpolation]
                                                                   : "smooth");
    // The fields are told apart by position, so a changed bias needs the brightness before it even
    // at 1: a bias of 0.3 gives ":1:0.3".
    if (knot.brightness != 1.0 || knot.bias != 0.5) one += ":" + Number(knot.brightness);
    if (knot.bias != 0.5) one += ":" + Number(knot.bias);
    text += (text.empty() ? "" : ",") + one;
  }
  return text;
}

std::string FormatChoiceLabel(const host::ParameterDef& def, const host::Entry& value) {
  if (const auto* number = std::get_if<host::Int32>(&value)) {
    // An integer that matches no choice falls through to the general formatting at the end.
    for (const host::ChoiceDef& choice : def.choices) {
      if (choice.value == *number) return choice.label;
    }
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "on" : "off";
  return scene::FormatValue(def, value);
}

// The JSON is const, so reading a key does not create it: the keys used here must exist, with null
// standing for a bound, slider or step that is not set.
std::string Facts(const json& control) {
  const std::string type = control["type"];
  std::vector<std::string> facts;
  facts.push_back(control["choices"].empty() ? type : "choice of " + type);
  // The unit matters more to a reader than the storage type, so "angle" replaces whatever was put
  // in before.
  if (IsAngle(control)) facts.back() = "angle";
  const json& def = control["default"];
  if (def.is_boolean()) {
    facts.push_back(std::string("default ") + (def.get<bool>() ? "on" : "off"));
  } else if (def.is_number() && !control["choices"].empty()) {
    for (const json& choice : control["choices"]) {
      if (choice["value"] == def) facts.push_back("default " + choice["label"].get<std::string>());
    }
  } else if (def.is_number()) {
    facts.push_back("default " + Value(control, def));
  } else if (type == "gradient") {
    facts.push_back("default: the shader's own");
  }
  const json& low = control["min"];
  const json& high = control["max"];
  if (low.is_number() && high.is_number()) {
    facts.push_back(Value(control, low) + " to " + Value(control, high));
  } else if (low.is_number()) {
    facts.push_back("at least " + Value(control, low));
  } else if (high.is_number()) {
    facts.push_back("at most " + Value(control, high));
  }
  const json& slider = control["slider"];
  // The slider is mentioned only where its range differs from the limits. With limits 0 to 10 and
  // a slider of 0 to 1, typed values can go past the slider's end.
  if (slider.is_object() && (slider["min"] != low || slider["max"] != high)) {
    facts.push_back("slider " + Value(control, slider["min"]) + " to " +
                    Value(control, slider["max"]) + ", typed values may go beyond");
  }
  if (control["step"].is_number()) facts.push_back("step " + Value(control, control["step"]));
  std::string text;
  for (const std::string& fact : facts) text += (text.empty() ? "" : "  ·  ") + fact;
  if (!control["choices"].empty()) {
    text += "\nchoices:";
    bool first = true;
    for (const json& choice : control["choices"]) {
      text += (first ? " " : ", ") + choice["label"].get<std::string>() + " (" +
              std::to_string(choice["value"].get<int>()) + ")";
      first = false;
    }
  }
  return text;
}

}  // namespace corvane::manual
