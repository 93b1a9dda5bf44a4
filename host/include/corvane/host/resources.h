// A plug-in's "res" folder as the host reads it: descriptions and the string table, both JSON.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/sdk/types.h"

namespace corvane::host {

struct ChoiceDef {
  sdk::Int32 value;
  std::string label;
};

// One control of a description: what the attribute editor shows and what the scene stores.
struct ParameterDef {
  sdk::Int32 id = 0;
  std::string name;
  std::string type;     // "bool", "float", "int", "gradient", "button"
  std::string control;  // "" (by type), "choice", "gradient", "button"
  std::string label;
  std::string group;
  std::optional<double> defaultNumber;  // bool, int and float defaults, as a number
  std::vector<ChoiceDef> choices;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::string unit;  // what the stored value counts in ("radians"), or empty
  // The range a slider covers where it differs from min and max or they are not given; values
  // outside it are still accepted.
  std::optional<double> sliderMin;
  std::optional<double> sliderMax;

  sdk::Int32 TypeCode() const;  // the value record type code of the stored value
};

struct DescriptionDef {
  std::string name;
  std::vector<ParameterDef> parameters;

  const ParameterDef* Find(sdk::Int32 id) const;
  const ParameterDef* FindByName(const std::string& name) const;
};

struct Resource {
  std::string folder;
  std::map<std::string, DescriptionDef> descriptions;
  std::map<sdk::Int32, std::string> strings;
};

struct ResourceLoad {
  std::unique_ptr<Resource> resource;
  std::string error;  // one line naming the file and what was wrong
};

// Resources the plug-ins loaded and have not released yet.
int LiveResources();

// Reads `folder`/description/*.json and `folder`/strings/*.json.
ResourceLoad LoadResourceFolder(const std::string& folder);

// Parses one description file's text; `source` names it in the error.
std::optional<DescriptionDef> ParseDescription(const std::string& text, const std::string& source,
                                               std::string& error);

}  // namespace corvane::host
