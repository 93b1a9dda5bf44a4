// The help document: what goes on the pages, from the prose, the description and renders of the
// plug-in (layout.h lays it out, in the style of style.h).
#include "manual/manual.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "corvane/host/descriptions.h"
#include "corvane/host/shaders.h"
#include "manual/facts.h"
#include "manual/layout.h"
#include "manual/manual_text.h"
#include "manual/pictures.h"
#include "manual/style.h"
#include "scene/params.h"
#include "scene/scene_file.h"
#include "session/describe.h"
#include "session/press.h"
#include "session/session.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

using json = nlohmann::ordered_json;

constexpr host::Int32 kColorModeRadial = 1;
// A number control's swatches without "values:": so many across its slider's range.
constexpr int kRangeSwatches = 5;

// A swatch: a render of the shader and what it shows.
struct Swatch {
  Surface image;
  std::string caption;
  Surface strip;  // a gradient's colours, for the gradient's swatches
};

class Manual {
 public:
  Manual(const ManualOptions& options, ManualStats& stats)
      : options_(options),
        stats_(stats),
        text_(ParseManualText(options.text, options.source)),
        style_(ReadStyle(options, text_)) {
    const host::LoadResult loaded = host_.Boot(options.plugin);
    if (!loaded) throw InputError(loaded.error);
    description_ = host_.FindDescription(kCorvaneShaderId);
    const host::RegisteredShader* registered = host_.FindShader(kCorvaneShaderId);
    if (description_ == nullptr || registered == nullptr) {
      throw InputError(options.plugin + ": registered no Corvane shader (ID " +
                       std::to_string(kCorvaneShaderId) + ")");
    }
    name_ = registered->displayName;
    plain_ = scene::ParseScene(host_, kPlainScene, "the pictures' scene");
    shader_ = plain_.target;
    defaults_ = shader_->Data();
    described_ = session::DescribeJson(*shader_, *description_);
    shader_->Data().Set(CORVANE_COLOR_MODE, host::Int32{kColorModeRadial});
    const json radial = session::DescribeJson(*shader_, *description_);
    Reset();
    for (const json& control : radial["controls"]) {
      radialLabels_[control["name"].get<std::string>()] = control["label"].get<std::string>();
    }
    for (const json& control : described_["controls"]) {
      labels_[control["name"].get<std::string>()] = control["label"].get<std::string>();
    }
    version_ = Version();
    stats_.version = version_;
    CheckText();
  }

  // The style file, changed by the prose's "style:" lines.
  static Style ReadStyle(const ManualOptions& options, const ManualText& text) {
    Style style = options.styleSource.empty() ? ParseStyle(BuiltInStyle(), "corvaneshader.style")
                                              : ParseStyle(options.style, options.styleSource);
    for (const ManualText::StyleLine& line : text.style) {
      ApplyStyleLine(style, line.setting, options.source + ":" + std::to_string(line.line));
    }
    CheckStyle(style, options.source);
    return style;
  }

  void Write(const std::string& path) {
    const std::string title = Expand(text_.title, 0);
    Pages pages(path, title + " · version " + version_, style_);
    pages.SetMetadata(CAIRO_PDF_METADATA_TITLE, title + " " + version_);
    pages_ = &pages;
    Overview(title);
    for (const std::string& group : Groups()) {
      const ManualSection* section = text_.Find("group", group);
      Group(group, *section);
    }
    if (const ManualSection* greyed = text_.Find("greyed")) Greyed(*greyed);
    stats_.pages = pages.Finish();
    pages_ = nullptr;
  }

 private:
  // The description's groups, in the editor's order.
  std::vector<std::string> Groups() const {
    std::vector<std::string> groups;
    for (const json& group : described_["groups"]) groups.push_back(group.get<std::string>());
    return groups;
  }

  std::vector<const json*> ControlsOf(const std::string& group) const {
    std::vector<const json*> controls;
    for (const json& control : described_["controls"]) {
      if (control["group"] == group) controls.push_back(&control);
    }
    return controls;
  }

  const json* Control(const std::string& name) const {
    for (const json& control : described_["controls"]) {
      if (control["name"] == name) return &control;
    }
    return nullptr;
  }

  // The prose and the description must cover each other: every group and control has its text,
  // and the text names nothing the description lacks.
  void CheckText() const {
    const std::vector<std::string> groups = Groups();
    for (const ManualSection& section : text_.sections) {
      const auto where = [&](int line) { return options_.source + ":" + std::to_string(line); };
      if (section.key == "group" &&
          std::find(groups.begin(), groups.end(), section.group) == groups.end()) {
        throw InputError(where(section.line) + ": the description has no group \"" + section.group +
                         "\"");
      }
      for (const ManualControlText& control : section.controls) {
        const json* def = Control(control.name);
        if (def == nullptr || (*def)["group"] != section.group) {
          throw InputError(where(control.line) + ": the group \"" + section.group +
                           "\" of the description has no control " + control.name);
        }
        // The pictures' settings read as --set reads them, checked before anything is drawn.
        std::vector<std::string> sets = control.with;
        for (const std::string& value : control.values) sets.push_back(control.name + "=" + value);
        for (const ManualControlText::Gradient& gradient : control.gradients) {
          if (!gradient.knots.empty()) sets.push_back(control.name + "=" + gradient.knots);
        }
        for (const std::string& set : sets) {
          try {
            scene::ParseAssignment(*description_, set);
          } catch (const InputError& e) {
            throw InputError(where(control.line) + ": " + set + ": " + e.what());
          }
        }
      }
      for (const ManualSituation& situation : section.situations) {
        for (const std::string& set : situation.sets) {
          try {
            scene::ParseAssignment(*description_, set);
          } catch (const InputError& e) {
            throw InputError(where(section.line) + ": " + set + ": " + e.what());
          }
        }
      }
      for (const std::string& paragraph : section.paragraphs) Expand(paragraph, section.line);
    }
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

  // {CORVANE_NAME} as the control's label, {CORVANE_NAME=VALUE} as the label of that choice,
  // {name} as the shader's display name.
  std::string Expand(const std::string& text, int line) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find('{', at);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('}', open);
      if (close == std::string::npos) break;
      out += text.substr(at, open - at);
      const std::string key = text.substr(open + 1, close - open - 1);
      const std::size_t equals = key.find('=');
      const std::string name = key.substr(0, equals);
      if (key == "name") {
        out += name_;
      } else if (labels_.count(name) == 0) {
        throw InputError(options_.source + ":" + std::to_string(line) + ": {" + key +
                         "} names no control of the description");
      } else if (equals == std::string::npos) {
        out += labels_.at(name);
      } else {
        const scene::Assignment assignment = scene::ParseAssignment(*description_, key);
        out += FormatChoiceLabel(*assignment.def, assignment.value);
      }
      at = close + 1;
    }
    return out + text.substr(std::min(at, text.size()));
  }

  // The version line of the About text, so that the document and the message box agree.
  std::string Version() {
    const session::PressReport about =
        session::Press(host_, *shader_, *description_, session::kAboutButton);
    if (about.messageBoxes.empty()) throw InputError("the About button showed no message box");
    about_ = about.messageBoxes.front().text;
    std::size_t start = 0;
    while (start < about_.size()) {
      const std::size_t end = std::min(about_.find('\n', start), about_.size());
      const std::string line = about_.substr(start, end - start);
      if (line.rfind("Version ", 0) == 0) return line.substr(8);
      start = end + 1;
    }
    throw InputError("the About text names no version");
  }

  void Reset() { shader_->Data() = defaults_; }

  void Apply(host::Node& shader, const std::string& assignment) {
    scene::Assignment parsed = scene::ParseAssignment(*description_, assignment);
    shader.Data().Set(parsed.def->id, std::move(parsed.value));
  }

  std::string Label(const std::string& name) const { return labels_.at(name); }

  // What a swatch's value reads like under it.
  std::string ValueCaption(const host::ParameterDef& def, const std::string& value) const {
    scene::Assignment assignment = scene::ParseAssignment(*description_, def.name + "=" + value);
    if (def.type == "float") {
      const double number = std::get<double>(assignment.value);
      std::string caption = Short(number);
      if (def.unit == "radians") caption += " (" + Short(number * 180.0 / M_PI) + "°)";
      return caption;
    }
    return FormatChoiceLabel(def, assignment.value);
  }

  // The values a control's swatches show: the prose's, else every choice, off and on, or five
  // across the slider's range.
  std::vector<std::string> SwatchValues(const json& control, const ManualControlText& text) const {
    if (!text.values.empty()) return text.values;
    std::vector<std::string> values;
    if (!control["choices"].empty()) {
      for (const json& choice : control["choices"]) {
        values.push_back(std::to_string(choice["value"].get<int>()));
      }
      return values;
    }
    if (control["type"] == "bool") return {"false", "true"};
    const json& slider = control["slider"];
    if (!slider.is_object()) {
      throw InputError(options_.source + ":" + std::to_string(text.line) + ": " + text.name +
                       " has no range to take swatches from; give \"values:\"");
    }
    const double low = slider["min"];
    const double high = slider["max"];
    for (int i = 0; i < kRangeSwatches; ++i) {
      values.push_back(scene::FormatNumber(low + (high - low) * i / (kRangeSwatches - 1)));
    }
    return values;
  }

  // A control's swatches, each on a shader of its own (in a scene of its own), rendered at once
  // with the cores shared out among them: one small image at a time would leave most threads
  // waiting for the last one of each.
  std::vector<Swatch> Swatches(const json& control, const ManualControlText& text) {
    const host::ParameterDef& def = *description_->FindByName(text.name);
    struct Planned {
      std::vector<std::string> sets;
      std::string caption;
    };
    std::vector<Planned> planned;
    if (def.type == "gradient") {
      for (const ManualControlText::Gradient& gradient : text.gradients) {
        planned.push_back({{}, gradient.caption});
        if (!gradient.knots.empty()) planned.back().sets.push_back(def.name + "=" + gradient.knots);
      }
    } else if (def.type != "button" && text.pictures) {
      for (const std::string& value : SwatchValues(control, text)) {
        planned.push_back({{def.name + "=" + value}, ValueCaption(def, value)});
      }
    }
    std::vector<host::Node*> shaders;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      host::PluginShader& shader = pictures_.Lane(i);
      shader.Data() = defaults_;
      for (const std::string& with : text.with) Apply(shader, with);
      for (const std::string& set : planned[i].sets) Apply(shader, set);
      shaders.push_back(&shader);
    }
    std::vector<Surface> images = pictures_.RenderAll(shaders, style_.SwatchSize(), text.channel);
    std::vector<Swatch> swatches;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      Swatch swatch{std::move(images[i]), planned[i].caption, nullptr};
      if (def.type == "gradient") {
        if (const host::GradientData* data = shaders[i]->Data().GetGradient(def.id)) {
          swatch.strip = GradientStrip(*data, pictures_.PixelsFor(style_.SwatchSize()));
        }
      }
      swatches.push_back(std::move(swatch));
    }
    return swatches;
  }

  // "with Ring 3 on, sampled as channel 7" under the swatches.
  std::string SwatchNote(const ManualControlText& text) const {
    std::vector<std::string> parts;
    for (const std::string& with : text.with) {
      const scene::Assignment assignment = scene::ParseAssignment(*description_, with);
      const std::string value = FormatChoiceLabel(*assignment.def, assignment.value);
      parts.push_back(Label(assignment.def->name) + " " + value);
    }
    if (text.channel != 0) parts.push_back("sampled as channel " + std::to_string(text.channel));
    std::string note;
    for (const std::string& part : parts) note += (note.empty() ? "" : ", ") + part;
    return note.empty() ? note : "Pictures with " + note + ".";
  }

  void Overview(const std::string& title) {
    Pages& pages = *pages_;
    pages.NewPage();
    pages.Outline(title);
    const Layout heading = pages.Text(Escape(title), style_.fontDocumentTitle, style_.Width());
    pages.Draw(heading, style_.Left(), pages.Y());
    pages.Advance(Pages::Height(heading));
    pages.Paragraph(Escape("Help for version " + version_), style_.fontSmall, 0.0, 14.0);
    const ManualSection* overview = text_.Find("overview");
    if (overview != nullptr) {
      for (const std::string& paragraph : overview->paragraphs) {
        pages.Paragraph(Markup(Expand(paragraph, overview->line), style_));
      }
    }
    Reset();
    const Surface image = pictures_.Render(*shader_, style_.overviewSize);
    pages.Need(style_.overviewSize + 30.0);
    const double x = style_.Left() + (style_.Width() - style_.overviewSize) / 2;
    pages.Image(image.get(), x, pages.Y() + 6.0, style_.overviewSize, style_.overviewSize);
    pages.Advance(style_.overviewSize + 10.0);
    const Layout caption = pages.Text(Escape("The default pattern, every control at its default."),
                                      style_.fontCaption, style_.Width(), PANGO_ALIGN_CENTER);
    pages.Draw(caption, style_.Left(), pages.Y(), style_.greyFacts);
    pages.Advance(Pages::Height(caption) + 8.0);
  }

  // A group's heading and prose stay on the page of its first control.
  void Group(const std::string& group, const ManualSection& section) {
    Pages& pages = *pages_;
    const Layout heading = pages.Text(Escape(group), style_.fontGroupTitle, style_.Width());
    std::vector<Layout> paragraphs;
    double leadHeight = 10.0 + Pages::Height(heading) + 4.0 + 4.0;
    for (const std::string& paragraph : section.paragraphs) {
      paragraphs.push_back(pages.Text(Markup(Expand(paragraph, section.line), style_),
                                      style_.fontBody, style_.Width()));
      leadHeight += Pages::Height(paragraphs.back()) + 6.0;
    }
    const auto lead = [&] {
      if (pages.Y() > style_.Top()) pages.Advance(10.0);
      pages.Outline(group);
      pages.Draw(heading, style_.Left(), pages.Y());
      pages.Advance(Pages::Height(heading) + 4.0);
      for (const Layout& paragraph : paragraphs) {
        pages.Draw(paragraph, style_.Left(), pages.Y());
        pages.Advance(Pages::Height(paragraph) + 6.0);
      }
      pages.Advance(4.0);
    };
    bool first = true;
    for (const json* control : ControlsOf(group)) {
      const ManualControlText& text = *text_.FindControl((*control)["name"].get<std::string>());
      ControlBlock(*control, text, first ? std::function<void()>(lead) : nullptr,
                   first ? leadHeight : 0.0);
      first = false;
    }
  }

  // One control: what the description says of it, its prose and its swatches, kept together on
  // one page with `lead` (drawn first, `leadHeight` high) when there is one.
  void ControlBlock(const json& control, const ManualControlText& text,
                    const std::function<void()>& lead, double leadHeight) {
    Pages& pages = *pages_;
    const std::string name = text.name;
    const std::string label = Label(name);
    std::string facts = Escape(Facts(control));
    const auto radial = radialLabels_.find(name);
    if (radial != radialLabels_.end() && radial->second != label) {
      facts += "\nlabelled " + Escape("\"" + radial->second + "\"") + " in the " +
               Escape(FormatChoiceLabel(*description_->Find(CORVANE_COLOR_MODE),
                                        host::Int32{kColorModeRadial})) +
               " colour mode";
    }
    std::string prose;
    for (const std::string& paragraph : text.paragraphs) {
      prose += (prose.empty() ? "" : "\n") + Markup(Expand(paragraph, text.line), style_);
    }
    const std::string note = SwatchNote(text);
    std::vector<Swatch> swatches = Swatches(control, text);

    const Layout title = pages.Text(Escape(label), style_.fontControlTitle, style_.Width() * 0.6);
    const Layout id =
        pages.Text(Mono(name, style_) + "  " + Escape(std::to_string(control["id"].get<int>())),
                   style_.fontSmall, style_.Width() * 0.5, PANGO_ALIGN_RIGHT);
    const Layout factsLayout = pages.Text(facts, style_.fontSmall, style_.Width());
    const Layout proseLayout = pages.Text(prose, style_.fontBody, style_.Width());
    const Layout noteLayout =
        pages.Text("<i>" + Escape(note) + "</i>", style_.fontCaption, style_.Width());
    double height = Pages::Height(title) + 2.0 + Pages::Height(factsLayout) + 4.0 +
                    Pages::Height(proseLayout) + 8.0;
    std::vector<Layout> captions;
    double captionHeight = 0.0;
    double stripHeight = 0.0;
    for (const Swatch& swatch : swatches) {
      captions.push_back(pages.Text(Escape(swatch.caption), style_.fontCaption,
                                    style_.SwatchSize() + style_.swatchGap - 2,
                                    PANGO_ALIGN_CENTER));
      captionHeight = std::max(captionHeight, Pages::Height(captions.back()));
      if (swatch.strip) stripHeight = style_.stripHeight + 3.0;
    }
    const double row = style_.SwatchSize() + stripHeight + 4.0 + captionHeight + 6.0;
    const double rows = std::ceil(static_cast<double>(swatches.size()) / style_.swatchColumns);
    height += rows * row;
    if (!note.empty()) height += Pages::Height(noteLayout) + 2.0;
    height += 10.0;
    // The set-up's before and after stays on the page of its button.
    const double after = name == "CORVANE_CMD_MATERIAL_SETUP" ? 190.0 : 0.0;

    pages.Need(leadHeight + height + after);
    if (lead) lead();
    double y = pages.Y();
    pages.Rule(y - 2.0, style_.greyRule);
    pages.Draw(title, style_.Left(), y + 2.0);
    pages.Draw(id, style_.Left() + style_.Width() * 0.5, y + 4.5, style_.greyFacts);
    y += Pages::Height(title) + 4.0;
    pages.Draw(factsLayout, style_.Left(), y, style_.greyFacts);
    y += Pages::Height(factsLayout) + 4.0;
    pages.Draw(proseLayout, style_.Left(), y);
    y += Pages::Height(proseLayout) + 8.0;
    for (std::size_t i = 0; i < swatches.size(); ++i) {
      const std::size_t column = i % style_.swatchColumns;
      if (i > 0 && column == 0) y += row;
      const double x =
          style_.Left() + static_cast<double>(column) * (style_.SwatchSize() + style_.swatchGap);
      pages.Image(swatches[i].image.get(), x, y, style_.SwatchSize(), style_.SwatchSize());
      if (swatches[i].strip) {
        pages.Image(swatches[i].strip.get(), x, y + style_.SwatchSize() + 3.0, style_.SwatchSize(),
                    style_.stripHeight);
      }
      pages.Draw(captions[i], x - style_.swatchGap / 2 + 1,
                 y + style_.SwatchSize() + stripHeight + 3.0, style_.greyCaption);
    }
    if (!swatches.empty()) y += row;
    if (!note.empty()) {
      pages.Draw(noteLayout, style_.Left(), y, style_.greyQuiet);
      y += Pages::Height(noteLayout) + 2.0;
    }
    pages.Advance(y - pages.Y() + 10.0);

    if (name == "CORVANE_CMD_MATERIAL_SETUP") SetupBeforeAfter();
    if (name == "CORVANE_CMD_ABOUT") AboutText();
    if (name == "CORVANE_CMD_HELP") HelpPath();
  }

  // The channels of a material with their shaders, each with a small render.
  struct ChannelRow {
    host::Int32 channel;
    std::string what;
    Surface image;
  };
  std::vector<ChannelRow> Channels(host::Material& material, const std::set<host::Int32>& wanted,
                                   const host::Node& pressed) {
    std::vector<ChannelRow> rows;
    for (const host::Int32 channel : wanted) {
      host::Node* shader = material.ChannelShader(channel);
      ChannelRow row{channel, shader != nullptr ? session::NodeName(*shader) : "empty", nullptr};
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

  void SetupBeforeAfter() {
    Pages& pages = *pages_;
    scene::Scene scene = scene::ParseScene(host_, kSetupScene, "the set-up's scene");
    auto* material = dynamic_cast<host::Material*>(scene.target->GetMainOwner());
    std::set<host::Int32> wanted;
    for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
      if (material->ChannelShader(n) != nullptr) wanted.insert(n);
    }
    wanted.insert(7);
    const std::vector<ChannelRow> before = Channels(*material, wanted, *scene.target);
    const session::PressReport report =
        session::Press(host_, *scene.target, *description_, session::kSetupButton);
    const std::vector<ChannelRow> after = Channels(*material, wanted, *scene.target);

    std::string written;
    for (const std::string& entry : report.written)
      written += (written.empty() ? "" : "; ") + entry;
    const Layout intro = pages.Text(
        Escape("Pressed on " + report.where + ", whose channel 7 holds a colour shader:"),
        style_.fontSmall, style_.Width());
    const double rowHeight = style_.channelSwatch + 8.0;
    const Layout entries =
        pages.Text(Escape("Material entries written: " + (written.empty() ? "none" : written)),
                   style_.fontSmall, style_.Width());
    const double height = Pages::Height(intro) + 22.0 +
                          static_cast<double>(before.size()) * rowHeight + Pages::Height(entries) +
                          16.0;
    pages.Need(height);
    double y = pages.Y();
    pages.Draw(intro, style_.Left(), y, style_.greyCaption);
    y += Pages::Height(intro) + 6.0;
    const double column = (style_.Width() - 60.0) / 2;
    const Layout channelHeading = pages.Text("<b>channel</b>", style_.fontSmall, 60.0);
    const Layout beforeHeading = pages.Text("<b>before</b>", style_.fontSmall, column);
    const Layout afterHeading = pages.Text("<b>after</b>", style_.fontSmall, column);
    pages.Draw(channelHeading, style_.Left(), y);
    pages.Draw(beforeHeading, style_.Left() + 60.0, y);
    pages.Draw(afterHeading, style_.Left() + 60.0 + column, y);
    y += 16.0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const Layout number = pages.Text(std::to_string(before[i].channel), style_.fontBody, 60.0);
      pages.Draw(number, style_.Left() + 4.0, y + style_.channelSwatch / 2 - 6.0);
      const ChannelRow* cells[] = {&before[i], &after[i]};
      for (int side = 0; side < 2; ++side) {
        const double x = style_.Left() + 60.0 + side * column;
        const double textX = cells[side]->image ? x + style_.channelSwatch + 8.0 : x;
        if (cells[side]->image) {
          pages.Image(cells[side]->image.get(), x, y, style_.channelSwatch, style_.channelSwatch);
        }
        const Layout what =
            pages.Text(Escape(cells[side]->what), style_.fontSmall, column - (textX - x) - 8.0);
        pages.Draw(what, textX, y + style_.channelSwatch / 2 - Pages::Height(what) / 2);
      }
      y += rowHeight;
    }
    y += 2.0;
    pages.Draw(entries, style_.Left(), y, style_.greyCaption);
    y += Pages::Height(entries) + 14.0;
    pages.Advance(y - pages.Y());
    for (host::Node* document : scene.documents) host_.DestroyDocument(document);
  }

  void AboutText() {
    Pages& pages = *pages_;
    const Layout box = pages.Text(Escape(about_), style_.fontMono, style_.Width() - 40.0);
    const double height = Pages::Height(box) + 16.0;
    pages.Need(height + 20.0);
    const Layout intro =
        pages.Text(Escape("The message box shows:"), style_.fontSmall, style_.Width());
    pages.Draw(intro, style_.Left(), pages.Y(), style_.greyCaption);
    pages.Advance(Pages::Height(intro) + 4.0);
    cairo_t* cr = pages.Cr();
    cairo_set_source_rgb(cr, style_.greyBox, style_.greyBox, style_.greyBox);
    cairo_rectangle(cr, style_.Left(), pages.Y(), style_.Width() * 0.6, height);
    cairo_fill(cr);
    pages.Draw(box, style_.Left() + 12.0, pages.Y() + 8.0);
    pages.Advance(height + 14.0);
  }

  void HelpPath() {
    Pages& pages = *pages_;
    const session::PressReport help =
        session::Press(host_, *shader_, *description_, session::kHelpButton);
    if (help.openedFiles.empty()) throw InputError("the Help button opened no file");
    const std::string file =
        std::filesystem::path(help.openedFiles.front().path).filename().string();
    pages.Paragraph(
        Escape("The file it opens: ") + Mono(file, style_) + Escape(", in the plug-in's folder."),
        style_.fontSmall, 0.0, 14.0);
  }

  // Which controls are greyed in a situation, as the plug-in answers in the editor, by the names
  // people know them by (a label that several groups share gets its group).
  std::vector<std::string> GreyedIn(const ManualSituation& situation) {
    const char* sceneText = situation.inChannel7    ? kChannel7Scene
                            : situation.otherEngine ? kOtherEngineScene
                                                    : kPlainScene;
    scene::Scene scene = scene::ParseScene(host_, sceneText, "the situation's scene");
    for (const std::string& set : situation.sets) Apply(*scene.target, set);
    const json view = session::DescribeJson(*scene.target, *description_);
    std::map<std::string, int> uses;
    for (const json& control : view["controls"]) ++uses[control["label"].get<std::string>()];
    std::vector<std::string> greyed;
    for (const json& control : view["controls"]) {
      if (control["enabled"].get<bool>()) continue;
      std::string label = control["label"];
      if (uses[label] > 1) label += " (" + control["group"].get<std::string>() + ")";
      greyed.push_back(label);
    }
    for (host::Node* document : scene.documents) host_.DestroyDocument(document);
    return greyed;
  }

  static std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  }

  // The first situation's greyed controls in full; each other one's as what is greyed besides
  // them and what is no longer greyed.
  void Greyed(const ManualSection& section) {
    Pages& pages = *pages_;
    pages.Need(200.0);
    if (pages.Y() > style_.Top()) pages.Advance(10.0);
    const std::string title = "Greyed controls";
    pages.Outline(title);
    const Layout heading = pages.Text(Escape(title), style_.fontGroupTitle, style_.Width());
    pages.Draw(heading, style_.Left(), pages.Y());
    pages.Advance(Pages::Height(heading) + 4.0);
    for (const std::string& paragraph : section.paragraphs) {
      const bool item = paragraph.rfind("- ", 0) == 0;
      const std::string body =
          Markup(Expand(item ? paragraph.substr(2) : paragraph, section.line), style_);
      pages.Paragraph(item ? "•  " + body : body, style_.fontBody, item ? 10.0 : 0.0,
                      item ? 3.0 : 6.0);
    }
    pages.Advance(6.0);
    std::vector<std::string> first;
    for (std::size_t i = 0; i < section.situations.size(); ++i) {
      const ManualSituation& situation = section.situations[i];
      const std::vector<std::string> greyed = GreyedIn(situation);
      std::string text;
      if (i == 0) {
        first = greyed;
        text = "<b>greyed:</b> " + Escape(greyed.empty() ? "nothing" : List(greyed));
      } else {
        std::vector<std::string> more;
        std::vector<std::string> fewer;
        for (const std::string& item : greyed) {
          if (std::find(first.begin(), first.end(), item) == first.end()) more.push_back(item);
        }
        for (const std::string& item : first) {
          if (std::find(greyed.begin(), greyed.end(), item) == greyed.end()) fewer.push_back(item);
        }
        if (!more.empty()) text += "<b>also greyed:</b> " + Escape(List(more));
        if (!fewer.empty()) {
          text += std::string(text.empty() ? "" : "\n") + "<b>no longer greyed:</b> " +
                  Escape(List(fewer));
        }
        if (text.empty()) text = Escape("the same as above");
      }
      const Layout caption =
          pages.Text("<b>" + Escape(Expand(situation.caption, section.line)) + "</b>",
                     style_.fontSmall, 150.0);
      const Layout body = pages.Text(text, style_.fontSmall, style_.Width() - 160.0);
      const double height = std::max(Pages::Height(caption), Pages::Height(body));
      pages.Need(height + 8.0);
      pages.Rule(pages.Y() - 3.0, style_.greyTableRule);
      pages.Draw(caption, style_.Left(), pages.Y());
      pages.Draw(body, style_.Left() + 160.0, pages.Y());
      pages.Advance(height + 8.0);
    }
  }

  const ManualOptions& options_;
  ManualStats& stats_;
  ManualText text_;
  Style style_;
  host::Host host_;
  Pictures pictures_{host_, options_, stats_};
  const host::DescriptionDef* description_ = nullptr;
  std::string name_;
  scene::Scene plain_;
  host::PluginShader* shader_ = nullptr;
  host::Container defaults_;
  json described_;
  std::map<std::string, std::string> labels_;
  std::map<std::string, std::string> radialLabels_;
  std::string version_;
  std::string about_;
  Pages* pages_ = nullptr;
};

}  // namespace

}  // namespace corvane::manual

// Pango matches fonts on threads of its own and hands the results over through glib's locks,
// which ThreadSanitizer does not see (glib is not built with it), so it would report the
// hand-over as races. They are left out of its reports, for the font libraries alone.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif
#if defined(CORVANE_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libpango-1.0.so\n"
         "race:libglib-2.0.so\n";
}
#endif

namespace corvane::manual {

ManualStats WriteManual(const ManualOptions& options, formats::OutputFile& output) {
  // Pango's font map and fontconfig keep what they loaded for the life of the process; they are
  // let go afterwards, also after a failure, so that a leak check finds nothing left.
  struct ReleaseFonts {
    ~ReleaseFonts() {
      pango_cairo_font_map_set_default(nullptr);
      cairo_debug_reset_static_data();
      FcFini();
    }
  } releaseFonts;
  ManualStats stats;
  {
    Manual manual(options, stats);
    manual.Write(output.TempPath());
  }
  output.Commit();
  return stats;
}

}  // namespace corvane::manual
