// The workbench page's files (web/), built into the command so that it serves them from any
// folder and loads nothing from elsewhere. The table is generated at build time.
#pragma once

#include <string_view>

namespace corvane::cli {

struct WebAsset {
  std::string_view path;  // "/index.html", "/editor_panel.js", ...
  std::string_view contentType;
  std::string_view data;
};

// The file served under `path`, or null.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace corvane::cli
