// The help document's prose reader (corvane manual --text) and the style lines it carries: the
// input is a prose file. It reads or is refused with one line naming the source, and a style line
// that reads applies to the built-in style or is refused the same way.
#include <string>

#include "fuzz_support.h"
#include "manual/manual_text.h"
#include "manual/style.h"
#include "support/input_error.h"

namespace {

using namespace corvane;
using fuzz::Check;

void CheckRefusal(const InputError& e) {
  const std::string message = e.what();
  Check(message.rfind("prose.md", 0) == 0, "a refusal names the file");
  Check(message.find('\n') == std::string::npos, "a refusal is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::Text(data, size);
  manual::ManualText text;
  try {
    text = manual::ParseManualText(input, "prose.md");
  } catch (const InputError& e) {
    CheckRefusal(e);
    return 0;
  }
  int lines = 1;
  for (const char c : input) lines += c == '\n' ? 1 : 0;
  for (const manual::ManualSection& section : text.sections) {
    Check(section.line >= 1 && section.line <= lines, "a section knows its line");
    for (const manual::ManualControlText& control : section.controls) {
      Check(!control.name.empty(), "a control has a name");
      Check(control.line >= section.line && control.line <= lines, "a control knows its line");
    }
  }
  manual::Style style = manual::ParseStyle(manual::BuiltInStyle(), "built-in style");
  for (const manual::ManualText::StyleLine& line : text.style) {
    try {
      manual::ApplyStyleLine(style, line.setting, "prose.md:" + std::to_string(line.line));
      manual::CheckStyle(style, "prose.md");
    } catch (const InputError& e) {
      CheckRefusal(e);
      style = manual::ParseStyle(manual::BuiltInStyle(), "built-in style");
    }
  }
  return 0;
}
