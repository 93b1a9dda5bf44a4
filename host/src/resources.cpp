// Reading a plug-in's "res" folder.
#include "corvane/host/resources.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace corvane::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kTypeNames[] = {"bool", "float", "int", "gradient", "button"};

bool ReadFile(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

std::vector<fs::path> JsonFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.is_regular_file() && item.path().extension() == ".json") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<double> OptionalNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return it->get<double>();
}

ParameterDef ParseParameter(const json& item) {
  ParameterDef def;
  def.id = item.at("id").get<sdk::Int32>();
  def.name = item.at("name").get<std::string>();
  def.type = item.at("type").get<std::string>();
  if (std::find(std::begin(kTypeNames), std::end(kTypeNames), def.type) == std::end(kTypeNames)) {
    throw std::invalid_argument("parameter " + def.name + " has unknown type \"" + def.type +
                                "\" (expected bool, float, int, gradient or button)");
  }
  def.control = item.value("control", "");
  def.label = item.value("label", def.name);
  def.group = item.value("group", "");
  if (const auto it = item.find("default"); it != item.end()) {
    def.defaultNumber = it->is_boolean() ? (it->get<bool>() ? 1.0 : 0.0) : it->get<double>();
  }
  if (const auto it = item.find("choices"); it != item.end()) {
    for (const json& choice : *it) {
      def.choices.push_back({choice.at("value").get<sdk::Int32>(), choice.value("label", "")});
    }
  }
  def.min = OptionalNumber(item, "min");
  def.max = OptionalNumber(item, "max");
  def.step = OptionalNumber(item, "step");
  def.unit = item.value("unit", "");
  def.sliderMin = OptionalNumber(item, "sliderMin");
  def.sliderMax = OptionalNumber(item, "sliderMax");
  return def;
}

}  // namespace

sdk::Int32 ParameterDef::TypeCode() const {
  if (type == "bool") return sdk::kTypeBool;
  if (type == "float") return sdk::kTypeFloat;
  if (type == "int") return sdk::kTypeInt32;
  if (type == "gradient") return sdk::kTypeGradient;
  return sdk::kTypeButton;
}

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
      description.parameters.push_back(ParseParameter(item));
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

  for (const fs::path& file : JsonFiles(fs::path(folder) / "description")) {
    std::string text;
    if (!ReadFile(file, text)) {
      result.error = file.string() + ": cannot be read";
      return result;
    }
    auto description = ParseDescription(text, file.string(), result.error);
    if (!description) return result;
    resource->descriptions.emplace(description->name, std::move(*description));
  }

  for (const fs::path& file : JsonFiles(fs::path(folder) / "strings")) {
    std::string text;
    if (!ReadFile(file, text)) {
      result.error = file.string() + ": cannot be read";
      return result;
    }
    try {
      const json table = json::parse(text);
      for (const auto& [key, value] : table.items()) {
        std::size_t used = 0;
        const int id = std::stoi(key, &used);
        if (used != key.size()) throw std::invalid_argument("string ID \"" + key + "\" is not a number");
        resource->strings[id] = value.get<std::string>();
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
