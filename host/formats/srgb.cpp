// The sRGB transfer function and the thresholds of its quantiser.
#include "formats/srgb.h"

#include <cmath>
#include <limits>

namespace corvane::formats {

double SrgbEncode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double SrgbDecode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

SrgbQuantizer::SrgbQuantizer(unsigned top) : top_(top), shift_(top > 255 ? 13 : 16) {
  thresholds_.resize(top);
  for (unsigned k = 0; k < top; ++k) {
    const double target = (k + 0.5) / top;
    float t = static_cast<float>(SrgbDecode(target));
    // The smallest float that encodes to at least the midpoint.
    while (t > 0.0f && SrgbEncode(std::nextafter(t, 0.0f)) >= target) t = std::nextafter(t, 0.0f);
    while (SrgbEncode(t) < target) t = std::nextafter(t, 2.0f);
    thresholds_[k] = static_cast<std::int32_t>(Bits(t));
  }
  // Every value the search sees lies in [0, 1]: the cells of 0 to the cell of 1, and the one
  // after it, whose start bounds the last.
  const std::uint32_t cells = (Bits(1.0f) >> shift_) + 2;
  cellStart_.resize(cells);
  unsigned widest = 0;
  for (std::uint32_t c = 0; c < cells; ++c) {
    float first = 0.0f;
    const std::uint32_t bits = c << shift_;
    std::memcpy(&first, &bits, sizeof first);
    cellStart_[c] = static_cast<std::uint16_t>(Search(first, 0, top_));
    if (c > 0) widest = std::max<unsigned>(widest, cellStart_[c] - cellStart_[c - 1]);
  }
  // Steps 2^k down to 1 count up to 2^(k+1) - 1 thresholds past a cell's start.
  while (firstStep_ * 2 <= widest) firstStep_ = firstStep_ == 0 ? 1 : firstStep_ * 2;
  cellStart_.pop_back();
  thresholds_.resize(top + 2 * std::max(1u, firstStep_), std::numeric_limits<std::int32_t>::max());
}

// Each table is made the first time its depth is asked for: the 16-bit one takes milliseconds
// that an 8-bit image does not need.
const SrgbQuantizer& SrgbFor(bool sixteen) {
  if (sixteen) {
    static const SrgbQuantizer wide(65535);
    return wide;
  }
  static const SrgbQuantizer eight(255);
  return eight;
}

}  // namespace corvane::formats
