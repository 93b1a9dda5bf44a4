// Image files: PNG (8 or 16 bits per channel, through libpng) and OpenEXR (32-bit float, through
// OpenEXR), written to a temporary file beside the target and renamed into place when complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace corvane::cli {

enum class ImageFormat { kPng8, kPng16, kExr };

// By the extension of `path` (.png or .exr, any case); `depth` is 8 or 16 and is for PNG only.
// Fails with an InputError for any other extension or depth.
ImageFormat FormatFor(const std::string& path, int depth, bool depthGiven);

// A float RGB image, row 0 at the top, three floats per pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
};

// Refuses sizes of zero and sizes whose float buffer would not fit in memory, before anything is
// allocated: at most 16384 x 16384 pixels, and no more than the machine's physical memory.
void CheckImageSize(long long width, long long height);

// Writes `image` to `file` (a path, written at once). PNG clamps to [0, 1] (NaN as 0) and writes
// the values as they are, with no colour transform; EXR keeps every float.
void WriteImage(const std::string& file, ImageFormat format, const Image& image);
// The same into the temporary file of `output`, committed when complete.
void WriteImage(OutputFile& output, ImageFormat format, const Image& image);

// Reads a PNG (any bit depth, as RGB scaled to [0, 1]) or an EXR (R, G, B as floats).
Image ReadImage(const std::string& file);

// The bytes of the PNG file that WriteImage writes (8 bits per channel, or 16), in memory, and
// PNG bytes read back as ReadImage reads a file.
std::string EncodePng(const Image& image, bool sixteen = false);
Image DecodePng(std::string_view bytes);

}  // namespace corvane::cli
