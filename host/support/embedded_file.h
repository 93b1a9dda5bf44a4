// Files built into the command as byte arrays (cmake/embed_files.cmake writes their tables), so
// that it finds them wherever it is installed.
#pragma once

#include <span>
#include <string_view>

namespace corvane {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/corvaneshader.md", ...
  std::string_view contentType;
  std::string_view data;
};

// The file of `files` served or read under `path`, or null.
inline const EmbeddedFile* FindEmbeddedFile(std::span<const EmbeddedFile> files,
                                            std::string_view path) {
  for (const EmbeddedFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace corvane
