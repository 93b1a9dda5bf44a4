// libpng with no transformation.
#include "support/raw_png.h"

#include <csetjmp>
#include <cstdio>

namespace corvane::testing {

namespace {

// libpng requires that an error handler never return. The error pointer is the RawPng given to
// png_create_read_struct, so the message is stored there before the jump back to the setjmp in
// ReadRawInto.
extern "C" void RawError(png_structp png, png_const_charp message) {
  static_cast<RawPng*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

// The caller owns raw and bytes, so after an error they keep whatever was read before it.
void ReadRawInto(std::FILE* file, RawPng& raw, std::vector<png_byte>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &raw, RawError, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_init_io(png, file);
  // Raises libpng's default limit of a million pixels a side to the largest size the PNG format
  // allows.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  raw.width = png_get_image_width(png, info);
  raw.height = png_get_image_height(png, info);
  raw.depth = png_get_bit_depth(png, info);
  raw.hasSrgb = png_get_sRGB(png, info, &raw.srgbIntent) != 0;
  raw.hasGamma = png_get_gAMA_fixed(png, info, &raw.gamma) != 0;
  raw.hasChrm = png_get_cHRM(png, info, &raw.white[0], &raw.white[1], &raw.red[0], &raw.red[1],
                             &raw.green[0], &raw.green[1], &raw.blue[0], &raw.blue[1]) != 0;
  png_textp texts = nullptr;
  // Asked before the rows are read, so this finds only the text chunks that precede the image
  // data.
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    raw.texts.emplace_back(texts[i].key, std::string(texts[i].text, texts[i].itxt_length));
    raw.itxt.push_back(texts[i].compression);
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  bytes.resize(rowBytes * raw.height);
  for (png_uint_32 y = 0; y < raw.height; ++y) png_read_row(png, &bytes[y * rowBytes], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Takes over the file and closes it even after a libpng error, because ReadRawInto returns
// normally then.
RawPng ReadRawFrom(std::FILE* file) {
  RawPng raw;
  if (file == nullptr) {
    raw.error = "cannot open";
    return raw;
  }
  std::vector<png_byte> bytes;
  ReadRawInto(file, raw, bytes);
  std::fclose(file);
  if (raw.depth == 16) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234, or 4660.
      raw.samples.push_back((bytes[i] << 8) | bytes[i + 1]);
    }
  } else {
    raw.samples.assign(bytes.begin(), bytes.end());
  }
  return raw;
}

}  // namespace

RawPng ReadRaw(const std::string& path) { return ReadRawFrom(std::fopen(path.c_str(), "rb")); }

RawPng ReadRawBytes(std::string_view bytes) {
  // Answered here, so that empty input gets its own message and does not depend on how fmemopen
  // treats a size of zero.
  if (bytes.empty()) {
    RawPng raw;
    raw.error = "empty";
    return raw;
  }
  // The const_cast is only for fmemopen's signature; mode "rb" never writes to the buffer.
  return ReadRawFrom(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
}

}  // namespace corvane::testing
