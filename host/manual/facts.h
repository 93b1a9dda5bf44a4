// What the description says of a control, in words and numbers as the document shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"
#include "corvane/sdk/types.h"

namespace corvane::manual {

// Numbers for people, one format throughout: at most three decimals, no trailing zeros.
std::string Number(double value);
// An angle in degrees with its radians beside: "45° (0.785 rad)".
std::string Angle(double radians);

// A value as the editor shows it: a choice by its label, a switch as on or off.
std::string FormatChoiceLabel(const host::ParameterDef& def, const host::Entry& value);

// A gradient's knots as --set takes them: POSITION:COLOUR:INTERPOLATION, with the brightness and
// bias where they are not 1 and 0.5; a colour as #RRGGBB when it is one exactly.
std::string KnotsText(const std::vector<sdk::GradientKnot>& knots);

// "float · default 0.15 · 0 to 1 · step 0.01" and the choices, from a control of describe's JSON.
std::string Facts(const nlohmann::ordered_json& control);

}  // namespace corvane::manual
