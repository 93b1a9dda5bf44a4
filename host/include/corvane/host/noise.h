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

// What the seed fixes: a doubled permutation of 0..255 and, for each of its entries, the gradient
// direction that entry selects, split by axis so a lattice corner costs three plain loads.
struct NoiseLattice {
  std::array<std::uint8_t, 512> perm{};
  std::array<double, 512> gradX{};
  std::array<double, 512> gradY{};
  std::array<double, 512> gradZ{};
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
  NoiseLattice lattice_;
};

}  // namespace corvane::host
