// The sRGB transfer function and the thresholds of its quantiser.
#include "formats/srgb.h"

#include <cmath>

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
    thresholds_[k] = t;
  }
  const std::uint32_t cells = (Bits(1.0f) >> shift_) + 2;
  cellStart_.resize(cells);
  for (std::uint32_t c = 0; c < cells; ++c) {
    float first = 0.0f;
    const std::uint32_t bits = c << shift_;
    std::memcpy(&first, &bits, sizeof first);
    cellStart_[c] = static_cast<std::uint16_t>(Search(first, 0, top_));
  }
}

const SrgbQuantizer& SrgbFor(bool sixteen) {
  static const SrgbQuantizer eight(255);
  static const SrgbQuantizer wide(65535);
  return sixteen ? wide : eight;
}

}  // namespace corvane::formats
