// The help document: what goes on the pages (from the prose, the description and renders of the
// plug-in) and how it is laid out on them.
#include "manual/manual.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "corvane/host/descriptions.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/shaders.h"
#include "manual/manual_text.h"
#include "scene/params.h"
#include "scene/scene_file.h"
#include "session/describe.h"
#include "session/press.h"
#include "session/session.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A4 in points, and the frame the text runs in.
constexpr double kPageWidth = 595.276;
constexpr double kPageHeight = 841.89;
constexpr double kLeft = 56.0;
constexpr double kRight = kPageWidth - 56.0;
constexpr double kTop = 56.0;
constexpr double kBottom = kPageHeight - 64.0;
constexpr double kWidth = kRight - kLeft;

// Swatches: five to a row across the text's width.
constexpr int kSwatchesPerRow = 5;
constexpr double kSwatchGap = 12.0;
constexpr double kSwatchSize = (kWidth - (kSwatchesPerRow - 1) * kSwatchGap) / kSwatchesPerRow;
constexpr double kOverviewSize = 300.0;  // the default pattern on the first page
constexpr double kStripHeight = 9.0;     // a gradient's colours under its swatch
constexpr double kChannelSwatch = 56.0;  // the channels before and after the set-up

constexpr const char* kBody = "DejaVu Sans 9.5";
constexpr const char* kSmall = "DejaVu Sans 8";
constexpr const char* kCaption = "DejaVu Sans 7.5";
constexpr const char* kMono = "DejaVu Sans Mono 8";
constexpr const char* kControlTitle = "DejaVu Sans Bold 11";
constexpr const char* kGroupTitle = "DejaVu Sans Bold 17";
constexpr const char* kDocumentTitle = "DejaVu Sans Bold 28";
constexpr const char* kMonoFamily = "DejaVu Sans Mono";

// The pictures' scenes, as scene files: the plain one, one whose render settings name another
// engine, the shader in channel 7, and a material whose channel 7 holds another shader (for the
// set-up's before and after). The render settings give a 3:2 frame for the aspect.
constexpr const char* kPlainScene = R"({"documents": [{"renderSettings": {"5300": 0, "6006": 1.5},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1}]}]}]})";
constexpr const char* kOtherEngineScene = R"({"documents": [{"renderSettings": {"5300": 1},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1}]}]}]})";
constexpr const char* kChannel7Scene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 7}]}]}]})";
constexpr const char* kSetupScene = R"({"documents": [{"renderSettings": {"5300": 0},
  "materials": [{"name": "Material", "type": "standard",
                 "shaders": [{"name": "Corvane", "type": "corvane", "channel": 1},
                             {"name": "Blue", "type": "color", "channel": 7,
                              "parameters": {"1000": 0.25, "1001": 0.5, "1002": 1.0}}]}]}]})";

constexpr host::Int32 kColorModeRadial = 1;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void UnrefObject(void* object) { g_object_unref(object); }
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using Layout = std::unique_ptr<PangoLayout, Deleter<void, UnrefObject>>;
using FontDescription = std::unique_ptr<PangoFontDescription,
                                        Deleter<PangoFontDescription, pango_font_description_free>>;

std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Mono(std::string_view text) {
  return std::string("<span font_family=\"") + kMonoFamily + "\">" + Escape(text) + "</span>";
}

// **bold**, *italic* and `code` of the prose as pango markup; the rest escaped.
std::string Markup(std::string_view text) {
  std::string out;
  bool bold = false;
  bool italic = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      const std::size_t end = text.find('`', i + 1);
      if (end != std::string_view::npos) {
        out += Mono(text.substr(i + 1, end - i - 1));
        i = end;
        continue;
      }
    }
    if (text.substr(i, 2) == "**") {
      out += bold ? "</b>" : "<b>";
      bold = !bold;
      ++i;
    } else if (text[i] == '*') {
      out += italic ? "</i>" : "<i>";
      italic = !italic;
    } else {
      out += Escape(text.substr(i, 1));
    }
  }
  if (italic) out += "</i>";
  if (bold) out += "</b>";
  return out;
}

// Numbers for people: at most four significant digits, no trailing zeros.
std::string Short(double value) {
  if (value == 0.0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  std::string out = text;
  return out == "-0" ? "0" : out;
}

// A float RGB render as a cairo image: values clamped to [0, 1] (NaN as 0), as `render` writes
// 8-bit PNG.
Surface ToSurface(const std::vector<float>& rgb, int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto byte = [](float value) -> std::uint32_t {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<std::uint32_t>(std::lround(value * 255.0f));
  };
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      row[x] = (byte(p[0]) << 16) | (byte(p[1]) << 8) | byte(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// The pages: a cursor running down the text frame, a new page when a block does not fit, and a
// footer on every page.
class Pages {
 public:
  Pages(const std::string& path, std::string footer) : footer_(std::move(footer)) {
    surface_.reset(cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight));
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
      throw InputError(path + ": cannot be written");
    }
    // Fixed metadata, so that the same plug-in always gives the same bytes.
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                   "2026-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "corvane manual");
    cr_.reset(cairo_create(surface_.get()));
  }

  void SetMetadata(cairo_pdf_metadata_t key, const std::string& value) {
    cairo_pdf_surface_set_metadata(surface_.get(), key, value.c_str());
  }

  cairo_t* Cr() { return cr_.get(); }
  double Y() const { return y_; }
  void Advance(double height) { y_ += height; }
  int Number() const { return page_; }

  // Starts a page unless the current one has `height` left.
  void Need(double height) {
    if (page_ == 0 || y_ + height > kBottom) NewPage();
  }
  void NewPage() {
    if (page_ > 0) EndPage();
    ++page_;
    y_ = kTop;
  }

  void Outline(const std::string& title) {
    char link[64];
    std::snprintf(link, sizeof link, "page=%d pos=[%.0f %.0f]", page_, kLeft, y_);
    cairo_pdf_surface_add_outline(surface_.get(), CAIRO_PDF_OUTLINE_ROOT, title.c_str(), link,
                                  CAIRO_PDF_OUTLINE_FLAG_OPEN);
  }

  Layout Text(const std::string& markup, const char* font, double width,
              PangoAlignment align = PANGO_ALIGN_LEFT) {
    Layout layout(pango_cairo_create_layout(cr_.get()));
    const FontDescription description(pango_font_description_from_string(font));
    pango_layout_set_font_description(layout.get(), description.get());
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout.get(), align);
    pango_layout_set_markup(layout.get(), markup.c_str(), -1);
    return layout;
  }

  static double Height(const Layout& layout) {
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    return static_cast<double>(height) / PANGO_SCALE;
  }

  void Draw(const Layout& layout, double x, double y, double grey = 0.0) {
    cairo_set_source_rgb(cr_.get(), grey, grey, grey);
    cairo_move_to(cr_.get(), x, y);
    pango_cairo_show_layout(cr_.get(), layout.get());
  }

  // A paragraph at the cursor, on a new page if it does not fit.
  void Paragraph(const std::string& markup, const char* font = kBody, double indent = 0.0,
                 double after = 6.0) {
    const Layout layout = Text(markup, font, kWidth - indent);
    const double height = Height(layout);
    Need(height);
    Draw(layout, kLeft + indent, y_);
    y_ += height + after;
  }

  void Image(cairo_surface_t* image, double x, double y, double width, double height) {
    cairo_t* cr = cr_.get();
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / cairo_image_surface_get_width(image),
                height / cairo_image_surface_get_height(image));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 0.5);
    cairo_rectangle(cr, x, y, width, height);
    cairo_stroke(cr);
  }

  void Rule(double y, double grey = 0.8) {
    cairo_set_source_rgb(cr_.get(), grey, grey, grey);
    cairo_set_line_width(cr_.get(), 0.5);
    cairo_move_to(cr_.get(), kLeft, y);
    cairo_line_to(cr_.get(), kRight, y);
    cairo_stroke(cr_.get());
  }

  int Finish() {
    if (page_ > 0) EndPage();
    cr_.reset();
    cairo_surface_finish(surface_.get());
    const cairo_status_t status = cairo_surface_status(surface_.get());
    surface_.reset();
    if (status != CAIRO_STATUS_SUCCESS) {
      throw InputError(std::string("writing the document failed: ") +
                       cairo_status_to_string(status));
    }
    return page_;
  }

 private:
  void EndPage() {
    Rule(kBottom + 16.0);
    const Layout left = Text(Escape(footer_), kCaption, kWidth / 2);
    Draw(left, kLeft, kBottom + 22.0, 0.35);
    const Layout right =
        Text("page " + std::to_string(page_), kCaption, kWidth / 2, PANGO_ALIGN_RIGHT);
    Draw(right, kLeft + kWidth / 2, kBottom + 22.0, 0.35);
    cairo_show_page(cr_.get());
  }

  std::string footer_;
  Surface surface_;
  Context cr_;
  int page_ = 0;
  double y_ = kTop;
};

// A swatch: a render of the shader and what it shows.
struct Swatch {
  Surface image;
  std::string caption;
  Surface strip;  // a gradient's colours, for the gradient's swatches
};

// A gradient drawn by the host's own lookup, as a render samples it, `pixels` wide.
Surface GradientStrip(const host::GradientData& gradient, int pixels) {
  std::vector<float> rgb;
  rgb.reserve(static_cast<std::size_t>(pixels) * 3);
  const host::RenderData* data = gradient.Prepare();
  for (int x = 0; x < pixels; ++x) {
    const sdk::Vec3 c = data->Calc((x + 0.5) / pixels);
    rgb.insert(rgb.end(),
               {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)});
  }
  data->Release();
  return ToSurface(rgb, pixels, 1);
}

class Manual {
 public:
  Manual(const ManualOptions& options, ManualStats& stats)
      : options_(options), stats_(stats), text_(ParseManualText(options.text, options.source)) {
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

  void Write(const std::string& path) {
    const std::string title = Expand(text_.title, 0);
    Pages pages(path, title + " · version " + version_);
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

  static std::string FormatChoiceLabel(const host::ParameterDef& def, const host::Entry& value) {
    if (const auto* number = std::get_if<host::Int32>(&value)) {
      for (const host::ChoiceDef& choice : def.choices) {
        if (choice.value == *number) return choice.label;
      }
    }
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "on" : "off";
    return scene::FormatValue(def, value);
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

  // The shader rendered at the size it is shown at (points) and the document's resolution.
  int PixelsFor(double points) const {
    return std::max(8, static_cast<int>(std::lround(points * options_.dpi / 72.0)));
  }

  Surface Render(host::Node& shader, double points, host::UInt32 channel = 0) {
    const int pixels = PixelsFor(points);
    host::RenderOptions render;
    render.width = pixels;
    render.height = pixels;
    render.threads = options_.threads;
    render.channel = channel;
    std::vector<float> rgb;
    const Clock::time_point start = Clock::now();
    const host::RenderStats rendered = host::Render(shader, render, rgb);
    stats_.renderSeconds += Since(start);
    stats_.sampleSeconds += rendered.seconds;
    stats_.samples += rendered.samples;
    ++stats_.pictures;
    return ToSurface(rgb, pixels, pixels);
  }

  std::string Label(const std::string& name) const { return labels_.at(name); }

  // "float · default 0.15 · 0 to 1 · step 0.01", from the description.
  static std::string Facts(const json& control) {
    const std::string type = control["type"];
    std::vector<std::string> facts;
    facts.push_back(control["choices"].empty() ? type : "choice of " + type);
    if (control["unit"].is_string()) facts.back() += " in " + control["unit"].get<std::string>();
    const json& def = control["default"];
    if (def.is_boolean()) {
      facts.push_back(std::string("default ") + (def.get<bool>() ? "on" : "off"));
    } else if (def.is_number() && !control["choices"].empty()) {
      for (const json& choice : control["choices"]) {
        if (choice["value"] == def) {
          facts.push_back("default " + choice["label"].get<std::string>());
        }
      }
    } else if (def.is_number()) {
      facts.push_back("default " + Short(def.get<double>()));
    } else if (type == "gradient") {
      facts.push_back("default: the shader's own");
    }
    const json& low = control["min"];
    const json& high = control["max"];
    if (low.is_number() && high.is_number()) {
      facts.push_back(Short(low.get<double>()) + " to " + Short(high.get<double>()));
    } else if (low.is_number()) {
      facts.push_back("at least " + Short(low.get<double>()));
    } else if (high.is_number()) {
      facts.push_back("at most " + Short(high.get<double>()));
    }
    const json& slider = control["slider"];
    if (slider.is_object() && (slider["min"] != low || slider["max"] != high)) {
      facts.push_back("slider " + Short(slider["min"].get<double>()) + " to " +
                      Short(slider["max"].get<double>()));
    }
    if (control["step"].is_number())
      facts.push_back("step " + Short(control["step"].get<double>()));
    std::string text;
    for (const std::string& fact : facts) text += (text.empty() ? "" : "  ·  ") + fact;
    if (!control["choices"].empty()) {
      text += "\nchoices:";
      bool first = true;
      for (const json& choice : control["choices"]) {
        text += (first ? " " : ", ") + choice["label"].get<std::string>() + " (" +
                std::to_string(choice["value"].get<int>()) + ")";
        first = false;
      }
    }
    return text;
  }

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
    for (int i = 0; i < kSwatchesPerRow; ++i) {
      values.push_back(scene::FormatNumber(low + (high - low) * i / (kSwatchesPerRow - 1)));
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
      host::PluginShader& shader = Lane(i);
      shader.Data() = defaults_;
      for (const std::string& with : text.with) Apply(shader, with);
      for (const std::string& set : planned[i].sets) Apply(shader, set);
      shaders.push_back(&shader);
    }
    std::vector<Surface> images = RenderAll(shaders, kSwatchSize, text.channel);
    std::vector<Swatch> swatches;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      Swatch swatch{std::move(images[i]), planned[i].caption, nullptr};
      if (def.type == "gradient") {
        if (const host::GradientData* data = shaders[i]->Data().GetGradient(def.id)) {
          swatch.strip = GradientStrip(*data, PixelsFor(kSwatchSize));
        }
      }
      swatches.push_back(std::move(swatch));
    }
    return swatches;
  }

  // The shader of swatch `index`'s own scene, made on first use.
  host::PluginShader& Lane(std::size_t index) {
    while (lanes_.size() <= index)
      lanes_.push_back(scene::ParseScene(host_, kPlainScene, "a swatch's scene"));
    return *lanes_[index].target;
  }

  // Renders `shaders` side by side, each on its share of the cores (the results do not depend on
  // the number of threads).
  std::vector<Surface> RenderAll(const std::vector<host::Node*>& shaders, double points,
                                 host::UInt32 channel) {
    const int count = static_cast<int>(shaders.size());
    if (count == 0) return {};
    const int cores = options_.threads > 0
                          ? options_.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int pixels = PixelsFor(points);
    std::vector<std::vector<float>> rgb(shaders.size());
    std::vector<host::RenderStats> rendered(shaders.size());
    std::vector<std::exception_ptr> failures(shaders.size());
    const Clock::time_point start = Clock::now();
    {
      std::vector<std::thread> workers;
      for (int i = 0; i < count; ++i) {
        host::RenderOptions render;
        render.width = pixels;
        render.height = pixels;
        // Cores shared out: the first swatches take the ones left over.
        render.threads = std::max(1, cores / count + (i < cores % count ? 1 : 0));
        render.channel = channel;
        workers.emplace_back([&, i, render] {
          try {
            rendered[i] = host::Render(*shaders[i], render, rgb[i]);
          } catch (...) {
            failures[i] = std::current_exception();
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
    }
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    stats_.renderSeconds += Since(start);
    double sampling = 0.0;
    std::vector<Surface> images;
    for (int i = 0; i < count; ++i) {
      sampling = std::max(sampling, rendered[i].seconds);
      stats_.samples += rendered[i].samples;
      ++stats_.pictures;
      images.push_back(ToSurface(rgb[i], pixels, pixels));
    }
    stats_.sampleSeconds += sampling;
    return images;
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
    const Layout heading = pages.Text(Escape(title), kDocumentTitle, kWidth);
    pages.Draw(heading, kLeft, pages.Y());
    pages.Advance(Pages::Height(heading));
    pages.Paragraph(Escape("Help for version " + version_), kSmall, 0.0, 14.0);
    const ManualSection* overview = text_.Find("overview");
    if (overview != nullptr) {
      for (const std::string& paragraph : overview->paragraphs) {
        pages.Paragraph(Markup(Expand(paragraph, overview->line)));
      }
    }
    Reset();
    const Surface image = Render(*shader_, kOverviewSize);
    pages.Need(kOverviewSize + 30.0);
    const double x = kLeft + (kWidth - kOverviewSize) / 2;
    pages.Image(image.get(), x, pages.Y() + 6.0, kOverviewSize, kOverviewSize);
    pages.Advance(kOverviewSize + 10.0);
    const Layout caption = pages.Text(Escape("The default pattern, every control at its default."),
                                      kCaption, kWidth, PANGO_ALIGN_CENTER);
    pages.Draw(caption, kLeft, pages.Y(), 0.3);
    pages.Advance(Pages::Height(caption) + 8.0);
  }

  // A group's heading and prose stay on the page of its first control.
  void Group(const std::string& group, const ManualSection& section) {
    Pages& pages = *pages_;
    const Layout heading = pages.Text(Escape(group), kGroupTitle, kWidth);
    std::vector<Layout> paragraphs;
    double leadHeight = 10.0 + Pages::Height(heading) + 4.0 + 4.0;
    for (const std::string& paragraph : section.paragraphs) {
      paragraphs.push_back(pages.Text(Markup(Expand(paragraph, section.line)), kBody, kWidth));
      leadHeight += Pages::Height(paragraphs.back()) + 6.0;
    }
    const auto lead = [&] {
      if (pages.Y() > kTop) pages.Advance(10.0);
      pages.Outline(group);
      pages.Draw(heading, kLeft, pages.Y());
      pages.Advance(Pages::Height(heading) + 4.0);
      for (const Layout& paragraph : paragraphs) {
        pages.Draw(paragraph, kLeft, pages.Y());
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
      prose += (prose.empty() ? "" : "\n") + Markup(Expand(paragraph, text.line));
    }
    const std::string note = SwatchNote(text);
    std::vector<Swatch> swatches = Swatches(control, text);

    const Layout title = pages.Text(Escape(label), kControlTitle, kWidth * 0.6);
    const Layout id =
        pages.Text(Mono(name) + "  " + Escape(std::to_string(control["id"].get<int>())), kSmall,
                   kWidth * 0.5, PANGO_ALIGN_RIGHT);
    const Layout factsLayout = pages.Text(facts, kSmall, kWidth);
    const Layout proseLayout = pages.Text(prose, kBody, kWidth);
    const Layout noteLayout = pages.Text("<i>" + Escape(note) + "</i>", kCaption, kWidth);
    double height = Pages::Height(title) + 2.0 + Pages::Height(factsLayout) + 4.0 +
                    Pages::Height(proseLayout) + 8.0;
    std::vector<Layout> captions;
    double captionHeight = 0.0;
    double stripHeight = 0.0;
    for (const Swatch& swatch : swatches) {
      captions.push_back(pages.Text(Escape(swatch.caption), kCaption, kSwatchSize + kSwatchGap - 2,
                                    PANGO_ALIGN_CENTER));
      captionHeight = std::max(captionHeight, Pages::Height(captions.back()));
      if (swatch.strip) stripHeight = kStripHeight + 3.0;
    }
    const double row = kSwatchSize + stripHeight + 4.0 + captionHeight + 6.0;
    const double rows = std::ceil(static_cast<double>(swatches.size()) / kSwatchesPerRow);
    height += rows * row;
    if (!note.empty()) height += Pages::Height(noteLayout) + 2.0;
    height += 10.0;
    // The set-up's before and after stays on the page of its button.
    const double after = name == "CORVANE_CMD_MATERIAL_SETUP" ? 190.0 : 0.0;

    pages.Need(leadHeight + height + after);
    if (lead) lead();
    double y = pages.Y();
    pages.Rule(y - 2.0);
    pages.Draw(title, kLeft, y + 2.0);
    pages.Draw(id, kLeft + kWidth * 0.5, y + 4.5, 0.3);
    y += Pages::Height(title) + 4.0;
    pages.Draw(factsLayout, kLeft, y, 0.3);
    y += Pages::Height(factsLayout) + 4.0;
    pages.Draw(proseLayout, kLeft, y);
    y += Pages::Height(proseLayout) + 8.0;
    for (std::size_t i = 0; i < swatches.size(); ++i) {
      const std::size_t column = i % kSwatchesPerRow;
      if (i > 0 && column == 0) y += row;
      const double x = kLeft + static_cast<double>(column) * (kSwatchSize + kSwatchGap);
      pages.Image(swatches[i].image.get(), x, y, kSwatchSize, kSwatchSize);
      if (swatches[i].strip) {
        pages.Image(swatches[i].strip.get(), x, y + kSwatchSize + 3.0, kSwatchSize, kStripHeight);
      }
      pages.Draw(captions[i], x - kSwatchGap / 2 + 1, y + kSwatchSize + stripHeight + 3.0, 0.2);
    }
    if (!swatches.empty()) y += row;
    if (!note.empty()) {
      pages.Draw(noteLayout, kLeft, y, 0.35);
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
        row.image = Render(*shader, kChannelSwatch, static_cast<host::UInt32>(channel));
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
        Escape("Pressed on " + report.where + ", whose channel 7 holds a colour shader:"), kSmall,
        kWidth);
    const double rowHeight = kChannelSwatch + 8.0;
    const Layout entries =
        pages.Text(Escape("Material entries written: " + (written.empty() ? "none" : written)),
                   kSmall, kWidth);
    const double height = Pages::Height(intro) + 22.0 +
                          static_cast<double>(before.size()) * rowHeight + Pages::Height(entries) +
                          16.0;
    pages.Need(height);
    double y = pages.Y();
    pages.Draw(intro, kLeft, y, 0.2);
    y += Pages::Height(intro) + 6.0;
    const double column = (kWidth - 60.0) / 2;
    const Layout channelHeading = pages.Text("<b>channel</b>", kSmall, 60.0);
    const Layout beforeHeading = pages.Text("<b>before</b>", kSmall, column);
    const Layout afterHeading = pages.Text("<b>after</b>", kSmall, column);
    pages.Draw(channelHeading, kLeft, y);
    pages.Draw(beforeHeading, kLeft + 60.0, y);
    pages.Draw(afterHeading, kLeft + 60.0 + column, y);
    y += 16.0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const Layout number = pages.Text(std::to_string(before[i].channel), kBody, 60.0);
      pages.Draw(number, kLeft + 4.0, y + kChannelSwatch / 2 - 6.0);
      const ChannelRow* cells[] = {&before[i], &after[i]};
      for (int side = 0; side < 2; ++side) {
        const double x = kLeft + 60.0 + side * column;
        const double textX = cells[side]->image ? x + kChannelSwatch + 8.0 : x;
        if (cells[side]->image) {
          pages.Image(cells[side]->image.get(), x, y, kChannelSwatch, kChannelSwatch);
        }
        const Layout what =
            pages.Text(Escape(cells[side]->what), kSmall, column - (textX - x) - 8.0);
        pages.Draw(what, textX, y + kChannelSwatch / 2 - Pages::Height(what) / 2);
      }
      y += rowHeight;
    }
    y += 2.0;
    pages.Draw(entries, kLeft, y, 0.2);
    y += Pages::Height(entries) + 14.0;
    pages.Advance(y - pages.Y());
    for (host::Node* document : scene.documents) host_.DestroyDocument(document);
  }

  void AboutText() {
    Pages& pages = *pages_;
    const Layout box = pages.Text(Escape(about_), kMono, kWidth - 40.0);
    const double height = Pages::Height(box) + 16.0;
    pages.Need(height + 20.0);
    const Layout intro = pages.Text(Escape("The message box shows:"), kSmall, kWidth);
    pages.Draw(intro, kLeft, pages.Y(), 0.2);
    pages.Advance(Pages::Height(intro) + 4.0);
    cairo_t* cr = pages.Cr();
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_rectangle(cr, kLeft, pages.Y(), kWidth * 0.6, height);
    cairo_fill(cr);
    pages.Draw(box, kLeft + 12.0, pages.Y() + 8.0);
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
        Escape("The file it opens: ") + Mono(file) + Escape(", in the plug-in's folder."), kSmall,
        0.0, 14.0);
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
    if (pages.Y() > kTop) pages.Advance(10.0);
    const std::string title = "Greyed controls";
    pages.Outline(title);
    const Layout heading = pages.Text(Escape(title), kGroupTitle, kWidth);
    pages.Draw(heading, kLeft, pages.Y());
    pages.Advance(Pages::Height(heading) + 4.0);
    for (const std::string& paragraph : section.paragraphs) {
      const bool item = paragraph.rfind("- ", 0) == 0;
      const std::string body = Markup(Expand(item ? paragraph.substr(2) : paragraph, section.line));
      pages.Paragraph(item ? "•  " + body : body, kBody, item ? 10.0 : 0.0, item ? 3.0 : 6.0);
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
      const Layout caption = pages.Text(
          "<b>" + Escape(Expand(situation.caption, section.line)) + "</b>", kSmall, 150.0);
      const Layout body = pages.Text(text, kSmall, kWidth - 160.0);
      const double height = std::max(Pages::Height(caption), Pages::Height(body));
      pages.Need(height + 8.0);
      pages.Rule(pages.Y() - 3.0, 0.88);
      pages.Draw(caption, kLeft, pages.Y());
      pages.Draw(body, kLeft + 160.0, pages.Y());
      pages.Advance(height + 8.0);
    }
  }

  const ManualOptions& options_;
  ManualStats& stats_;
  ManualText text_;
  host::Host host_;
  const host::DescriptionDef* description_ = nullptr;
  std::string name_;
  scene::Scene plain_;
  host::PluginShader* shader_ = nullptr;
  host::Container defaults_;
  std::vector<scene::Scene> lanes_;  // one scene per swatch of a row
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
