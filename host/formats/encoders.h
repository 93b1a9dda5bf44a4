// The image formats behind ImageWriter, ReadImage and ReadImageInfo, one source each (png.cpp,
// exr.cpp), and what they share. Only the image code includes this.
#pragma once

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "formats/image.h"

namespace corvane::formats {

// The largest image read back, in pixels.
inline constexpr long long kMaxPixels = 16384LL * 16384LL;
inline constexpr long long kPngMaxSide = 0x7FFFFFFF;  // 2^31 - 1, the PNG header's limit
// A scanline block of the widest image (up to 16 rows, by the compression) must fit OpenEXR's
// int sizes.
inline constexpr int kExrBlockRows = 16;
inline constexpr long long kExrMaxWidth = INT_MAX / (kExrBlockRows * 3 * 4);

// The string attribute that names an EXR's colour space.
inline constexpr const char* kExrColorspaceKey = "oiio:ColorSpace";

// A failure to write, named after the file a person asked for.
[[noreturn]] void WriteFailed(const std::string& shown, const std::string& why);

// A PNG into `file`, through the spec's display transform and with its tags; `commit` (null for
// a file that is only written) is put in place by Finish. Errors name `shown`.
std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* file, std::string shown,
                                           const ImageSpec& spec, OutputFile* commit);
// Read from `file`, which they close; errors name `shown`.
Image ReadPng(std::FILE* file, const std::string& shown);
ImageInfo ReadPngInfo(std::FILE* file, const std::string& shown);

std::unique_ptr<ImageWriter> OpenExrWriter(OutputFile& output, const ImageSpec& spec);
Image ReadExr(const std::string& path);
ImageInfo ReadExrInfo(const std::string& path);

}  // namespace corvane::formats
