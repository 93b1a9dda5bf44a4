/*
 * Reads a whole file into a string in fixed blocks and stops once the limit is passed. Each
 * failure leaves as an InputError opening with the same words, prepared before the file is
 * touched.
 */
#include "support/read_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/input_error.h"
#include "support/system.h"
#include "support/text.h"

namespace corvane {

std::string ReadBoundedFile(const std::string& path, std::size_t limit, const std::string& what) {
  const std::string failed = "cannot read " + what + " " + Printable(path) + ": ";
  std::error_code ec;
  // With `ec` given, a path that cannot be examined counts as no folder, so a missing file goes on
  // to fopen, which supplies the system's reason.
  if (std::filesystem::is_directory(path, ec)) throw InputError(failed + "is a folder");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (file == nullptr) throw InputError(failed + SystemError());
  // Up to one byte past the limit, whatever the file claims its size is (/dev/zero).
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  // A pass starts only at or below the limit, so `text` ends at most one buffer beyond it.
  while (text.size() <= limit && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get()) != 0) throw InputError(failed + SystemError());
  if (text.size() > limit) {
    const std::string size = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                    : std::to_string(limit) + " bytes";
    throw InputError(failed + "larger than " + size + " (the limit for " + what + "s)");
  }
  return text;
}

}  // namespace corvane
