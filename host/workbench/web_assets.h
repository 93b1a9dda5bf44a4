// The workbench page's files (web/), built into the command so that it serves them from any
// folder and loads nothing from elsewhere. The table is generated at build time.
#pragma once

#include <span>

#include "support/embedded_file.h"

namespace corvane::workbench {

std::span<const EmbeddedFile> WebAssets();

}  // namespace corvane::workbench
