// A plug-in's resource folder as the host loads it: the input is a description file, then a NUL
// byte and a string table (none without the NUL). What loads must keep the loader's promises.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "corvane/host/resources.h"
#include "fuzz_support.h"

namespace {

using namespace corvane;
using fuzz::Check;
namespace fs = std::filesystem;

// The first call creates both subfolders, which Write needs because an output stream makes no
// directories. Later inputs reuse the same folder.
const fs::path& Folder() { return fuzz::ScratchFolder("res", {"description", "strings"}); }

void Write(const fs::path& file, const std::string& text) {
  // Truncation keeps a shorter input from leaving the tail of the previous one in the same file.
  // The stream closes on return, so the text is on file before the loader reads it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

void CheckLoaded(const host::Resource& resource) {
  for (const auto& [name, description] : resource.descriptions) {
    Check(name == description.name, "a description is filed under its name");
    std::set<sdk::Int32> ids;
    std::set<std::string> names;
    for (const host::ParameterDef& def : description.parameters) {
      Check(ids.insert(def.id).second, "parameter ids are unique");
      Check(names.insert(def.name).second, "parameter names are unique");
      // Either bound may be absent, and the order counts only when both are set. Equal bounds
      // pass.
      Check(!(def.min && def.max && *def.min > *def.max), "min is not above max");
      Check(!(def.sliderMin && def.sliderMax && *def.sliderMin > *def.sliderMax),
            "the slider range is not upside down");
      // Made anew for each parameter, so two parameters may share a choice value.
      std::set<sdk::Int32> values;
      for (const host::ChoiceDef& choice : def.choices) {
        Check(values.insert(choice.value).second, "choice values are unique");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::Text(data, size);
  const std::size_t nul = input.find('\0');
  const fs::path& folder = Folder();
  // Without a NUL, `nul` is npos and the whole input becomes the description. With several, only
  // the first splits, and the others stay in the string table.
  Write(folder / "description" / "X.json", input.substr(0, nul));
  const fs::path strings = folder / "strings" / "strings.json";
  if (nul != std::string::npos) {
    Write(strings, input.substr(nul + 1));
  } else {
    // An earlier input may have left a string table here, which would make this result depend on
    // it. The error code overload doesn't throw.
    std::error_code ec;
    fs::remove(strings, ec);
  }
  const host::ResourceLoad load = host::LoadResourceFolder(folder.string());
  Check((load.resource != nullptr) != !load.error.empty(), "a load gives a resource or an error");
  if (load.resource != nullptr) CheckLoaded(*load.resource);
  return 0;
}
