// The attribute editor as the host shows it for one shader (after GetDDescription and
// GetDEnabling), with what the description says of every control: as JSON for scripts and the
// workbench, and as text for people. `corvane describe` and `corvane serve` both use these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"

namespace corvane::session {

// The version of the JSON's layout; it grows when a key changes meaning or goes away.
inline constexpr int kDescribeSchema = 1;

nlohmann::ordered_json DescribeJson(host::PluginShader& shader,
                                    const host::DescriptionDef& description);
std::string DescribeText(host::PluginShader& shader, const host::DescriptionDef& description);

}  // namespace corvane::session
