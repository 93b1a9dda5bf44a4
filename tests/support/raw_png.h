// A PNG as libpng reads it with no transformation, for checking the codes and chunks the
// command writes.
#pragma once

#include <png.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

// The header, the colour chunks, the texts and the raw samples.
struct RawPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  bool hasSrgb = false;
  int srgbIntent = -1;
  bool hasGamma = false;
  png_fixed_point gamma = 0;
  bool hasChrm = false;
  double white[2] = {};
  double red[2] = {};
  double green[2] = {};
  double blue[2] = {};
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<int> itxt;  // the compression field of each text
  std::vector<unsigned> samples;
  std::string error;
};

RawPng ReadRaw(const std::string& path);
RawPng ReadRawBytes(std::string_view bytes);

}  // namespace corvane::testing
