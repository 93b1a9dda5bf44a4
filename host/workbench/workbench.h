// The workbench behind `corvane serve`: the attribute editor, the scene and a live preview of one
// booted plug-in, answered as a small JSON API and the page built into the command.
//
// Handle() takes a request as plain data and gives the response as plain data, so the HTTP
// server only carries bytes and a test or a fuzz target can call it without a socket. Every
// request that reads or changes the scene holds one lock, so they happen one after another;
// a preview request that a newer one for the same shader has overtaken while it waited is
// answered 409 without rendering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/display.h"
#include "session/session.h"

namespace corvane::workbench {

struct WebRequest {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // the query's parameters
  std::string host;                          // the Host header
  std::string origin;                        // the Origin header; empty without one
  std::string contentType;                   // the Content-Type header
  std::string body;
};

struct WebResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Request bodies larger than this are refused with 413 (a scene file is the largest one).
inline constexpr std::size_t kWebBodyLimit = 4u << 20;
// Preview sizes, in pixels along the longer side.
inline constexpr int kPreviewMinSize = 256;
inline constexpr int kPreviewMaxSize = 1024;
// Undo keeps this many changes; older ones are forgotten.
inline constexpr std::size_t kUndoDepth = 1000;

class Workbench {
 public:
  // Boots the plug-in and builds the scene as every subcommand does; fails with an InputError.
  // Previews and gradient strips are shown through `display` unless a request names another
  // display and view of its colour config.
  explicit Workbench(const session::SessionArgs& args,
                     const formats::DisplayTransform& display = {});

  // The address and port the server listens on. Requests must name that address or localhost
  // in their Host header (and, when they carry one, in their Origin).
  void SetAddress(std::string address, int port);

  // Answers one request; never throws, and may be called from many threads at once.
  WebResponse Handle(const WebRequest& request);

  struct PreviewStats {
    long long rendered = 0;  // previews rendered
    long long dropped = 0;   // previews overtaken before they started
    int peakQueued = 0;      // the most preview requests of one shader waiting behind another
    int open = 0;            // preview requests being answered now
  };
  PreviewStats Stats() const;

  // Holds the scene as a request does, so that a test can line requests up behind it.
  std::unique_lock<std::mutex> HoldScene();

 private:
  // One parameter change, kept for undo and redo. The shader is named by its link, so that a
  // change of a shader that is gone since is skipped.
  struct Change {
    host::Link shader;
    host::Int32 id = 0;
    std::optional<host::Entry> before;  // none: the entry did not exist
    host::Entry after;
    std::int64_t gesture = 0;  // changes of one drag share it and are undone as one
  };

  WebResponse Route(const WebRequest& request);
  // The API's handlers, one per route of the table in Route.
  WebResponse SceneTree(const WebRequest& request);
  WebResponse DescribeShader(const WebRequest& request);
  WebResponse Set(const WebRequest& request);
  WebResponse Undo(const WebRequest& request);
  WebResponse Redo(const WebRequest& request);
  WebResponse UndoOrRedo(bool undo);
  WebResponse PressButton(const WebRequest& request);
  WebResponse Preview(const WebRequest& request);
  WebResponse GradientStrip(const WebRequest& request);
  WebResponse Views(const WebRequest& request);
  WebResponse SaveSceneFile(const WebRequest& request);
  WebResponse LoadSceneFile(const WebRequest& request);
  WebResponse HelpDocument(const WebRequest& request);
  WebResponse Stats(const WebRequest& request);

  host::PluginShader& ShaderNamed(const std::string& id);
  // The request's `display` and `view`, or the server's own.
  formats::DisplayTransform DisplayOf(const WebRequest& request) const;
  bool AllowedHost(const std::string& host) const;

  session::Session session_;
  formats::DisplayTransform display_;  // what the preview and the gradient strip are shown through
  std::mutex sceneMutex_;              // held by every request that reads or changes the scene
  std::deque<Change> undo_;
  std::deque<Change> redo_;
  std::string helpDocument_;  // the file the last Help press asked the host to open

  std::string address_ = "127.0.0.1";
  int port_ = 0;

  // Preview tickets per shader serial: the newest request's number and how many are open.
  struct PreviewSlot {
    std::uint64_t latest = 0;
    int open = 0;
  };
  mutable std::mutex previewMutex_;
  std::map<std::uint64_t, PreviewSlot> previews_;
  PreviewStats stats_;
};

}  // namespace corvane::workbench
