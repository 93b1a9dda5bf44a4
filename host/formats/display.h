// The display transform: how the shader's linear values become what a screen or a display image
// (PNG, the workbench's preview and gradient strip, the help document's swatches) shows. Every
// face goes through it, so the same scene and choice give the same bytes everywhere.
//
// Without a colour configuration it is the built-in sRGB transfer (or the values as they are);
// with an OpenColorIO configuration it is one of the configuration's displays and views, applied
// to values in a colour space of the configuration (its scene_linear role unless named).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::formats {

// The built-in transfers.
enum class Transfer {
  kSrgb,    // the sRGB transfer function, tagged sRGB (with gAMA and cHRM)
  kLinear,  // the values as they are, tagged gAMA 1.0
};

// "srgb" or "linear", any case; anything else is an InputError.
Transfer TransferFor(const std::string& name);
const char* TransferName(Transfer transfer);  // "srgb", "linear"

// The display of the built-in transfers, whose views are "srgb" and "linear".
inline constexpr const char* kBuiltInDisplay = "built-in";

// The text of a PNG made through an OpenColorIO display and view: Describe() of its transform.
inline constexpr const char* kDisplayKey = "Display";

// What a PNG's colour chunks say of the codes a transform writes.
enum class DisplayTag {
  kSrgb,    // sRGB, gAMA and cHRM
  kLinear,  // gAMA 1.0
  kGamma,   // gAMA of a pure power law (Gamma())
  kNone,    // a curve no chunk states: the file's texts name the display and view
};

// One display with its views, in the configuration's order.
struct DisplayViews {
  std::string display;
  std::vector<std::string> views;
  std::string defaultView;
};

class DisplayTransform;

// A colour configuration: none (the built-in transfers) or an OpenColorIO configuration file, with
// the colour space the shader's values are taken to be in. Cheap to copy; safe to share between
// threads.
class ColourConfig {
 public:
  // No configuration: the built-in display "built-in" with the views "srgb" and "linear".
  ColourConfig();
  // Loads an OpenColorIO configuration; `colorspace` names the shader's colour space (empty: the
  // configuration's scene_linear role). Fails with an InputError naming the file, or listing the
  // colour spaces when `colorspace` is not one of them.
  static ColourConfig Load(const std::string& path, const std::string& colorspace = "");

  bool IsOcio() const { return ocio_ != nullptr; }
  std::string Path() const;        // the file; empty without one
  std::string Sha256() const;      // of the file's bytes, in hex; empty without one
  std::string Colorspace() const;  // the shader's colour space; empty without one
  // The colour space's primaries and white as CIE xy (red, green, blue, white), where the
  // configuration's cie_xyz_d65_interchange role gives them; null otherwise. Without a
  // configuration, the built-in transfers' Rec. 709 primaries with a D65 white.
  const std::array<float, 8>* Primaries() const;

  // Every display with its views, the default display first.
  std::vector<DisplayViews> Displays() const;
  std::string DefaultDisplay() const;
  std::string DefaultView(const std::string& display) const;

  // The transform of `display` and `view` (empty: the defaults). A name that is not there is an
  // InputError that lists the valid ones.
  DisplayTransform Transform(const std::string& display = "", const std::string& view = "") const;
  // A built-in transfer for display images, with this config's colour space for EXRs.
  DisplayTransform BuiltIn(Transfer transfer) const;

 private:
  struct Ocio;
  std::shared_ptr<const Ocio> ocio_;
};

// One display and view, ready to encode. Cheap to copy; Encode may run on many threads at once.
class DisplayTransform {
 public:
  // The built-in sRGB transfer.
  DisplayTransform() = default;
  explicit DisplayTransform(Transfer transfer) : transfer_(transfer) {}

  bool IsOcio() const { return ocio_ != nullptr; }
  // The built-in transfer; meaningless for an OpenColorIO one.
  Transfer BuiltIn() const { return transfer_; }
  std::string Display() const;
  std::string View() const;
  const ColourConfig& Config() const { return config_; }

  DisplayTag Tag() const;
  double Gamma() const;  // for DisplayTag::kGamma: the file's gAMA (the encoding exponent)

  // For people and files: "sRGB transfer (built in)", "linear (the values as they are)",
  // "OpenColorIO display \"sRGB\", view \"Standard\", from \"lin_rec709\" (config FILE)".
  std::string Describe() const;

  // `count` linear samples (RGB triples, so a multiple of 3) as codes 0..255 or 0..65535:
  // clamped to [0, 1] after the transform, NaN as 0, rounded to nearest. The built-in sRGB
  // transfer rounds exactly in the encoded domain.
  void Encode(const float* linear, std::size_t count, std::uint8_t* codes) const;
  void Encode(const float* linear, std::size_t count, std::uint16_t* codes) const;

 private:
  friend class ColourConfig;

 public:
  struct Processor;  // an OpenColorIO processor and what it is

 private:
  Transfer transfer_ = Transfer::kSrgb;
  ColourConfig config_;
  std::shared_ptr<const Processor> ocio_;
};

}  // namespace corvane::formats
