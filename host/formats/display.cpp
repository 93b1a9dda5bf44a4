// The built-in transfers, and OpenColorIO displays and views behind the same interface.
#include "formats/display.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "formats/srgb.h"
#include "support/input_error.h"
#include "support/sha256.h"

namespace OCIO = OCIO_NAMESPACE;

namespace corvane::formats {

namespace {

// Turns linear samples into 8- or 16-bit codes, through a built-in transfer or an OpenColorIO
// display and view. A ColourConfig comes first, either loaded from a file or left empty; its
// Transform checks the names against Displays() and hands out a DisplayTransform, whose Encode
// then converts buffers. In both classes a null ocio_ selects the built-in branch. What ocio_
// points to is filled in before it is stored and is const from then on, so copies share it.
constexpr const char* kSrgbView = "srgb";
constexpr const char* kLinearView = "linear";

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `"a", "b" and "c"`.
std::string QuotedList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "\"" + names[i] + "\"";
  }
  // An empty list still gives a word, so an error message does not end in empty parentheses.
  return text.empty() ? "none" : text;
}

// OpenColorIO's messages may run over several lines; ours are one.
std::string OneLine(std::string text) {
  // A closing line break becomes a space here and is trimmed below, so more text can follow
  // directly.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Samples in [0, 1] to 0..scale, rounded to nearest; NaN and values below 0 give 0.
inline unsigned Quantize(float value, float scale) {
  // Written as a negation because NaN compares false with everything: it ends up here instead of
  // reaching the integer conversion, which is undefined for it.
  if (!(value > 0.0f)) return 0;
  // Catches infinity and values too large for the conversion below. In between, 0.5 at scale 255
  // gives 127.5 + 0.5 = 128.
  if (value >= 1.0f) return static_cast<unsigned>(scale);
  // Positive here, so truncating x + 0.5 rounds to nearest; lround costs several times as much.
  return static_cast<unsigned>(value * scale + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

// The width of Code picks the range: two bytes mean codes up to 65535, otherwise up to 255.
// Samples are converted one by one, with no regard to pixel boundaries.
template <typename Code>
void EncodeBuiltIn(Transfer transfer, const float* linear, std::size_t count, Code* codes) {
  constexpr bool kSixteen = sizeof(Code) == 2;
  if (transfer == Transfer::kSrgb) {
    const SrgbQuantizer& srgb = SrgbFor(kSixteen);
    for (std::size_t i = 0; i < count; ++i) codes[i] = static_cast<Code>(srgb(linear[i]));
  } else {
    constexpr float kTop = kSixteen ? 65535.0f : 255.0f;
    for (std::size_t i = 0; i < count; ++i) codes[i] = static_cast<Code>(Quantize(linear[i], kTop));
  }
}

}  // namespace

// Matching ignores case, while the error repeats the name as it was typed. Transform also calls
// this, with a view name taken from Displays(), which is one of the two accepted words.
Transfer TransferFor(const std::string& name) {
  const std::string word = Lower(name);
  if (word == kSrgbView) return Transfer::kSrgb;
  if (word == kLinearView) return Transfer::kLinear;
  throw InputError("--transfer " + name + ": expected srgb or linear");
}

const char* TransferName(Transfer transfer) {
  return transfer == Transfer::kSrgb ? kSrgbView : kLinearView;
}

// ----- the configuration

struct ColourConfig::Ocio {
  OCIO::ConstConfigRcPtr config;
  std::string path;
  std::string sha256;
  // The name the config gives the space, even when it was found through a role.
  std::string colorspace;
  // While false, the array below may be partly written, and Primaries() answers null instead of
  // exposing it.
  bool hasPrimaries = false;
  // Pairs of x and y for red, green, blue and white, in that order.
  std::array<float, 8> primaries{};
};

namespace {

// The primaries and white of `space` through the configuration's CIE XYZ (D65) interchange
// space. A scene-referred space reaches a display-referred one through the default view
// transform, which is no colorimetric conversion, so then there are none.
bool FindPrimaries(const OCIO::Config& config, const OCIO::ColorSpace& space,
                   std::array<float, 8>& primaries) {
  if (!config.hasRole(OCIO::ROLE_INTERCHANGE_DISPLAY)) return false;
  const OCIO::ConstColorSpaceRcPtr xyz = config.getColorSpace(OCIO::ROLE_INTERCHANGE_DISPLAY);
  if (xyz == nullptr) return false;
  // Differing reference spaces are refused only when the config has view transforms; without them
  // the conversion is tried, and an OpenColorIO exception in building it means no primaries.
  if (xyz->getReferenceSpaceType() != space.getReferenceSpaceType() &&
      config.getNumViewTransforms() > 0) {
    return false;
  }
  try {
    const OCIO::ConstCPUProcessorRcPtr cpu =
        config.getProcessor(space.getName(), xyz->getName())->getDefaultCPUProcessor();
    // Full red, green and blue, then equal amounts of all three for white; the row number fixes
    // where each result lands in the array.
    const float corners[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
      float c[3] = {corners[i][0], corners[i][1], corners[i][2]};
      cpu->applyRGB(c);
      const float sum = c[0] + c[1] + c[2];
      // Chromaticity divides by this sum, so one near zero, infinite or NaN gives no result. For
      // Rec. 709 red, XYZ 0.4124, 0.2126, 0.0193 sums to 0.6444, giving x 0.64 and y 0.33.
      if (!(std::abs(sum) > 1e-6f) || !std::isfinite(sum)) return false;
      primaries[2 * static_cast<std::size_t>(i)] = c[0] / sum;
      primaries[2 * static_cast<std::size_t>(i) + 1] = c[1] / sum;
    }
  } catch (const OCIO::Exception&) {
    return false;
  }
  return true;
}

}  // namespace

ColourConfig::ColourConfig() = default;

ColourConfig ColourConfig::Load(const std::string& path, const std::string& colorspace) {
  // Warnings would break the one-line messages; what is wrong with a config comes as an error.
  static std::once_flag quiet;
  // The logging level belongs to the whole process, so it is set once, even when several threads
  // load configs together.
  std::call_once(quiet, [] { OCIO::SetLoggingLevel(OCIO::LOGGING_LEVEL_NONE); });
  auto ocio = std::make_shared<Ocio>();
  ocio->path = path;
  ocio->sha256 = FileSha256Hex(path);
  try {
    ocio->config = OCIO::Config::CreateFromFile(path.c_str());
    // A config that parses but is inconsistent is refused here, under the file's name, and not
    // later when a display is used.
    ocio->config->validate();
  } catch (const OCIO::Exception& e) {
    throw InputError(path + ": not a usable OpenColorIO config: " + OneLine(e.what()));
  }
  const OCIO::Config& config = *ocio->config;
  std::vector<std::string> spaces;
  // A negative count cast to size_t would ask for an enormous reservation.
  spaces.reserve(static_cast<std::size_t>(std::max(0, config.getNumColorSpaces())));
  for (int i = 0; i < config.getNumColorSpaces(); ++i) {
    spaces.emplace_back(config.getColorSpaceNameByIndex(i));
  }
  // getColorSpace accepts role names as well as colour space names, so one lookup serves both the
  // default and a named space.
  const std::string wanted = colorspace.empty() ? OCIO::ROLE_SCENE_LINEAR : colorspace;
  const OCIO::ConstColorSpaceRcPtr space = config.getColorSpace(wanted.c_str());
  // The same failed lookup gets two messages: here nobody named a space, so the user is asked to
  // name one; below, the name given is at fault.
  if (space == nullptr && colorspace.empty()) {
    throw InputError(path + " has no scene_linear role: name the shader's colour space (" +
                     QuotedList(spaces) + ")");
  }
  if (space == nullptr) {
    throw InputError("colour space \"" + colorspace + "\" is not in " + path +
                     " (its colour spaces: " + QuotedList(spaces) + ")");
  }
  ocio->colorspace = space->getName();
  // Missing primaries do not fail the load.
  ocio->hasPrimaries = FindPrimaries(config, *space, ocio->primaries);
  ColourConfig out;
  out.ocio_ = std::move(ocio);
  return out;
}

std::string ColourConfig::Path() const { return ocio_ != nullptr ? ocio_->path : ""; }

std::string ColourConfig::Sha256() const { return ocio_ != nullptr ? ocio_->sha256 : ""; }

std::string ColourConfig::Colorspace() const { return ocio_ != nullptr ? ocio_->colorspace : ""; }

const std::array<float, 8>* ColourConfig::Primaries() const {
  // Rec. 709 with a D65 white.
  static const std::array<float, 8> rec709 = {0.64f, 0.33f, 0.30f,   0.60f,
                                              0.15f, 0.06f, 0.3127f, 0.3290f};
  // The pointer leads to a static array here, but into the shared configuration below, where it
  // stays valid only while a copy of this ColourConfig, or a transform holding one, is alive.
  if (ocio_ == nullptr) return &rec709;
  return ocio_->hasPrimaries ? &ocio_->primaries : nullptr;
}

std::vector<DisplayViews> ColourConfig::Displays() const {
  // The view names here are the words TransferFor accepts; Transform relies on that.
  if (ocio_ == nullptr) return {{kBuiltInDisplay, {kSrgbView, kLinearView}, kSrgbView}};
  const OCIO::Config& config = *ocio_->config;
  std::vector<DisplayViews> displays;
  for (int d = 0; d < config.getNumDisplays(); ++d) {
    DisplayViews entry;
    entry.display = config.getDisplay(d);
    for (int v = 0; v < config.getNumViews(entry.display.c_str()); ++v) {
      entry.views.emplace_back(config.getView(entry.display.c_str(), v));
    }
    entry.defaultView = config.getDefaultView(entry.display.c_str());
    displays.push_back(std::move(entry));
  }
  // The default display first, the others in the config's order.
  const std::string first = DefaultDisplay();
  // Stable, so only the default display moves: A, B, C with default B becomes B, A, C.
  std::stable_partition(displays.begin(), displays.end(),
                        [&](const DisplayViews& d) { return d.display == first; });
  return displays;
}

std::string ColourConfig::DefaultDisplay() const {
  return ocio_ != nullptr ? ocio_->config->getDefaultDisplay() : kBuiltInDisplay;
}

std::string ColourConfig::DefaultView(const std::string& display) const {
  // The built-in display is the only one without a config, so the argument is not looked at.
  if (ocio_ == nullptr) return kSrgbView;
  return ocio_->config->getDefaultView(display.c_str());
}

// ----- one display and view

struct DisplayTransform::Processor {
  OCIO::ConstCPUProcessorRcPtr cpu;
  std::string display;
  std::string view;
  DisplayTag tag = DisplayTag::kNone;
  // The exponent measured at mid grey. Classify may leave a value here under other tags too, so it
  // counts only together with kGamma.
  double gamma = 0.0;
};

namespace {

// What the codes of a display and view hold: the sRGB curve over Rec. 709, no curve, or a pure
// power law, found by what the view's colour space does to a few Rec. 709 colours (given through
// the config's CIE XYZ interchange space where it has one, else as its scene_linear values).
// Anything else is tagged by the file's texts alone.
void Classify(const OCIO::Config& config, const std::string& display, const std::string& view,
              DisplayTag& tag, double& gamma) {
  // Set before anything else, because the early returns below leave these values as the answer.
  tag = DisplayTag::kNone;
  gamma = 0.0;
  const char* viewSpaceName = config.getDisplayViewColorSpaceName(display.c_str(), view.c_str());
  const OCIO::ConstColorSpaceRcPtr viewSpace = config.getColorSpace(viewSpaceName);
  if (viewSpace == nullptr) return;
  // A data space is not subject to colour conversion, so its numbers are tagged as they are,
  // without being measured.
  if (viewSpace->isData()) {
    tag = DisplayTag::kLinear;
    return;
  }
  const bool throughXyz = config.hasRole(OCIO::ROLE_INTERCHANGE_DISPLAY);
  OCIO::ConstCPUProcessorRcPtr cpu;
  try {
    // Measures only the step into the view's colour space, not the whole display and view, whose
    // tone mapping would hide the encoding curve.
    cpu = config
              .getProcessor(throughXyz ? OCIO::ROLE_INTERCHANGE_DISPLAY : OCIO::ROLE_SCENE_LINEAR,
                            viewSpace->getName())
              ->getDefaultCPUProcessor();
  } catch (const OCIO::Exception&) {
    return;
  }
  // Rec. 709 with a D65 white to CIE XYZ.
  constexpr double kToXyz[3][3] = {{0.4123908, 0.3575843, 0.1804808},
                                   {0.2126390, 0.7151687, 0.0721923},
                                   {0.0193308, 0.1191948, 0.9505322}};
  // Takes a linear Rec. 709 colour and returns what the view's space makes of it. Through XYZ the
  // colour is multiplied by the matrix first; otherwise the processor receives the numbers
  // unchanged.
  const auto apply = [&](const double(&rgb)[3], double(&out)[3]) {
    float c[3];
    for (int i = 0; i < 3; ++i) {
      c[i] = static_cast<float>(throughXyz ? kToXyz[i][0] * rgb[0] + kToXyz[i][1] * rgb[1] +
                                                 kToXyz[i][2] * rgb[2]
                                           : rgb[i]);
    }
    cpu->applyRGB(c);
    for (int i = 0; i < 3; ++i) out[i] = c[i];
  };
  double grey[3];
  apply({0.5, 0.5, 0.5}, grey);
  // Solves 0.5^g = output for g. An output of 0.7297 gives g = 0.4545, the encoding for a 2.2
  // display. Outputs outside (0, 1) yield no usable exponent, and the 0 rules out the power law.
  gamma = grey[1] > 0.0 && grey[1] < 1.0 ? std::log(grey[1]) / std::log(0.5) : 0.0;
  // Half an 8-bit code is 2e-3: closer than this, the codes are the tagged curve's.
  constexpr double kClose = 5e-4;
  // 0.002 lies in the straight segment of the sRGB curve, where a power law differs from it. The
  // samples with unequal channels expose spaces that mix channels or have other primaries.
  const double samples[][3] = {{0.002, 0.002, 0.002}, {0.01, 0.05, 0.1}, {0.18, 0.3, 0.5},
                               {0.7, 0.9, 1.0},       {0.5, 0.02, 0.8},  {0.25, 0.6, 0.04}};
  bool srgb = true;
  bool identity = true;
  bool power = gamma > 0.0;
  // The three candidates are tested side by side; a single channel of a single sample that is off
  // rules a candidate out for good.
  for (const auto& sample : samples) {
    double out[3];
    apply(sample, out);
    for (int c = 0; c < 3; ++c) {
      srgb = srgb && std::abs(out[c] - SrgbEncode(sample[c])) < kClose;
      identity = identity && std::abs(out[c] - sample[c]) < kClose;
      power = power && std::abs(out[c] - std::pow(sample[c], gamma)) < kClose;
    }
  }
  // Identity goes first because it also passes as a power law: grey 0.5 stays 0.5, which makes
  // gamma 1.
  tag = identity ? DisplayTag::kLinear
        : srgb   ? DisplayTag::kSrgb
        : power  ? DisplayTag::kGamma
                 : DisplayTag::kNone;
}

}  // namespace

// Resolves the display, then the view within it, and only then builds anything, so an unknown name
// fails with a list of the valid ones.
DisplayTransform ColourConfig::Transform(const std::string& display,
                                         const std::string& view) const {
  const std::vector<DisplayViews> displays = Displays();
  const std::string shownDisplay = display.empty() ? DefaultDisplay() : display;
  const auto found = std::find_if(displays.begin(), displays.end(), [&](const DisplayViews& d) {
    // Names from a config must match exactly, since it may tell them apart by case; the built-in
    // ones match in any case.
    return ocio_ != nullptr ? d.display == shownDisplay : Lower(d.display) == Lower(shownDisplay);
  });
  const std::string where = ocio_ != nullptr ? "in " + ocio_->path : "built in";
  if (found == displays.end()) {
    std::vector<std::string> names;
    names.reserve(displays.size());
    for (const DisplayViews& d : displays) names.push_back(d.display);
    throw InputError("display \"" + shownDisplay + "\" is not " + where +
                     " (displays: " + QuotedList(names) +
                     (ocio_ != nullptr ? ")" : "; an OpenColorIO config offers others)"));
  }
  // The default view is that of the display just found, not of the default display.
  const std::string shownView = view.empty() ? found->defaultView : view;
  const auto viewFound =
      std::find_if(found->views.begin(), found->views.end(), [&](const std::string& v) {
        return ocio_ != nullptr ? v == shownView : Lower(v) == Lower(shownView);
      });
  if (viewFound == found->views.end()) {
    throw InputError("view \"" + shownView + "\" is not a view of display \"" + found->display +
                     "\" " + where + " (its views: " + QuotedList(found->views) + ")");
  }
  DisplayTransform transform;
  // Copies only a shared pointer, yet keeps the configuration alive for Describe() and Config()
  // after the original is gone.
  transform.config_ = *this;
  if (ocio_ == nullptr) {
    transform.transfer_ = TransferFor(*viewFound);
    return transform;
  }
  auto processor = std::make_shared<DisplayTransform::Processor>();
  processor->display = found->display;
  processor->view = *viewFound;
  // Building the processor here makes a view that cannot be computed fail when it is chosen,
  // before Encode is called. It starts from the colour space resolved in Load.
  try {
    const OCIO::ConstProcessorRcPtr built =
        ocio_->config->getProcessor(ocio_->colorspace.c_str(), processor->display.c_str(),
                                    processor->view.c_str(), OCIO::TRANSFORM_DIR_FORWARD);
    processor->cpu = built->getDefaultCPUProcessor();
  } catch (const OCIO::Exception& e) {
    throw InputError(ocio_->path + ": display \"" + processor->display + "\", view \"" +
                     processor->view + "\": " + OneLine(e.what()));
  }
  Classify(*ocio_->config, processor->display, processor->view, processor->tag, processor->gamma);
  // From here on ocio_ decides the behaviour, and transfer_ keeps a default that goes unused.
  transform.ocio_ = std::move(processor);
  return transform;
}

// Leaves the transform's ocio_ null but keeps the configuration, so IsOcio() is false on the
// result even when its Config() is an OpenColorIO one.
DisplayTransform ColourConfig::BuiltIn(Transfer transfer) const {
  DisplayTransform transform(transfer);
  transform.config_ = *this;
  return transform;
}

std::string DisplayTransform::Display() const {
  return ocio_ != nullptr ? ocio_->display : kBuiltInDisplay;
}

std::string DisplayTransform::View() const {
  if (ocio_ != nullptr) return ocio_->view;
  return TransferName(transfer_);
}

DisplayTag DisplayTransform::Tag() const {
  if (ocio_ != nullptr) return ocio_->tag;
  return transfer_ == Transfer::kSrgb ? DisplayTag::kSrgb : DisplayTag::kLinear;
}

double DisplayTransform::Gamma() const { return ocio_ != nullptr ? ocio_->gamma : 0.0; }

std::string DisplayTransform::Describe() const {
  if (ocio_ == nullptr) {
    return transfer_ == Transfer::kSrgb ? "sRGB transfer (built in)"
                                        : "linear (the values as they are)";
  }
  return "OpenColorIO display \"" + ocio_->display + "\", view \"" + ocio_->view + "\", from \"" +
         config_.Colorspace() + "\" (config " + config_.Path() + ")";
}

namespace {

template <typename Code>
void EncodeOcio(const OCIO::CPUProcessor& cpu, const float* linear, std::size_t count,
                Code* codes) {
  constexpr float kTop = sizeof(Code) == 2 ? 65535.0f : 255.0f;
  // The processor works in place, a bounded run of pixels at a time.
  constexpr std::size_t kRun = std::size_t{3} * 1024;
  // The input is const, so each run is copied here before the processor overwrites it. The buffer
  // is local, which lets concurrent calls share one processor.
  float run[kRun];
  // The run length is a multiple of 3, so no pixel is split between runs. A count of 7500 goes as
  // 3072, 3072 and 1356 samples.
  for (std::size_t at = 0; at < count; at += kRun) {
    const std::size_t n = std::min(kRun, count - at);
    std::copy(linear + at, linear + at + n, run);
    // Described as one row of n / 3 RGB pixels; the division is exact only if count is a multiple
    // of 3, as the callers must ensure.
    OCIO::PackedImageDesc image(run, static_cast<long>(n / 3), 1, 3);
    cpu.apply(image);
    // Clamping comes after the transform, so linear values above 1 reach the view's curve intact.
    for (std::size_t i = 0; i < n; ++i) codes[at + i] = static_cast<Code>(Quantize(run[i], kTop));
  }
}

}  // namespace

void DisplayTransform::Encode(const float* linear, std::size_t count, std::uint8_t* codes) const {
  if (ocio_ != nullptr) {
    EncodeOcio(*ocio_->cpu, linear, count, codes);
  } else {
    EncodeBuiltIn(transfer_, linear, count, codes);
  }
}

// Same two routes as the 8-bit overload; the pointer's type alone raises the top code to 65535.
void DisplayTransform::Encode(const float* linear, std::size_t count, std::uint16_t* codes) const {
  if (ocio_ != nullptr) {
    EncodeOcio(*ocio_->cpu, linear, count, codes);
  } else {
    EncodeBuiltIn(transfer_, linear, count, codes);
  }
}

}  // namespace corvane::formats
