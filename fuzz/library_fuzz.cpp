// The plug-in loader's check of a library file before the system maps it: the input is the start
// of a file, whose size is the input's size or, with a first byte of 0xFF, larger by the next
// four bytes. Whatever the bytes, the check answers, and what it passes lies within the file.
#include <cstring>
#include <string>

#include "corvane/host/library_check.h"
#include "fuzz_support.h"

using namespace corvane;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = fuzz::Text(data, size);
  std::uint64_t fileSize = bytes.size();
  if (size >= 5 && data[0] == 0xFF) {
    std::uint32_t more = 0;
    std::memcpy(&more, data + 1, sizeof more);
    bytes = bytes.substr(5);
    fileSize = bytes.size() + more;
  }
  const std::string error = host::CheckLibraryImage(bytes, fileSize);
  Check(error.empty() || error.rfind("cut short: ", 0) == 0 ||
            error.rfind("not a valid ELF file", 0) == 0,
        "the check passes the file or says what is wrong with it");
  Check(error.find('\n') == std::string::npos, "the answer is one line");
  // A cut names where the missing part ends, beyond the file; a longer file with the same
  // start is never more cut short than a shorter one.
  const std::size_t at = error.find(" ends at byte ");
  if (error.rfind("cut short: ", 0) == 0) {
    Check(at != std::string::npos, "a cut says where the missing part ends");
    const std::uint64_t end = std::stoull(error.substr(at + 14));
    Check(end > fileSize, "what is missing ends past the file's end");
  } else if (error.empty() && bytes.size() >= 4 &&
             bytes.compare(0, 4,
                           "\x7f"
                           "ELF") == 0) {
    Check(host::CheckLibraryImage(bytes, fileSize + 4096).empty(), "a longer file passes too");
  }
  return 0;
}
