// The host libraries' function tables and the service table, assembled in their own units.
#pragma once

#include "corvane/sdk/host_api.h"

namespace corvane::host {

const sdk::GradientLibrary& GradientLibraryTable();
const sdk::DescriptionLibrary& DescriptionLibraryTable();
const sdk::LayerShaderLibrary& LayerShaderLibraryTable();
sdk::HostServices MakeServices();

// Runs the body of a service a plug-in called and keeps any exception from leaving it: the
// plug-in, possibly built by another compiler, cannot catch one. The plug-in gets `failed`.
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

}  // namespace corvane::host
