// The `--set` and gradient text: whatever parses must format and parse back to the same value,
// as text and as a scene file's JSON. The first byte picks the parameter, the rest is the text.
#include <nlohmann/json.hpp>
#include <string>

#include "corvane/host/resources.h"
#include "fuzz_support.h"
#include "scene/params.h"
#include "support/input_error.h"

namespace {

using namespace corvane;
using fuzz::Check;

const host::DescriptionDef& Description() {
  static const host::DescriptionDef* description = [] {
    static host::ResourceLoad load = host::LoadResourceFolder(CORVANE_SOURCE_DIR "/res");
    Check(load.resource != nullptr, "the resource folder loads");
    return &load.resource->descriptions.at("XCorvane");
  }();
  return *description;
}

void GradientRoundTrip(const std::string& text) {
  host::GradientData gradient;
  try {
    gradient = scene::ParseGradient(text);
  } catch (const InputError&) {
    return;
  }
  const std::string formatted = scene::FormatGradient(gradient);
  const host::GradientData again = scene::ParseGradient(formatted);
  Check(scene::GradientToJson(again) == scene::GradientToJson(gradient),
        "a formatted gradient reads back as the same knots");
  Check(scene::FormatGradient(again) == formatted, "formatting is stable");
}

void ValueRoundTrip(const host::ParameterDef& def, const std::string& text) {
  host::Entry value;
  try {
    value = scene::ParseValue(def, text);
  } catch (const InputError&) {
    return;
  }
  const nlohmann::ordered_json saved = scene::ValueToJson(value);
  const host::Entry again = scene::ParseJsonValue(def, nlohmann::json::parse(saved.dump()));
  Check(scene::ValueToJson(again) == saved, "a saved value reads back as the same value");
  Check(scene::FormatValue(def, again) == scene::FormatValue(def, value), "the same text shows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const host::DescriptionDef& description = Description();
  const std::string text = fuzz::Text(data + 1, size - 1);
  const auto& parameters = description.parameters;
  const host::ParameterDef& def = parameters[data[0] % parameters.size()];

  ValueRoundTrip(def, text);
  GradientRoundTrip(text);
  // The whole `--set NAME=VALUE` argument, names and suggestions included.
  try {
    const scene::Assignment assignment = scene::ParseSetArgument(description, text);
    Check(assignment.def != nullptr, "an assignment names its parameter");
  } catch (const InputError&) {
  }
  return 0;
}
