// PNG through libpng and OpenEXR through its C++ API.
#include "image.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "input_error.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace corvane::cli {

namespace fs = std::filesystem;

namespace {

constexpr long long kMaxPixels = 16384LL * 16384LL;

std::string SystemError() { return std::strerror(errno); }

// ---- PNG -------------------------------------------------------------------------------------

struct PngFailure {
  std::string message;
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

// Samples in [0, 1] to 0..scale, rounded to nearest; NaN and values below 0 give 0.
inline unsigned Quantize(float value, float scale) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return static_cast<unsigned>(scale);
  // Positive here, so truncating x + 0.5 rounds to nearest; lround costs several times as much.
  return static_cast<unsigned>(value * scale + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

void QuantizeRow(const float* src, std::size_t count, bool sixteen, png_byte* out) {
  if (sixteen) {
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned q = Quantize(src[i], 65535.0f);
      out[2 * i] = static_cast<png_byte>(q >> 8);  // PNG samples are big-endian
      out[2 * i + 1] = static_cast<png_byte>(q & 0xFF);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<png_byte>(Quantize(src[i], 255.0f));
  }
}

// One band of rows, filtered and deflated on a thread of its own. A band that is not the last
// ends with a sync flush, which leaves its raw deflate data on a byte boundary, so the bands
// simply follow one another in the image's single zlib stream; their checksums combine.
struct Band {
  int firstRow = 0;
  int rows = 0;
  bool last = false;
  std::vector<png_byte> deflated;
  uLong adler = 0;
  uLong length = 0;  // bytes before compression
  bool ok = false;
};

constexpr int kBandMinRows = 16;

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

// Every row uses the Up filter: the pattern is smooth, so the difference to the row above is
// small and compresses well even at zlib's fastest level.
void DeflateBand(const Image& image, bool sixteen, Band& band) {
  const std::size_t samples = static_cast<std::size_t>(image.width) * 3;
  const std::size_t rowBytes = samples * (sixteen ? 2 : 1);
  std::vector<png_byte> above(rowBytes, 0);
  std::vector<png_byte> row(rowBytes);
  std::vector<png_byte> filtered(rowBytes + 1);
  filtered[0] = 2;  // Up
  if (band.firstRow > 0) {
    QuantizeRow(image.rgb.data() + (band.firstRow - 1) * samples, samples, sixteen, above.data());
  }
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::size_t used = 0;
  band.adler = adler32(0L, Z_NULL, 0);
  bool ok = true;
  for (int r = 0; r < band.rows && ok; ++r) {
    QuantizeRow(image.rgb.data() + (band.firstRow + r) * samples, samples, sixteen, row.data());
    for (std::size_t i = 0; i < rowBytes; ++i) {
      filtered[i + 1] = static_cast<png_byte>(row[i] - above[i]);
    }
    band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(filtered.size()));
    const bool end = r + 1 == band.rows;
    const int flush = !end ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    ok = Deflate(z, filtered.data(), filtered.size(), flush, band.deflated, used);
    above.swap(row);
  }
  deflateEnd(&z);
  band.deflated.resize(used);
  band.length = static_cast<uLong>(filtered.size()) * static_cast<uLong>(band.rows);
  band.ok = ok;
}

// The file around the deflated bands. Nothing here changes after setjmp, as longjmp requires.
void WritePngFile(std::FILE* file, const Image& image, bool sixteen, const std::vector<Band>& bands,
                  uLong adler, PngFailure& failure) {
  const png_byte zlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
  const png_byte zlibTrailer[4] = {static_cast<png_byte>(adler >> 24),
                                   static_cast<png_byte>(adler >> 16),
                                   static_cast<png_byte>(adler >> 8), static_cast<png_byte>(adler)};
  static const png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
  static const png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};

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
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One IDAT chunk per band; the first carries the zlib header, the last the checksum.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const bool first = i == 0;
    const bool last = i + 1 == bands.size();
    const std::size_t size = bands[i].deflated.size() + (first ? sizeof zlibHeader : 0) +
                             (last ? sizeof zlibTrailer : 0);
    png_write_chunk_start(png, kIdat, static_cast<png_uint_32>(size));
    if (first) png_write_chunk_data(png, zlibHeader, sizeof zlibHeader);
    png_write_chunk_data(png, bands[i].deflated.data(), bands[i].deflated.size());
    if (last) png_write_chunk_data(png, zlibTrailer, sizeof zlibTrailer);
    png_write_chunk_end(png);
  }
  png_write_chunk(png, kIend, nullptr, 0);
  png_destroy_write_struct(&png, &info);
}

// libpng writes the signature, the header and the chunks; the image data is deflated in bands on
// every core first, which keeps encoding a small part of a render.
void WritePng(std::FILE* file, const Image& image, bool sixteen, PngFailure& failure) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int bandCount = std::clamp(image.height / kBandMinRows, 1, cores);
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[i].firstRow = static_cast<int>(static_cast<long long>(image.height) * i / bandCount);
    bands[i].rows = static_cast<int>(static_cast<long long>(image.height) * (i + 1) / bandCount) -
                    bands[i].firstRow;
    bands[i].last = i + 1 == bandCount;
  }
  {
    std::vector<std::jthread> workers;
    for (int i = 1; i < bandCount; ++i) {
      workers.emplace_back(
          [&image, sixteen, &band = bands[i]] { DeflateBand(image, sixteen, band); });
    }
    DeflateBand(image, sixteen, bands[0]);
  }
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const Band& band : bands) {
    // A chunk holds less than 2 GiB, and a band is at most a sixteenth of the pixel limit.
    if (!band.ok || band.deflated.size() > 0x7FFFFF00u) {
      failure.message = "compression failed";
      return;
    }
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  }
  WritePngFile(file, image, sixteen, bands, adler, failure);
}

struct PngRead {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
};

void ReadPngRows(std::FILE* file, PngRead& header, std::vector<png_byte>& pixels,
                 PngFailure& failure) {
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
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.depth = png_get_bit_depth(png, info);
  if (static_cast<long long>(header.width) * header.height > kMaxPixels) {
    png_error(png, "image too large");
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) png_read_row(png, &pixels[y * rowBytes], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Reads and closes `file`; errors name `shown`.
Image ReadPngFrom(std::FILE* file, const std::string& shown) {
  PngRead header;
  std::vector<png_byte> pixels;
  PngFailure failure;
  ReadPngRows(file, header, pixels, failure);
  std::fclose(file);
  if (!failure.message.empty()) throw InputError(shown + ": " + failure.message);
  Image image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height * 3;
  image.rgb.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    image.rgb[i] = header.depth == 16
                       ? static_cast<float>((pixels[2 * i] << 8) | pixels[2 * i + 1]) / 65535.0f
                       : static_cast<float>(pixels[i]) / 255.0f;
  }
  return image;
}

Image ReadPng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError("cannot read " + path + ": " + SystemError());
  return ReadPngFrom(file, path);
}

// ---- OpenEXR ---------------------------------------------------------------------------------

void UseAllCoresForExr() {
  static const bool set = [] {
    Imf::setGlobalThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return true;
  }();
  (void)set;
}

void WriteExr(const std::string& path, const Image& image) {
  UseAllCoresForExr();
  Imf::Header header(image.width, image.height);
  header.compression() = Imf::ZIP_COMPRESSION;  // lossless
  for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
  Imf::FrameBuffer frame;
  const std::size_t xStride = 3 * sizeof(float);
  const std::size_t yStride = xStride * static_cast<std::size_t>(image.width);
  char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgb.data()));
  frame.insert("R", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
  frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xStride, yStride));
  frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xStride, yStride));
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(image.height);
}

Image ReadExr(const std::string& path) {
  UseAllCoresForExr();
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
  const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
    throw InputError(path + ": unusable data window");
  }
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.assign(static_cast<std::size_t>(width * height * 3), 0.0f);
  const std::size_t xStride = 3 * sizeof(float);
  const std::size_t yStride = xStride * static_cast<std::size_t>(width);
  // The slices address the data window's origin, which need not be (0, 0).
  char* base = reinterpret_cast<char*>(image.rgb.data()) -
               static_cast<std::ptrdiff_t>(window.min.x) * static_cast<std::ptrdiff_t>(xStride) -
               static_cast<std::ptrdiff_t>(window.min.y) * static_cast<std::ptrdiff_t>(yStride);
  Imf::FrameBuffer frame;
  frame.insert("R", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
  frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xStride, yStride));
  frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xStride, yStride));
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return image;
}

std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

unsigned long long PhysicalMemory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
  }
#endif
  return 0;  // unknown: only the fixed limit applies
}

// Writes `file`; errors name `shown`, the file a person asked for.
void WriteImageAs(const std::string& file, const std::string& shown, ImageFormat format,
                  const Image& image) {
  if (format == ImageFormat::kExr) {
    try {
      WriteExr(file, image);
    } catch (const std::exception& e) {
      throw InputError("cannot write " + shown + ": " + e.what());
    }
    return;
  }
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) throw InputError("cannot write " + shown + ": " + SystemError());
  PngFailure failure;
  WritePng(out, image, format == ImageFormat::kPng16, failure);
  const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
  const std::string flushError = flushed ? "" : SystemError();
  const bool closed = std::fclose(out) == 0;
  if (!failure.message.empty()) throw InputError("cannot write " + shown + ": " + failure.message);
  if (!flushed || !closed) {
    throw InputError("cannot write " + shown + ": " + (flushed ? SystemError() : flushError));
  }
}

}  // namespace

ImageFormat FormatFor(const std::string& path, int depth, bool depthGiven) {
  const std::string extension = LowerExtension(path);
  if (extension == ".png") {
    if (depth == 8) return ImageFormat::kPng8;
    if (depth == 16) return ImageFormat::kPng16;
    throw InputError("--depth " + std::to_string(depth) + ": a PNG has 8 or 16 bits per channel");
  }
  if (extension == ".exr") {
    if (depthGiven) throw InputError("--depth is for PNG files; an EXR file always holds floats");
    return ImageFormat::kExr;
  }
  throw InputError(path + ": unknown image type \"" + extension + "\" (expected .png or .exr)");
}

void CheckImageSize(long long width, long long height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width <= 0 || height <= 0) {
    throw InputError("size " + size + ": width and height must be at least 1");
  }
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
    throw InputError("size " + size + " is too large (at most 16384x16384 pixels)");
  }
  const unsigned long long bytes = static_cast<unsigned long long>(width * height) * 3 * 4;
  const unsigned long long memory = PhysicalMemory();
  if (memory != 0 && bytes > memory) {
    throw InputError("size " + size + " needs " + std::to_string(bytes >> 20) +
                     " MiB for its pixels, more than this machine's " +
                     std::to_string(memory >> 20) + " MiB");
  }
}

void WriteImage(const std::string& file, ImageFormat format, const Image& image) {
  WriteImageAs(file, file, format, image);
}

void WriteImage(OutputFile& output, ImageFormat format, const Image& image) {
  WriteImageAs(output.TempPath(), output.Path(), format, image);
  output.Commit();
}

std::string EncodePng(const Image& image, bool sixteen) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) throw std::runtime_error("PNG in memory: " + SystemError());
  PngFailure failure;
  WritePng(out, image, sixteen, failure);
  const bool closed = std::fclose(out) == 0;
  std::string bytes = closed && failure.message.empty() ? std::string(data, size) : std::string();
  std::free(data);
  if (!failure.message.empty()) throw std::runtime_error("PNG in memory: " + failure.message);
  if (!closed) throw std::runtime_error("PNG in memory: " + SystemError());
  return bytes;
}

Image DecodePng(std::string_view bytes) {
  if (bytes.empty()) throw InputError("PNG data: empty");
  std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (file == nullptr) throw InputError("PNG data: " + SystemError());
  return ReadPngFrom(file, "PNG data");
}

Image ReadImage(const std::string& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".png") return ReadPng(file);
  if (extension == ".exr") {
    try {
      return ReadExr(file);
    } catch (const InputError&) {
      throw;
    } catch (const std::exception& e) {
      throw InputError("cannot read " + file + ": " + e.what());
    }
  }
  throw InputError(file + ": unknown image type \"" + extension + "\" (expected .png or .exr)");
}

}  // namespace corvane::cli
