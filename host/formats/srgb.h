// The sRGB transfer function, both ways, and the exact quantiser that turns linear floats into
// sRGB-encoded codes without a pow per sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::formats {

double SrgbEncode(double linear);
double SrgbDecode(double encoded);

// Linear floats to sRGB codes 0..top, rounded to nearest in the encoded domain, exactly as
// round(top * SrgbEncode(v)) in doubles would, without a pow per sample: code k + 1 begins at
// threshold k, and a table over the float's top bits gives the first code of the value's cell,
// from which a search of a fixed few steps (as many as the fullest cell needs) counts the
// thresholds below the value. No step depends on the data, so nothing is left to guess.
class SrgbQuantizer {
 public:
  explicit SrgbQuantizer(unsigned top);

  unsigned operator()(float value) const {
    // As integers, the bits of floats from +0 up sort as the floats do: the value is clamped to
    // [0, 1] on its bits (negative values and -0 are negative integers, NaN lies beyond
    // infinity) and compared with the thresholds' bits, all by selects.
    auto v = static_cast<std::int32_t>(Bits(value));
    v = v > kInfinityBits ? 0 : v;
    v = v > 0 ? v : 0;
    v = v < kOneBits ? v : kOneBits;
    unsigned code = cellStart_[static_cast<std::uint32_t>(v) >> shift_];
    for (unsigned step = firstStep_; step != 0; step >>= 1) {
      // The thresholds are sorted: when the last of the next `step` is at most the value, all are.
      code += thresholds_[code + step - 1] <= v ? step : 0;
    }
    return code;
  }

 private:
  static constexpr std::int32_t kInfinityBits = 0x7F800000;
  static constexpr std::int32_t kOneBits = 0x3F800000;

  static std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  // The number of thresholds at most `value`, knowing that it lies in [low, high].
  unsigned Search(float value, unsigned low, unsigned high) const {
    const auto begin = thresholds_.begin();
    const auto bits = static_cast<std::int32_t>(Bits(value));
    return static_cast<unsigned>(std::upper_bound(begin + low, begin + high, bits) - begin);
  }

  unsigned top_;
  int shift_;
  unsigned firstStep_ = 0;  // the search's first step; 0: no thresholds within any cell
  // The thresholds' bits, then the largest integer, so that no step reads beyond them.
  std::vector<std::int32_t> thresholds_;
  std::vector<std::uint16_t> cellStart_;
};

// The quantiser for 8-bit (top 255) or 16-bit (top 65535) samples, made once.
const SrgbQuantizer& SrgbFor(bool sixteen);

}  // namespace corvane::formats
