// Reading a plug-in's "res" folder.
#include "corvane/host/resources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace corvane::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Loads a plug-in's resource folder into one Resource: parameter descriptions from its
// "description" subfolder and numbered strings from its "strings" subfolder. LoadResourceFolder
// lists each subfolder, then reads and parses its files in sorted order. The parsing helpers throw
// on bad input; the exception is caught for the file as a whole and becomes an error text that
// starts with its path. The first error ends the load, and a Resource is handed out only when
// every file was accepted.
const char* const kTypeNames[] = {"bool", "float", "int", "gradient", "button"};

// Long texts quoted in a diagnostic are cut to this many characters.
constexpr std::size_t kQuoteLimit = 40;

// Resource files are read up to this size: a description of a few hundred parameters is some
// hundred KiB, and a device or a huge file named like one gets an error instead of all the memory.
constexpr std::uintmax_t kResourceFileLimit = std::uintmax_t{16} << 20;

std::string Shortened(const std::string& text) {
  return text.size() <= kQuoteLimit ? text : text.substr(0, kQuoteLimit) + "...";
}

// The whole of a regular file of at most kResourceFileLimit bytes, or why it cannot be had.
bool ReadFile(const fs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = path.string() + ": " + ec.message();
    return false;
  }
  if (size > kResourceFileLimit) {
    error = path.string() + ": larger than " + std::to_string(kResourceFileLimit >> 20) +
            " MiB, the most a resource file may hold";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  text.assign(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // A file can change after its size was taken: a shorter one fails the read, a longer one still
  // has a byte to peek at. An empty file passes, since reading 0 bytes succeeds and the peek then
  // meets the end.
  if (!in || in.gcount() != static_cast<std::streamsize>(size) || in.peek() != EOF) {
    error = path.string() + ": cannot be read whole";
    return false;
  }
  return true;
}

// What a directory entry is, for a message about one that should be a file.
std::string KindOf(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "not a regular file";
  }
}

// The .json files of `folder`, sorted; a folder that does not exist has none. Anything else that
// cannot be listed or looked at (a symlink loop, no permission) is an error naming it.
std::vector<fs::path> JsonFiles(const fs::path& folder, std::string& error) {
  // After an error the list may still hold the files found so far, so callers test the error text,
  // not whether the list is empty.
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) error = folder.string() + ": " + ec.message();
    return files;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The comparison is exact, so "a.JSON" is passed over. It comes first, so entries with other
    // extensions may be of whatever kind.
    if (it->path().extension() != ".json") continue;
    const fs::file_status status = it->status(ec);
    // The status follows symbolic links: a link whose target is gone, or a file removed since the
    // listing, counts as not found and is skipped instead of failing the load.
    if (ec && status.type() != fs::file_type::not_found) {
      error = it->path().string() + ": " + ec.message();
      return files;
    }
    if (fs::is_regular_file(status)) {
      files.push_back(it->path());
    } else if (status.type() != fs::file_type::not_found) {
      // Never opened: a FIFO would block the host until something writes to it.
      error = it->path().string() + ": " + KindOf(status) + ", not a resource file";
      return files;
    }
  }
  // A failed step leaves the iterator at the end, so the loop stops by its own condition and the
  // failure is reported here.
  if (ec) {
    error = folder.string() + ": " + ec.message();
    return files;
  }
  // Directory order is unspecified; sorting makes the first error, and which of two duplicates is
  // reported, the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// A 32-bit integer: a JSON integer in range, or a number with an integral value in range.
// Anything else would be cut short or be undefined when converted.
sdk::Int32 ReadInt32(const json& value, const std::string& what) {
  constexpr std::int64_t kLow = std::numeric_limits<sdk::Int32>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<sdk::Int32>::max();
  // Tested before is_number_integer(), which is true for unsigned numbers too:
  // 18446744073709551615 read as a signed 64-bit value would become -1 and pass the range check.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kHigh)) return static_cast<sdk::Int32>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= kLow && n <= kHigh) return static_cast<sdk::Int32>(n);
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 and 1e3 are accepted as 3 and 1000, 2.5 is refused. The range is tested before the cast,
    // as converting a double outside it is undefined.
    if (d >= static_cast<double>(kLow) && d <= static_cast<double>(kHigh) && d == std::trunc(d)) {
      return static_cast<sdk::Int32>(d);
    }
  }
  // Only a number is quoted: dumping an arbitrary value could recurse as deep as it nests.
  const std::string shown = value.is_number() ? Shortened(value.dump()) : value.type_name();
  throw std::invalid_argument(what + " " + shown +
                              " is not an integer from -2147483648 to 2147483647");
}

std::optional<double> OptionalNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // A key that is present but not a number throws here, so an empty result means only that the key
  // is absent.
  return it->get<double>();
}

ParameterDef ParseParameter(const json& item) {
  ParameterDef def;
  // Read first because later messages name the parameter. at() throws when a key is missing, which
  // makes name, id and type mandatory; fields read with value() or OptionalNumber may be left out.
  def.name = item.at("name").get<std::string>();
  def.id = ReadInt32(item.at("id"), "parameter " + def.name + ": id");
  def.type = item.at("type").get<std::string>();
  // TypeCode() has a test for each of these names but "button", its fallback, so a type added to
  // the list needs a test there as well.
  if (std::find(std::begin(kTypeNames), std::end(kTypeNames), def.type) == std::end(kTypeNames)) {
    throw std::invalid_argument("parameter " + def.name + " has unknown type \"" + def.type +
                                "\" (expected bool, float, int, gradient or button)");
  }
  def.control = item.value("control", "");
  def.label = item.value("label", def.name);
  def.group = item.value("group", "");
  if (const auto it = item.find("default"); it != item.end()) {
    // Handled apart because get<double>() throws on a JSON boolean. This comes before the look at
    // the type, so true gives 1.0 whatever the parameter's type.
    if (it->is_boolean()) {
      def.defaultNumber = it->get<bool>() ? 1.0 : 0.0;
    } else if (def.type == "int") {
      def.defaultNumber = ReadInt32(*it, "parameter " + def.name + ": default");
    } else {
      def.defaultNumber = it->get<double>();
    }
  }
  if (const auto it = item.find("choices"); it != item.end()) {
    for (const json& choice : *it) {
      const sdk::Int32 value = ReadInt32(choice.at("value"), "parameter " + def.name + ": choice");
      for (const ChoiceDef& known : def.choices) {
        if (known.value == value) {
          throw std::invalid_argument("parameter " + def.name + ": choice " +
                                      std::to_string(value) + " is given twice");
        }
      }
      def.choices.push_back({value, choice.value("label", "")});
    }
  }
  def.min = OptionalNumber(item, "min");
  def.max = OptionalNumber(item, "max");
  def.step = OptionalNumber(item, "step");
  def.unit = item.value("unit", "");
  def.sliderMin = OptionalNumber(item, "sliderMin");
  def.sliderMax = OptionalNumber(item, "sliderMax");
  // Only a pair with both ends given is compared, and equal ends pass. With min 5 and max 1 the
  // message ends in "min 5.0 is above max 1.0".
  const auto refuseRange = [&](const std::optional<double>& low, const std::optional<double>& high,
                               const char* lowName, const char* highName) {
    if (low && high && *low > *high) {
      throw std::invalid_argument("parameter " + def.name + ": " + lowName + " " +
                                  Shortened(json(*low).dump()) + " is above " + highName + " " +
                                  Shortened(json(*high).dump()));
    }
  };
  refuseRange(def.min, def.max, "min", "max");
  refuseRange(def.sliderMin, def.sliderMax, "sliderMin", "sliderMax");
  return def;
}

// The numeric key of a string table entry.
sdk::Int32 StringId(const std::string& key) {
  sdk::Int32 id = 0;
  const char* end = key.data() + key.size();
  // from_chars takes an optional minus and digits, no plus or leading space, and stops at the
  // first other character. So "-7" gives -7 and "007" gives 7, while "7a" leaves ptr short of the
  // end and is refused below.
  const auto [ptr, ec] = std::from_chars(key.data(), end, id);
  if (ec == std::errc::result_out_of_range) {
    throw std::invalid_argument("string ID \"" + Shortened(key) +
                                "\" is outside -2147483648 to 2147483647");
  }
  if (ec != std::errc() || ptr != end || key.empty()) {
    throw std::invalid_argument("string ID \"" + Shortened(key) + "\" is not a number");
  }
  return id;
}

}  // namespace

sdk::Int32 ParameterDef::TypeCode() const {
  if (type == "bool") return sdk::kTypeBool;
  if (type == "float") return sdk::kTypeFloat;
  if (type == "int") return sdk::kTypeInt32;
  if (type == "gradient") return sdk::kTypeGradient;
  return sdk::kTypeButton;
}

// The pointer leads into the parameters vector, so it must not be kept across adding a parameter
// or beyond the life of the description.
const ParameterDef* DescriptionDef::Find(sdk::Int32 id) const {
  for (const ParameterDef& def : parameters) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

const ParameterDef* DescriptionDef::FindByName(const std::string& wanted) const {
  for (const ParameterDef& def : parameters) {
    if (def.name == wanted) return &def;
  }
  return nullptr;
}

std::optional<DescriptionDef> ParseDescription(const std::string& text, const std::string& source,
                                               std::string& error) {
  try {
    const json document = json::parse(text);
    DescriptionDef description;
    description.name = document.at("name").get<std::string>();
    for (const json& item : document.at("parameters")) {
      ParameterDef def = ParseParameter(item);
      // Both lookups run before the push_back, so they see only earlier parameters, and an ID or a
      // name can be taken once per description.
      if (description.Find(def.id) != nullptr) {
        throw std::invalid_argument("parameter " + def.name + ": id " + std::to_string(def.id) +
                                    " is taken by " + description.Find(def.id)->name);
      }
      if (description.FindByName(def.name) != nullptr) {
        throw std::invalid_argument("parameter name " + def.name + " is given twice");
      }
      description.parameters.push_back(std::move(def));
    }
    return description;
  } catch (const std::exception& e) {
    error = source + ": " + e.what();
    return std::nullopt;
  }
}

ResourceLoad LoadResourceFolder(const std::string& folder) {
  ResourceLoad result;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    result.error = folder + ": no such resource folder";
    return result;
  }
  auto resource = std::make_unique<Resource>();
  resource->folder = folder;

  const std::vector<fs::path> descriptions =
      JsonFiles(fs::path(folder) / "description", result.error);
  // A missing subfolder gives an empty list and no error, so a plug-in may have descriptions,
  // strings, both or neither.
  if (!result.error.empty()) return result;
  for (const fs::path& file : descriptions) {
    std::string text;
    if (!ReadFile(file, text, result.error)) return result;
    auto description = ParseDescription(text, file.string(), result.error);
    if (!description) return result;
    // Copied because the next call moves the description, name included, and the message after it
    // still needs the name.
    const std::string name = description->name;
    if (!resource->descriptions.emplace(name, std::move(*description)).second) {
      result.error = file.string() + ": description " + name + " is given twice";
      return result;
    }
  }

  const std::vector<fs::path> tables = JsonFiles(fs::path(folder) / "strings", result.error);
  if (!result.error.empty()) return result;
  for (const fs::path& file : tables) {
    std::string text;
    if (!ReadFile(file, text, result.error)) return result;
    try {
      const json table = json::parse(text);
      // items() on an array would yield its indices as keys, so ["a"] would pass as a table giving
      // string 0.
      if (!table.is_object()) throw std::invalid_argument("a string table must be an object");
      for (const auto& [key, value] : table.items()) {
        const sdk::Int32 id = StringId(key);
        // All tables fill one map, so an ID is refused when a second file gives it, or when one
        // file spells it both "7" and "007".
        if (!resource->strings.emplace(id, value.get<std::string>()).second) {
          throw std::invalid_argument("string ID " + std::to_string(id) + " is given twice");
        }
      }
    } catch (const std::exception& e) {
      result.error = file.string() + ": " + e.what();
      return result;
    }
  }
  result.resource = std::move(resource);
  return result;
}

}  // namespace corvane::host
