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

// Runs `body` for a call that came from the host and keeps any exception from leaving it: a host
// built by another compiler cannot catch one. The host gets `failed` instead.
template <class Result, class Body>
Result Contained(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

template <class Body>
void Contained(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace corvane::sdk::detail
