// What the fuzz targets share: a failed check that libFuzzer reports as a crash, with a reason,
// the input as text, and a folder to write inputs into.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace corvane::fuzz {

// A broken promise of the code under test: printed, then abort() so that libFuzzer keeps the input.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The process's own folder under the temporary directory, with `subfolders` inside, made at the
// first call (which names it) and removed at exit.
inline const std::filesystem::path& ScratchFolder(
    const char* name, std::initializer_list<const char*> subfolders = {}) {
  static const std::filesystem::path folder = [&] {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        (std::string("corvane-fuzz-") + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    for (const char* sub : subfolders) std::filesystem::create_directories(root / sub);
    return root;
  }();
  // Registered after the path is made, so that it runs before the path's destructor.
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

}  // namespace corvane::fuzz
