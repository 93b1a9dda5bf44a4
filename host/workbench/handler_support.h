// What the workbench's request handlers share: answers, request bodies and queries, and the
// scene's items as JSON.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "corvane/host/render_driver.h"
#include "corvane/host/scene_tree.h"
#include "formats/image.h"
#include "formats/output_file.h"
#include "manual/manual_text.h"
#include "scene/json_input.h"
#include "scene/params.h"
#include "session/describe.h"
#include "session/press.h"
#include "support/text.h"
#include "workbench/workbench.h"

namespace corvane::workbench {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The shader's aspect mode, and the render settings' aspect that mode 2 takes.
constexpr host::Int32 kAspectModeId = 6002;
constexpr host::Int32 kAspectFromRenderSettings = 2;
constexpr host::Int32 kRenderSettingsAspect = 6006;
constexpr int kMaxChannel = 15;
constexpr int kMaxStripWidth = 1024;
// The help document is read whole; a larger file is not one.
constexpr std::uintmax_t kHelpDocumentLimit = 64u << 20;

// A request that cannot be answered: its status and one line saying why.
class WebError : public std::runtime_error {
 public:
  WebError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

constexpr const char* kJsonType = "application/json; charset=utf-8";

inline WebResponse JsonResponse(const json& body, int status = 200) {
  WebResponse response;
  response.status = status;
  response.contentType = kJsonType;
  // Messages may quote a request's bytes, which need not be UTF-8: those show as U+FFFD.
  response.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return response;
}

inline WebResponse ErrorResponse(int status, const std::string& message) {
  return JsonResponse({{"error", message}}, status);
}

inline double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline bool IsJson(const std::string& contentType) {
  const std::string type = Lower(contentType.substr(0, contentType.find(';')));
  return type == "application/json";
}

// A whole decimal number in [low, high]; `what` names it in the error.
inline long long QueryNumber(const WebRequest& request, const char* name, long long fallback,
                             long long low, long long high) {
  const auto it = request.query.find(name);
  if (it == request.query.end()) return fallback;
  long long value = 0;
  const std::string& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw InputError(std::string(name) + " \"" + text + "\" is not a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

inline std::string QueryText(const WebRequest& request, const char* name) {
  const auto it = request.query.find(name);
  return it != request.query.end() ? it->second : std::string();
}

// The JSON object of a request body, with no keys but `keys`. An empty body is an empty object.
inline nlohmann::json Body(const WebRequest& request, std::initializer_list<const char*> keys) {
  if (request.body.empty()) return nlohmann::json::object();
  if (!IsJson(request.contentType)) {
    throw WebError(415, "expected a JSON body (Content-Type: application/json)");
  }
  nlohmann::json body = scene::ParseJson(request.body, "request body");
  if (!body.is_object()) throw InputError("request body: expected a JSON object");
  for (const auto& item : body.items()) {
    if (std::find_if(keys.begin(), keys.end(),
                     [&](const char* key) { return item.key() == key; }) != keys.end()) {
      continue;
    }
    std::string expected;
    for (const char* key : keys) expected += (expected.empty() ? "" : ", ") + std::string(key);
    throw InputError("request body: unknown key " + QuotedExcerpt(item.key()) + " (expected " +
                     expected + ")");
  }
  return body;
}

// A text from a body, `fallback` when it is left out.
inline std::string BodyText(const nlohmann::json& body, const char* key, const char* fallback) {
  const auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (!it->is_string()) {
    throw InputError(std::string("request body: \"") + key + "\" must be a text, not " +
                     scene::JsonExcerpt(*it));
  }
  return it->get<std::string>();
}

// A shader ID from a body: a number, or nothing for the scene's own shader.
inline std::string BodyShader(const nlohmann::json& body) {
  const auto it = body.find("shader");
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_number_unsigned()) {
    throw InputError("request body: \"shader\" must be a shader ID from the scene tree, not " +
                     it->dump());
  }
  return std::to_string(it->get<std::uint64_t>());
}

inline const char* KindWord(host::SceneItemKind kind) {
  switch (kind) {
    case host::SceneItemKind::kDocument:
      return "document";
    case host::SceneItemKind::kMaterial:
      return "material";
    case host::SceneItemKind::kShader:
      return "shader";
    case host::SceneItemKind::kFolder:
      return "folder";
    case host::SceneItemKind::kLayer:
      return "layer";
  }
  return "layer";
}

inline json EntriesJson(const host::Container& container) {
  json entries = json::object();
  for (const auto& [id, entry] : container.Entries()) {
    entries[std::to_string(id)] = scene::ValueToJson(entry);
  }
  return entries;
}

inline json ItemJson(host::Host& host, const host::SceneItem& item) {
  json out = {{"kind", KindWord(item.kind)}};
  if (item.node != nullptr) {
    out["id"] = item.node->Serial();
    out["type"] = item.node->Type();
    out["name"] = item.node->name;
    out["what"] = session::NodeKind(*item.node);
    out["label"] = session::NodeName(*item.node);
    out["corvane"] = item.node->Type() == kCorvaneShaderId;
  } else {
    out["layerKind"] = item.layerKind;
    out["what"] = item.kind == host::SceneItemKind::kFolder
                      ? std::string("folder")
                      : "layer of kind " + std::to_string(item.layerKind);
    out["label"] = out["what"];
  }
  if (item.kind == host::SceneItemKind::kDocument) {
    host::Node* settings = host.RenderSettings(item.node);
    out["renderSettings"] = settings != nullptr ? EntriesJson(settings->Data()) : json(nullptr);
  }
  if (!item.channels.empty()) out["channels"] = item.channels;
  json children = json::array();
  for (const host::SceneItem& child : item.children) children.push_back(ItemJson(host, child));
  out["children"] = children;
  return out;
}

// The preview's frame: `size` square, or the render settings' aspect when the shader takes its
// aspect from there, `size` along the longer side.
inline std::pair<int, int> PreviewFrame(host::Host& host, host::PluginShader& shader, int size) {
  if (shader.Data().GetInt32(kAspectModeId, 0) != kAspectFromRenderSettings) return {size, size};
  host::Node* settings = host.RenderSettings(shader.GetDocument());
  const double aspect =
      settings != nullptr ? settings->Data().GetFloat(kRenderSettingsAspect, 0.0) : 0.0;
  if (!(aspect > 0.0) || aspect > 1e6 || aspect < 1e-6) return {size, size};
  const auto shorter = [size](double ratio) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(size) / ratio)));
  };
  return aspect >= 1.0 ? std::make_pair(size, shorter(aspect))
                       : std::make_pair(shorter(1.0 / aspect), size);
}

inline bool SameValue(const std::optional<host::Entry>& a, const host::Entry& b) {
  return a.has_value() && scene::ValueToJson(*a) == scene::ValueToJson(b);
}

// Knots carry an index that stays with them through every edit, so that two pages editing one
// gradient name the same knot. Gradients from a file or a --set value number theirs 0, 1, ...
inline void NumberKnots(host::GradientData& gradient) {
  std::vector<sdk::GradientKnot> knots = gradient.Knots();
  std::vector<host::Int32> seen;
  bool unique = true;
  for (const sdk::GradientKnot& knot : knots) {
    if (std::find(seen.begin(), seen.end(), knot.index) != seen.end()) unique = false;
    seen.push_back(knot.index);
  }
  if (unique) return;
  for (std::size_t i = 0; i < knots.size(); ++i) knots[i].index = static_cast<host::Int32>(i);
  gradient.SetKnots(std::move(knots));
}

inline void NumberKnots(host::PluginShader& shader, const host::DescriptionDef& description) {
  for (const host::ParameterDef& def : description.parameters) {
    if (def.type != "gradient") continue;
    if (host::GradientData* gradient = shader.Data().GetGradient(def.id)) NumberKnots(*gradient);
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first sentence of a control's text in the help document, marked-up words plain and
// {NAME} as that control's label.
inline std::string FirstSentence(std::string text, const host::DescriptionDef& description) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*' || text[i] == '`') continue;
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string::npos) {
        const std::string name = text.substr(i + 1, close - i - 1);
        const auto def = std::find_if(description.parameters.begin(), description.parameters.end(),
                                      [&](const host::ParameterDef& d) { return d.name == name; });
        plain += def != description.parameters.end() ? def->label : name;
        i = close;
        continue;
      }
    }
    plain += text[i];
  }
  for (std::size_t at = plain.find(". "); at != std::string::npos; at = plain.find(". ", at + 1)) {
    // "e.g. " and the like end no sentence.
    if (at >= 2 && plain[at - 2] == '.') continue;
    return plain.substr(0, at + 1);
  }
  return plain;
}

}  // namespace corvane::workbench
