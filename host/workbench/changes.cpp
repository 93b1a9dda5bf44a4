// The workbench's changes to the scene: values, knots, undo and redo, and the buttons.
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

// ---- Changes ----

WebResponse Workbench::Set(const WebRequest& request) {
  // Everything that can refuse the request (the body, the shader's name, the assignment) runs
  // before the shader's data is written, so a refused request leaves the scene as it was.
  const nlohmann::json body = Body(request, {"shader", "set", "gesture", "revision"});
  const auto set = body.find("set");
  if (set == body.end() || !set->is_string()) {
    throw InputError("request body: \"set\" must be NAME=VALUE, as --set takes it");
  }
  std::int64_t gesture = 0;
  // Without a gesture the number stays 0. Negative numbers and fractions are not unsigned, so they
  // are refused, as is anything above 2^53 = 9007199254740992, the end of the range in which a
  // double holds each whole number exactly.
  if (const auto it = body.find("gesture"); it != body.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > (1ULL << 53)) {
      throw InputError("request body: \"gesture\" must be a whole number, not " + it->dump());
    }
    gesture = it->get<std::int64_t>();
  }
  host::PluginShader& shader = ShaderNamed(BodyShader(body));
  scene::Assignment assignment =
      scene::ParseSetArgument(session_.Description(), set->get<std::string>());
  // Must come before the value is copied into the change, so that the history and the shader hold
  // the same knots; Knot later finds them by index.
  if (auto* gradient = std::get_if<host::GradientData>(&assignment.value)) NumberKnots(*gradient);

  Change change;
  change.shader = shader.GetLink();
  change.id = assignment.def->id;
  // Copied before the write below replaces it. When the shader holds no entry for this parameter,
  // `before` stays empty, and undo then removes the entry instead of setting one.
  if (const host::Entry* old = shader.Data().Find(change.id)) change.before = *old;
  change.after = assignment.value;
  change.gesture = gesture;
  change.what = assignment.def->label;
  shader.Data().Set(change.id, std::move(assignment.value));

  // Setting the value a parameter already has records nothing and announces nothing, but the page
  // still gets the full answer.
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
  // More lenient than Set: a gesture of another kind counts as 0, and a larger number is cut to
  // 2^53.
  if (const auto it = body.find("gesture"); it != body.end() && it->is_number_unsigned()) {
    gesture =
        static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1ULL << 53));
  }
  const std::string op = BodyText(body, "op", "");
  // The edits below work on this copy. An error thrown on the way, such as a bad colour or an
  // unknown knot, therefore leaves the shader's gradient untouched.
  std::vector<sdk::GradientKnot> knots = gradient->Knots();
  // Looks a knot up by its own index, not by its place in the list: with indices 0, 2 and 3,
  // asking for 2 gives the second knot. The iterator points into `knots` and is good only until
  // that vector changes.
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
    // A gradient of one knot serves to get that knot's JSON form. Only the five listed fields are
    // laid over it, and the index is put back afterwards, so an edit never renumbers a knot.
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
    // One above the highest index in use: 0, 2 and 5 give 6, and an empty gradient gives 0. Gaps
    // are not filled, but deleting the highest knot frees its number for the next one added.
    for (const sdk::GradientKnot& knot : knots) next = std::max(next, knot.index + 1);
    if (!body.contains("position") || !body.contains("color")) {
      throw InputError("request body: a new knot needs its \"position\" and \"color\"");
    }
    fresh = with(fresh);
    // Set after `with`, which keeps the index of the knot it was given.
    fresh.index = next;
    knots.push_back(fresh);
    index = next;
    what = "knot added";
  } else if (op == "move" || op == "recolour" || op == "set") {
    // The three operations run the same code and differ only in the words for the history: a
    // "move" that also sends a colour changes both.
    const auto at = find();
    *at = with(*at);
    index = at->index;
    what = op == "move" ? "knot moved" : op == "recolour" ? "knot recoloured" : "knot changed";
  } else if (op == "delete") {
    // The lookup comes before the count, so a page naming a knot that is gone gets the 409 even
    // when one knot is left. The index is read before erase makes the iterator invalid.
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
  // SetKnots edits the shader's gradient in place, so the old entry has to be copied before it and
  // the new one read after it.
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

// Both directions are one walk with the stacks swapped: the newest change leaves one stack, is
// applied, and goes onto the other. After changes A and B, an undo moves B to the redo stack, and
// a redo brings it back.
WebResponse Workbench::UndoOrRedo(const WebRequest& request, bool undo) {
  std::deque<Change>& from = undo ? undo_ : redo_;
  std::deque<Change>& to = undo ? redo_ : undo_;
  while (!from.empty()) {
    Change change = std::move(from.back());
    from.pop_back();
    // Only a set-up fills `sceneBefore`; the other changes concern a single parameter.
    if (change.sceneBefore) {
      // A set-up taken back, or done again: the whole scene as it was before or after it.
      const std::string what = change.what;
      // The text and the shader numbers are taken out before the change is moved to the other
      // stack, because `change` must not be read after that.
      const std::shared_ptr<const std::string> text = undo ? change.sceneBefore : change.sceneAfter;
      const std::vector<std::uint64_t> was = undo ? change.shadersBefore : change.shadersAfter;
      to.push_back(std::move(change));
      scene::Scene loaded = ReadScene(*text, session_.GetScene().source);
      json moved = json::object();
      // ReplaceScene gets the shader numbers recorded with that scene. The pairs it returns go to
      // the pages as "moved", old number to new; JSON keys are strings, hence to_string.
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
    // The change holds a link and not a pointer, since the shader may have gone in the meantime.
    // Such a change is dropped from both stacks and the loop tries the next older one, so a single
    // undo can discard several entries before it restores something.
    host::Node* node = session_.GetHost().Resolve(change.shader);
    auto* shader = node != nullptr ? dynamic_cast<host::PluginShader*>(node) : nullptr;
    if (shader == nullptr) continue;  // gone since: nothing to restore
    if (undo) {
      // Undo has two cases because the parameter may have had no entry before the change. Redo
      // needs one, as `after` is filled in for each parameter change.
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
  // Reached when the stack was empty or held only changes to shaders that are gone.
  throw WebError(409, undo ? "nothing to undo" : "nothing to redo");
}

WebResponse Workbench::PressPreview(const WebRequest& request) {
  host::PluginShader& shader = ShaderNamed(QueryText(request, "shader"));
  // Asks what a set-up would replace without pressing anything; an empty answer is sent as null.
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
    // The range is checked before the number is narrowed: 2147483647 is the largest let through,
    // and a negative number is not unsigned. A number out of range and one that belongs to another
    // kind of control get the same error.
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
  // The snapshot has to be taken before Press. For the other buttons `before` stays null, which
  // skips the history step further down.
  if (id == session::kSetupButton) {
    before = std::make_shared<const std::string>(
        scene::SceneText(session_.GetHost(), session_.GetScene()));
    shadersBefore = ShaderIds();
  }
  scene::Scene& scene = session_.GetScene();
  // Remembered as a link because Press may delete the target, and a pointer to a deleted node
  // cannot tell. Resolving the link afterwards shows whether it still exists.
  const host::Link target = scene.target != nullptr ? scene.target->GetLink() : host::Link{};
  const session::PressReport report =
      session::Press(session_.GetHost(), shader, session_.Description(), id);
  // The set-up may have removed the scene's own shader with what channel 7 held: the pressed
  // one takes its place, so that nothing is left pointing at a shader that is gone.
  if (scene.target != nullptr && session_.GetHost().Resolve(target) == nullptr) {
    scene.target = &shader;
  }
  json out = {{"shader", shader.Serial()}, {"report", session::PressJson(report)}};
  // The path of the last file opened is kept here in the workbench, and the page is given a fixed
  // address instead of the path.
  if (id == session::kHelpButton && !report.openedFiles.empty()) {
    helpDocument_ = report.openedFiles.back().path;
    out["document"] = "/api/help";
  }
  if (before) {
    auto after = std::make_shared<const std::string>(
        scene::SceneText(session_.GetHost(), session_.GetScene()));
    // The scene's text decides whether anything happened: a set-up that leaves it identical adds
    // no undo step.
    if (*after != *before) {
      for (host::PluginShader* each : scene::CorvaneShaders(session_.GetScene())) {
        NumberKnots(*each, session_.Description());
      }
      Change change;
      // The parameter fields stay unset here; `sceneBefore` is what makes UndoOrRedo treat this as
      // a change of the whole scene. The texts are shared, so undo and redo copy pointers and not
      // whole scenes.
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
  // Built last, so that the answer shows the shader and the history after the press has been
  // recorded.
  out["describe"] = ShaderView(shader);
  out["state"] = State();
  return JsonResponse(out);
}

}  // namespace corvane::workbench
