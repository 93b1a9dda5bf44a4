// The layer shader (1011123, library 450000055): an ordered list of layers.
#pragma once

#include <memory>

#include "corvane/host/scene.h"

namespace corvane::host {

std::unique_ptr<Node> MakeLayerShader(Host& host);

}  // namespace corvane::host
