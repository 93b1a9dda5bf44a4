// The host's own noise: seeded, coherent, smooth, every channel in [0, 1]. The noise shader node
// (sdk::kNoiseShaderType) builds one field per render preparation and samples it from every render
// thread.
#pragma once

#include <array>
#include <cstdint>

#include "corvane/sdk/host_ids.h"
#include "corvane/sdk/types.h"

namespace corvane::host {

// The noise types and channel layouts, as corvane/sdk/host_ids.h defines them.
using sdk::kNoiseCells;
using sdk::kNoiseChannelsGrey;
using sdk::kNoiseChannelsIndependent;
using sdk::kNoiseGradient;
using sdk::kNoiseTurbulence;
using sdk::kNoiseValue;

bool IsKnownNoiseType(sdk::Int32 type);

// With independent channels, channel c is the grey field on the domain shifted by
// kNoiseChannelShift[c] (after scaling). The shifts are far apart, and not whole in x and y, so
// the three lattices never line up there; whole in z, so that the plane z = 0 the shaders sample
// lies on a lattice plane of every channel.
inline constexpr sdk::Vec3 kNoiseChannelShift[3] = {
    {0.0, 0.0, 0.0}, {71.3291, 13.8772, 157.0}, {193.6617, 229.1043, 42.0}};

// What the seed fixes: a doubled permutation of 0..255 and, for each of its entries, the gradient
// direction that entry selects, split by axis so a lattice corner costs three plain loads.
struct NoiseLattice {
  std::array<std::uint8_t, 512> perm{};
  std::array<double, 512> gradX{};
  std::array<double, 512> gradY{};
  std::array<double, 512> gradZ{};

  // The last step of the hash on the lattice planes that the plane z = 0 of each channel's domain
  // lies in (the red channel's 0, the green's 157, the blue's 42), with the gradients it selects,
  // for two corners that are neighbours in y: planeGrad[c][a] holds the x components of the
  // gradients at perm[a] + that plane and at perm[a + 1] + that plane, then their y components.
  // The shaders sample only z = 0, so two corners there cost two loads.
  struct alignas(16) GradPair {
    double x[2];
    double y[2];
  };
  std::array<std::array<GradPair, 511>, 3> planeGrad{};
};

struct NoiseSettings {
  sdk::Int32 type = kNoiseGradient;  // unknown codes behave like kNoiseGradient
  double scale = 1.0;                // the point is multiplied by it before lookup
  sdk::Int32 seed = 0;
  sdk::Int32 channels = kNoiseChannelsIndependent;
};

// Immutable after construction, so any number of threads may sample it at once. Sampling only
// reads, allocates nothing and gives the same bits on every platform.
class NoiseField {
 public:
  explicit NoiseField(const NoiseSettings& settings);

  // Each component in [0, 1]. The field repeats every 256 units of the scaled point; a scaled
  // point that is not finite, or beyond 1e300, gives 0.5 in every component.
  sdk::Vec3 Sample(const sdk::Vec3& p) const;

 private:
  NoiseSettings settings_;
  bool independentGradient_;  // gradient noise (or an unknown type) in three channels
  NoiseLattice lattice_;
};

}  // namespace corvane::host
