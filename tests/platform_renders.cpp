// Renders the reference scenes with the real plug-in in the stand-in host and writes each float
// RGB buffer as raw little-endian binary, so that the builds for different platforms can be
// compared value by value; and compares two such sets of files.
//
//   corvane_platform_renders render <folder> [plug-in library]
//   corvane_platform_renders compare <reference folder> <folder> <tolerance>
//
// A tolerance of 0 asks for the same bits; otherwise each value may differ by at most the
// tolerance, and NaNs and infinities must sit at the same places.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"

namespace {

namespace host = corvane::host;
namespace sdk = corvane::sdk;
namespace fs = std::filesystem;
using corvane::kCorvaneShaderId;
// Width and height of each render. With three floats per pixel a scene has 64 * 64 * 3 = 12288
// values, which makes a file of 49152 bytes.
constexpr int kSize = 64;

// One render: the name is both the file's stem and the label in the report, and setup changes a
// new shader's settings before it is drawn. A plain function pointer is enough because the lambdas
// below capture nothing.
struct Scene {
  const char* name;
  host::UInt32 channel;
  void (*setup)(host::Container&);
};

// Both modes walk this list. After a scene is added or renamed, the reference folder must be
// rendered again, or the comparison reports that scene as missing.
const Scene kScenes[] = {
    {"defaults", 0, [](host::Container&) {}},
    {"radial", 0,
     [](host::Container& d) { d.Set(CORVANE_COLOR_MODE, host::Int32{corvane::kColorModeRadial}); }},
    {"channel7_gain", corvane::kGainChannel,
     [](host::Container& d) { d.Set(CORVANE_CHANNEL_GAIN, 2.0); }},
    {"rotation_aspect", 0,
     [](host::Container& d) {
       d.Set(CORVANE_ROTATION, 0.5);
       d.Set(CORVANE_ASPECT_MODE, host::Int32{corvane::kAspectCustom});
       d.Set(CORVANE_ASPECT_CUSTOM, 2.0);
     }},
    {"four_rings_noise", 0,
     [](host::Container& d) {
       // Layers are numbered from 1, so the upper bound is included.
       for (int layer = 1; layer <= corvane::kRingLayerCount; ++layer)
         d.Set(corvane::RingParameter(layer, corvane::kRingEnable), true);
       d.Set(CORVANE_NOISE_AMOUNT, 0.5);
     }},
    // The colour finish, so that pow meets values other than the default exponent 1.
    {"colour_finish", 0,
     [](host::Container& d) {
       d.Set(CORVANE_GAMMA, 2.2);
       d.Set(CORVANE_CONTRAST, 0.3);
       d.Set(CORVANE_SATURATION, 0.5);
       d.Set(CORVANE_BRIGHTNESS, 0.1);
     }},
};

// Used for writing and for reading, so the two modes agree on the names: the scene "radial" lies
// in radial.f32.
fs::path FileOf(const fs::path& folder, const Scene& scene) {
  return folder / (std::string(scene.name) + ".f32");
}

// Returns false if the file cannot be opened, since writing to a failed stream does nothing and
// leaves it failed.
bool WriteFloats(const fs::path& path, const std::vector<float>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (const float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Shifting puts the lowest byte first whatever the machine's own byte order. 1.0f has the bits
    // 0x3F800000 and is written as 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Hands back bit patterns instead of floats, so that the caller can compare them exactly, NaNs
// included. A length that is not a multiple of 4 is refused; an empty file is read as no values.
bool ReadFloats(const fs::path& path, std::vector<std::uint32_t>& bits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() % 4 != 0) return false;
  // The zeros matter, because the loop only sets bits with |=.
  bits.assign(bytes.size() / 4, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      // Without the step through unsigned char, a byte such as 0x80 could be widened as a negative
      // number and set all the higher bits.
      bits[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + k]))
                 << (8 * k);
    }
  }
  return true;
}

int Render(const fs::path& folder, const std::string& pluginPath) {
  std::error_code ec;
  // An error is not reported here; if the folder is unusable, writing the first scene fails and
  // ends the run.
  fs::create_directories(folder, ec);
  // The variable hides the namespace of the same name, but before :: only namespaces and types are
  // looked up, so host::Render below still works.
  host::Host host;
  const host::LoadResult boot = host.Boot(pluginPath);
  if (!boot) {
    std::fprintf(stderr, "%s\n", boot.error.c_str());
    return 1;
  }
  host::Node* document = host.CreateDocument();
  auto material = host.Allocate(sdk::kStandardMaterialType);
  // The document takes over the material. The plain pointer that comes back is what the shaders
  // are attached to.
  auto* scene = static_cast<host::Material*>(document->InsertChild(std::move(material)));
  for (const Scene& s : kScenes) {
    // A new shader for each scene, so no setting carries over from the one before.
    auto shader = host.Allocate(kCorvaneShaderId);
    if (shader == nullptr) {
      std::fprintf(stderr, "%s: the shader could not be allocated\n", pluginPath.c_str());
      return 1;
    }
    host::Node* node = scene->AddShader(std::move(shader));
    s.setup(node->Data());
    host::RenderOptions options;
    options.width = kSize;
    options.height = kSize;
    options.channel = s.channel;
    std::vector<float> rgb;
    host::Render(*node, options, rgb);
    const fs::path path = FileOf(folder, s);
    // The size is tested first, so a buffer of the wrong length is never written.
    if (rgb.size() != std::size_t{kSize} * kSize * 3 || !WriteFloats(path, rgb)) {
      std::fprintf(stderr, "%s: could not render or write\n", path.string().c_str());
      return 1;
    }
  }
  // A diagnostic from the host fails the run even though all the files have been written.
  return host.Diagnostics().empty() ? 0 : 1;
}

int Compare(const fs::path& reference, const fs::path& candidate, double tolerance) {
  double largest = 0.0;
  long long differing = 0;
  bool ok = true;
  for (const Scene& s : kScenes) {
    std::vector<std::uint32_t> want;
    std::vector<std::uint32_t> got;
    // Two empty files would agree on everything, so they count as a failure. The remaining scenes
    // are still compared, to give a full report.
    if (!ReadFloats(FileOf(reference, s), want) || !ReadFloats(FileOf(candidate, s), got) ||
        want.size() != got.size() || want.empty()) {
      std::printf("%-18s missing, unreadable or of another size\n", s.name);
      ok = false;
      continue;
    }
    double sceneLargest = 0.0;
    long long sceneDiffering = 0;
    bool sceneOk = true;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Equal bits are accepted before anything else, so a NaN with the same payload in both files
      // is no difference.
      if (want[i] == got[i]) continue;
      ++sceneDiffering;
      const auto a = std::bit_cast<float>(want[i]);
      const auto b = std::bit_cast<float>(got[i]);
      if (!std::isfinite(a) || !std::isfinite(b)) {
        sceneOk = false;  // a NaN or an infinity that moved, or changed its sign or payload
        continue;
      }
      // Subtracted as doubles, so that float rounding does not blur a small difference.
      const double difference = std::fabs(static_cast<double>(a) - static_cast<double>(b));
      sceneLargest = std::max(sceneLargest, difference);
      // Zero needs its own test: 0.0 and -0.0 have different bits but a difference of 0, which is
      // not greater than 0. They fail at tolerance 0 and pass at 0.001.
      if (tolerance == 0.0 || difference > tolerance) sceneOk = false;
    }
    std::printf("%-18s %6lld of %zu values differ, largest difference %.3g: %s\n", s.name,
                sceneDiffering, want.size(), sceneLargest, sceneOk ? "ok" : "FAILED");
    largest = std::max(largest, sceneLargest);
    differing += sceneDiffering;
    ok = ok && sceneOk;
  }
  std::printf("largest difference %.9g (tolerance %.3g), %lld values differ: %s\n", largest,
              tolerance, differing, ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

// Status 2 stands for a wrong call, apart from the 1 of a failed render or comparison.
int Usage() {
  std::fprintf(stderr,
               "usage: corvane_platform_renders render <folder> [plug-in library]\n"
               "       corvane_platform_renders compare <reference folder> <folder> <tolerance>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args.size() <= 3 && args[0] == "render") {
    return Render(args[1], args.size() == 3 ? args[2] : std::string(CORVANE_PLUGIN_PATH));
  }
  if (args.size() == 4 && args[0] == "compare") {
    char* end = nullptr;
    const double tolerance = std::strtod(args[3].c_str(), &end);
    // Refuses text without a number, a number with something after it such as "0.1x", and negative
    // values. Written as a negated >=, the last test also catches NaN, for which every comparison
    // is false.
    if (end == args[3].c_str() || *end != '\0' || !(tolerance >= 0.0)) {
      std::fprintf(stderr, "%s: not a tolerance (expected a number >= 0)\n", args[3].c_str());
      return 2;
    }
    return Compare(args[1], args[2], tolerance);
  }
  return Usage();
}
