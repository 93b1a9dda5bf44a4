// The host libraries' function tables and the service table, assembled in their own units.
#pragma once

#include "corvane/sdk/host_api.h"

namespace corvane::host {

const sdk::GradientLibrary& GradientLibraryTable();
const sdk::DescriptionLibrary& DescriptionLibraryTable();
const sdk::LayerShaderLibrary& LayerShaderLibraryTable();
sdk::HostServices MakeServices();

}  // namespace corvane::host
