// The workbench behind `corvane serve`: the attribute editor, the scene and a live preview of one
// booted plug-in, answered as a small JSON API and the page built into the command.
//
// Handle() takes a request as plain data and gives the response as plain data, so the HTTP
// server only carries bytes and a test or a fuzz target can call it without a socket. Every
// request that reads or changes the scene holds one lock, so they happen one after another.
// Each change gets the scene's next revision and is pushed to every page that listens for
// events; a preview request that a newer one of the same page and shader has overtaken while it
// waited is answered 409 without rendering.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/display.h"
#include "scene/scene_file.h"
#include "session/session.h"

namespace corvane::workbench {

struct WebRequest {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // the query's parameters
  std::string host;                          // the Host header
  std::string origin;                        // the Origin header; empty without one
  bool hasOrigin = false;                    // whether it had one (empty or not)
  std::string contentType;                   // the Content-Type header
  std::string client;                        // the page's X-Corvane-Client header
  std::string peer;                          // the client's address
  std::string body;
  // Where the events of /api/events go, from any thread; without it that route answers the
  // current state once.
  std::function<void(std::string)> push;
};

struct WebResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Non-zero: the body starts a stream of events, which goes on until Unsubscribe.
  std::uint64_t subscription = 0;
};

// Request bodies larger than these are refused with 413: a scene file may be as large as the
// command reads one, any other body is small.
inline constexpr std::size_t kSceneBodyLimit = scene::kSceneFileLimit;
inline constexpr std::size_t kWebBodyLimit = 1u << 20;
std::size_t BodyLimit(const std::string& path);
// Preview sizes, in pixels along the longer side.
inline constexpr int kPreviewMinSize = 256;
inline constexpr int kPreviewMaxSize = 1024;
// Undo keeps this many changes; older ones are forgotten.
inline constexpr std::size_t kUndoDepth = 1000;

struct WorkbenchOptions {
  // The recovery file, written after every change; empty: none. `restore` reads the scene from
  // it at start instead; otherwise an earlier one is kept beside it, for the page to offer.
  std::string recoveryFile;
  bool restore = false;
};

class Workbench {
 public:
  // Boots the plug-in and builds the scene as every subcommand does; fails with an InputError.
  // Previews and gradient strips are shown through `display` unless a request names another
  // display and view of its colour config.
  explicit Workbench(const session::SessionArgs& args,
                     const formats::DisplayTransform& display = {}, WorkbenchOptions options = {});
  ~Workbench();
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  // The address and port the server listens on. Requests must name that address or localhost
  // in their Host header, and a changing request's Origin must be the page's own.
  void SetAddress(std::string address, int port);

  // Answers one request; never throws, and may be called from many threads at once.
  WebResponse Handle(const WebRequest& request);

  // Ends a stream of events that /api/events began.
  void Unsubscribe(std::uint64_t subscription);

  struct PreviewStats {
    long long rendered = 0;  // previews rendered
    long long dropped = 0;   // previews overtaken before they started
    int peakQueued = 0;      // the most preview requests of one page and shader waiting
    int open = 0;            // preview requests being answered now
  };
  PreviewStats Stats() const;

  // The scene's revision: it counts every change.
  std::uint64_t Revision();
  // Whether the scene has changes that no saved scene file holds.
  bool Unsaved();
  // Writes what is still to be written to the recovery file (for the way out and for tests);
  // removes it when nothing is unsaved. Answers the recovery file when it holds unsaved work.
  std::string FlushRecovery();

  // Holds the scene as a request does, so that a test can line requests up behind it.
  std::unique_lock<std::mutex> HoldScene();

 private:
  // One step of undo and redo: a parameter change, or the whole scene before and after a press
  // of the set-up button. Shaders are named by their links, so that a change of a shader that
  // is gone since is skipped.
  struct Change {
    host::Link shader;
    host::Int32 id = 0;
    std::optional<host::Entry> before;  // none: the entry did not exist
    host::Entry after;
    std::int64_t gesture = 0;  // changes of one drag share it and are undone as one
    std::string what;          // for people: "Ring 1 Width", "Gradient: knot 3 moved"
    std::string who;           // the page that made it
    // A set-up: the scene files before and after it, and the IDs of their Corvane shaders in
    // the order the files hold them.
    std::shared_ptr<const std::string> sceneBefore;
    std::shared_ptr<const std::string> sceneAfter;
    std::vector<std::uint64_t> shadersBefore;
    std::vector<std::uint64_t> shadersAfter;
  };

  WebResponse Route(const WebRequest& request);
  // The API's handlers, one per route of the table in Route.
  WebResponse SceneTree(const WebRequest& request);
  WebResponse DescribeShader(const WebRequest& request);
  WebResponse Set(const WebRequest& request);
  WebResponse Knot(const WebRequest& request);
  WebResponse Undo(const WebRequest& request);
  WebResponse Redo(const WebRequest& request);
  WebResponse PressButton(const WebRequest& request);
  WebResponse PressPreview(const WebRequest& request);
  WebResponse Preview(const WebRequest& request);
  WebResponse GradientStrip(const WebRequest& request);
  WebResponse Views(const WebRequest& request);
  WebResponse SaveSceneFile(const WebRequest& request);
  WebResponse LoadSceneFile(const WebRequest& request);
  WebResponse Recovery(const WebRequest& request);
  WebResponse HelpDocument(const WebRequest& request);
  WebResponse HelpTexts(const WebRequest& request);
  WebResponse Events(const WebRequest& request);
  WebResponse Stats(const WebRequest& request);

  WebResponse UndoOrRedo(const WebRequest& request, bool undo);
  // Records a change for undo (folding it into the last one of its gesture), counts the
  // revision and tells every page.
  void Record(Change change, const WebRequest& request);
  // The scene in place of the present one. With `was`, the IDs the loaded file's shaders had
  // when it was written, the history follows them to their new IDs (answered, old to new);
  // without, the history starts afresh.
  std::map<std::uint64_t, std::uint64_t> ReplaceScene(scene::Scene loaded,
                                                      const std::vector<std::uint64_t>* was);
  std::vector<std::uint64_t> ShaderIds();
  scene::Scene ReadScene(const std::string& text, const std::string& source);
  void Changed(const WebRequest& request, const std::string& kind, host::PluginShader* shader,
               const std::string& what, nlohmann::ordered_json extra = {});
  nlohmann::ordered_json State();
  nlohmann::ordered_json ShaderView(host::PluginShader& shader);
  std::string Who(const WebRequest& request);

  host::PluginShader& ShaderNamed(const std::string& id);
  // The request's `display` and `view`, or the server's own.
  formats::DisplayTransform DisplayOf(const WebRequest& request) const;
  bool AllowedHost(const std::string& host) const;
  bool AllowedOrigin(const std::string& origin) const;

  // The recovery file: a thread writes the scene after each change.
  void RecoveryLoop();
  void WakeRecovery();

  session::Session session_;
  formats::DisplayTransform display_;  // what the preview and the gradient strip are shown through
  std::mutex sceneMutex_;              // held by every request that reads or changes the scene
  std::deque<Change> undo_;
  std::deque<Change> redo_;
  std::string helpDocument_;  // the file the last Help press asked the host to open
  std::uint64_t revision_ = 1;
  std::uint64_t savedRevision_ = 1;             // the revision the scene's file (or download) holds
  std::map<std::string, std::string> clients_;  // page number -> "page N"
  int nextClient_ = 1;

  std::string address_ = "127.0.0.1";
  int port_ = 0;

  // Pages that listen for events.
  std::mutex eventsMutex_;
  std::map<std::uint64_t, std::function<void(std::string)>> listeners_;
  std::uint64_t nextListener_ = 1;

  // Preview tickets per page and shader: the newest request's number and how many are open.
  struct PreviewSlot {
    std::uint64_t latest = 0;
    int open = 0;
  };
  mutable std::mutex previewMutex_;
  std::map<std::pair<std::string, std::uint64_t>, PreviewSlot> previews_;
  PreviewStats stats_;

  WorkbenchOptions options_;
  std::string earlierRecovery_;  // the recovery file an earlier server left, set aside
  std::string earlierWhen_;      // when it was written
  std::mutex recoveryMutex_;
  std::condition_variable recoveryWake_;
  std::uint64_t recoveryWanted_ = 0;   // counts the changes the file is to follow
  std::uint64_t recoveryWritten_ = 0;  // as many as it has followed
  bool recoveryStop_ = false;
  std::string recoveryError_;
  std::thread recoveryThread_;
};

}  // namespace corvane::workbench
