// The help document's content: the prose checked against the description, every picture
// rendered, every fact put into words, once, before any page is laid out.
#include "manual/document.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "corvane/host/shaders.h"
#include "manual/facts.h"
#include "scene/params.h"
#include "session/describe.h"
#include "session/press.h"
#include "session/session.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

// The value of CORVANE_COLOR_MODE under which the constructor describes the shader a second time,
// because a control's label may differ there.
constexpr host::Int32 kColorModeRadial = 1;
// A number control's swatches without "values:": so many across its slider's range.
constexpr int kRangeSwatches = 5;

// The switch names its places without a default; the return after it covers a value outside those
// cases and falls back to the plain scene.
const char* SceneOf(Place place) {
  switch (place) {
    case Place::kChannel1:
      return kPlainScene;
    case Place::kChannel7:
      return kChannel7Scene;
    case Place::kLayer:
      return kLayerScene;
    case Place::kSecondInLayer:
      return kSecondInLayerScene;
    case Place::kFolder:
      return kFolderScene;
    case Place::kOtherEngine:
      return kOtherEngineScene;
  }
  return kPlainScene;
}

// The separator goes in only once there is text, so {"a", "b"} gives "a, b" and no items give an
// empty string.
std::string List(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// A name that a table cell breaks after, never inside.
std::string Unbroken(const std::string& text) {
  // The name is escaped before the span goes round it, since the result is put into a markup
  // string as it stands.
  return "<span allow_breaks=\"false\">" + Escape(text) + "</span>";
}

}  // namespace

// Members are initialised in the order the class declares them, and style_ is read from text_, so
// text_ must stay declared before it. options_ and stats_ are references that the caller keeps
// alive as long as the document. Failures to load, describe or match the prose leave as
// InputError.
Document::Document(const ManualOptions& options, ManualStats& stats)
    : options_(options),
      stats_(stats),
      text_(ParseManualText(options.text, options.source)),
      style_(ReadStyle(options, text_)) {
  // The plug-in has to be booted before the description and the shader can be looked up by ID.
  const host::LoadResult loaded = host_.Boot(options.plugin);
  if (!loaded) throw InputError(loaded.error);
  description_ = host_.FindDescription(kCorvaneShaderId);
  const host::RegisteredShader* registered = host_.FindShader(kCorvaneShaderId);
  if (description_ == nullptr || registered == nullptr) {
    throw InputError(options.plugin + ": registered no Corvane shader (ID " +
                     std::to_string(kCorvaneShaderId) + ")");
  }
  name_ = registered->displayName;
  // The scene is kept as a member because shader_ points to its target for as long as the document
  // lives.
  plain_ = scene::ParseScene(host_, kPlainScene, "the pictures' scene");
  shader_ = plain_.target;
  // A copy taken before any setting changes. Each swatch starts from it, and the shader goes back
  // to it before the overview picture.
  defaults_ = shader_->Data();
  // ControlsOf, Control and ControlContent hold pointers into this object, so it must not be
  // changed after this.
  described_ = session::DescribeJson(*shader_, *description_);
  // The labels are asked of the shader itself: it is switched to the radial mode, described again
  // and put back, so that PrepareControl can mention a label that differs there.
  shader_->Data().Set(CORVANE_COLOR_MODE, host::Int32{kColorModeRadial});
  const json radial = session::DescribeJson(*shader_, *description_);
  shader_->Data() = defaults_;
  for (const json& control : radial["controls"]) {
    radialLabels_[control["name"].get<std::string>()] = control["label"].get<std::string>();
  }
  // Expand and Label look names up here, so the map must be full before CheckText expands the
  // paragraphs.
  for (const json& control : described_["controls"]) {
    labels_[control["name"].get<std::string>()] = control["label"].get<std::string>();
  }
  version_ = Version();
  stats_.version = version_;
  CheckText();
}

// Static, because it runs in the constructor's initialiser list, before most members exist. The
// prose's style lines are applied over the base style in their order, and the check comes last so
// that it judges the combined result.
Style Document::ReadStyle(const ManualOptions& options, const ManualText& text) {
  Style style = options.styleSource.empty() ? ParseStyle(BuiltInStyle(), "corvaneshader.style")
                                            : ParseStyle(options.style, options.styleSource);
  for (const ManualText::StyleLine& line : text.style) {
    ApplyStyleLine(style, line.setting, options.source + ":" + std::to_string(line.line));
  }
  CheckStyle(style, options.source);
  return style;
}

// The order is the description's, and Prepare builds the document's groups in that order, whatever
// order the prose has.
std::vector<std::string> Document::Groups() const {
  std::vector<std::string> groups;
  for (const json& group : described_["groups"]) groups.push_back(group.get<std::string>());
  return groups;
}

// The pointers lead into described_ and keep its order; an unknown group gives an empty list.
std::vector<const json*> Document::ControlsOf(const std::string& group) const {
  std::vector<const json*> controls;
  for (const json& control : described_["controls"]) {
    if (control["group"] == group) controls.push_back(&control);
  }
  return controls;
}

// Answers null for an unknown name, which CheckText turns into an error with the prose's line.
const json* Document::Control(const std::string& name) const {
  for (const json& control : described_["controls"]) {
    if (control["name"] == name) return &control;
  }
  return nullptr;
}

// The prose and the description must cover each other: every group and control has its text,
// and the text names nothing the description lacks.
void Document::CheckText() const {
  const std::vector<std::string> groups = Groups();
  const auto where = [&](int line) { return options_.source + ":" + std::to_string(line); };
  // Parses the setting for its errors alone and drops the value. The error is thrown again with
  // the prose's file and line in front, so its writer can find the place.
  const auto check = [&](const std::string& set, int line) {
    try {
      scene::ParseAssignment(*description_, set);
    } catch (const InputError& e) {
      throw InputError(where(line) + ": " + set + ": " + e.what());
    }
  };
  for (const ManualSection& section : text_.sections) {
    // This direction goes from the prose to the description; the loop over the groups at the end
    // goes the other way. Sections with another key are not looked up as groups.
    if (section.key == "group" &&
        std::find(groups.begin(), groups.end(), section.group) == groups.end()) {
      throw InputError(where(section.line) + ": the description has no group \"" + section.group +
                       "\"");
    }
    for (const ManualControlText& control : section.controls) {
      const json* def = Control(control.name);
      // It is not enough that the control exists: it must belong to the group whose section
      // describes it, or its text would stand in the wrong place.
      if (def == nullptr || (*def)["group"] != section.group) {
        throw InputError(where(control.line) + ": the group \"" + section.group +
                         "\" of the description has no control " + control.name);
      }
      // The pictures' settings read as --set reads them, checked before anything is drawn.
      for (const std::string& set : control.with) check(set, control.line);
      for (const std::string& value : control.values)
        check(control.name + "=" + value, control.line);
      // A gradient without knots is allowed. It stands for the gradient the shader already has, so
      // there is nothing to parse.
      for (const ManualControlText::Gradient& gradient : control.gradients) {
        if (!gradient.knots.empty()) check(control.name + "=" + gradient.knots, control.line);
      }
      // The expanded text is thrown away here; the call is made because Expand throws on a
      // placeholder that names no control.
      for (const std::string& paragraph : control.paragraphs) Expand(paragraph, control.line);
    }
    // Errors in a situation's settings are reported at the line of its section.
    for (const ManualSituation& situation : section.situations) {
      for (const std::string& set : situation.sets) check(set, section.line);
    }
    for (const ManualRecipe& recipe : section.recipes) {
      if (recipe.sets.empty()) throw InputError(where(recipe.line) + ": a recipe without \"set:\"");
      for (const std::string& set : recipe.sets) check(set, recipe.line);
      for (const std::string& paragraph : recipe.paragraphs) Expand(paragraph, recipe.line);
    }
    for (const std::string& paragraph : section.paragraphs) Expand(paragraph, section.line);
  }
  // Prepare dereferences what Find and FindControl return for these same names without testing it,
  // and relies on this loop having refused a missing text.
  for (const std::string& group : groups) {
    if (text_.Find("group", group) == nullptr) {
      throw InputError(options_.source + ": no text for the group \"" + group + "\"");
    }
    for (const json* control : ControlsOf(group)) {
      const std::string name = (*control)["name"];
      if (text_.FindControl(name) == nullptr) {
        throw InputError(options_.source + ": no text for the control " + name);
      }
    }
  }
}

// {CORVANE_NAME} as the control's label, leading to its section, {CORVANE_NAME=VALUE} as the
// label of that choice, {name} as the shader's display name.
std::string Document::Expand(const std::string& text, int line) const {
  // Copies the text up to each placeholder, adds the replacement and goes on behind the closing
  // brace, so replaced text is not searched for placeholders again.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a further opening brace, or without a closing one after it, the loop ends and the
    // rest of the text stays as written.
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    out += text.substr(at, open - at);
    const std::string key = text.substr(open + 1, close - open - 1);
    // Without an equals sign the position is npos, and substr then takes the whole key as the
    // name. "A=1" gives the name "A".
    const std::size_t equals = key.find('=');
    const std::string name = key.substr(0, equals);
    // Tested before the labels, since "name" is a word of its own and not a control.
    if (key == "name") {
      out += name_;
    } else if (labels_.count(name) == 0) {
      throw InputError(options_.source + ":" + std::to_string(line) + ": {" + key +
                       "} names no control of the description");
    } else if (equals == std::string::npos) {
      out += LinkTo("control:" + name, labels_.at(name));
    } else {
      // The key already has the NAME=VALUE form that ParseAssignment reads, so it is passed whole,
      // and the parsed value picks the choice's label.
      const scene::Assignment assignment = scene::ParseAssignment(*description_, key);
      out += FormatChoiceLabel(*assignment.def, assignment.value);
    }
    at = close + 1;
  }
  // What follows the last placeholder, which is empty when the text ends with one.
  return out + text.substr(std::min(at, text.size()));
}

// Placeholders are replaced before the markup is read, because a replacement can itself contain a
// link that Markup has to turn into rich text. The line is used for error messages.
std::vector<Rich> Document::Paragraphs(const std::vector<std::string>& paragraphs, int line) const {
  std::vector<Rich> out;
  out.reserve(paragraphs.size());
  for (const std::string& paragraph : paragraphs) {
    out.push_back(Markup(Expand(paragraph, line), style_));
  }
  return out;
}

// Joins the paragraphs into a single rich text. The line break is added only when something stands
// before it, so the text does not begin with one.
Rich Document::Prose(const std::vector<std::string>& paragraphs, int line) const {
  Rich prose;
  for (const Rich& paragraph : Paragraphs(paragraphs, line)) {
    if (prose.plain > 0) prose.Add(Plain("\n"));
    prose.Add(paragraph);
  }
  return prose;
}

// The version line of the About text, so that the document and the message box agree.
std::string Document::Version() {
  // Pressing the button yields a report of what the plug-in showed. The first box's text is kept
  // whole in about_ and then searched line by line.
  const session::PressReport about =
      session::Press(host_, *shader_, *description_, session::kAboutButton);
  if (about.messageBoxes.empty()) throw InputError("the About button showed no message box");
  about_ = about.messageBoxes.front().text;
  std::size_t start = 0;
  while (start < about_.size()) {
    // The last line may lack a line break; end is then the text's size, and start moves past it,
    // which ends the loop.
    const std::size_t end = std::min(about_.find('\n', start), about_.size());
    const std::string line = about_.substr(start, end - start);
    // rfind at position 0 tests for a prefix. The prefix has 8 characters, so "Version 1.2" gives
    // "1.2".
    if (line.rfind("Version ", 0) == 0) return line.substr(8);
    start = end + 1;
  }
  throw InputError("the About text names no version");
}

// Writes the value straight into the shader's data under the parameter's ID, replacing what was
// there. A setting that does not parse throws before the data is touched.
void Document::Apply(host::Node& shader, const std::string& assignment) const {
  scene::Assignment parsed = scene::ParseAssignment(*description_, assignment);
  shader.Data().Set(parsed.def->id, std::move(parsed.value));
}

// What a swatch's value reads like under it.
std::string Document::ValueCaption(const host::ParameterDef& def, const std::string& value) const {
  // The value goes through the same parser as a setting, so the caption shows what the shader
  // really gets. An angle is stored in radians but shown in degrees: pi / 2 is captioned as 90°.
  scene::Assignment assignment = scene::ParseAssignment(*description_, def.name + "=" + value);
  if (def.type == "float") {
    const double number = std::get<double>(assignment.value);
    return def.unit == "radians" ? Number(number * 180.0 / M_PI) + "°" : Number(number);
  }
  return FormatChoiceLabel(def, assignment.value);
}

// The values a control's swatches show: the prose's, else every choice, off and on, or five
// across the slider's range.
std::vector<std::string> Document::SwatchValues(const json& control,
                                                const ManualControlText& text) const {
  // Values named in the prose win over anything the description offers.
  if (!text.values.empty()) return text.values;
  std::vector<std::string> values;
  if (!control["choices"].empty()) {
    for (const json& choice : control["choices"]) {
      // Choices are given by their number, since the result is put behind "NAME=" and parsed;
      // ValueCaption finds the label again.
      values.push_back(std::to_string(choice["value"].get<int>()));
    }
    return values;
  }
  if (control["type"] == "bool") return {"false", "true"};
  const json& slider = control["slider"];
  // Reached by controls with neither choices nor a bool type. Without a slider there is no range
  // to divide, so the prose has to name the values.
  if (!slider.is_object()) {
    throw InputError(options_.source + ":" + std::to_string(text.line) + ": " + text.name +
                     " has no range to take swatches from; give \"values:\"");
  }
  const double low = slider["min"];
  const double high = slider["max"];
  // Dividing by one less than the count includes both ends: a slider from 0 to 1 gives 0, 0.25,
  // 0.5, 0.75 and 1.
  for (int i = 0; i < kRangeSwatches; ++i) {
    values.push_back(scene::FormatNumber(low + (high - low) * i / (kRangeSwatches - 1)));
  }
  return values;
}

// A control's swatches, each on a shader of its own (in a scene of its own), rendered at once
// with the cores shared out among them: one small image at a time would leave most threads
// waiting for the last one of each.
std::vector<Swatch> Document::Swatches(const json& control, const ManualControlText& text,
                                       std::vector<RingCurve>& curves) {
  // The pointer is not tested, because CheckText has already matched the name with a control of
  // the description.
  const host::ParameterDef& def = *description_->FindByName(text.name);
  struct Planned {
    std::vector<std::string> sets;
    std::string caption;
  };
  // Works in three steps: plan the settings and captions, set up one shader for each picture, then
  // render them together. Index i means the same swatch in planned, shaders and images throughout.
  std::vector<Planned> planned;
  if (def.type == "gradient") {
    for (const ManualControlText::Gradient& gradient : text.gradients) {
      planned.push_back({{}, gradient.caption});
      // Without knots the list of settings stays empty, and the swatch shows the gradient that the
      // defaults and the "with:" settings leave.
      if (!gradient.knots.empty()) planned.back().sets.push_back(def.name + "=" + gradient.knots);
    }
  } else if (def.type != "button" && text.pictures) {
    for (const std::string& value : SwatchValues(control, text)) {
      planned.push_back({{def.name + "=" + value}, ValueCaption(def, value)});
    }
  }
  std::vector<host::Node*> shaders;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    // Each picture needs its own lane, because the shaders must hold their different settings at
    // the same time until RenderAll has drawn them.
    host::PluginShader& shader = pictures_.Lane(i);
    // The lanes are used again for the next control, so what the last one set must be cleared
    // first.
    shader.Data() = defaults_;
    // These settings come before the swatch's own, so that the swatch's value stands if both name
    // the same parameter.
    for (const std::string& with : text.with) Apply(shader, with);
    for (const std::string& set : planned[i].sets) Apply(shader, set);
    shaders.push_back(&shader);
    // The curves are computed from the shader's data, not from the picture, and are handed back
    // through the caller's list.
    if (text.plot) curves.push_back(RingCurveOf(shader.Data(), planned[i].caption));
  }
  std::vector<Surface> images =
      pictures_.RenderAll(shaders, style_.SwatchSize(), static_cast<host::UInt32>(text.channel));
  std::vector<Swatch> swatches;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    Swatch swatch{std::move(images[i]), planned[i].caption, nullptr, {}};
    if (def.type == "gradient") {
      // The gradient is read back from the shader and not from the prose, so that a swatch without
      // knots also gets its strip and its words.
      if (const host::GradientData* data = shaders[i]->Data().GetGradient(def.id)) {
        swatch.strip =
            GradientStrip(pictures_.Display(), *data, pictures_.PixelsFor(style_.SwatchSize()));
        swatch.knots = KnotsText(data->Knots());
      }
    }
    swatches.push_back(std::move(swatch));
  }
  return swatches;
}

// A row teaches only when its pictures differ: none may repeat another of the row or another
// control's whole row, and one of a single colour needs the prose to say why.
void Document::CheckSwatches(const ManualControlText& text, const std::vector<Swatch>& swatches) {
  const std::string where = options_.source + ":" + std::to_string(text.line) + ": " + text.name;
  for (std::size_t i = 0; i < swatches.size(); ++i) {
    // Comparing with the earlier swatches alone meets each pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (SamePixels(swatches[i].image.get(), swatches[j].image.get())) {
        throw InputError(where + ": the pictures for " + swatches[j].caption + " and " +
                         swatches[i].caption +
                         " are the same; choose other values, or settings with \"with:\"");
      }
    }
    if (text.flat.empty() && OneColour(swatches[i].image.get())) {
      throw InputError(where + ": the picture for " + swatches[i].caption +
                       " is of one colour; choose other settings, or say why with \"flat:\"");
    }
  }
  // The comparison with other controls needs a row of at least two, so two controls that show a
  // single picture each may show the same one.
  if (swatches.size() < 2) return;
  std::string key;
  for (const Swatch& swatch : swatches) {
    cairo_surface_t* image = swatch.image.get();
    // Cairo requires a flush before an image's pixels are read directly, so that pending drawing
    // has reached the memory.
    cairo_surface_flush(image);
    // The bytes of the images are joined in order, each taken as stride times height, so the key
    // stands for the row as a whole: the same pictures in another order make another key.
    key.append(reinterpret_cast<const char*>(cairo_image_surface_get_data(image)),
               static_cast<std::size_t>(cairo_image_surface_get_stride(image)) *
                   cairo_image_surface_get_height(image));
  }
  // emplace leaves an existing entry alone, so on a repeat the iterator leads to the control that
  // showed these pixels first, and the message can name it.
  const auto [owner, fresh] = rowOwners_.emplace(std::move(key), text.name);
  if (!fresh) throw InputError(where + ": its pictures repeat those of " + owner->second);
}

// "Pictures with Ring 3 on, sampled as channel 7." under the swatches.
std::string Document::SwatchNote(const ManualControlText& text) const {
  // Builds the sentence from optional parts. With a setting labelled "Gain", the value "2" and
  // channel 7 it reads "Pictures with Gain 2, sampled as channel 7."
  std::vector<std::string> parts;
  for (const std::string& with : text.with) {
    const scene::Assignment assignment = scene::ParseAssignment(*description_, with);
    const std::string value = FormatChoiceLabel(*assignment.def, assignment.value);
    parts.push_back(Label(assignment.def->name) + " " + value);
  }
  std::string note;
  if (!parts.empty()) note = "with " + List(parts);
  // Channel 0 is left out of the note.
  if (text.channel != 0) {
    note += (note.empty() ? "" : ", ") + std::string("sampled as channel ") +
            std::to_string(text.channel);
  }
  // The sentence is made only if there is something to say; the reason from "flat:" follows it, or
  // stands alone.
  note = note.empty() ? note : "Pictures " + note + ".";
  if (!text.flat.empty()) note += (note.empty() ? "" : " ") + text.flat;
  return note;
}

// The content keeps pointers to the control in described_ and to its text in text_, so both must
// outlive it; they are members of the same document.
ControlContent Document::PrepareControl(const json& control, const ManualControlText& text) {
  ControlContent content;
  content.control = &control;
  content.text = &text;
  content.label = Label(text.name);
  content.facts = Facts(control);
  const auto radial = radialLabels_.find(text.name);
  // The extra line appears only where the radial mode gives the control another label than the
  // default mode.
  if (radial != radialLabels_.end() && radial->second != content.label) {
    content.facts +=
        "\nlabelled \"" + radial->second + "\" in the " +
        FormatChoiceLabel(*description_->Find(CORVANE_COLOR_MODE), host::Int32{kColorModeRadial}) +
        " colour mode";
  }
  content.prose = Prose(text.paragraphs, text.line);
  // This call also fills content.curves, and the check below needs the finished pictures.
  content.swatches = Swatches(control, text, content.curves);
  if (!content.swatches.empty()) content.note = SwatchNote(text);
  CheckSwatches(text, content.swatches);
  return content;
}

// Called once before and once after the press with the same channel list, so the two tables can be
// compared row by row.
std::vector<ChannelRow> Document::Channels(host::Material& material,
                                           const std::vector<host::Int32>& wanted,
                                           const host::Node& pressed) {
  std::vector<ChannelRow> rows;
  for (const host::Int32 channel : wanted) {
    host::Node* shader = material.ChannelShader(channel);
    ChannelRow row{channel, shader != nullptr ? session::NodeName(*shader) : "empty", nullptr};
    // The pressed shader is recognised by its address. Another shader of the same type counts as a
    // copy, and an empty channel matches neither and gets no picture.
    if (shader == &pressed) {
      row.what += ", the one pressed";
    } else if (shader != nullptr && shader->Type() == pressed.Type()) {
      row.what += ", a copy of the one pressed";
    }
    if (shader != nullptr) {
      row.image =
          pictures_.Render(*shader, style_.channelSwatch, static_cast<host::UInt32>(channel));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The set-up pressed on a shader with the prose's settings (a gain that shows), in a material
// whose channel 7 holds another shader; each channel rendered as that channel.
void Document::PrepareSetup(const ManualControlText& text) {
  scene::Scene scene = scene::ParseScene(host_, kSetupScene, "the set-up's scene");
  for (const std::string& with : text.with) Apply(*scene.target, with);
  auto* material = dynamic_cast<host::Material*>(scene.target->GetMainOwner());
  std::vector<host::Int32> wanted;
  // The list is fixed before the press. Channel 7 is in it even when it is empty.
  for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
    if (material->ChannelShader(n) != nullptr || n == 7) wanted.push_back(n);
  }
  // The pictures must be taken before the press, since the press may change the material they
  // show.
  setup_.before = Channels(*material, wanted, *scene.target);
  const session::PressReport report =
      session::Press(host_, *scene.target, *description_, session::kSetupButton);
  setup_.after = Channels(*material, wanted, *scene.target);
  setup_.written = List(report.written);
  std::vector<std::string> settings;
  for (const std::string& with : text.with) {
    const scene::Assignment assignment = scene::ParseAssignment(*description_, with);
    settings.push_back(Label(assignment.def->name) + " " +
                       FormatChoiceLabel(*assignment.def, assignment.value));
  }
  setup_.intro = "Pressed on " + report.where +
                 (settings.empty() ? std::string() : ", with " + List(settings)) +
                 ", in a material whose channel 7 holds a colour shader:";
  // The documents go only after the second table is drawn; setup_ holds pictures and strings and
  // no pointers to the scene's nodes.
  for (host::Node* document : scene.documents) host_.DestroyDocument(document);
}

// Which controls are greyed in each situation, as the plug-in answers in the editor, by the names
// people know them by: the first situation's in full, each other one's as what is greyed besides
// them and what is no longer greyed.
void Document::PrepareSituations(const ManualSection& section) {
  // The first situation's greyed controls, against which each later situation is compared.
  std::vector<std::string> first;
  for (std::size_t i = 0; i < section.situations.size(); ++i) {
    const ManualSituation& situation = section.situations[i];
    scene::Scene scene = scene::ParseScene(host_, SceneOf(situation.place), "a situation's scene");
    for (const std::string& set : situation.sets) Apply(*scene.target, set);
    // The greyed state is read before the button is pressed, because the press may change the
    // scene.
    const json view = session::DescribeJson(*scene.target, *description_);
    // Counts how often a label occurs in this view. A label used more than once gets its group in
    // brackets, or two greyed controls would read the same.
    std::map<std::string, int> uses;
    for (const json& control : view["controls"]) ++uses[control["label"].get<std::string>()];
    std::vector<std::string> greyed;
    bool setupEnabled = false;
    for (const json& control : view["controls"]) {
      // Noted before the loop skips the enabled controls, since the remark about the set-up is
      // about an enabled button.
      if (control["name"] == "CORVANE_CMD_MATERIAL_SETUP") setupEnabled = control["enabled"];
      if (control["enabled"].get<bool>()) continue;
      std::string label = control["label"];
      if (uses[label] > 1) label += " (" + control["group"].get<std::string>() + ")";
      greyed.push_back(label);
    }
    // Whether the set-up, where it is not greyed, does anything.
    const session::PressReport pressed =
        session::Press(host_, *scene.target, *description_, session::kSetupButton);
    // The view and the press report are kept by value, so they can still be read once the
    // documents are gone.
    for (host::Node* document : scene.documents) host_.DestroyDocument(document);

    // Each name is wrapped on its own and the commas stay outside, so a narrow cell breaks between
    // names.
    const auto cells = [](const std::vector<std::string>& items) {
      std::string text;
      for (const std::string& item : items) text += (text.empty() ? "" : ", ") + Unbroken(item);
      return text;
    };
    std::string markup;
    if (i == 0) {
      first = greyed;
      markup = "<b>greyed:</b> " + (greyed.empty() ? Escape("nothing") : cells(greyed));
    } else {
      // If the first situation greys A and B and this one greys B and C, then C is "also greyed"
      // and A is "no longer greyed"; B is not mentioned.
      std::vector<std::string> more;
      std::vector<std::string> fewer;
      for (const std::string& item : greyed) {
        if (std::find(first.begin(), first.end(), item) == first.end()) more.push_back(item);
      }
      for (const std::string& item : first) {
        if (std::find(greyed.begin(), greyed.end(), item) == greyed.end()) fewer.push_back(item);
      }
      if (!more.empty()) markup += "<b>also greyed:</b> " + cells(more);
      if (!fewer.empty()) {
        markup +=
            std::string(markup.empty() ? "" : "\n") + "<b>no longer greyed:</b> " + cells(fewer);
      }
      if (markup.empty()) markup = Escape("the same as above");
    }
    // An enabled button whose press wrote nothing would mislead a reader who sees it missing from
    // the greyed list, so the row says so.
    if (setupEnabled && pressed.written.empty()) {
      markup += "\n" + Escape(Label("CORVANE_CMD_MATERIAL_SETUP") +
                              " is not greyed, but pressing it changes nothing");
    }
    situations_.push_back(
        {Markup("**" + Expand(situation.caption, section.line) + "**", style_), markup});
  }
}

// Each recipe gets a fresh scene, so the settings of one do not reach the next. CheckText has
// already parsed them and refused a recipe without settings.
void Document::PrepareRecipes(const ManualSection& section) {
  for (const ManualRecipe& recipe : section.recipes) {
    RecipeContent content;
    content.title = recipe.title;
    content.paragraphs = Paragraphs(recipe.paragraphs, recipe.line);
    content.sets = recipe.sets;
    // The scene `corvane render` makes without --scene, so that the picture is its render.
    scene::Scene scene = scene::DefaultScene(host_);
    for (const std::string& set : recipe.sets) Apply(*scene.target, set);
    content.image = pictures_.RenderPixels(*scene.target, pictures_.PixelsFor(style_.recipeSize));
    for (host::Node* document : scene.documents) host_.DestroyDocument(document);
    recipes_.push_back(std::move(content));
  }
}

// Fills the members that the pages show. It appends to lists such as groups_, situations_ and
// recipes_, so it must run once for a document; Write calls it before the first pass.
void Document::Prepare() {
  title_ = Expand(text_.title, 0);
  if (const ManualSection* overview = text_.Find("overview")) {
    overviewText_ = Paragraphs(overview->paragraphs, overview->line);
  }
  // Version has pressed a button on this shader since the defaults were last restored, so they are
  // set again before the picture is made.
  shader_->Data() = defaults_;
  overview_ = pictures_.Render(*shader_, style_.overviewSize);
  if (const ManualSection* quickstart = text_.Find("quickstart")) {
    quickstart_ = Paragraphs(quickstart->paragraphs, quickstart->line);
    quickstartTitle_ = quickstart->title;
  }
  // Group sections are required and already checked; the overview, quickstart, greyed and recipes
  // sections are optional and skipped when the prose lacks them.
  for (const std::string& name : Groups()) {
    const ManualSection& section = *text_.Find("group", name);
    GroupContent group{name, Paragraphs(section.paragraphs, section.line), {}};
    for (const json* control : ControlsOf(name)) {
      const ManualControlText& text = *text_.FindControl((*control)["name"].get<std::string>());
      group.controls.push_back(PrepareControl(*control, text));
      // The set-up tables are made with the settings written for this button's own text.
      if (text.name == "CORVANE_CMD_MATERIAL_SETUP") PrepareSetup(text);
    }
    groups_.push_back(std::move(group));
  }
  const session::PressReport help =
      session::Press(host_, *shader_, *description_, session::kHelpButton);
  if (help.openedFiles.empty()) throw InputError("the Help button opened no file");
  // The directory belongs to the machine the document is made on, so just the file's name is kept.
  helpFile_ = std::filesystem::path(help.openedFiles.front().path).filename().string();
  if (const ManualSection* greyed = text_.Find("greyed")) {
    greyedText_ = Paragraphs(greyed->paragraphs, greyed->line);
    greyedTitle_ = greyed->title;
    PrepareSituations(*greyed);
  }
  if (const ManualSection* recipes = text_.Find("recipes")) {
    recipesText_ = Paragraphs(recipes->paragraphs, recipes->line);
    recipesTitle_ = recipes->title;
    PrepareRecipes(*recipes);
  }
}

void Document::Write(const std::string& path) {
  Prepare();
  const std::string footer = title_ + " · version " + version_;
  // Dry passes until the anchors stay where they are: the contents' page numbers cannot move
  // the pages, but a pass costs little.
  Anchors anchors;
  // The first pass has no anchors to look up; each later one uses those of the pass before. If the
  // second pass places them where the first did, the loop ends after two; it gives up after four.
  for (int pass = 0; pass < 4; ++pass) {
    Pages dry("", footer, style_, pass == 0 ? nullptr : &anchors);
    Lay(dry);
    dry.Finish();
    // Compared before the next line replaces the old anchors, or the two would match each time.
    const bool settled = pass > 0 && dry.Marks() == anchors;
    anchors = dry.Marks();
    if (settled) break;
  }
  Pages pages(path, footer, style_, &anchors);
  pages.SetMetadata(CAIRO_PDF_METADATA_TITLE, title_ + " " + version_);
  Lay(pages);
  // Finish comes before OpenWithOutline, which works on the file at this path, and it also gives
  // the page count for the statistics.
  stats_.pages = pages.Finish();
  OpenWithOutline(path);
}

}  // namespace corvane::manual
