// What the workbench hands out and takes in whole: previews, gradient strips and views, scene
// files and the recovery file, the help document.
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
#include "workbench/workbench.h"

namespace corvane::workbench {

// ---- Pictures ----

WebResponse Workbench::Preview(const WebRequest& request) {
  // The query is read and checked in full before a ticket is taken, so a bad size, channel or
  // display throws without opening a slot or overtaking another preview.
  const int size =
      static_cast<int>(QueryNumber(request, "size", 512, kPreviewMinSize, kPreviewMaxSize));
  const int channel = static_cast<int>(QueryNumber(request, "channel", 0, 0, kMaxChannel));
  const formats::DisplayTransform display = DisplayOf(request);
  const std::string id = QueryText(request, "shader");
  // Tickets are taken before the scene is free, by the page and the ID as given (0: the scene's
  // own shader); the ID is checked once the scene is held. Only a page's own newer preview
  // overtakes one, so another page's cannot starve it.
  std::uint64_t serial = 0;
  // The result is ignored on purpose: text that starts with no number, or one too large, leaves
  // serial at 0, and "12abc" gives 12. That only picks the slot; ShaderNamed gets the text as it
  // was sent.
  std::from_chars(id.data(), id.data() + id.size(), serial);
  // Cutting the page's name to 32 characters bounds the key's size. Pages that send no name share
  // one slot per shader.
  const std::pair<std::string, std::uint64_t> key{request.client.substr(0, 32), serial};

  // Take a ticket; only the newest request of a page and shader renders once it holds the scene.
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    PreviewSlot& slot = previews_[key];
    ticket = ++slot.latest;
    ++slot.open;
    ++stats_.open;
    // This request is already counted in slot.open, hence the minus one: with three requests open
    // on a slot, two are queued behind the one that can be at work.
    stats_.peakQueued = std::max(stats_.peakQueued, slot.open - 1);
  }
  // Undoes the counting above on every way out, a 409 or a failed render included. It is declared
  // outside the scopes that lock, so its destructor takes previewMutex_ only after they have let
  // go; running inside them it would deadlock. The last request out erases the slot, which keeps
  // the map from growing with each page; ticket numbers may then start again, since nobody holds
  // an old one.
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
    // The scene is held for the check and the render only. When both mutexes are needed,
    // sceneMutex_ comes first and previewMutex_ second; keep that order.
    std::lock_guard<std::mutex> lock(sceneMutex_);
    {
      std::lock_guard<std::mutex> slots(previewMutex_);
      // If tickets 1, 2 and 3 wait for the scene, 1 and 2 find latest at 3 and give up, in
      // whatever order they get the lock, and 3 renders. A ticket taken after this check does not
      // stop the render under way. The slot is sure to exist, as this request still counts as open
      // in it.
      if (previews_[key].latest != ticket) {
        ++stats_.dropped;
        throw WebError(409, "overtaken by a newer preview of this shader");
      }
    }
    host::PluginShader& shader = ShaderNamed(id);
    // With size 512 and an aspect of 2 from the render settings this gives 512 x 256, with 0.5 it
    // gives 256 x 512, and without such an aspect 512 x 512.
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
  // Encoding works on this request's own image and display, so it runs with no lock held and the
  // next preview can render meanwhile.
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
  // Only a missing param falls back to the default gradient; one given as empty text is looked up
  // as it is.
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
  // Samples lie at pixel centres: with a width of 256 the first is at 0.5 / 256, about 0.002, and
  // the last at about 0.998, so the exact ends 0 and 1 are not sampled.
  for (int x = 0; x < width; ++x) {
    const sdk::Vec3 c = data->Calc((x + 0.5) / width);
    strip.rgb.insert(strip.rgb.end(),
                     {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)});
  }
  // Pairs with Prepare above; the colours are already copied into the strip, and data must not be
  // used after this.
  data->Release();
  WebResponse response;
  response.contentType = "image/png";
  response.body = formats::EncodePng(strip, display);
  return response;
}

// Chooses the colour transform for one picture. With neither display nor view given, the server's
// own is used as it stands; with a display alone, the empty view is passed on to the
// configuration.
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
  // Without an OCIO configuration, config and colorspace are sent as null, so both keys are there
  // in either case.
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
    // Set before the recovery is woken and State() is built, so both come after the new mark. A
    // second download with no change in between skips this block and sends no event.
    savedRevision_ = revision_;
    WakeRecovery();
    json event = {{"kind", "saved"}, {"state", State()}};
    // Server-sent event framing: a blank line ends the event. dump() without an indent escapes
    // line breaks inside texts, so the JSON stays on the one data line.
    const std::string text = "data: " + event.dump() + "\n\n";
    std::lock_guard<std::mutex> lock(eventsMutex_);
    for (const auto& [id, push] : listeners_) push(text);
  }
  return response;
}

// Parses a scene into the live host, next to the documents already there, and replaces nothing
// itself. The documents present beforehand are noted so that a failure can be told apart from them
// and undone; the caller passes the result to ReplaceScene.
scene::Scene Workbench::ReadScene(const std::string& text, const std::string& source) {
  host::Host& host = session_.GetHost();
  std::vector<host::Node*> before;
  for (const auto& document : host.Documents()) before.push_back(document.get());
  try {
    return scene::ParseScene(host, text, source);
  } catch (...) {
    // What the refused file had built so far goes again.
    std::vector<host::Node*> added;
    // The new documents are collected first and destroyed afterwards, so the host's list is not
    // changed while it is being walked.
    for (const auto& document : host.Documents()) {
      if (std::find(before.begin(), before.end(), document.get()) == before.end()) {
        added.push_back(document.get());
      }
    }
    for (host::Node* document : added) host.DestroyDocument(document);
    throw;
  }
}

// The order matters as much as the IDs: ReplaceScene pairs old and new shaders by their position
// in this list.
std::vector<std::uint64_t> Workbench::ShaderIds() {
  std::vector<std::uint64_t> ids;
  for (host::PluginShader* shader : scene::CorvaneShaders(session_.GetScene())) {
    ids.push_back(shader->Serial());
  }
  return ids;
}

// Swaps in a scene that has already been parsed and returns which old shader serial became which
// new one. `was` holds the serials from before, in ShaderIds order. When it is null or its count
// differs from the new scene's, shaders cannot be paired, so undo and redo are cleared and the map
// is empty.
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
  // If `was` is 11, 14 and the new serials are 21, 24, a change recorded for 14 now names 24. Each
  // ID is looked up once, and one that is not in the map stays as it is.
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
  // ReadScene finishes before ReplaceScene starts, so a refused file throws with the old scene and
  // its undo history still in place.
  ReplaceScene(ReadScene(request.body, "uploaded scene"), nullptr);
  // Set ahead of Changed and relies on it raising revision_ by exactly one: at revision 7 this
  // stores 8.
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
    // A recovery file that does not parse throws here, before the removal below, so it stays
    // available for another try or a discard.
    const std::string text = ReadFile(earlierRecovery_);
    ReplaceScene(ReadScene(text, "restored work"), nullptr);
    savedRevision_ = 0;
  } else if (action != "discard") {
    throw InputError("request body: \"action\" must be restore or discard");
  }
  // Both actions end the offer: the path is cleared even if the removal fails, and a second
  // request gets the 404 above.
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
  // The size is checked before anything is read into memory; a file of exactly 64 MiB still
  // passes.
  const std::uintmax_t size = std::filesystem::file_size(helpDocument_, ec);
  if (ec || size > kHelpDocumentLimit) {
    throw WebError(404, "the help document " + helpDocument_ + " cannot be read");
  }
  std::ifstream in(helpDocument_, std::ios::binary);
  WebResponse response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Stream buffer iterators bypass the stream's own state flags, so what this catches is chiefly a
  // file that could not be opened, whose failbit is set without eofbit.
  if (!in.good() && !in.eof()) {
    throw WebError(404, "the help document " + helpDocument_ + " cannot be read");
  }
  response.contentType = "application/pdf";
  response.headers.emplace_back("Content-Disposition", "inline; filename=\"corvaneshader.pdf\"");
  return response;
}

// What the help document says of each control, its first sentence, for the page's tooltips.
WebResponse Workbench::HelpTexts(const WebRequest& /*request*/) {
  // The built-in text is parsed anew for each request. A control without paragraphs gets no key,
  // and of two entries with one name the later wins.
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

// Reports the counters Preview keeps: dropped counts the 409 answers, rendered goes up before
// encoding, and open covers requests that are waiting, rendering or encoding.
WebResponse Workbench::Stats(const WebRequest& /*request*/) {
  const PreviewStats stats = Stats();
  return JsonResponse({{"previews",
                        {{"rendered", stats.rendered},
                         {"dropped", stats.dropped},
                         {"peakQueued", stats.peakQueued},
                         {"open", stats.open}}}});
}

}  // namespace corvane::workbench
