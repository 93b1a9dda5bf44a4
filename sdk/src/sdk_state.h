// State the SDK layer keeps for the module between system start and the end action.
#pragma once

#include <string>

#include "corvane/sdk/host_api.h"

namespace corvane::sdk::detail {

struct ModuleState {
  std::string pluginFolder;
  HResource* resource = nullptr;
};

ModuleState& State();

// Releases the module resource and forgets the folder and the service table (g_services).
void ReleaseModule();

}  // namespace corvane::sdk::detail
