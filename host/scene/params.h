// Shader parameters as a person writes them: `NAME=VALUE` on the command line and values in scene
// files, typed by the shader's description.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"
#include "support/input_error.h"

namespace corvane::scene {

// `value` read as the type of `def`:
//   bool      true false 1 0 on off yes no (any case)
//   float     a finite decimal number (one too small for a double reads as zero)
//   int       a 32-bit integer; a choice list also takes a choice's label (any case)
//   gradient  knots "POS:COLOR[:INTERPOLATION],..." (see ParseGradient)
// Values outside the description's min and max are refused, as the editor would refuse them.
host::Entry ParseValue(const host::ParameterDef& def, std::string_view value);

// The same from a scene file: booleans and numbers as JSON gives them, strings through
// ParseValue, a gradient also as an array of knot objects or {"mode": M, "knots": [...]}.
host::Entry ParseJsonValue(const host::ParameterDef& def, const nlohmann::json& value);

// The gradient knot list syntax. Knots are separated by commas; a knot is POS:COLOR with an
// optional third field, the interpolation. POS is in [0, 1]. COLOR is #RRGGBB (each byte / 255)
// or R/G/B with three numbers. INTERPOLATION is step, linear, smooth or cubic (or 0 to 3), smooth
// by default as in the shader's own gradient. Brightness is 1 and bias 0.5.
host::GradientData ParseGradient(std::string_view text);
std::string FormatGradient(const host::GradientData& gradient);
nlohmann::ordered_json GradientToJson(const host::GradientData& gradient);
// One knot as GradientToJson writes it ({"position", "color", ...}), checked as a scene file's.
sdk::GradientKnot KnotFromJson(const nlohmann::json& item);

// A value as ParseValue reads it back; a choice shows its label too ("2008 (Gradient)").
std::string FormatValue(const host::ParameterDef& def, const host::Entry& value);
nlohmann::ordered_json ValueToJson(const host::Entry& value);

// A value as the text of NAME=VALUE in --set, which ParseValue reads back as the same value (a
// choice by its number, a float in the fewest digits that give the same double); empty for a
// value --set cannot give (a button, a link, no value).
std::string FormatSetValue(const host::ParameterDef& def, const host::Entry& value);

struct Assignment {
  const host::ParameterDef* def = nullptr;
  host::Entry value;
};

// `NAME=VALUE` by the description's parameter names.
Assignment ParseAssignment(const host::DescriptionDef& description, std::string_view text);
// The same for the text of one `--set`, refused with the message the command gives for it:
// "--set TEXT: what is wrong".
Assignment ParseSetArgument(const host::DescriptionDef& description, std::string_view text);

// The parameter called `name`, in any case; an unknown name fails with the nearest known names.
const host::ParameterDef& FindParameter(const host::DescriptionDef& description,
                                        std::string_view name);

// Up to `count` names of `description` close enough to `name` to be what was meant
// (CloseEnough), whole or without the prefix all names share, nearest first; none much farther
// than the nearest.
std::vector<std::string> NearestNames(const host::DescriptionDef& description,
                                      std::string_view name, std::size_t count = 3);

// The shortest text that reads back as the same double.
std::string FormatNumber(double value);

}  // namespace corvane::scene
