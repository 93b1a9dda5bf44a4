// The image reader behind `corvane info IMAGE` (and ReadImage): the first byte picks PNG (even)
// or EXR (odd), the rest is the file. It reads or is refused with one printable line, and what it
// reads holds together.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/image.h"
#include "fuzz_support.h"
#include "support/input_error.h"
#include "support/text.h"

namespace {

using namespace corvane;
using fuzz::Check;
namespace fs = std::filesystem;

const fs::path& Folder() { return fuzz::ScratchFolder("image"); }

void CheckRefusal(const InputError& e) {
  const std::string message = e.what();
  Check(!message.empty(), "a refusal says why");
  Check(message.find('\n') == std::string::npos, "a refusal is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path file = Folder() / ((data[0] & 1) == 0 ? "in.png" : "in.exr");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  formats::ImageInfo info;
  try {
    info = formats::ReadImageInfo(file.string());
  } catch (const InputError& e) {
    CheckRefusal(e);
    return 0;
  }
  Check(info.x0 <= info.x1 && info.y0 <= info.y1, "the stored window is not upside down");
  for (const auto& [key, value] : info.metadata) {
    Check(IsUtf8(Printable(key)) && IsUtf8(PrintableLines(value)), "texts show as UTF-8");
  }
  // The pixels too, for images small enough to read at once.
  const long long pixels = static_cast<long long>(info.x1 - info.x0) * (info.y1 - info.y0);
  if (pixels <= 0 || pixels > (1 << 16)) return 0;
  try {
    const formats::Image image = formats::ReadImage(file.string());
    Check(image.rgb.size() == static_cast<std::size_t>(image.width) * image.height * 3,
          "an image holds three floats a pixel");
  } catch (const InputError& e) {
    CheckRefusal(e);
  }
  return 0;
}
