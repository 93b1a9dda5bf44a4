// The workbench's requests: the API's routes, who may ask, the recovery file, and what the
// pages see of the scene. The changes are in changes.cpp, pictures and files in
// pictures_and_files.cpp.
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
#include "workbench/handler_support.h"
#include "workbench/web_assets.h"

namespace corvane::workbench {

// Goes by the path alone, so GET and POST of /api/scene-file share the large limit, and everything
// else, pages included, gets kWebBodyLimit.
std::size_t BodyLimit(const std::string& path) {
  return path == "/api/scene-file" ? kSceneBodyLimit : kWebBodyLimit;
}

Workbench::Workbench(const session::SessionArgs& args, const formats::DisplayTransform& display,
                     WorkbenchOptions options)
    : session_(args), display_(display), options_(std::move(options)) {
  // ShaderView hands out knot indexes, so the shaders already in the scene are numbered before any
  // request can ask for them.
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
      // The rename leaves the original name free for RecoveryLoop; a path "r" becomes "r.earlier".
      std::filesystem::rename(options_.recoveryFile, earlierRecovery_, ec);
      if (ec) {
        // An empty name means there is nothing to offer, and State() then reports "recovery" as
        // null.
        earlierRecovery_.clear();
      } else {
        // The file clock may count from another epoch than the system clock, so the file's age is
        // carried over instead: written ten minutes ago gives minus ten minutes, added to the
        // system's now.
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
  // Set before the thread exists, so it needs no lock. Whenever it differs from recoveryWritten_,
  // the thread has a pass to do.
  recoveryWanted_ = 1;
  recoveryThread_ = std::thread([this] { RecoveryLoop(); });
}

// Without a recovery file no thread was started and there is nothing to join. Otherwise a pass
// still pending is finished first, since RecoveryLoop returns only once nothing is wanted.
Workbench::~Workbench() {
  if (recoveryThread_.joinable()) {
    {
      // The flag changes under the mutex, so the thread cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(recoveryMutex_);
      recoveryStop_ = true;
    }
    recoveryWake_.notify_all();
    recoveryThread_.join();
  }
}

// Takes no lock, while AllowedHost and AllowedOrigin read both values on the handlers' threads, so
// it has to run before requests are answered.
void Workbench::SetAddress(std::string address, int port) {
  address_ = std::move(address);
  port_ = port;
}

// While the caller keeps the lock, scene routes and the recovery thread's snapshot wait. The mutex
// is not recursive: calling Revision(), Unsaved() or FlushRecovery() on the same thread meanwhile
// would deadlock.
std::unique_lock<std::mutex> Workbench::HoldScene() {
  return std::unique_lock<std::mutex>(sceneMutex_);
}

// Uses the previews' own mutex, so it does not wait for a busy scene. The route table names the
// other overload, picked by the type of its handler pointer.
Workbench::PreviewStats Workbench::Stats() const {
  std::lock_guard<std::mutex> lock(previewMutex_);
  return stats_;
}

// For callers outside the scene's lock; handlers that Route runs under it read revision_ directly.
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
  // A counter instead of a flag lets a request made during a write stay visible: it puts
  // recoveryWanted_ ahead of the number that write will report.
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
    // Reached with nothing wanted only when stopping; a stop with work pending falls through and
    // writes first.
    if (recoveryWanted_ == recoveryWritten_) return;
    // One pass serves all requests up to this number: with 5 wanted and 3 written, a single write
    // covers 4 and 5. A sixth arriving meanwhile causes another pass.
    const std::uint64_t wanted = recoveryWanted_;
    // Changed() calls WakeRecovery with the scene's lock held, so it takes recoveryMutex_ second.
    // Keeping recoveryMutex_ here while waiting for the scene would reverse that order and could
    // deadlock.
    lock.unlock();
    std::string text;
    bool unsaved = false;
    {
      // Only the snapshot is made under the scene's lock; the disk work comes after it, so a slow
      // disk does not hold up requests.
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
        // With nothing unsaved there is nothing to recover, so the file goes; one that does not
        // exist is no error.
        std::filesystem::remove(options_.recoveryFile, ec);
      }
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the process, so the message is kept for
      // FlushRecovery to report.
      error = e.what();
    }
    lock.lock();
    // Records the number read before the snapshot, not the current one, so later changes still
    // count as unwritten. A failed pass is recorded too: it is tried again at the next wake, not
    // in a tight loop.
    recoveryWritten_ = wanted;
    recoveryError_ = error;
    recoveryWake_.notify_all();
  }
}

// Asks for a fresh pass and waits until the thread has caught up, including with changes made
// meanwhile. The caller must not hold the scene's lock, which that pass needs. Answers the file's
// path, or an empty string if no file is kept or nothing is unsaved.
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
  // Splits the header into name and port, then accepts only loopback names and the bound address.
  // A foreign domain that resolves to this machine is thus refused, since the browser sends that
  // domain as the host.
  std::string name = header;
  std::string port;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay with the name: "[::1]:8080" gives "[::1]" and "8080". Anything but a colon
    // after the bracket is refused.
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
    // The whole text must be a number, so "80x" is refused although its start parses.
    if (ec != std::errc() || end != port.data() + port.size()) return false;
    // While port_ is 0, any numeric port passes; a header without a port is not checked here at
    // all.
    if (port_ != 0 && number != port_) return false;
  }
  name = Lower(name);
  // An IPv6 address is bracketed to match the form the name kept above: "fe80::1" is compared as
  // "[fe80::1]".
  const std::string bound =
      address_.find(':') != std::string::npos ? "[" + Lower(address_) + "]" : Lower(address_);
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]" || name == bound;
}

// The page's own origin: http, a name AllowedHost takes, and this server's port, spelt out
// (a browser leaves the port out only for port 80).
bool Workbench::AllowedOrigin(const std::string& origin) const {
  // Also turns away https origins, the "null" origin and an empty one.
  if (origin.rfind("http://", 0) != 0) return false;
  const std::string rest = origin.substr(7);
  const bool port80 = port_ == 80;
  const std::size_t colon = rest.rfind(':');
  // A colon with a bracket after it belongs to an IPv6 address: "[::1]" has no port, "[::1]:8080"
  // has one.
  const bool hasPort = colon != std::string::npos && rest.find(']', colon) == std::string::npos;
  if (hasPort == port80 && port_ != 0) return false;
  return AllowedHost(rest);
}

// Events() fills clients_, so a request whose number is not in it counts as a script. The map has
// no lock of its own and relies on the scene's.
std::string Workbench::Who(const WebRequest& request) {
  const auto it = clients_.find(request.client);
  return it != clients_.end() ? it->second : std::string("a script");
}

namespace {

// One route of the API (the table is in Workbench::Route).
struct ApiRoute {
  const char* path;
  // False means GET or HEAD.
  bool post;
  // True makes Route hold sceneMutex_ for the whole call, so such a handler must not lock it
  // again.
  bool locksScene;
  WebResponse (Workbench::*handler)(const WebRequest&);
};

}  // namespace

// Turns every failure into an answer: a WebError brings its own status, an InputError becomes 400
// and anything else 500. The common headers are added afterwards, so error answers carry them too.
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

// Size, host and origin are checked before any handler runs or the scene's lock is taken, so a
// refused request changes nothing and does not wait for the scene.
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
  // Reading requests skip the origin check. Others pass without an Origin header, as a script
  // sends them, but a header that is present and empty is refused.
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
    // Tells a wrong method (405) from an unknown path (404). The search goes on after a method
    // mismatch because a path may be listed twice: POST /api/scene-file passes over the GET entry
    // first.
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
  // Pages may load only from this server, with blob: and data: URLs allowed for images alone, and
  // no other page may frame them.
  response.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'self'; img-src 'self' blob: data:; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'");
  return response;
}

// An empty ID stands for the scene's target shader. Text that is not wholly a number, such as
// "12a", is an InputError (400); a number that names no Corvane shader in the scene is a 404.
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
  // Resolving is not enough: the shader must also sit in one of the scene's own documents.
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
    // Knots are paired by position, so the description has to list them in the gradient's order;
    // the double bound keeps a difference in length from reading past either list.
    for (std::size_t i = 0; i < knots.size() && i < gradient->Knots().size(); ++i) {
      knots[i]["index"] = gradient->Knots()[i].index;
    }
  }
  return view;
}

json Workbench::State() {
  // The back of each stack is its newest entry; null tells the page that the stack is empty.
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
  // Comes first so that the state sent below already carries the new revision. The caller holds
  // the scene's lock.
  ++revision_;
  json event = {{"kind", kind}, {"who", Who(request)}, {"client", request.client}, {"what", what}};
  event["shader"] = shader != nullptr ? json(shader->Serial()) : json(nullptr);
  if (shader != nullptr) event["describe"] = ShaderView(*shader);
  for (auto& [key, value] : extra.items()) event[key] = value;
  // Set after the extra fields, so an extra named "state" cannot replace it.
  event["state"] = State();
  // The dump escapes line breaks, which keeps the event on one "data:" line, and the blank line
  // ends it. Text that is not valid UTF-8 gets replacement characters instead of throwing.
  const std::string text =
      "data: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    // Runs under eventsMutex_, so a push must not call Unsubscribe, which takes the same mutex.
    for (const auto& [id, push] : listeners_) push(text);
  }
  WakeRecovery();
}

void Workbench::Record(Change change, const WebRequest& request) {
  change.who = Who(request);
  // A new change starts another branch, so the steps undone before it can no longer be redone.
  redo_.clear();
  Change* last = undo_.empty() ? nullptr : &undo_.back();
  // Changes of one gesture to the same control merge into one step: a drag through 10, 11 and 12
  // keeps the first entry and replaces only its result and wording, so a single undo takes back
  // the drag. Gesture 0 does not merge, nor does a step that holds a whole earlier scene.
  if (change.gesture != 0 && last != nullptr && last->gesture == change.gesture &&
      last->shader == change.shader && last->id == change.id && !last->sceneBefore) {
    last->after = std::move(change.after);
    last->what = change.what;
  } else {
    // At kUndoDepth steps the oldest is dropped to make room.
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
  // "retry: 500" asks the browser to reconnect half a second after losing the stream.
  response.body = "retry: 500\ndata: " + hello.dump() + "\n\n";
  // Route still holds the scene's lock here, so no change can slip in between the state in the
  // greeting and the listener's first event. Without a push function the caller gets the greeting
  // alone.
  if (request.push) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    response.subscription = nextListener_++;
    listeners_.emplace(response.subscription, request.push);
  }
  return response;
}

void Workbench::Unsubscribe(std::uint64_t subscription) {
  // Once this returns, the listener is not pushed to again, because Changed() pushes under the
  // same mutex. An unknown number is ignored.
  std::lock_guard<std::mutex> lock(eventsMutex_);
  listeners_.erase(subscription);
}

// The target goes out as its serial number, the same ID that ShaderNamed accepts back, or as null
// if the scene has none.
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
  // The view and the revision in the header are read under one hold of the scene's lock, so they
  // belong together.
  WebResponse response = JsonResponse(ShaderView(ShaderNamed(QueryText(request, "shader"))));
  // So that a page can tell an answer that a pushed change has overtaken.
  response.headers.emplace_back("X-Corvane-Revision", std::to_string(revision_));
  return response;
}

}  // namespace corvane::workbench
