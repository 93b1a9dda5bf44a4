// The host's own noise: seeded, coherent, smooth, every channel in [0, 1]. The noise shader node
// (type 1011116) builds one field per render preparation and samples it from every render thread.
#pragma once

#include <array>
#include <cstdint>

#include "corvane/sdk/types.h"

namespace corvane::host {

// Noise types of parameter 1001.
inline constexpr sdk::Int32 kNoiseValue = 2001;
inline constexpr sdk::Int32 kNoiseGradient = 2008;
inline constexpr sdk::Int32 kNoiseTurbulence = 2013;
inline constexpr sdk::Int32 kNoiseCells = 2021;

// Parameter 1022, the channel layout: 2099 gives three independent channels (r, g, b from
// decorrelated fields); 2098 gives one grey field in all three.
inline constexpr sdk::Int32 kNoiseChannelsIndependent = 2099;
inline constexpr sdk::Int32 kNoiseChannelsGrey = 2098;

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
  sdk::Int32 type = kNoiseGradient;  // 1001; unknown codes behave like kNoiseGradient
  double scale = 1.0;                // 1002: the point is multiplied by it before lookup
  sdk::Int32 seed = 0;               // 1024
  sdk::Int32 channels = kNoiseChannelsIndependent;  // 1022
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
