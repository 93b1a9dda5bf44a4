// The workbench's requests: the page's files, and the JSON API over the command's own units
// (describe, --set values, press, the render driver, scene files).
#include "workbench/workbench.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "scene/json_input.h"
#include "scene/params.h"
#include "session/describe.h"
#include "session/press.h"
#include "support/text.h"
#include "workbench/web_assets.h"

namespace corvane::workbench {

namespace {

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

// With its charset named, the HTTP library leaves JSON uncompressed: compressing a describe
// answer takes many times longer than sending it to a browser on the same machine.
constexpr const char* kJsonType = "application/json; charset=utf-8";

WebResponse JsonResponse(const json& body, int status = 200) {
  WebResponse response;
  response.status = status;
  response.contentType = kJsonType;
  // Messages may quote a request's bytes, which need not be UTF-8: those show as U+FFFD.
  response.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return response;
}

WebResponse ErrorResponse(int status, const std::string& message) {
  return JsonResponse({{"error", message}}, status);
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsJson(const std::string& contentType) {
  const std::string type = Lower(contentType.substr(0, contentType.find(';')));
  return type == "application/json";
}

// A whole decimal number in [low, high]; `what` names it in the error.
long long QueryNumber(const WebRequest& request, const char* name, long long fallback,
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

std::string QueryText(const WebRequest& request, const char* name) {
  const auto it = request.query.find(name);
  return it != request.query.end() ? it->second : std::string();
}

// The JSON object of a request body, with no keys but `keys`. An empty body is an empty object.
nlohmann::json Body(const WebRequest& request, std::initializer_list<const char*> keys) {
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

// A shader ID from a body: a number, or nothing for the scene's own shader.
std::string BodyShader(const nlohmann::json& body) {
  const auto it = body.find("shader");
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_number_unsigned()) {
    throw InputError("request body: \"shader\" must be a shader ID from the scene tree, not " +
                     it->dump());
  }
  return std::to_string(it->get<std::uint64_t>());
}

const char* KindWord(host::SceneItemKind kind) {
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

json EntriesJson(const host::Container& container) {
  json entries = json::object();
  for (const auto& [id, entry] : container.Entries()) {
    entries[std::to_string(id)] = scene::ValueToJson(entry);
  }
  return entries;
}

json ItemJson(host::Host& host, const host::SceneItem& item) {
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
std::pair<int, int> PreviewFrame(host::Host& host, host::PluginShader& shader, int size) {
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

bool SameValue(const std::optional<host::Entry>& a, const host::Entry& b) {
  return a.has_value() && scene::ValueToJson(*a) == scene::ValueToJson(b);
}

}  // namespace

Workbench::Workbench(const session::SessionArgs& args, const formats::DisplayTransform& display)
    : session_(args), display_(display) {}

void Workbench::SetAddress(std::string address, int port) {
  address_ = std::move(address);
  port_ = port;
}

std::unique_lock<std::mutex> Workbench::HoldScene() {
  return std::unique_lock<std::mutex>(sceneMutex_);
}

Workbench::PreviewStats Workbench::Stats() const {
  std::lock_guard<std::mutex> lock(previewMutex_);
  return stats_;
}

bool Workbench::AllowedHost(const std::string& header) const {
  std::string name = header;
  std::string port;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string::npos) return false;
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!port.empty()) {
      if (port.front() != ':') return false;
      port.erase(0, 1);
    }
  } else if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  if (!port.empty()) {
    int number = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size()) return false;
    if (port_ != 0 && number != port_) return false;
  }
  name = Lower(name);
  const std::string bound =
      address_.find(':') != std::string::npos ? "[" + Lower(address_) + "]" : Lower(address_);
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]" || name == bound;
}

namespace {

// One route of the API (the table is in Workbench::Route).
struct ApiRoute {
  const char* path;
  bool post;
  bool locksScene;
  WebResponse (Workbench::*handler)(const WebRequest&);
};

}  // namespace

WebResponse Workbench::Handle(const WebRequest& request) {
  WebResponse response;
  try {
    response = Route(request);
  } catch (const WebError& e) {
    response = ErrorResponse(e.status, e.what());
  } catch (const InputError& e) {
    response = ErrorResponse(400, e.what());
  } catch (const std::exception& e) {
    response = ErrorResponse(500, e.what());
  } catch (...) {
    response = ErrorResponse(500, "unexpected failure");
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  if (request.path.rfind("/api/", 0) == 0)
    response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

WebResponse Workbench::Route(const WebRequest& request) {
  if (request.body.size() > kWebBodyLimit) {
    throw WebError(413, "request body of " + std::to_string(request.body.size()) +
                            " bytes is larger than the limit of " + std::to_string(kWebBodyLimit));
  }
  if (!AllowedHost(request.host)) {
    throw WebError(
        403, "Host \"" + request.host + "\" names neither this server's address nor localhost");
  }
  const bool reading = request.method == "GET" || request.method == "HEAD";
  // A page elsewhere may send a request here, but its browser says where it came from.
  if (!reading && !request.origin.empty() &&
      (request.origin.rfind("http://", 0) != 0 || !AllowedHost(request.origin.substr(7)))) {
    throw WebError(403, "requests from " + request.origin + " are not served");
  }

  // The API: every route with its method and handler. Handlers that read or change the scene run
  // one after another under the scene's lock; previews take it themselves after waiting their
  // turn, and the counters need none.
  static constexpr ApiRoute kApiRoutes[] = {
      {"/api/scene", false, true, &Workbench::SceneTree},
      {"/api/describe", false, true, &Workbench::DescribeShader},
      {"/api/set", true, true, &Workbench::Set},
      {"/api/undo", true, true, &Workbench::Undo},
      {"/api/redo", true, true, &Workbench::Redo},
      {"/api/press", true, true, &Workbench::PressButton},
      {"/api/preview", false, false, &Workbench::Preview},
      {"/api/gradient", false, true, &Workbench::GradientStrip},
      {"/api/views", false, false, &Workbench::Views},
      {"/api/scene-file", false, true, &Workbench::SaveSceneFile},
      {"/api/scene-file", true, true, &Workbench::LoadSceneFile},
      {"/api/help", false, true, &Workbench::HelpDocument},
      {"/api/stats", false, false, &Workbench::Stats},
  };
  if (request.path.rfind("/api/", 0) == 0) {
    bool known = false;
    for (const ApiRoute& route : kApiRoutes) {
      if (request.path != route.path) continue;
      known = true;
      if (route.post ? request.method != "POST" : !reading) continue;
      if (!route.locksScene) return (this->*route.handler)(request);
      std::lock_guard<std::mutex> lock(sceneMutex_);
      return (this->*route.handler)(request);
    }
    if (known) throw WebError(405, request.method + " is not served for " + request.path);
    throw WebError(404, "no such API: " + request.path);
  }

  if (!reading) throw WebError(405, request.method + " is not served for " + request.path);
  const EmbeddedFile* asset =
      FindEmbeddedFile(WebAssets(), request.path == "/" ? "/index.html" : request.path);
  if (asset == nullptr) throw WebError(404, "no such page: " + request.path);
  WebResponse response;
  response.contentType = std::string(asset->contentType);
  response.body = std::string(asset->data);
  response.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'self'; img-src 'self' blob: data:; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'");
  return response;
}

host::PluginShader& Workbench::ShaderNamed(const std::string& id) {
  scene::Scene& scene = session_.GetScene();
  if (id.empty()) {
    if (scene.target == nullptr) throw WebError(404, "the scene has no Corvane shader");
    return *scene.target;
  }
  std::uint64_t serial = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), serial);
  if (ec != std::errc() || end != id.data() + id.size()) {
    throw InputError("shader \"" + id + "\" is not a shader ID from the scene tree");
  }
  host::Node* node = session_.GetHost().Resolve(host::Link{serial});
  auto* shader = node != nullptr && node->Type() == kCorvaneShaderId
                     ? dynamic_cast<host::PluginShader*>(node)
                     : nullptr;
  if (shader == nullptr || std::find(scene.documents.begin(), scene.documents.end(),
                                     shader->GetDocument()) == scene.documents.end()) {
    throw WebError(404, "no Corvane shader of the scene has the ID " + id);
  }
  return *shader;
}

WebResponse Workbench::SceneTree(const WebRequest& /*request*/) {
  host::Host& host = session_.GetHost();
  const scene::Scene& scene = session_.GetScene();
  json documents = json::array();
  for (host::Node* document : scene.documents) {
    documents.push_back(ItemJson(host, host::WalkDocument(*document)));
  }
  return JsonResponse(
      {{"source", scene.source},
       {"target", scene.target != nullptr ? json(scene.target->Serial()) : json(nullptr)},
       {"documents", documents}});
}

WebResponse Workbench::DescribeShader(const WebRequest& request) {
  return JsonResponse(
      session::DescribeJson(ShaderNamed(QueryText(request, "shader")), session_.Description()));
}

WebResponse Workbench::Set(const WebRequest& request) {
  const nlohmann::json body = Body(request, {"shader", "set", "gesture"});
  const auto set = body.find("set");
  if (set == body.end() || !set->is_string()) {
    throw InputError("request body: \"set\" must be NAME=VALUE, as --set takes it");
  }
  std::int64_t gesture = 0;
  if (const auto it = body.find("gesture"); it != body.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > (1ULL << 53)) {
      throw InputError("request body: \"gesture\" must be a whole number, not " + it->dump());
    }
    gesture = it->get<std::int64_t>();
  }
  host::PluginShader& shader = ShaderNamed(BodyShader(body));
  scene::Assignment assignment =
      scene::ParseSetArgument(session_.Description(), set->get<std::string>());

  Change change;
  change.shader = shader.GetLink();
  change.id = assignment.def->id;
  if (const host::Entry* old = shader.Data().Find(change.id)) change.before = *old;
  change.after = assignment.value;
  change.gesture = gesture;
  shader.Data().Set(change.id, std::move(assignment.value));

  if (!SameValue(change.before, change.after)) {
    redo_.clear();
    Change* last = undo_.empty() ? nullptr : &undo_.back();
    if (gesture != 0 && last != nullptr && last->gesture == gesture &&
        last->shader == change.shader && last->id == change.id) {
      last->after = std::move(change.after);
    } else {
      if (undo_.size() == kUndoDepth) undo_.pop_front();
      undo_.push_back(std::move(change));
    }
  }
  return JsonResponse({{"shader", shader.Serial()},
                       {"describe", session::DescribeJson(shader, session_.Description())}});
}

WebResponse Workbench::Undo(const WebRequest& /*request*/) { return UndoOrRedo(true); }

WebResponse Workbench::Redo(const WebRequest& /*request*/) { return UndoOrRedo(false); }

WebResponse Workbench::UndoOrRedo(bool undo) {
  std::deque<Change>& from = undo ? undo_ : redo_;
  std::deque<Change>& to = undo ? redo_ : undo_;
  while (!from.empty()) {
    Change change = std::move(from.back());
    from.pop_back();
    host::Node* node = session_.GetHost().Resolve(change.shader);
    auto* shader = node != nullptr ? dynamic_cast<host::PluginShader*>(node) : nullptr;
    if (shader == nullptr) continue;  // gone since: nothing to restore
    if (undo) {
      if (change.before) {
        shader->Data().Set(change.id, *change.before);
      } else {
        shader->Data().Remove(change.id);
      }
    } else {
      shader->Data().Set(change.id, change.after);
    }
    to.push_back(std::move(change));
    return JsonResponse({{"shader", shader->Serial()},
                         {"describe", session::DescribeJson(*shader, session_.Description())}});
  }
  throw WebError(409, undo ? "nothing to undo" : "nothing to redo");
}

WebResponse Workbench::PressButton(const WebRequest& request) {
  const nlohmann::json body = Body(request, {"shader", "button"});
  // A button by its word, as `corvane press` takes it, or by its control's ID.
  const auto button = body.find("button");
  host::Int32 id = 0;
  if (button != body.end() && button->is_string()) {
    id = session::ButtonId(session_.Description(), button->get<std::string>());
  } else if (button != body.end() && button->is_number_integer()) {
    const host::ParameterDef* def =
        button->is_number_unsigned() && button->get<std::uint64_t>() <= 0x7FFFFFFFu
            ? session_.Description().Find(button->get<host::Int32>())
            : nullptr;
    if (def == nullptr || def->type != "button") {
      throw InputError("request body: " + button->dump() + " is not the ID of a button");
    }
    id = def->id;
  } else {
    throw InputError("request body: \"button\" must be setup, about, help or a button's ID");
  }
  host::PluginShader& shader = ShaderNamed(BodyShader(body));
  const session::PressReport report =
      session::Press(session_.GetHost(), shader, session_.Description(), id);
  json out = {{"shader", shader.Serial()}, {"report", session::PressJson(report)}};
  if (id == session::kHelpButton && !report.openedFiles.empty()) {
    helpDocument_ = report.openedFiles.back().path;
    out["document"] = "/api/help";
  }
  out["describe"] = session::DescribeJson(shader, session_.Description());
  return JsonResponse(out);
}

WebResponse Workbench::Preview(const WebRequest& request) {
  const int size =
      static_cast<int>(QueryNumber(request, "size", 512, kPreviewMinSize, kPreviewMaxSize));
  const int channel = static_cast<int>(QueryNumber(request, "channel", 0, 0, kMaxChannel));
  const formats::DisplayTransform display = DisplayOf(request);
  const std::string id = QueryText(request, "shader");
  // Tickets are taken before the scene is free, by the ID as given (0: the scene's own shader);
  // the ID is checked once the scene is held.
  std::uint64_t serial = 0;
  std::from_chars(id.data(), id.data() + id.size(), serial);

  // Take a ticket; only the newest request of a shader renders once it holds the scene.
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    PreviewSlot& slot = previews_[serial];
    ticket = ++slot.latest;
    ++slot.open;
    ++stats_.open;
    stats_.peakQueued = std::max(stats_.peakQueued, slot.open - 1);
  }
  struct Close {
    Workbench& bench;
    std::uint64_t serial;
    ~Close() {
      std::lock_guard<std::mutex> lock(bench.previewMutex_);
      --bench.stats_.open;
      const auto it = bench.previews_.find(serial);
      if (it != bench.previews_.end() && --it->second.open == 0) bench.previews_.erase(it);
    }
  } close{*this, serial};

  formats::Image image;
  Clock::duration rendering{};
  {
    std::lock_guard<std::mutex> lock(sceneMutex_);
    {
      std::lock_guard<std::mutex> slots(previewMutex_);
      if (previews_[serial].latest != ticket) {
        ++stats_.dropped;
        throw WebError(409, "overtaken by a newer preview of this shader");
      }
    }
    host::PluginShader& shader = ShaderNamed(id);
    std::tie(image.width, image.height) = PreviewFrame(session_.GetHost(), shader, size);
    host::RenderOptions options;
    options.width = image.width;
    options.height = image.height;
    options.channel = static_cast<host::UInt32>(channel);
    const Clock::time_point start = Clock::now();
    host::Render(shader, options, image.rgb);
    rendering = Clock::now() - start;
  }
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    ++stats_.rendered;
  }
  const Clock::time_point start = Clock::now();
  WebResponse response;
  response.contentType = "image/png";
  response.body = formats::EncodePng(image, display);
  const Clock::duration encoding = Clock::now() - start;
  char timing[96];
  std::snprintf(timing, sizeof timing, "render;dur=%.2f, encode;dur=%.2f", Milliseconds(rendering),
                Milliseconds(encoding));
  response.headers.emplace_back("Server-Timing", timing);
  return response;
}

WebResponse Workbench::GradientStrip(const WebRequest& request) {
  const int width = static_cast<int>(QueryNumber(request, "width", 256, 2, kMaxStripWidth));
  const formats::DisplayTransform display = DisplayOf(request);
  host::PluginShader& shader = ShaderNamed(QueryText(request, "shader"));
  const std::string name = request.query.count("param") != 0 ? QueryText(request, "param")
                                                             : std::string("CORVANE_GRADIENT");
  const host::ParameterDef& def = scene::FindParameter(session_.Description(), name);
  if (def.type != "gradient") throw InputError(def.name + " is not a gradient");
  const host::GradientData* gradient = shader.Data().GetGradient(def.id);
  if (gradient == nullptr) throw WebError(404, def.name + " holds no gradient");
  formats::Image strip;
  strip.width = width;
  strip.height = 1;
  strip.rgb.reserve(static_cast<std::size_t>(width) * 3);
  // The host's own lookup, as a render samples it.
  const host::RenderData* data = gradient->Prepare();
  for (int x = 0; x < width; ++x) {
    const sdk::Vec3 c = data->Calc((x + 0.5) / width);
    strip.rgb.insert(strip.rgb.end(),
                     {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)});
  }
  data->Release();
  WebResponse response;
  response.contentType = "image/png";
  response.body = formats::EncodePng(strip, display);
  return response;
}

formats::DisplayTransform Workbench::DisplayOf(const WebRequest& request) const {
  const std::string display = QueryText(request, "display");
  const std::string view = QueryText(request, "view");
  if (display.empty() && view.empty()) return display_;
  // A view alone is one of the server's display.
  return display_.Config().Transform(display.empty() ? display_.Display() : display, view);
}

WebResponse Workbench::Views(const WebRequest& /*request*/) {
  const formats::ColourConfig& config = display_.Config();
  json displays = json::array();
  for (const formats::DisplayViews& d : config.Displays()) {
    displays.push_back(
        {{"display", d.display}, {"views", d.views}, {"defaultView", d.defaultView}});
  }
  return JsonResponse({{"config", config.IsOcio() ? json(config.Path()) : json(nullptr)},
                       {"colorspace", config.IsOcio() ? json(config.Colorspace()) : json(nullptr)},
                       {"display", display_.Display()},
                       {"view", display_.View()},
                       {"displays", displays}});
}

WebResponse Workbench::SaveSceneFile(const WebRequest& /*request*/) {
  WebResponse response;
  response.contentType = kJsonType;
  response.body = scene::SceneText(session_.GetHost(), session_.GetScene());
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"scene.json\"");
  return response;
}

WebResponse Workbench::LoadSceneFile(const WebRequest& request) {
  if (!IsJson(request.contentType)) {
    throw WebError(415, "expected a scene file (Content-Type: application/json)");
  }
  host::Host& host = session_.GetHost();
  std::vector<host::Node*> before;
  for (const auto& document : host.Documents()) before.push_back(document.get());
  scene::Scene loaded;
  try {
    loaded = scene::ParseScene(host, request.body, "uploaded scene");
  } catch (...) {
    // What the refused file had built so far goes again.
    std::vector<host::Node*> added;
    for (const auto& document : host.Documents()) {
      if (std::find(before.begin(), before.end(), document.get()) == before.end()) {
        added.push_back(document.get());
      }
    }
    for (host::Node* document : added) host.DestroyDocument(document);
    throw;
  }
  for (host::Node* document : session_.GetScene().documents) host.DestroyDocument(document);
  session_.GetScene() = std::move(loaded);
  undo_.clear();
  redo_.clear();
  return SceneTree(request);
}

WebResponse Workbench::HelpDocument(const WebRequest& /*request*/) {
  if (helpDocument_.empty()) throw WebError(404, "the Help button has not been pressed yet");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(helpDocument_, ec);
  if (ec || size > kHelpDocumentLimit) {
    throw WebError(404, "the help document " + helpDocument_ + " cannot be read");
  }
  std::ifstream in(helpDocument_, std::ios::binary);
  WebResponse response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    throw WebError(404, "the help document " + helpDocument_ + " cannot be read");
  }
  response.contentType = "application/pdf";
  response.headers.emplace_back("Content-Disposition", "inline; filename=\"corvaneshader.pdf\"");
  return response;
}

WebResponse Workbench::Stats(const WebRequest& /*request*/) {
  const PreviewStats stats = Stats();
  return JsonResponse({{"previews",
                        {{"rendered", stats.rendered},
                         {"dropped", stats.dropped},
                         {"peakQueued", stats.peakQueued},
                         {"open", stats.open}}}});
}

}  // namespace corvane::workbench
