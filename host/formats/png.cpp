// PNG through libpng and zlib: the header by libpng, the image data deflated in segments on the
// worker pool and written as IDAT chunks in order.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "corvane/host/worker_pool.h"
#include "formats/encoders.h"
#include "formats/srgb.h"
#include "support/input_error.h"
#include "support/system.h"
#include "support/text.h"

namespace corvane::formats {

namespace {

struct PngFailure {
  std::string message;
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

// How floats become PNG samples: through the display transform, big-endian when 16 bits wide.
struct PngSamples {
  bool sixteen = false;
  const DisplayTransform* display = nullptr;

  std::size_t Bytes(std::size_t samples) const { return samples * (sixteen ? 2 : 1); }

  // `wide` is room for a row's 16-bit codes.
  void Row(const float* src, std::size_t count, png_byte* out,
           std::vector<std::uint16_t>& wide) const {
    if (!sixteen) {
      display->Encode(src, count, out);
      return;
    }
    wide.resize(count);
    display->Encode(src, count, wide.data());
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<png_byte>(wide[i] >> 8);
      out[2 * i + 1] = static_cast<png_byte>(wide[i] & 0xFF);
    }
  }
};

bool Deflate(z_stream& z, const png_byte* data, std::size_t size, int flush,
             std::vector<png_byte>& out, std::size_t& used) {
  z.next_in = const_cast<png_byte*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (out.size() - used < 4096) out.resize(std::max<std::size_t>(2 * out.size(), 65536));
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int result = deflate(&z, flush);
    used = out.size() - z.avail_out;
    if (result == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_out != 0) return true;
  }
}

// One segment of rows, filtered and deflated as one task of the pool. Each segment ends with a
// sync flush, which leaves its raw deflate data on a byte boundary, so the segments simply follow
// one another in the image's single zlib stream; their checksums combine.
struct Segment {
  const float* rgb = nullptr;  // its first row
  int rows = 0;
  const png_byte* above = nullptr;  // the row above, as samples; null: take it from rgb - 1 row
  std::vector<png_byte> deflated;
  std::vector<png_byte> lastRow;  // its last row as samples
  uLong adler = 0;
  uLong length = 0;  // bytes before compression
  bool ok = false;
};

// Segments hold about this many bytes before compression: enough that the break in the deflate
// history costs nothing to speak of, few enough rows that every thread gets some. They are cut
// by the row's size alone, so the file is the same whatever the threads and the bands.
constexpr std::size_t kSegmentBytes = std::size_t{128} << 10;

int SegmentRows(std::size_t rowBytes) {
  return static_cast<int>(
      std::clamp<std::size_t>((kSegmentBytes + rowBytes - 1) / rowBytes, 1, std::size_t{1} << 16));
}

// Every row uses the Up filter: the pattern is smooth, so the difference to the row above is
// small and compresses well even at zlib's fastest level.
void DeflateSegment(const PngSamples& samples, std::size_t rowSamples, Segment& segment) {
  const std::size_t rowBytes = samples.Bytes(rowSamples);
  std::vector<png_byte> above(rowBytes, 0);
  std::vector<png_byte> row(rowBytes);
  std::vector<png_byte> filtered(rowBytes + 1);
  std::vector<std::uint16_t> wide;
  filtered[0] = 2;  // Up
  if (segment.above != nullptr) {
    std::memcpy(above.data(), segment.above, rowBytes);
  } else {
    samples.Row(segment.rgb - rowSamples, rowSamples, above.data(), wide);
  }
  z_stream z{};
  const int init = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // zlib's state is the one allocation here; without it the segment fails as memory runs out.
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return;
  std::size_t used = 0;
  segment.adler = adler32(0L, Z_NULL, 0);
  bool ok = true;
  for (int r = 0; r < segment.rows && ok; ++r) {
    samples.Row(segment.rgb + r * rowSamples, rowSamples, row.data(), wide);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      filtered[i + 1] = static_cast<png_byte>(row[i] - above[i]);
    }
    segment.adler = adler32(segment.adler, filtered.data(), static_cast<uInt>(filtered.size()));
    const int flush = r + 1 == segment.rows ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    ok = Deflate(z, filtered.data(), filtered.size(), flush, segment.deflated, used);
    above.swap(row);
  }
  deflateEnd(&z);
  segment.deflated.resize(used);
  segment.lastRow = std::move(above);
  segment.length = static_cast<uLong>(filtered.size()) * static_cast<uLong>(segment.rows);
  segment.ok = ok;
}

// The text chunks of `metadata`: uncompressed iTXt, compressed when long.
std::vector<png_text> PngTexts(const Metadata& metadata) {
  std::vector<png_text> texts;
  for (const auto& [key, value] : metadata) {
    png_text text{};
    text.compression = value.size() > 1024 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(key.c_str());
    text.text = const_cast<char*>(value.c_str());
    text.itxt_length = value.size();
    text.lang = const_cast<char*>("");
    text.lang_key = const_cast<char*>("");
    texts.push_back(text);
  }
  return texts;
}

// The signature and every chunk before the image data, through libpng. Nothing here changes
// after setjmp, as longjmp requires.
void WritePngHeader(std::FILE* file, const ImageSpec& spec, std::vector<png_text>& texts,
                    PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    failure.message = "out of memory";
    return;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_init_io(png, file);
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.WindowWidth()),
               static_cast<png_uint_32>(spec.WindowHeight()),
               spec.format == ImageFormat::kPng16 ? 16 : 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  switch (spec.display.Tag()) {
    case DisplayTag::kSrgb:
      png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
      break;
    case DisplayTag::kLinear:
      png_set_gAMA_fixed(png, info, PNG_GAMMA_LINEAR);
      break;
    case DisplayTag::kGamma:
      png_set_gAMA(png, info, spec.display.Gamma());
      break;
    case DisplayTag::kNone:
      break;  // the Display text names the curve
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
}

// A PNG written band by band: libpng writes the header; the image data is deflated in segments on
// the worker pool and written as IDAT chunks in order, which keeps encoding a small part of a
// render.
class PngWriter final : public ImageWriter {
 public:
  // `commit` is put in place by Finish; null for a file that is only written.
  PngWriter(std::FILE* file, std::string shown, const ImageSpec& spec, OutputFile* commit)
      : ImageWriter(spec),
        file_(file),
        shown_(std::move(shown)),
        commit_(commit),
        display_(spec.display),
        rowSamples_(static_cast<std::size_t>(spec.WindowWidth()) * 3) {
    samples_.sixteen = spec.format == ImageFormat::kPng16;
    samples_.display = &display_;
    segmentRows_ = SegmentRows(samples_.Bytes(rowSamples_) + 1);
    SetRows(segmentRows_, segmentRows_ * host::WorkerPool::Shared().ThreadsFor(0));
    above_.assign(samples_.Bytes(rowSamples_), 0);
    Metadata metadata = spec.metadata;
    // What no colour chunk can say: which display and view the codes are for.
    if (display_.IsOcio()) metadata.emplace(metadata.begin(), kDisplayKey, display_.Describe());
    // iTXt holds UTF-8: a text that is not is stored printable, its lines kept. Valid texts stay
    // as they are, so that one holding JSON still reads back as that JSON.
    for (auto& [key, value] : metadata) {
      if (!IsUtf8(value)) value = PrintableLines(value);
    }
    std::vector<png_text> texts = PngTexts(metadata);
    PngFailure failure;
    WritePngHeader(file_, spec, texts, failure);
    if (!failure.message.empty()) WriteFailed(shown_, failure.message);
    static const png_byte kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    Chunk("IDAT", kZlibHeader, sizeof kZlibHeader);
    adler_ = adler32(0L, Z_NULL, 0);
  }

  void Complete() override {
    // An empty final deflate block, then the checksum of everything.
    const png_byte tail[6] = {0x03,
                              0x00,
                              static_cast<png_byte>(adler_ >> 24),
                              static_cast<png_byte>(adler_ >> 16),
                              static_cast<png_byte>(adler_ >> 8),
                              static_cast<png_byte>(adler_)};
    Chunk("IDAT", tail, sizeof tail);
    Chunk("IEND", nullptr, 0);
    if (std::fflush(file_) != 0 || std::ferror(file_)) WriteFailed(shown_, SystemError());
    if (commit_ != nullptr && PutInPlace()) commit_->Commit();
  }

 private:
  // Rows cut into segments, deflated on the pool, written in order.
  void Encode(const float* rgb, int rows) override {
    const int count = (rows + segmentRows_ - 1) / segmentRows_;
    std::vector<Segment> segments(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int first = i * segmentRows_;
      segments[i].rgb = rgb + static_cast<std::size_t>(first) * rowSamples_;
      segments[i].rows = std::min(segmentRows_, rows - first);
      if (i == 0) segments[i].above = above_.data();
    }
    host::WorkerPool::Shared().ParallelFor(
        count, 0, [&](int i) { DeflateSegment(samples_, rowSamples_, segments[i]); });
    for (const Segment& segment : segments) {
      if (!segment.ok) WriteFailed(shown_, "compression failed");
      adler_ = adler32_combine(adler_, segment.adler, static_cast<z_off_t>(segment.length));
      // A chunk holds less than 2 GiB.
      constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
      for (std::size_t at = 0; at < segment.deflated.size(); at += kMaxChunk) {
        Chunk("IDAT", segment.deflated.data() + at,
              std::min(kMaxChunk, segment.deflated.size() - at));
      }
    }
    above_ = std::move(segments.back().lastRow);
  }

  void Chunk(const char (&type)[5], const png_byte* data, std::size_t size) {
    png_byte head[8] = {static_cast<png_byte>(size >> 24), static_cast<png_byte>(size >> 16),
                        static_cast<png_byte>(size >> 8), static_cast<png_byte>(size)};
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    const png_byte tail[4] = {static_cast<png_byte>(crc >> 24), static_cast<png_byte>(crc >> 16),
                              static_cast<png_byte>(crc >> 8), static_cast<png_byte>(crc)};
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head ||
        (size > 0 && std::fwrite(data, 1, size, file_) != size) ||
        std::fwrite(tail, 1, sizeof tail, file_) != sizeof tail) {
      WriteFailed(shown_, SystemError());
    }
  }

  std::FILE* file_;
  std::string shown_;
  OutputFile* commit_;
  DisplayTransform display_;
  PngSamples samples_;
  std::size_t rowSamples_;
  int segmentRows_ = 1;
  std::vector<png_byte> above_;  // the last row written, as samples
  uLong adler_ = 0;
};

struct PngRead {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  bool srgb = false;
  double gamma = 0.0;  // the file's gAMA; 0: none
  bool chrm = false;
  int channels = 0;  // as stored, before expanding to RGB
  int colorType = 0;
  Metadata texts;
};

// libpng's reads through stdio, with an end of file told apart from a failure to read: libpng
// itself says "Read Error" for both.
extern "C" void PngReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) == length) return;
  if (std::ferror(file) != 0) png_error(png, SystemError().c_str());
  png_error(png, std::ftell(file) <= 0 ? "the file is empty"
                                       : "the file ends before the image does (cut short?)");
}

// Reads the header and, when `pixels` is not null, every row.
void ReadPngRows(std::FILE* file, PngRead& header, std::vector<png_byte>* pixels,
                 PngFailure& failure, std::vector<png_byte>* verifyRow = nullptr) {
  png_byte signature[8];
  const std::size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    failure.message = std::ferror(file) != 0 ? SystemError()
                      : got == 0             ? "the file is empty"
                                             : "not a PNG file (it does not start as one)";
    return;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    failure.message = "out of memory";
    return;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, file, PngReadData);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_read_info(png, info);
  header.srgb = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
  header.chrm = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
  if (png_get_valid(png, info, PNG_INFO_gAMA) != 0) png_get_gAMA(png, info, &header.gamma);
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                   ? texts[i].itxt_length
                                   : texts[i].text_length;
    header.texts.emplace_back(texts[i].key, std::string(texts[i].text, length));
  }
  header.channels = png_get_channels(png, info);
  header.colorType = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  // An interlaced file comes in seven passes, each of which libpng merges into the rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.depth = png_get_bit_depth(png, info);
  if (pixels != nullptr) {
    if (static_cast<long long>(header.width) * header.height > kMaxPixels) {
      png_error(png, "image too large");
    }
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    pixels->resize(rowBytes * header.height);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < header.height; ++y) {
        png_read_row(png, &(*pixels)[y * rowBytes], nullptr);
      }
    }
    png_read_end(png, nullptr);
  } else if (verifyRow != nullptr) {
    // Every row decoded and every chunk's checksum checked, one row in memory at a time (the
    // caller's, which a longjmp out of here cannot leak).
    verifyRow->resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < header.height; ++y) {
        png_read_row(png, verifyRow->data(), nullptr);
      }
    }
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

// Reads and closes `file`; errors name `shown`.
Image ReadPngFrom(std::FILE* file, const std::string& shown) {
  PngRead header;
  std::vector<png_byte> pixels;
  PngFailure failure;
  ReadPngRows(file, header, &pixels, failure);
  std::fclose(file);
  if (!failure.message.empty()) throw InputError(shown + ": " + failure.message);
  // Each code's linear value: sRGB decoded, a gAMA other than 1 undone, or the code scaled.
  const unsigned top = header.depth == 16 ? 65535 : 255;
  std::vector<float> decode(top + 1);
  for (unsigned code = 0; code <= top; ++code) {
    const double encoded = static_cast<double>(code) / top;
    if (header.srgb) {
      decode[code] = static_cast<float>(SrgbDecode(encoded));
    } else if (header.gamma > 0.0 && std::abs(header.gamma - 1.0) > 1e-5) {
      decode[code] = static_cast<float>(std::pow(encoded, 1.0 / header.gamma));
    } else {
      decode[code] = static_cast<float>(code) / static_cast<float>(top);
    }
  }
  Image image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height * 3;
  image.rgb.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    image.rgb[i] =
        header.depth == 16 ? decode[(pixels[2 * i] << 8) | pixels[2 * i + 1]] : decode[pixels[i]];
  }
  return image;
}

}  // namespace

std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* file, std::string shown,
                                           const ImageSpec& spec, OutputFile* commit) {
  return std::make_unique<PngWriter>(file, std::move(shown), spec, commit);
}

Image ReadPng(std::FILE* file, const std::string& shown) { return ReadPngFrom(file, shown); }

ImageInfo ReadPngInfo(std::FILE* file, const std::string& shown) {
  PngRead header;
  PngFailure failure;
  std::vector<png_byte> row;
  ReadPngRows(file, header, nullptr, failure, &row);
  std::fclose(file);
  if (!failure.message.empty()) throw InputError(shown + ": " + failure.message);
  ImageInfo info;
  switch (header.colorType) {
    case PNG_COLOR_TYPE_GRAY:
      info.channels = {"Y"};
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      info.channels = {"Y", "A"};
      break;
    case PNG_COLOR_TYPE_PALETTE:
      info.channels = {"index"};
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      info.channels = {"R", "G", "B", "A"};
      break;
    default:
      info.channels = {"R", "G", "B"};
      break;
  }
  info.type = "PNG, " + std::to_string(header.depth) + " bits per channel";
  if (header.srgb) {
    info.transfer = "sRGB";
  } else if (header.gamma > 0.0) {
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.5g", header.gamma);
    info.transfer =
        std::abs(header.gamma - 1.0) <= 1e-5 ? "linear (gAMA 1.0)" : std::string("gAMA ") + gamma;
  } else {
    info.transfer = "none";
  }
  info.colour = header.chrm ? "primaries in cHRM" : "";
  if (header.srgb) info.colour = "sRGB primaries (Rec. 709)";
  info.width = static_cast<int>(header.width);
  info.height = static_cast<int>(header.height);
  info.x1 = info.width;
  info.y1 = info.height;
  info.metadata = std::move(header.texts);
  return info;
}

std::string EncodePng(const Image& image, const DisplayTransform& display, bool sixteen,
                      const Metadata& metadata) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) throw std::runtime_error("PNG in memory: " + SystemError());
  ImageSpec spec;
  spec.format = sixteen ? ImageFormat::kPng16 : ImageFormat::kPng8;
  spec.display = display;
  spec.width = image.width;
  spec.height = image.height;
  spec.metadata = metadata;
  std::string failure;
  try {
    CheckImageSpec(spec);
    PngWriter writer(out, "PNG in memory", spec, nullptr);
    writer.WriteRows(image.rgb.data(), image.height);
    writer.Finish();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const bool closed = std::fclose(out) == 0;
  std::string bytes = closed && failure.empty() ? std::string(data, size) : std::string();
  std::free(data);
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!closed) throw std::runtime_error("PNG in memory: " + SystemError());
  return bytes;
}

Image DecodePng(std::string_view bytes) {
  if (bytes.empty()) throw InputError("PNG data: empty");
  std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (file == nullptr) throw InputError("PNG data: " + SystemError());
  return ReadPngFrom(file, "PNG data");
}

}  // namespace corvane::formats
