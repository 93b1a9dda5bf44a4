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
// threshold k, and a table over the float's top bits narrows the search to a few thresholds.
class SrgbQuantizer {
 public:
  explicit SrgbQuantizer(unsigned top);

  unsigned operator()(float value) const {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return top_;
    const std::uint32_t cell = Bits(value) >> shift_;
    return Search(value, cellStart_[cell], cellStart_[cell + 1]);
  }

 private:
  static std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  // The number of thresholds at most `value`, knowing that it lies in [low, high].
  unsigned Search(float value, unsigned low, unsigned high) const {
    const auto begin = thresholds_.begin();
    return static_cast<unsigned>(std::upper_bound(begin + low, begin + high, value) - begin);
  }

  unsigned top_;
  int shift_;
  std::vector<float> thresholds_;
  std::vector<std::uint16_t> cellStart_;
};

// The quantiser for 8-bit (top 255) or 16-bit (top 65535) samples, made once.
const SrgbQuantizer& SrgbFor(bool sixteen);

}  // namespace corvane::formats
