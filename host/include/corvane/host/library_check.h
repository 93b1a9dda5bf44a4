// What the host checks of a plug-in library before the system's loader maps it: a file cut short
// (a copy that stopped, a download that broke off) would be mapped beyond its end, and the first
// touch of the missing part kills the process with SIGBUS inside the loader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::host {

// The first bytes of a library file that CheckLibraryImage looks at: its headers lie there.
inline constexpr std::size_t kLibraryCheckBytes = std::size_t{4} << 20;

// Why the library whose first bytes are `start` (all of the file, or its first
// kLibraryCheckBytes) and whose size is `fileSize` cannot be loaded whole, or "" when nothing is
// wrong that the check can see. An ELF file's header and program headers must lie in the file,
// and so must every segment's contents. Other formats are left to the system's loader.
std::string CheckLibraryImage(std::string_view start, std::uint64_t fileSize);

}  // namespace corvane::host
