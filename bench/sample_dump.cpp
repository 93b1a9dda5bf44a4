// Every bit of many samples, for comparing two builds: the real plug-in in the stand-in host,
// parameter sets drawn (with a fixed seed) from values across and beyond every range (signed
// zeros, denormals, infinities, NaN, grey and saturated knots, saturation 0 and 1, every colour
// mode, channel 7), each sampled at a grid of positions and at special ones. Writes the results'
// raw bytes to FILE and one checksum per parameter set to standard output; two builds agree when
// the files are equal (cmp).
//
//   corvane_sample_dump FILE [SETS]       (SETS parameter sets of 16384 samples, default 256)
//
// It uses only the host's public interfaces, so the same file builds against an older tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "corvane/host/gradient.h"
#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"

namespace {

using corvane::host::GradientData;
using corvane::host::Material;
using corvane::host::Node;
namespace host = corvane::host;
namespace sdk = corvane::sdk;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
constexpr double kLargest = std::numeric_limits<double>::max();

// A small generator with a fixed seed, the same on every platform.
struct Draw {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  template <typename T, std::size_t N>
  T From(const T (&values)[N]) {
    return values[Next() % N];
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// Values a tone parameter takes: the defaults, the ends of the ranges and beyond them.
const double kTone[] = {0.0, -0.0, 0.1, -0.3, 1.0, -1.0, 0.5, 2.0, 3.0, 1e-310, -1e-310, 1e300};
const double kSaturation[] = {0.0,  1.0, -1.0,   0.0,   1.0,  0.5, -0.5,
                              -0.0, 2.0, 1e-310, 1e300, kInf, kNan};
const double kGamma[] = {1.0, 1.0, 2.0, 0.5, 0.0, 2.2, 1e-310, -1.0};
const double kColour[] = {0.0, -0.0,  1.0,    0.5,  0.25,  0.999, 0.9995,    1e-310,  -0.2,
                          1.5, 1e300, -1e300, kInf, -kInf, kNan,  kDenormal, kLargest};
const double kRingValues[] = {0.0, 1.0, 0.2, 0.5, -0.4, 2.0, 1e-310, 1e300, -0.0};
const double kWidth[] = {0.15, 0.1, 0.0, 0.5, 1.0, -0.2, 1e-310, 2.0};
const double kSoftness[] = {1.0, 0.0, 0.5, 0.25, -0.5, 2.0};
const double kSpread[] = {1.0, 0.55, 0.0, 0.5, 2.0, -1.0, 1e-310};
const double kGain[] = {1.0, 2.0, -1.0, 0.0, 1e300, -1e308, 0.5};
const int kColourMode[] = {0, 1, 0, 1, 7, -1};

void SetKnots(Node& shader, Draw& draw) {
  GradientData gradient;
  const int knots = 1 + static_cast<int>(draw.Next() % 5);
  for (int i = 0; i < knots; ++i) {
    sdk::GradientKnot knot;
    const int kind = static_cast<int>(draw.Next() % 4);
    if (kind == 0) {  // grey, nearly grey or not at all
      const double v = draw.From(kColour);
      knot.col = {v, v, draw.Next() % 2 ? v : v * 0.9995};
    } else if (kind == 1) {
      knot.col = {draw.Unit(), draw.Unit(), draw.Unit()};
    } else {
      knot.col = {draw.From(kColour), draw.From(kColour), draw.From(kColour)};
    }
    knot.pos = draw.Next() % 3 ? draw.Unit() : static_cast<double>(i) / knots;
    knot.brightness = draw.Next() % 4 ? 1.0 : draw.From(kColour);
    knot.bias = draw.Next() % 4 ? 0.5 : draw.Unit();
    knot.interpolation = static_cast<sdk::Int32>(draw.Next() % 4);
    gradient.InsertKnot(knot);
  }
  shader.Data().Set(CORVANE_GRADIENT, gradient);
}

// Parameter set `index`: the first keeps every default; the rest change a few parameters each.
void SetParameters(Node& shader, int index, Draw& draw) {
  if (index == 0) return;
  host::Container& data = shader.Data();
  using namespace corvane;
  const int changes = 1 + static_cast<int>(draw.Next() % 8);
  for (int c = 0; c < changes; ++c) {
    switch (draw.Next() % 14) {
      case 0:
        data.Set(CORVANE_BRIGHTNESS, draw.From(kTone));
        break;
      case 1:
        data.Set(CORVANE_CONTRAST, draw.From(kTone));
        break;
      case 2:
        data.Set(CORVANE_SATURATION, draw.From(kSaturation));
        break;
      case 3:
        data.Set(CORVANE_GAMMA, draw.From(kGamma));
        break;
      case 4:
        data.Set(CORVANE_COLOR_MODE, draw.From(kColourMode));
        break;
      case 5:
        data.Set(CORVANE_GRADIENT_OFFSET, draw.From(kTone));
        break;
      case 6:
        data.Set(CORVANE_CHANNEL_GAIN, draw.From(kGain));
        break;
      case 7:
        SetKnots(shader, draw);
        break;
      case 8:
        data.Set(CORVANE_ROTATION, draw.Unit() * 7.0 - 3.5);
        break;
      case 9:
        data.Set(CORVANE_NOISE_AMOUNT, draw.From(kTone));
        break;
      case 10:
        data.Set(CORVANE_RING_SCALE, draw.From(kWidth) * 2.0);
        break;
      default: {
        const int layer = 1 + static_cast<int>(draw.Next() % kRingLayerCount);
        data.Set(RingParameter(layer, kRingEnable), draw.Next() % 3 != 0);
        data.Set(RingParameter(layer, kRingValue), draw.From(kRingValues));
        data.Set(RingParameter(layer, kRingWidth), draw.From(kWidth));
        data.Set(RingParameter(layer, kRingSoftness), draw.From(kSoftness));
        data.Set(RingParameter(layer, kRingSpread), draw.From(kSpread));
        break;
      }
    }
  }
  // Saturation 0 and 1 both come often: the default, and the end that changes every colour.
  if (draw.Next() % 4 == 0) data.Set(CORVANE_SATURATION, draw.Next() % 2 ? 1.0 : 0.0);
}

// The positions: a grid over texture space and beyond it, and special values in each coordinate.
std::vector<sdk::Vec3> Positions() {
  std::vector<sdk::Vec3> points;
  const double special[] = {
      0.0,  -0.0, kDenormal, -kDenormal,         1e-310, 0.5, 1.0, -1.0, 1e300, kInf, -kInf,
      kNan, 0.25, 0.75,      0.4999999999999999, 2.0};
  for (double u : special) {
    for (double v : special) points.push_back({u, v, 0.0});
  }
  while (points.size() < 16384) {
    const std::size_t i = points.size();
    points.push_back({static_cast<double>(i % 128) / 100.0 - 0.14,
                      static_cast<double>(i / 128 % 128) / 100.0 - 0.14, 0.0});
  }
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane_sample_dump FILE [SETS]\n");
    return 2;
  }
  const int sets = argc > 2 ? std::atoi(argv[2]) : 256;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  host::Host hostApp;
  const host::LoadResult loaded = hostApp.Boot(CORVANE_PLUGIN_PATH);
  if (!loaded) {
    std::fprintf(stderr, "corvane_sample_dump: %s\n", loaded.error.c_str());
    return 1;
  }
  Node* document = hostApp.CreateDocument();
  auto* material =
      static_cast<Material*>(document->InsertChild(hostApp.Allocate(sdk::kStandardMaterialType)));
  const std::vector<sdk::Vec3> points = Positions();
  const sdk::UInt32 flags[] = {0, sdk::ChannelFlags(7), 0x1C5, 0xFFFFFDFFu, sdk::ChannelFlags(6)};
  Draw draw;
  long long samples = 0;
  for (int set = 0; set < sets; ++set) {
    Node* shader = material->AddShader(hostApp.Allocate(corvane::kCorvaneShaderId));
    SetParameters(*shader, set, draw);
    sdk::RenderPrep prep;
    prep.document = host::ToHandle(document);
    shader->InitRender(prep);
    std::vector<double> results;
    results.reserve(points.size() * 3);
    for (std::size_t i = 0; i < points.size(); ++i) {
      sdk::Sample sample;
      sample.p = points[i];
      sample.flags = flags[(i + static_cast<std::size_t>(set)) % 5];
      const sdk::Vec3 c = shader->Sample(&sample);
      results.insert(results.end(), {c.x, c.y, c.z});
    }
    shader->FreeRender();
    shader->Detach();
    std::uint64_t sum = 1469598103934665603ull;  // FNV-1a over the bytes
    const auto* bytes = reinterpret_cast<const unsigned char*>(results.data());
    for (std::size_t i = 0; i < results.size() * sizeof(double); ++i) {
      sum = (sum ^ bytes[i]) * 1099511628211ull;
    }
    std::printf("%4d %016llx\n", set, static_cast<unsigned long long>(sum));
    if (std::fwrite(results.data(), sizeof(double), results.size(), out) != results.size()) {
      return 1;
    }
    samples += static_cast<long long>(points.size());
  }
  std::fclose(out);
  std::fprintf(stderr, "%lld samples in %d parameter sets\n", samples, sets);
  return 0;
}
