// SHA-256 of bytes and of files, in lower-case hex, for recording exactly which file an image
// was made from.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string Sha256Hex(std::string_view bytes);

// The file's digest; fails with an InputError naming it when it cannot be read.
std::string FileSha256Hex(const std::string& path);

}  // namespace corvane
