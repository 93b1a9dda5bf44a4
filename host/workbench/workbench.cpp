// The workbench's requests: the page's files, and the JSON API over the command's own units
// (describe, --set values, press, the render driver, scene files).
#include "workbench/workbench.h"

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

// A text from a body, `fallback` when it is left out.
std::string BodyText(const nlohmann::json& body, const char* key, const char* fallback) {
  const auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (!it->is_string()) {
    throw InputError(std::string("request body: \"") + key + "\" must be a text, not " +
                     scene::JsonExcerpt(*it));
  }
  return it->get<std::string>();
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

// Knots carry an index that stays with them through every edit, so that two pages editing one
// gradient name the same knot. Gradients from a file or a --set value number theirs 0, 1, ...
void NumberKnots(host::GradientData& gradient) {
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

void NumberKnots(host::PluginShader& shader, const host::DescriptionDef& description) {
  for (const host::ParameterDef& def : description.parameters) {
    if (def.type != "gradient") continue;
    if (host::GradientData* gradient = shader.Data().GetGradient(def.id)) NumberKnots(*gradient);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first sentence of a control's text in the help document, marked-up words plain and
// {NAME} as that control's label.
std::string FirstSentence(std::string text, const host::DescriptionDef& description) {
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

}  // namespace

std::size_t BodyLimit(const std::string& path) {
  return path == "/api/scene-file" ? kSceneBodyLimit : kWebBodyLimit;
}

Workbench::Workbench(const session::SessionArgs& args, const formats::DisplayTransform& display,
                     WorkbenchOptions options)
    : session_(args), display_(display), options_(std::move(options)) {
  for (host::PluginShader* shader : scene::CorvaneShaders(session_.GetScene())) {
    NumberKnots(*shader, session_.Description());
  }
  if (options_.recoveryFile.empty()) return;
  if (options_.restore) {
    savedRevision_ = 0;  // what was restored is in no saved file
  } else {
    // The work an earlier server left unsaved is set aside, so that this one's changes do not
    // write over it before the page has offered it back.
    std::error_code ec;
    if (std::filesystem::is_regular_file(options_.recoveryFile, ec)) {
      earlierRecovery_ = options_.recoveryFile + ".earlier";
      std::filesystem::rename(options_.recoveryFile, earlierRecovery_, ec);
      if (ec) {
        earlierRecovery_.clear();
      } else {
        const auto written = std::filesystem::last_write_time(earlierRecovery_, ec);
        const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            written - std::filesystem::file_time_type::clock::now() +
            std::chrono::system_clock::now());
        const std::time_t when = std::chrono::system_clock::to_time_t(system);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&when));
        earlierWhen_ = text;
      }
    }
  }
  recoveryWanted_ = 1;
  recoveryThread_ = std::thread([this] { RecoveryLoop(); });
}

Workbench::~Workbench() {
  if (recoveryThread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(recoveryMutex_);
      recoveryStop_ = true;
    }
    recoveryWake_.notify_all();
    recoveryThread_.join();
  }
}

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

std::uint64_t Workbench::Revision() {
  std::lock_guard<std::mutex> lock(sceneMutex_);
  return revision_;
}

bool Workbench::Unsaved() {
  std::lock_guard<std::mutex> lock(sceneMutex_);
  return revision_ != savedRevision_;
}

// ---- The recovery file ----

void Workbench::WakeRecovery() {
  if (options_.recoveryFile.empty()) return;
  {
    std::lock_guard<std::mutex> lock(recoveryMutex_);
    ++recoveryWanted_;
  }
  recoveryWake_.notify_all();
}

// Changes that come while the file is written are folded into the next write.
void Workbench::RecoveryLoop() {
  std::unique_lock<std::mutex> lock(recoveryMutex_);
  while (true) {
    recoveryWake_.wait(lock,
                       [this] { return recoveryStop_ || recoveryWanted_ != recoveryWritten_; });
    if (recoveryWanted_ == recoveryWritten_) return;
    const std::uint64_t wanted = recoveryWanted_;
    lock.unlock();
    std::string text;
    bool unsaved = false;
    {
      std::lock_guard<std::mutex> scene(sceneMutex_);
      unsaved = revision_ != savedRevision_;
      if (unsaved) text = scene::SceneText(session_.GetHost(), session_.GetScene());
    }
    std::string error;
    try {
      if (unsaved) {
        std::filesystem::create_directories(
            std::filesystem::path(options_.recoveryFile).parent_path());
        formats::OutputFile file(options_.recoveryFile);
        std::FILE* out = file.Stream();
        std::fwrite(text.data(), 1, text.size(), out);
        file.Commit();
      } else {
        std::error_code ec;
        std::filesystem::remove(options_.recoveryFile, ec);
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
    recoveryWritten_ = wanted;
    recoveryError_ = error;
    recoveryWake_.notify_all();
  }
}

std::string Workbench::FlushRecovery() {
  if (options_.recoveryFile.empty()) return {};
  WakeRecovery();
  std::unique_lock<std::mutex> lock(recoveryMutex_);
  recoveryWake_.wait(lock, [this] { return recoveryWanted_ == recoveryWritten_; });
  if (!recoveryError_.empty()) throw InputError("recovery file: " + recoveryError_);
  std::error_code ec;
  return std::filesystem::exists(options_.recoveryFile, ec) ? options_.recoveryFile : std::string();
}

// ---- Who asks, and from where ----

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

// The page's own origin: http, a name AllowedHost takes, and this server's port, spelt out
// (a browser leaves the port out only for port 80).
bool Workbench::AllowedOrigin(const std::string& origin) const {
  if (origin.rfind("http://", 0) != 0) return false;
  const std::string rest = origin.substr(7);
  const bool port80 = port_ == 80;
  const std::size_t colon = rest.rfind(':');
  const bool hasPort = colon != std::string::npos && rest.find(']', colon) == std::string::npos;
  if (hasPort == port80 && port_ != 0) return false;
  return AllowedHost(rest);
}

std::string Workbench::Who(const WebRequest& request) {
  const auto it = clients_.find(request.client);
  return it != clients_.end() ? it->second : std::string("a script");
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
  const std::size_t limit = BodyLimit(request.path);
  if (request.body.size() > limit) {
    throw WebError(413, "request body of " + std::to_string(request.body.size()) +
                            " bytes is larger than the limit of " + std::to_string(limit) +
                            " bytes");
  }
  if (!AllowedHost(request.host)) {
    throw WebError(
        403, "Host \"" + request.host + "\" names neither this server's address nor localhost");
  }
  const bool reading = request.method == "GET" || request.method == "HEAD";
  // A page elsewhere may send a request here, but its browser says where it came from.
  if (!reading && (request.hasOrigin || !request.origin.empty()) &&
      !AllowedOrigin(request.origin)) {
    throw WebError(403, "requests from " + request.origin + " are not served");
  }

  // The API: every route with its method and handler. Handlers that read or change the scene run
  // one after another under the scene's lock; previews take it themselves after waiting their
  // turn, and the counters need none.
  static constexpr ApiRoute kApiRoutes[] = {
      {"/api/scene", false, true, &Workbench::SceneTree},
      {"/api/describe", false, true, &Workbench::DescribeShader},
      {"/api/set", true, true, &Workbench::Set},
      {"/api/knot", true, true, &Workbench::Knot},
      {"/api/undo", true, true, &Workbench::Undo},
      {"/api/redo", true, true, &Workbench::Redo},
      {"/api/press", true, true, &Workbench::PressButton},
      {"/api/press-preview", false, true, &Workbench::PressPreview},
      {"/api/preview", false, false, &Workbench::Preview},
      {"/api/gradient", false, true, &Workbench::GradientStrip},
      {"/api/views", false, false, &Workbench::Views},
      {"/api/scene-file", false, true, &Workbench::SaveSceneFile},
      {"/api/scene-file", true, true, &Workbench::LoadSceneFile},
      {"/api/recovery", true, true, &Workbench::Recovery},
      {"/api/events", false, true, &Workbench::Events},
      {"/api/help", false, true, &Workbench::HelpDocument},
      {"/api/help-texts", false, false, &Workbench::HelpTexts},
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

// ---- What the pages see ----

// The describe answer, with each knot's index, by which the page names a knot it edits.
json Workbench::ShaderView(host::PluginShader& shader) {
  json view = session::DescribeJson(shader, session_.Description());
  for (json& control : view["controls"]) {
    if (control["type"] != "gradient" || !control["value"].is_object()) continue;
    const host::GradientData* gradient =
        shader.Data().GetGradient(control["id"].get<host::Int32>());
    if (gradient == nullptr) continue;
    json& knots = control["value"]["knots"];
    for (std::size_t i = 0; i < knots.size() && i < gradient->Knots().size(); ++i) {
      knots[i]["index"] = gradient->Knots()[i].index;
    }
  }
  return view;
}

json Workbench::State() {
  const auto step = [](const std::deque<Change>& changes) {
    if (changes.empty()) return json(nullptr);
    return json({{"what", changes.back().what}, {"who", changes.back().who}});
  };
  json recovery = nullptr;
  if (!earlierRecovery_.empty()) recovery = {{"when", earlierWhen_}, {"file", earlierRecovery_}};
  return {{"revision", revision_},
          {"undo", step(undo_)},
          {"redo", step(redo_)},
          {"unsaved", revision_ != savedRevision_},
          {"recovery", recovery}};
}

// Every page hears of the change, with its new revision, who made it and the shader's editor
// as it is now.
void Workbench::Changed(const WebRequest& request, const std::string& kind,
                        host::PluginShader* shader, const std::string& what, json extra) {
  ++revision_;
  json event = {{"kind", kind}, {"who", Who(request)}, {"client", request.client}, {"what", what}};
  event["shader"] = shader != nullptr ? json(shader->Serial()) : json(nullptr);
  if (shader != nullptr) event["describe"] = ShaderView(*shader);
  for (auto& [key, value] : extra.items()) event[key] = value;
  event["state"] = State();
  const std::string text =
      "data: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    for (const auto& [id, push] : listeners_) push(text);
  }
  WakeRecovery();
}

void Workbench::Record(Change change, const WebRequest& request) {
  change.who = Who(request);
  redo_.clear();
  Change* last = undo_.empty() ? nullptr : &undo_.back();
  if (change.gesture != 0 && last != nullptr && last->gesture == change.gesture &&
      last->shader == change.shader && last->id == change.id && !last->sceneBefore) {
    last->after = std::move(change.after);
    last->what = change.what;
  } else {
    if (undo_.size() == kUndoDepth) undo_.pop_front();
    undo_.push_back(std::move(change));
  }
}

WebResponse Workbench::Events(const WebRequest& request) {
  // Each page that listens gets a number, which it sends with its requests, so that the pages
  // can say who changed what and a page's previews overtake only its own.
  const std::string client = std::to_string(nextClient_++);
  clients_[client] = "page " + client;
  if (clients_.size() > 256) clients_.erase(clients_.begin());
  json hello = {{"kind", "hello"}, {"client", client}, {"name", clients_[client]}};
  hello["state"] = State();
  WebResponse response;
  response.contentType = "text/event-stream";
  response.body = "retry: 500\ndata: " + hello.dump() + "\n\n";
  if (request.push) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    response.subscription = nextListener_++;
    listeners_.emplace(response.subscription, request.push);
  }
  return response;
}

void Workbench::Unsubscribe(std::uint64_t subscription) {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  listeners_.erase(subscription);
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
       {"documents", documents},
       {"state", State()}});
}

WebResponse Workbench::DescribeShader(const WebRequest& request) {
  WebResponse response = JsonResponse(ShaderView(ShaderNamed(QueryText(request, "shader"))));
  // So that a page can tell an answer that a pushed change has overtaken.
  response.headers.emplace_back("X-Corvane-Revision", std::to_string(revision_));
  return response;
}

// ---- Changes ----

WebResponse Workbench::Set(const WebRequest& request) {
  const nlohmann::json body = Body(request, {"shader", "set", "gesture", "revision"});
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
  if (auto* gradient = std::get_if<host::GradientData>(&assignment.value)) NumberKnots(*gradient);

  Change change;
  change.shader = shader.GetLink();
  change.id = assignment.def->id;
  if (const host::Entry* old = shader.Data().Find(change.id)) change.before = *old;
  change.after = assignment.value;
  change.gesture = gesture;
  change.what = assignment.def->label;
  shader.Data().Set(change.id, std::move(assignment.value));

  if (!SameValue(change.before, change.after)) {
    const std::string what = change.what;
    Record(std::move(change), request);
    Changed(request, "set", &shader, what, {{"name", assignment.def->name}});
  }
  return JsonResponse(
      {{"shader", shader.Serial()}, {"describe", ShaderView(shader)}, {"state", State()}});
}

// One knot of a gradient added, moved, recoloured, changed or deleted, named by its index: the
// other knots stay as they are now, whatever another page did to them meanwhile.
WebResponse Workbench::Knot(const WebRequest& request) {
  const nlohmann::json body =
      Body(request, {"shader", "param", "op", "knot", "position", "color", "interpolation",
                     "brightness", "bias", "gesture", "revision"});
  host::PluginShader& shader = ShaderNamed(BodyShader(body));
  const std::string name = BodyText(body, "param", "CORVANE_GRADIENT");
  const host::ParameterDef& def = scene::FindParameter(session_.Description(), name);
  if (def.type != "gradient") throw InputError(def.name + " is not a gradient");
  host::GradientData* gradient = shader.Data().GetGradient(def.id);
  if (gradient == nullptr) throw WebError(404, def.name + " holds no gradient");
  std::int64_t gesture = 0;
  if (const auto it = body.find("gesture"); it != body.end() && it->is_number_unsigned()) {
    gesture =
        static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1ULL << 53));
  }
  const std::string op = BodyText(body, "op", "");
  std::vector<sdk::GradientKnot> knots = gradient->Knots();
  const auto find = [&]() {
    const auto it = body.find("knot");
    if (it == body.end() || !it->is_number_integer()) {
      throw InputError("request body: \"knot\" must be a knot's index");
    }
    const auto at = std::find_if(knots.begin(), knots.end(), [&](const sdk::GradientKnot& k) {
      return k.index == it->get<std::int64_t>();
    });
    if (at == knots.end()) {
      throw WebError(409, "knot " + it->dump() + " is no longer in the gradient (deleted on " +
                              "another page?)");
    }
    return at;
  };
  // The knot as JSON with the body's fields over it, read as a scene file's knot is.
  const auto with = [&](const sdk::GradientKnot& knot) {
    host::GradientData one;
    one.SetKnots({knot});
    nlohmann::json item = scene::GradientToJson(one)["knots"][0];
    for (const char* key : {"position", "color", "interpolation", "brightness", "bias"}) {
      if (const auto it = body.find(key); it != body.end()) item[key] = *it;
    }
    sdk::GradientKnot changed = scene::KnotFromJson(item);
    changed.index = knot.index;
    return changed;
  };
  std::string what;
  int index = -1;
  if (op == "add") {
    sdk::GradientKnot fresh;
    fresh.interpolation = host::kInterpolationSmooth;
    host::Int32 next = 0;
    for (const sdk::GradientKnot& knot : knots) next = std::max(next, knot.index + 1);
    if (!body.contains("position") || !body.contains("color")) {
      throw InputError("request body: a new knot needs its \"position\" and \"color\"");
    }
    fresh = with(fresh);
    fresh.index = next;
    knots.push_back(fresh);
    index = next;
    what = "knot added";
  } else if (op == "move" || op == "recolour" || op == "set") {
    const auto at = find();
    *at = with(*at);
    index = at->index;
    what = op == "move" ? "knot moved" : op == "recolour" ? "knot recoloured" : "knot changed";
  } else if (op == "delete") {
    const auto at = find();
    if (knots.size() == 1) throw InputError("the last knot of a gradient cannot be deleted");
    index = at->index;
    knots.erase(at);
    what = "knot deleted";
  } else {
    throw InputError("request body: \"op\" must be add, move, recolour, set or delete");
  }

  Change change;
  change.shader = shader.GetLink();
  change.id = def.id;
  change.before = *shader.Data().Find(def.id);
  gradient->SetKnots(std::move(knots));
  change.after = *shader.Data().Find(def.id);
  change.gesture = gesture;
  change.what = def.label + ": " + what;
  const std::string said = change.what;
  // A knot given the values it has (the same colour picked again) is no change.
  if (!SameValue(change.before, change.after)) {
    Record(std::move(change), request);
    Changed(request, "knot", &shader, said, {{"name", def.name}, {"knot", index}});
  }
  return JsonResponse({{"shader", shader.Serial()},
                       {"knot", index},
                       {"describe", ShaderView(shader)},
                       {"state", State()}});
}

WebResponse Workbench::Undo(const WebRequest& request) { return UndoOrRedo(request, true); }

WebResponse Workbench::Redo(const WebRequest& request) { return UndoOrRedo(request, false); }

WebResponse Workbench::UndoOrRedo(const WebRequest& request, bool undo) {
  std::deque<Change>& from = undo ? undo_ : redo_;
  std::deque<Change>& to = undo ? redo_ : undo_;
  while (!from.empty()) {
    Change change = std::move(from.back());
    from.pop_back();
    if (change.sceneBefore) {
      // A set-up taken back, or done again: the whole scene as it was before or after it.
      const std::string what = change.what;
      const std::shared_ptr<const std::string> text = undo ? change.sceneBefore : change.sceneAfter;
      const std::vector<std::uint64_t> was = undo ? change.shadersBefore : change.shadersAfter;
      to.push_back(std::move(change));
      scene::Scene loaded = ReadScene(*text, session_.GetScene().source);
      json moved = json::object();
      for (const auto& [from, into] : ReplaceScene(std::move(loaded), &was)) {
        moved[std::to_string(from)] = into;
      }
      Changed(request, undo ? "undo" : "redo", nullptr, what, {{"scene", true}, {"moved", moved}});
      return JsonResponse({{"shader", nullptr},
                           {"what", what},
                           {"scene", true},
                           {"moved", moved},
                           {"state", State()}});
    }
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
    const std::string what = change.what;
    to.push_back(std::move(change));
    Changed(request, undo ? "undo" : "redo", shader, what);
    return JsonResponse({{"shader", shader->Serial()},
                         {"what", what},
                         {"describe", ShaderView(*shader)},
                         {"state", State()}});
  }
  throw WebError(409, undo ? "nothing to undo" : "nothing to redo");
}

WebResponse Workbench::PressPreview(const WebRequest& request) {
  host::PluginShader& shader = ShaderNamed(QueryText(request, "shader"));
  const std::string replaces = session::SetupWouldReplace(shader);
  return JsonResponse({{"shader", shader.Serial()},
                       {"replaces", replaces.empty() ? json(nullptr) : json(replaces)}});
}

WebResponse Workbench::PressButton(const WebRequest& request) {
  const nlohmann::json body = Body(request, {"shader", "button", "revision"});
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
  // The set-up changes the scene, and the plug-in cannot take it back: the workbench keeps the
  // scene as it was, for its own undo.
  std::shared_ptr<const std::string> before;
  std::vector<std::uint64_t> shadersBefore;
  if (id == session::kSetupButton) {
    before = std::make_shared<const std::string>(
        scene::SceneText(session_.GetHost(), session_.GetScene()));
    shadersBefore = ShaderIds();
  }
  scene::Scene& scene = session_.GetScene();
  const host::Link target = scene.target != nullptr ? scene.target->GetLink() : host::Link{};
  const session::PressReport report =
      session::Press(session_.GetHost(), shader, session_.Description(), id);
  // The set-up may have removed the scene's own shader with what channel 7 held: the pressed
  // one takes its place, so that nothing is left pointing at a shader that is gone.
  if (scene.target != nullptr && session_.GetHost().Resolve(target) == nullptr) {
    scene.target = &shader;
  }
  json out = {{"shader", shader.Serial()}, {"report", session::PressJson(report)}};
  if (id == session::kHelpButton && !report.openedFiles.empty()) {
    helpDocument_ = report.openedFiles.back().path;
    out["document"] = "/api/help";
  }
  if (before) {
    auto after = std::make_shared<const std::string>(
        scene::SceneText(session_.GetHost(), session_.GetScene()));
    if (*after != *before) {
      for (host::PluginShader* each : scene::CorvaneShaders(session_.GetScene())) {
        NumberKnots(*each, session_.Description());
      }
      Change change;
      change.shader = shader.GetLink();
      change.what = report.label;
      change.sceneBefore = std::move(before);
      change.sceneAfter = std::move(after);
      change.shadersBefore = std::move(shadersBefore);
      change.shadersAfter = ShaderIds();
      Record(std::move(change), request);
      Changed(request, "press", &shader, report.label, {{"scene", true}});
    }
  }
  out["describe"] = ShaderView(shader);
  out["state"] = State();
  return JsonResponse(out);
}

// ---- Pictures ----

WebResponse Workbench::Preview(const WebRequest& request) {
  const int size =
      static_cast<int>(QueryNumber(request, "size", 512, kPreviewMinSize, kPreviewMaxSize));
  const int channel = static_cast<int>(QueryNumber(request, "channel", 0, 0, kMaxChannel));
  const formats::DisplayTransform display = DisplayOf(request);
  const std::string id = QueryText(request, "shader");
  // Tickets are taken before the scene is free, by the page and the ID as given (0: the scene's
  // own shader); the ID is checked once the scene is held. Only a page's own newer preview
  // overtakes one, so another page's cannot starve it.
  std::uint64_t serial = 0;
  std::from_chars(id.data(), id.data() + id.size(), serial);
  const std::pair<std::string, std::uint64_t> key{request.client.substr(0, 32), serial};

  // Take a ticket; only the newest request of a page and shader renders once it holds the scene.
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    PreviewSlot& slot = previews_[key];
    ticket = ++slot.latest;
    ++slot.open;
    ++stats_.open;
    stats_.peakQueued = std::max(stats_.peakQueued, slot.open - 1);
  }
  struct Close {
    Workbench& bench;
    std::pair<std::string, std::uint64_t> key;
    ~Close() {
      std::lock_guard<std::mutex> lock(bench.previewMutex_);
      --bench.stats_.open;
      const auto it = bench.previews_.find(key);
      if (it != bench.previews_.end() && --it->second.open == 0) bench.previews_.erase(it);
    }
  } close{*this, key};

  formats::Image image;
  Clock::duration rendering{};
  {
    std::lock_guard<std::mutex> lock(sceneMutex_);
    {
      std::lock_guard<std::mutex> slots(previewMutex_);
      if (previews_[key].latest != ticket) {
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

// ---- Scene files ----

WebResponse Workbench::SaveSceneFile(const WebRequest& /*request*/) {
  WebResponse response;
  response.contentType = kJsonType;
  response.body = scene::SceneText(session_.GetHost(), session_.GetScene());
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"scene.json\"");
  // What was downloaded is saved work: the page stops warning, the recovery file goes.
  if (savedRevision_ != revision_) {
    savedRevision_ = revision_;
    WakeRecovery();
    json event = {{"kind", "saved"}, {"state", State()}};
    const std::string text = "data: " + event.dump() + "\n\n";
    std::lock_guard<std::mutex> lock(eventsMutex_);
    for (const auto& [id, push] : listeners_) push(text);
  }
  return response;
}

scene::Scene Workbench::ReadScene(const std::string& text, const std::string& source) {
  host::Host& host = session_.GetHost();
  std::vector<host::Node*> before;
  for (const auto& document : host.Documents()) before.push_back(document.get());
  try {
    return scene::ParseScene(host, text, source);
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
}

std::vector<std::uint64_t> Workbench::ShaderIds() {
  std::vector<std::uint64_t> ids;
  for (host::PluginShader* shader : scene::CorvaneShaders(session_.GetScene())) {
    ids.push_back(shader->Serial());
  }
  return ids;
}

std::map<std::uint64_t, std::uint64_t> Workbench::ReplaceScene(
    scene::Scene loaded, const std::vector<std::uint64_t>* was) {
  host::Host& host = session_.GetHost();
  for (host::Node* document : session_.GetScene().documents) host.DestroyDocument(document);
  session_.GetScene() = std::move(loaded);
  const std::vector<std::uint64_t> fresh = ShaderIds();
  for (host::PluginShader* shader : scene::CorvaneShaders(session_.GetScene())) {
    NumberKnots(*shader, session_.Description());
  }
  std::map<std::uint64_t, std::uint64_t> moved;
  if (was == nullptr || was->size() != fresh.size()) {
    undo_.clear();
    redo_.clear();
    return moved;
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) moved[(*was)[i]] = fresh[i];
  const auto follow = [&](std::uint64_t& id) {
    if (const auto it = moved.find(id); it != moved.end()) id = it->second;
  };
  for (std::deque<Change>* changes : {&undo_, &redo_}) {
    for (Change& change : *changes) {
      follow(change.shader.serial);
      for (std::uint64_t& id : change.shadersBefore) follow(id);
      for (std::uint64_t& id : change.shadersAfter) follow(id);
    }
  }
  return moved;
}

WebResponse Workbench::LoadSceneFile(const WebRequest& request) {
  if (!IsJson(request.contentType)) {
    throw WebError(415, "expected a scene file (Content-Type: application/json)");
  }
  ReplaceScene(ReadScene(request.body, "uploaded scene"), nullptr);
  savedRevision_ = revision_ + 1;  // the file it came from holds it
  Changed(request, "scene", nullptr, "loaded a scene file", {{"scene", true}});
  return SceneTree(request);
}

// The work an earlier server left unsaved: brought back as the scene, or let go.
WebResponse Workbench::Recovery(const WebRequest& request) {
  const nlohmann::json body = Body(request, {"action"});
  const std::string action = BodyText(body, "action", "");
  if (earlierRecovery_.empty()) throw WebError(404, "there is no earlier work to restore");
  if (action == "restore") {
    const std::string text = ReadFile(earlierRecovery_);
    ReplaceScene(ReadScene(text, "restored work"), nullptr);
    savedRevision_ = 0;
  } else if (action != "discard") {
    throw InputError("request body: \"action\" must be restore or discard");
  }
  std::error_code ec;
  std::filesystem::remove(earlierRecovery_, ec);
  earlierRecovery_.clear();
  Changed(request, action == "restore" ? "scene" : "recovery", nullptr,
          action == "restore" ? "restored the earlier work" : "let the earlier work go",
          {{"scene", action == "restore"}});
  return SceneTree(request);
}

// ---- Documents ----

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

// What the help document says of each control, its first sentence, for the page's tooltips.
WebResponse Workbench::HelpTexts(const WebRequest& /*request*/) {
  const manual::ManualText text =
      manual::ParseManualText(manual::BuiltInManualText(), "corvaneshader.md");
  json texts = json::object();
  for (const manual::ManualSection& section : text.sections) {
    for (const manual::ManualControlText& control : section.controls) {
      if (control.paragraphs.empty()) continue;
      texts[control.name] = FirstSentence(control.paragraphs.front(), session_.Description());
    }
  }
  WebResponse response = JsonResponse(texts);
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
