// What the description says of a control, in words and numbers as the document shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"

namespace corvane::manual {

// Numbers for people: at most four significant digits, no trailing zeros.
std::string Short(double value);

// A value as the editor shows it: a choice by its label, a switch as on or off.
std::string FormatChoiceLabel(const host::ParameterDef& def, const host::Entry& value);

// "float · default 0.15 · 0 to 1 · step 0.01" and the choices, from a control of describe's JSON.
std::string Facts(const nlohmann::ordered_json& control);

}  // namespace corvane::manual
