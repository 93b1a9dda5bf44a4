// Files a person names, read whole but never beyond a limit: /dev/zero, a huge file or a device
// gets one line instead of all the memory there is.
#pragma once

#include <cstddef>
#include <string>

namespace corvane {

// The contents of `path`, at most `limit` bytes. Fails with an InputError "cannot read WHAT PATH:
// why" (`what` is "scene file", "prose file", ...): no such file, a folder, a read that failed
// (with the system's reason), or more than `limit` bytes, whatever size the file claims.
std::string ReadBoundedFile(const std::string& path, std::size_t limit, const std::string& what);

}  // namespace corvane
