// PNG through libpng and zlib, OpenEXR through its C++ API.
#include "image.h"

#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <png.h>
#include <zlib.h>

#include <Iex.h>
#include <Imath/half.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <csignal>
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

// Both pixel readers refuse more than these 268,435,456 pixels before they allocate: at three
// floats a pixel that is already 3 GiB. The writers do not use this limit.
constexpr long long kMaxPixels = 16384LL * 16384LL;
constexpr long long kPngMaxSide = 0x7FFFFFFF;  // 2^31 - 1, the PNG header's limit
// A scanline block of the widest image (up to 16 rows, by the compression) must fit OpenEXR's
// int sizes.
constexpr int kExrBlockRows = 16;
// 16 rows x 3 channels x 4 bytes are 192 bytes per column, so the limit is 2147483647 / 192 =
// 11184810 pixels. Half channels need 2 bytes each but are held to the same width.
constexpr long long kExrMaxWidth = INT_MAX / (kExrBlockRows * 3 * 4);

// Reads errno, so it has to be called right after the failing call, before another library call
// can change it.
std::string SystemError() { return std::strerror(errno); }

// hardware_concurrency may answer 0 when the count is unknown; 1 then keeps the thread and band
// counts usable.
int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

bool IsPng(ImageFormat format) {
  return format == ImageFormat::kPng8 || format == ImageFormat::kPng16;
}

// ---- Transfer functions ----------------------------------------------------------------------

double SrgbEncode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double SrgbDecode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Linear floats to sRGB codes 0..top, rounded to nearest in the encoded domain, exactly as
// round(top * SrgbEncode(v)) in doubles would, without a pow per sample: code k + 1 begins at
// threshold k, and a table over the float's top bits narrows the search to a few thresholds.
class SrgbQuantizer {
 public:
  // Shifting by 16 keeps the exponent and 7 mantissa bits of a float as its table cell, shifting
  // by 13 keeps 10 mantissa bits: the 65535 thresholds of the wide case lie closer together and
  // need narrower cells.
  explicit SrgbQuantizer(unsigned top) : top_(top), shift_(top > 255 ? 13 : 16) {
    thresholds_.resize(top);
    for (unsigned k = 0; k < top; ++k) {
      // The midpoint between codes k and k + 1 in the encoded domain. For 255 and k = 0 it is 0.5
      // / 255 = 0.00196, which decodes to about 0.000152: linear values from there on get code 1.
      const double target = (k + 0.5) / top;
      // Only a first guess: the rounding to float and the inexact inverse can put it on either
      // side of the true threshold, so the first loop walks down and the second up.
      float t = static_cast<float>(SrgbDecode(target));
      // The smallest float that encodes to at least the midpoint.
      while (t > 0.0f && SrgbEncode(std::nextafter(t, 0.0f)) >= target) t = std::nextafter(t, 0.0f);
      while (SrgbEncode(t) < target) t = std::nextafter(t, 2.0f);
      thresholds_[k] = t;
    }
    // Values below 1 fall in cells before that of 1.0f, and the lookup also reads the next cell.
    // With a shift of 16, 1.0f is in cell 16256, so the last value below it reads cells 16255 and
    // 16256, inside the 16258 made here.
    const std::uint32_t cells = (Bits(1.0f) >> shift_) + 2;
    cellStart_.resize(cells);
    for (std::uint32_t c = 0; c < cells; ++c) {
      float first = 0.0f;
      const std::uint32_t bits = c << shift_;
      std::memcpy(&first, &bits, sizeof first);
      // Positive floats sort like their bit patterns, so the cells follow one another in value.
      // The count is at most `top`, and 65535 still fits 16 bits.
      cellStart_[c] = static_cast<std::uint16_t>(Search(first, 0, top_));
    }
  }

  unsigned operator()(float value) const {
    if (!(value > 0.0f)) return 0;  // NaN too
    // Infinity ends here as well. Without this test a value above 1 could index past the end of
    // the table.
    if (value >= 1.0f) return top_;
    const std::uint32_t cell = Bits(value) >> shift_;
    // The count of thresholds never falls as the value grows, so the counts at the start of this
    // cell and of the next one enclose the answer.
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
    // upper_bound passes over thresholds equal to `value`, so a value exactly on a threshold gets
    // the higher code, as rounding a half up would give.
    return static_cast<unsigned>(std::upper_bound(begin + low, begin + high, value) - begin);
  }

  unsigned top_;
  int shift_;
  std::vector<float> thresholds_;
  std::vector<std::uint16_t> cellStart_;
};

// The first call builds both tables, whichever is asked for. They last until the program ends, so
// PngSamples can hold a plain pointer to one, and the band threads only read them.
const SrgbQuantizer& SrgbFor(bool sixteen) {
  static const SrgbQuantizer eight(255);
  static const SrgbQuantizer wide(65535);
  return sixteen ? wide : eight;
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngFailure {
  std::string message;
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  // libpng must not get control back from its error handler. The message is stored before the jump
  // because callers tell failure from success by whether it is empty; the jump lands at the setjmp
  // of the function that made `png`.
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// Without a handler of its own libpng prints warnings to stderr; this one drops them.
extern "C" void PngWarning(png_structp, png_const_charp) {}

// Samples in [0, 1] to 0..scale, rounded to nearest; NaN and values below 0 give 0.
inline unsigned Quantize(float value, float scale) {
  // With scale 255, 0.5 gives 127.5 + 0.5 = 128, and values from 1 up, infinity included, give
  // 255.
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return static_cast<unsigned>(scale);
  // Positive here, so truncating x + 0.5 rounds to nearest; lround costs several times as much.
  return static_cast<unsigned>(value * scale + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

// How floats become PNG samples.
struct PngSamples {
  bool sixteen = false;
  const SrgbQuantizer* srgb = nullptr;  // null: the values as they are

  std::size_t Bytes(std::size_t samples) const { return samples * (sixteen ? 2 : 1); }

  // `count` is in samples, three to a pixel, and `out` must have room for Bytes(count). The choice
  // between sRGB and plain values is made outside the loops for 8 bits, which keeps those loops
  // short.
  void Row(const float* src, std::size_t count, png_byte* out) const {
    if (sixteen) {
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned q = srgb != nullptr ? (*srgb)(src[i]) : Quantize(src[i], 65535.0f);
        out[2 * i] = static_cast<png_byte>(q >> 8);  // PNG samples are big-endian
        out[2 * i + 1] = static_cast<png_byte>(q & 0xFF);
      }
    } else if (srgb != nullptr) {
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<png_byte>((*srgb)(src[i]));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<png_byte>(Quantize(src[i], 255.0f));
      }
    }
  }
};

bool Deflate(z_stream& z, const png_byte* data, std::size_t size, int flush,
             std::vector<png_byte>& out, std::size_t& used) {
  // zlib's input pointer is not const in its default build, but deflate only reads through it.
  z.next_in = const_cast<png_byte*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    // `out.size()` is the room allotted and `used` the part filled. The buffer starts at 65536
    // bytes and doubles whenever fewer than 4096 are free, so deflate gets a useful amount of room
    // on each turn.
    if (out.size() - used < 4096) out.resize(std::max<std::size_t>(2 * out.size(), 65536));
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int result = deflate(&z, flush);
    used = out.size() - z.avail_out;
    if (result == Z_STREAM_ERROR) return false;
    // Except when finishing, spare output room means deflate has nothing more to hand over; a full
    // buffer may hide pending bytes, so the loop grows it and calls again. Such a repeat may find
    // no work and answer Z_BUF_ERROR, which is why just Z_STREAM_ERROR counts as failure.
    if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_out != 0) return true;
  }
}

// One band of rows, filtered and deflated on a thread of its own. Each band ends with a sync
// flush, which leaves its raw deflate data on a byte boundary, so the bands simply follow one
// another in the image's single zlib stream; their checksums combine.
struct Band {
  const float* rgb = nullptr;  // its first row
  int rows = 0;
  const png_byte* above = nullptr;  // the row above, as samples; null: take it from rgb - 1 row
  std::vector<png_byte> deflated;
  std::vector<png_byte> lastRow;  // its last row as samples
  uLong adler = 0;
  // Needed to join checksums: adler32_combine must know how many bytes the second part covers.
  uLong length = 0;  // bytes before compression
  bool ok = false;
};

// Each band starts with an empty deflate window and ends with a flush, so very short bands would
// compress worse and gain little from a thread.
constexpr int kBandMinRows = 16;

// Every row uses the Up filter: the pattern is smooth, so the difference to the row above is
// small and compresses well even at zlib's fastest level.
void DeflateBand(const PngSamples& samples, std::size_t rowSamples, Band& band) {
  const std::size_t rowBytes = samples.Bytes(rowSamples);
  std::vector<png_byte> above(rowBytes, 0);
  std::vector<png_byte> row(rowBytes);
  std::vector<png_byte> filtered(rowBytes + 1);
  filtered[0] = 2;  // Up
  if (band.above != nullptr) {
    // The first band's upper neighbour belongs to an earlier batch whose floats may be gone, so
    // its samples were kept. Above the image's first row they are zeros, as PNG's Up filter
    // expects.
    std::memcpy(above.data(), band.above, rowBytes);
  } else {
    // The row is converted again from the floats, not taken from the band before, which may still
    // be running on another thread. The same conversion gives the same bytes.
    samples.Row(band.rgb - rowSamples, rowSamples, above.data());
  }
  z_stream z{};
  // Negative window bits mean raw deflate: no zlib header and no checksum per band, since
  // PngWriter writes one of each for the whole image. On failure `ok` stays false and Encode
  // reports it.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::size_t used = 0;
  band.adler = adler32(0L, Z_NULL, 0);
  bool ok = true;
  for (int r = 0; r < band.rows && ok; ++r) {
    samples.Row(band.rgb + r * rowSamples, rowSamples, row.data());
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The difference wraps modulo 256, and the reader's addition undoes it: 3 below 5 is stored
      // as 254, and 5 + 254 = 259 gives 3 again. 16-bit samples are filtered byte by byte in the
      // same way.
      filtered[i + 1] = static_cast<png_byte>(row[i] - above[i]);
    }
    // The filter byte is part of the compressed data, so the checksum covers it as well.
    band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(filtered.size()));
    // A sync flush and not a finish: finishing would mark the end of the deflate stream, and
    // readers would stop before the next band.
    const int flush = r + 1 == band.rows ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    ok = Deflate(z, filtered.data(), filtered.size(), flush, band.deflated, used);
    // The row just written becomes the one above, and the older buffer is free to be overwritten.
    // After the loop `above` therefore holds the band's last row.
    above.swap(row);
  }
  deflateEnd(&z);
  band.deflated.resize(used);
  band.lastRow = std::move(above);
  // One filter byte is added per row: 100 pixels at 8 bits are 301 bytes, so 16 rows count 4816.
  band.length = static_cast<uLong>(filtered.size()) * static_cast<uLong>(band.rows);
  band.ok = ok;
}

// The text chunks of `metadata`: uncompressed iTXt, compressed when long.
std::vector<png_text> PngTexts(const Metadata& metadata) {
  // The entries point into the strings of `metadata`, which must stay alive and unchanged until
  // libpng has been given them.
  std::vector<png_text> texts;
  for (const auto& [key, value] : metadata) {
    png_text text{};
    text.compression =
        value.size() > 1024 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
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
void WritePngHeader(std::FILE* file, const ImageSpec& spec, bool tagged,
                    std::vector<png_text>& texts, PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    // No setjmp has been done yet, so the failure is reported by hand here instead of through a
    // jump.
    png_destroy_write_struct(&png, nullptr);
    failure.message = "out of memory";
    return;
  }
  // Returns a second time, with a value other than 0, when PngError jumps; by then the message is
  // set, and what is left is to free both structures.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_init_io(png, file);
  // libpng itself refuses images more than a million pixels wide or high unless told otherwise.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  // The size is that of the window, not of the full image: a cropped PNG does not record where its
  // window lay.
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.WindowWidth()),
               static_cast<png_uint_32>(spec.WindowHeight()),
               spec.format == ImageFormat::kPng16 ? 16 : 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (tagged && spec.transfer == Transfer::kSrgb) {
    // gAMA and cHRM are written beside sRGB for readers that do not know the sRGB chunk.
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  } else if (tagged) {
    png_set_gAMA_fixed(png, info, PNG_GAMMA_LINEAR);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  // Stops after the chunks that come before the pixels. The writer puts IDAT and IEND into the
  // same stdio stream itself, so libpng's own closing call is not made.
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
}

// A failure to write, named after the file a person asked for.
[[noreturn]] void WriteFailed(const std::string& shown, const std::string& why) {
  throw InputError("cannot write " + shown + ": " + why);
}

// A PNG written band by band: libpng writes the header; the image data is deflated in bands on
// every core and written as IDAT chunks in order, which keeps encoding a small part of a render.
class PngWriter final : public ImageWriter {
 public:
  // `commit` is put in place by Finish; null for a file that is only written.
  PngWriter(std::FILE* file, std::string shown, const ImageSpec& spec, bool tagged,
            OutputFile* commit)
      : file_(file),
        shown_(std::move(shown)),
        commit_(commit),
        rowSamples_(static_cast<std::size_t>(spec.WindowWidth()) * 3),
        rowsLeft_(spec.WindowHeight()) {
    // Set before the buffers are sized, because Bytes depends on it.
    samples_.sixteen = spec.format == ImageFormat::kPng16;
    // An untagged image stores its values as they are, whatever transfer the spec names.
    if (tagged && spec.transfer == Transfer::kSrgb) samples_.srgb = &SrgbFor(samples_.sixteen);
    // Enough rows to give each core a band of the minimum height: 128 rows on 8 cores.
    batchRows_ = std::max(1, Cores() * kBandMinRows);
    above_.assign(samples_.Bytes(rowSamples_), 0);
    std::vector<png_text> texts = PngTexts(spec.metadata);
    PngFailure failure;
    WritePngHeader(file_, spec, tagged, texts, failure);
    if (!failure.message.empty()) WriteFailed(shown_, failure.message);
    static const png_byte kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    // Readers join the contents of the IDAT chunks before inflating, so the two header bytes, the
    // bands and the closing bytes may each have chunks of their own.
    Chunk("IDAT", kZlibHeader, sizeof kZlibHeader);
    adler_ = adler32(0L, Z_NULL, 0);
  }

  void WriteRows(const float* rgb, int rows) override {
    // Checked before anything is counted or buffered, so a refused call changes nothing.
    if (rows < 0 || rows > rowsLeft_) throw std::logic_error("more rows than the image has");
    Count(rgb, static_cast<std::size_t>(rows) * rowSamples_ / 3);
    rowsLeft_ -= rows;
    // Bands of a batch or more straight from the caller's rows, smaller ones gathered first.
    while (rows > 0) {
      // Rows go straight through only while nothing is pending, or they would overtake earlier
      // ones. With batches of 128, a call of 100 rows is gathered; a next one of 300 first adds 28
      // to complete the batch, then its other 272 are encoded in place.
      if (pending_.empty() && rows >= batchRows_) {
        const int take = rows;
        Encode(rgb, take);
        rgb += static_cast<std::size_t>(take) * rowSamples_;
        rows -= take;
        continue;
      }
      // At least 1, because a full batch is flushed as soon as it is complete.
      const int room = batchRows_ - static_cast<int>(pending_.size() / rowSamples_);
      const int take = std::min(room, rows);
      pending_.insert(pending_.end(), rgb, rgb + static_cast<std::size_t>(take) * rowSamples_);
      rgb += static_cast<std::size_t>(take) * rowSamples_;
      rows -= take;
      if (take == room) FlushPending();
    }
  }

  void Finish() override {
    // Finish has to be called once the last row is in; without it the stream has no end and the
    // file is not put in place.
    if (rowsLeft_ != 0) throw std::logic_error("the image is not complete");
    FlushPending();
    // An empty final deflate block, then the checksum of everything.
    const png_byte tail[6] = {0x03,
                              0x00,
                              static_cast<png_byte>(adler_ >> 24),
                              static_cast<png_byte>(adler_ >> 16),
                              static_cast<png_byte>(adler_ >> 8),
                              static_cast<png_byte>(adler_)};
    Chunk("IDAT", tail, sizeof tail);
    Chunk("IEND", nullptr, 0);
    // Bytes may still sit in the stdio buffer, and a full disk can show up only at the flush, so
    // the file is committed after this check and not before.
    if (std::fflush(file_) != 0 || std::ferror(file_)) WriteFailed(shown_, SystemError());
    if (commit_ != nullptr) commit_->Commit();
  }

 private:
  void FlushPending() {
    if (pending_.empty()) return;
    Encode(pending_.data(), static_cast<int>(pending_.size() / rowSamples_));
    pending_.clear();
  }

  // Rows split into bands over the cores, deflated at once, written in order.
  void Encode(const float* rgb, int rows) {
    // One band per 16 full rows, at least one and at most one per core: 100 rows on 8 cores make 6
    // bands.
    const int bandCount = std::clamp(rows / kBandMinRows, 1, Cores());
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
      // Each band ends where the next begins, so no row is lost to the division: 100 rows in 6
      // bands start at 0, 16, 33, 50, 66 and 83. The product is taken in 64 bits, as it may exceed
      // an int.
      const int first = static_cast<int>(static_cast<long long>(rows) * i / bandCount);
      bands[i].rgb = rgb + static_cast<std::size_t>(first) * rowSamples_;
      bands[i].rows = static_cast<int>(static_cast<long long>(rows) * (i + 1) / bandCount) - first;
      if (i == 0) bands[i].above = above_.data();
    }
    {
      // The threads are joined when this block ends, so the loop below reads finished bands. The
      // vector of bands is not resized after this point, which keeps the captured references
      // valid; the calling thread takes the first band itself.
      std::vector<std::jthread> workers;
      for (int i = 1; i < bandCount; ++i) {
        workers.emplace_back([this, &band = bands[i]] { DeflateBand(samples_, rowSamples_, band); });
      }
      DeflateBand(samples_, rowSamples_, bands[0]);
    }
    for (const Band& band : bands) {
      if (!band.ok) WriteFailed(shown_, "compression failed");
      // Combined in image order, as the result depends on it; the sum of the whole stream comes
      // out without reading the data again.
      adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.length));
      // A chunk holds less than 2 GiB.
      constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
      for (std::size_t at = 0; at < band.deflated.size(); at += kMaxChunk) {
        Chunk("IDAT", band.deflated.data() + at, std::min(kMaxChunk, band.deflated.size() - at));
      }
    }
    // The next batch filters its first row against this one.
    above_ = std::move(bands.back().lastRow);
  }

  // Writes a chunk's length, its four letters, the data and a checksum. The array of 5 is a
  // four-letter literal with its NUL, which is not written.
  void Chunk(const char (&type)[5], const png_byte* data, std::size_t size) {
    png_byte head[8] = {static_cast<png_byte>(size >> 24), static_cast<png_byte>(size >> 16),
                        static_cast<png_byte>(size >> 8), static_cast<png_byte>(size)};
    std::memcpy(head + 4, type, 4);
    // The checksum covers the type and the data but not the length.
    uLong crc = crc32(0L, head + 4, 4);
    // Skipped for an empty chunk: crc32 with a null pointer answers its start value, which would
    // throw away the checksum of the type.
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
  PngSamples samples_;
  std::size_t rowSamples_;
  int rowsLeft_;
  int batchRows_ = 1;
  // Between calls this holds less than one batch of whole rows.
  std::vector<float> pending_;
  std::vector<png_byte> above_;  // the last row written, as samples
  uLong adler_ = 0;
};

struct PngRead {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  // The depth after the conversions below: palette images and greys of 1, 2 or 4 bits count as 8.
  int depth = 0;
  bool srgb = false;
  double gamma = 0.0;  // the file's gAMA; 0: none
  bool chrm = false;
  Metadata texts;
};

// Reads the header and, when `pixels` is not null, every row.
void ReadPngRows(std::FILE* file, PngRead& header, std::vector<png_byte>* pixels,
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
  // Raises libpng's own limit on the sides; the pixel count is checked further down, where it
  // matters for memory.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_read_info(png, info);
  header.srgb = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
  header.chrm = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
  if (png_get_valid(png, info, PNG_INFO_gAMA) != 0) png_get_gAMA(png, info, &header.gamma);
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    // libpng keeps the length of an iTXt text in another field than that of tEXt and zTXt, and its
    // compression codes tell them apart.
    const std::size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                   ? texts[i].itxt_length
                                   : texts[i].text_length;
    header.texts.emplace_back(texts[i].key, std::string(texts[i].text, length));
  }
  // Palettes and small greys become 8-bit samples, grey becomes RGB and alpha is dropped, so the
  // rows come out as three samples a pixel. The update after these requests makes the sizes asked
  // for below describe the converted rows.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.depth = png_get_bit_depth(png, info);
  if (pixels != nullptr) {
    if (static_cast<long long>(header.width) * header.height > kMaxPixels) {
      // Goes through PngError like libpng's own errors, so the structures are freed in one place.
      png_error(png, "image too large");
    }
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    pixels->resize(rowBytes * header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) {
      png_read_row(png, &(*pixels)[y * rowBytes], nullptr);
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
  // Closed before the failure is looked at, so that both outcomes release it.
  std::fclose(file);
  if (!failure.message.empty()) throw InputError(shown + ": " + failure.message);
  // Each code's linear value: sRGB decoded, a gAMA other than 1 undone, or the code scaled.
  const unsigned top = header.depth == 16 ? 65535 : 255;
  // With a table the power function runs once for each of the 256 or 65536 codes, not for each
  // sample.
  std::vector<float> decode(top + 1);
  for (unsigned code = 0; code <= top; ++code) {
    const double encoded = static_cast<double>(code) / top;
    if (header.srgb) {
      decode[code] = static_cast<float>(SrgbDecode(encoded));
    } else if (header.gamma > 0.0 && std::abs(header.gamma - 1.0) > 1e-5) {
      // sRGB has priority over gAMA. For a gAMA of 0.45455 the exponent is 2.2, so code 128 of 255
      // becomes about 0.22.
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
    // 16-bit samples arrive with the high byte first: 0x12 and 0x34 make code 0x1234.
    image.rgb[i] = header.depth == 16 ? decode[(pixels[2 * i] << 8) | pixels[2 * i + 1]]
                                      : decode[pixels[i]];
  }
  return image;
}

// The caller takes over the open file; ReadPngFrom closes the one it is given.
std::FILE* OpenForReading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError("cannot read " + path + ": " + SystemError());
  return file;
}

// ---- OpenEXR ---------------------------------------------------------------------------------

// The pool's threads start with every signal held off, so that process signals go to the
// main thread, which holds them off only while a finished file is put in place.
void UseAllCoresForExr() {
  // Runs once per process. A new thread inherits the signal mask of the one that creates it, so
  // signals are blocked before the pool starts and the old mask is restored afterwards.
  static const bool set = [] {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    Imf::setGlobalThreadCount(Cores());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
  }();
  (void)set;
}

// OpenEXR's output through a stdio stream.
class StdioStream final : public Imf::OStream {
 public:
  explicit StdioStream(std::FILE* file, const std::string& name)
      : Imf::OStream(name.c_str()), file_(file) {}

  void write(const char c[], int n) override {
    if (std::fwrite(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      Fail();
    }
  }
  uint64_t tellp() override {
    const off_t at = ftello(file_);
    if (at < 0) Fail();
    return static_cast<uint64_t>(at);
  }
  void seekp(uint64_t pos) override {
    // OpenEXR goes back to fill in its table of block offsets, so the stream underneath must be
    // able to seek.
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) Fail();
  }

  // What went wrong first, if anything: the destructor of Imf::OutputFile swallows errors.
  const std::string& Failure() const { return failure_; }

 private:
  [[noreturn]] void Fail() {
    // Later failures are often results of the first one, so just the first is kept.
    if (failure_.empty()) failure_ = SystemError();
    throw Iex::IoExc(failure_);
  }

  std::FILE* file_;
  std::string failure_;
};

// An EXR written a few scanline blocks at a time, compressed on every core by OpenEXR's pool.
class ExrWriter final : public ImageWriter {
 public:
  ExrWriter(OutputFile& output, const ImageSpec& spec)
      : output_(output),
        stream_(output.Stream(), output.Path()),
        width_(spec.WindowWidth()),
        rowsLeft_(spec.WindowHeight()),
        x0_(spec.x0),
        y_(spec.y0),
        half_(spec.format == ImageFormat::kExrHalf) {
    // Has to come before the thread count is read for the batch size below.
    UseAllCoresForExr();
    // OpenEXR's boxes include their last pixel, hence the - 1. The display window is the full
    // image and the data window the part stored, so a cropped EXR keeps its position.
    const Imath::Box2i display({0, 0}, {spec.width - 1, spec.height - 1});
    const Imath::Box2i data({spec.x0, spec.y0},
                            {spec.x0 + width_ - 1, spec.y0 + spec.WindowHeight() - 1});
    Imf::Header header(display, data);
    // Lossless run-length coding: the shader's floats have noisy low bits, on which zlib (ZIP)
    // spends five times the CPU time for files a tenth smaller.
    header.compression() = Imf::RLE_COMPRESSION;
    header.lineOrder() = Imf::INCREASING_Y;
    const Imf::PixelType type = spec.format == ImageFormat::kExrHalf ? Imf::HALF : Imf::FLOAT;
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(type));
    // Linear values with the Rec. 709 primaries and a D65 white, OpenEXR's default ones.
    Imf::addChromaticities(header, Imf::Chromaticities());
    for (const auto& [key, value] : spec.metadata) {
      header.insert(key, Imf::StringAttribute(value));
    }
    // One block of 16 rows for each pool thread, so that a single writePixels call can keep them
    // all busy.
    batchRows_ = kExrBlockRows * std::max(1, Imf::globalThreadCount());
    // The constructor of Imf::OutputFile already writes the header, so it can fail like any other
    // write.
    Guard([&] { file_ = std::make_unique<Imf::OutputFile>(stream_, header); });
  }

  void WriteRows(const float* rgb, int rows) override {
    if (rows < 0 || rows > rowsLeft_) throw std::logic_error("more rows than the image has");
    const std::size_t rowFloats = static_cast<std::size_t>(width_) * 3;
    Count(rgb, static_cast<std::size_t>(rows) * width_);
    rowsLeft_ -= rows;
    // Bands of a batch or more straight from the caller's rows, smaller ones gathered first.
    while (rows > 0) {
      // As for a PNG, rows may bypass the buffer only while it is empty; otherwise they would be
      // written ahead of older ones.
      if (pending_.empty() && rows >= batchRows_) {
        const int take = rows;
        Encode(rgb, take);
        rgb += static_cast<std::size_t>(take) * rowFloats;
        rows -= take;
        continue;
      }
      const int room = batchRows_ - static_cast<int>(pending_.size() / rowFloats);
      const int take = std::min(room, rows);
      pending_.insert(pending_.end(), rgb, rgb + static_cast<std::size_t>(take) * rowFloats);
      rgb += static_cast<std::size_t>(take) * rowFloats;
      rows -= take;
      if (take == room) FlushPending();
    }
  }

  void Finish() override {
    if (rowsLeft_ != 0) throw std::logic_error("the image is not complete");
    FlushPending();
    file_.reset();  // writes the table of block offsets
    // Has to stand between the reset, whose write errors raise no exception, and the commit, which
    // would otherwise put a broken file in place.
    if (!stream_.Failure().empty()) WriteFailed(output_.Path(), stream_.Failure());
    output_.Commit();
  }

 private:
  template <typename F>
  void Guard(F&& action) {
    try {
      action();
    } catch (const InputError&) {
      throw;
    } catch (const std::exception& e) {
      // The stream's own message, taken from the system, is preferred to the wording of the
      // library's exception.
      WriteFailed(output_.Path(), stream_.Failure().empty() ? e.what() : stream_.Failure());
    }
  }

  void FlushPending() {
    if (pending_.empty()) return;
    Encode(pending_.data(), static_cast<int>(pending_.size() / (static_cast<std::size_t>(width_) * 3)));
    pending_.clear();
  }

  void Encode(const float* rgb, int rows) {
    // The rows' place in full image coordinates. Both the frame buffer's slices and OpenEXR's next
    // scanline count from there, so `y_` has to keep pace with the rows written.
    const Imath::Box2i band({x0_, y_}, {x0_ + width_ - 1, y_ + rows - 1});
    // OpenEXR converts no pixel types on the way out: half channels take halves.
    const void* data = rgb;
    std::size_t size = sizeof(float);
    if (half_) {
      // The buffer is kept between batches. A value beyond the range of a half becomes infinity.
      halves_.resize(static_cast<std::size_t>(rows) * width_ * 3);
      for (std::size_t i = 0; i < halves_.size(); ++i) halves_[i] = Imath::half(rgb[i]);
      data = halves_.data();
      size = sizeof(Imath::half);
    }
    // The channels are interleaved: with floats a pixel takes 12 bytes, and R, G and B start at
    // bytes 0, 4 and 8 of it.
    const std::size_t xStride = 3 * size;
    const std::size_t yStride = xStride * static_cast<std::size_t>(width_);
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      frame.insert(names[c], Imf::Slice::Make(half_ ? Imf::HALF : Imf::FLOAT,
                                              static_cast<const char*>(data) + c * size, band,
                                              xStride, yStride));
    }
    Guard([&] {
      // Set again for each batch, because the rows lie at a new address and cover new scanlines.
      file_->setFrameBuffer(frame);
      file_->writePixels(rows);
    });
    y_ += rows;
  }

  OutputFile& output_;
  // Declared before `file_`, so it is destroyed after it: the destructor of Imf::OutputFile still
  // writes through this stream.
  StdioStream stream_;
  std::unique_ptr<Imf::OutputFile> file_;
  int width_;
  int rowsLeft_;
  int x0_;
  int y_;  // the next row's y in the image
  bool half_;
  int batchRows_ = kExrBlockRows;
  std::vector<float> pending_;
  std::vector<Imath::half> halves_;
};

struct ExrRead {
  Imf::Header header;
  Image image;
};

// Lets OpenEXR's exceptions pass, so callers wrap it in ReadingExr. Without `pixels` it returns
// after the header, with an empty image.
ExrRead ReadExr(const std::string& path, bool pixels) {
  UseAllCoresForExr();
  Imf::InputFile file(path.c_str());
  ExrRead read{file.header(), {}};
  if (!pixels) return read;
  const Imath::Box2i window = file.header().dataWindow();
  // Taken in 64 bits, since corners far apart would overflow an int. Both ends count: -10 to 9 are
  // 20 columns.
  const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
  const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
    throw InputError(path + ": unusable data window");
  }
  Image& image = read.image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.assign(static_cast<std::size_t>(width * height * 3), 0.0f);
  const std::size_t xStride = 3 * sizeof(float);
  const std::size_t yStride = xStride * static_cast<std::size_t>(width);
  // The slices address the data window's origin, which need not be (0, 0).
  Imf::FrameBuffer frame;
  const char* names[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    // Asking for floats makes OpenEXR convert half channels. A channel that the file lacks is
    // filled with 0, and channels other than these three are not read.
    frame.insert(names[c],
                 Imf::Slice::Make(Imf::FLOAT, image.rgb.data() + c, window, xStride, yStride));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return read;
}

template <typename F>
auto ReadingExr(const std::string& file, F&& action) {
  try {
    // An InputError from inside already names the file, so it is passed on unchanged; other
    // exceptions are wrapped with the name.
    return action();
  } catch (const InputError&) {
    throw;
  } catch (const std::exception& e) {
    throw InputError("cannot read " + file + ": " + e.what());
  }
}

std::string LowerExtension(const std::string& path) {
  // "Shot.PNG" gives ".png", and a name without an extension an empty string. tolower needs the
  // unsigned char, as a negative value is undefined for it.
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

[[noreturn]] void UnknownType(const std::string& path) {
  throw InputError(path + ": unknown image type \"" + LowerExtension(path) +
                   "\" (expected .png or .exr)");
}

std::string Chromaticities(const Imf::Chromaticities& c) {
  char text[160];
  std::snprintf(text, sizeof text, "red %.4g %.4g, green %.4g %.4g, blue %.4g %.4g, white %.4g %.4g",
                c.red.x, c.red.y, c.green.x, c.green.y, c.blue.x, c.blue.y, c.white.x, c.white.y);
  return text;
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
    // The depth counts for an EXR only if a person gave it, so a default of 8 meant for PNG does
    // not make an .exr name fail.
    if (!depthGiven || depth == 32) return ImageFormat::kExr;
    if (depth == 16) return ImageFormat::kExrHalf;
    throw InputError("--depth " + std::to_string(depth) +
                     ": an EXR holds 16-bit half or 32-bit float channels");
  }
  UnknownType(path);
}

Transfer TransferFor(const std::string& name) {
  std::string word = name;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "srgb") return Transfer::kSrgb;
  if (word == "linear") return Transfer::kLinear;
  throw InputError("--transfer " + name + ": expected srgb or linear");
}

void CheckImageSpec(const ImageSpec& spec) {
  const long long w = spec.WindowWidth();
  const long long h = spec.WindowHeight();
  // The window's end is one past its last pixel, so it may equal the image's width or height.
  if (spec.width <= 0 || spec.height <= 0 || w <= 0 || h <= 0 || spec.x0 < 0 || spec.y0 < 0 ||
      spec.x0 + w > spec.width || spec.y0 + h > spec.height) {
    throw InputError("the pixel window " + std::to_string(spec.x0) + "," + std::to_string(spec.y0) +
                     " to " + std::to_string(spec.x0 + w) + "," + std::to_string(spec.y0 + h) +
                     " is empty or outside the " + std::to_string(spec.width) + "x" +
                     std::to_string(spec.height) + " image");
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (IsPng(spec.format) && (w > kPngMaxSide || h > kPngMaxSide)) {
    throw InputError("size " + size + " is too large for a PNG (at most " +
                     std::to_string(kPngMaxSide) + " pixels a side)");
  }
  if (!IsPng(spec.format) && w > kExrMaxWidth) {
    throw InputError("size " + size + " is too wide for an EXR (at most " +
                     std::to_string(kExrMaxWidth) + " pixels)");
  }
  for (const auto& [key, value] : spec.metadata) {
    // PNG keywords: 1 to 79 printable Latin-1 characters.
    if (key.empty() || key.size() > 79) throw std::logic_error("bad image text key " + key);
  }
}

void ImageWriter::Count(const float* rgb, std::size_t pixels) {
  // Counts pixels and not samples: NaN, infinity and 1 in one pixel add 1. The total grows over
  // the calls of WriteRows.
  long long count = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool finite = std::isfinite(rgb[3 * i]) && std::isfinite(rgb[3 * i + 1]) &&
                        std::isfinite(rgb[3 * i + 2]);
    count += finite ? 0 : 1;
  }
  nonFinite_ += count;
}

std::unique_ptr<ImageWriter> ImageWriter::Open(OutputFile& file, const ImageSpec& spec) {
  // Done first, so a bad spec is refused before a byte is written. The writer keeps a pointer or
  // reference to `file`, which must therefore outlive it.
  CheckImageSpec(spec);
  if (IsPng(spec.format)) {
    return std::make_unique<PngWriter>(file.Stream(), file.Path(), spec, true, &file);
  }
  return std::make_unique<ExrWriter>(file, spec);
}

long long WriteImage(OutputFile& output, const ImageSpec& spec, const Image& image) {
  // WriteRows trusts the pointer it gets, so the buffer's size is checked here against the window.
  if (image.width != spec.WindowWidth() || image.height != spec.WindowHeight() ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::logic_error("the image does not fit its window");
  }
  const auto writer = ImageWriter::Open(output, spec);
  writer->WriteRows(image.rgb.data(), image.height);
  writer->Finish();
  return writer->NonFinitePixels();
}

void WriteImage(OutputFile& output, ImageFormat format, const Image& image) {
  ImageSpec spec;
  spec.format = format;
  spec.width = image.width;
  spec.height = image.height;
  WriteImage(output, spec, image);
}

void WriteImage(const std::string& file, ImageFormat format, const Image& image) {
  // The writer's Finish commits it; if an exception comes first, the output is destroyed without a
  // commit.
  OutputFile output(file);
  WriteImage(output, format, image);
}

std::string EncodePng(const Image& image, bool sixteen) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) throw std::runtime_error("PNG in memory: " + SystemError());
  ImageSpec spec;
  spec.format = sixteen ? ImageFormat::kPng16 : ImageFormat::kPng8;
  spec.width = image.width;
  spec.height = image.height;
  std::string failure;
  try {
    CheckImageSpec(spec);
    // Untagged, so the values are stored without sRGB encoding and DecodePng gives them back to
    // within the rounding to codes. There is no file to commit.
    PngWriter writer(out, "PNG in memory", spec, false, nullptr);
    writer.WriteRows(image.rgb.data(), image.height);
    writer.Finish();
  } catch (const std::exception& e) {
    // Kept as text instead of leaving at once, so that the stream is closed and its buffer freed
    // first. An InputError thus leaves this function as a runtime_error.
    failure = e.what();
  }
  // `data` and `size` are settled once the memory stream is closed, so the bytes are copied after
  // that. The buffer belongs to the caller and is freed on failure too.
  const bool closed = std::fclose(out) == 0;
  std::string bytes = closed && failure.empty() ? std::string(data, size) : std::string();
  std::free(data);
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!closed) throw std::runtime_error("PNG in memory: " + SystemError());
  return bytes;
}

Image DecodePng(std::string_view bytes) {
  // fmemopen may refuse a size of 0, so empty data gets a message of its own.
  if (bytes.empty()) throw InputError("PNG data: empty");
  // The cast does no harm, as a stream opened for reading does not write; `bytes` must stay valid
  // until the decoding ends.
  std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (file == nullptr) throw InputError("PNG data: " + SystemError());
  return ReadPngFrom(file, "PNG data");
}

Image ReadImage(const std::string& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".png") return ReadPngFrom(OpenForReading(file), file);
  if (extension == ".exr") return ReadingExr(file, [&] { return ReadExr(file, true).image; });
  UnknownType(file);
}

ImageInfo ReadImageInfo(const std::string& file) {
  const std::string extension = LowerExtension(file);
  ImageInfo info;
  if (extension == ".png") {
    std::FILE* in = OpenForReading(file);
    PngRead header;
    PngFailure failure;
    // With no place for pixels, the read stops after the header, so the pixel limit does not apply
    // here.
    ReadPngRows(in, header, nullptr, failure);
    std::fclose(in);
    if (!failure.message.empty()) throw InputError(file + ": " + failure.message);
    info.type = "PNG, " + std::to_string(header.depth) + " bits per channel";
    if (header.srgb) {
      info.transfer = "sRGB";
    } else if (header.gamma > 0.0) {
      char gamma[32];
      std::snprintf(gamma, sizeof gamma, "%.5g", header.gamma);
      // The same tolerance as in ReadPngFrom: what is called linear here is what is read there by
      // plain scaling.
      info.transfer = std::abs(header.gamma - 1.0) <= 1e-5 ? "linear (gAMA 1.0)"
                                                            : std::string("gAMA ") + gamma;
    } else {
      info.transfer = "none";
    }
    info.colour = header.chrm ? "primaries in cHRM" : "";
    // Replaces the cHRM text, since files with an sRGB chunk often carry cHRM as well.
    if (header.srgb) info.colour = "sRGB primaries (Rec. 709)";
    info.width = static_cast<int>(header.width);
    info.height = static_cast<int>(header.height);
    info.x1 = info.width;
    info.y1 = info.height;
    info.metadata = std::move(header.texts);
    return info;
  }
  if (extension != ".exr") UnknownType(file);
  const Imf::Header header = ReadingExr(file, [&] { return ReadExr(file, false).header; });
  const Imf::ChannelList& channels = header.channels();
  // The R channel stands for the whole file; if it is missing or holds integers, the type reads
  // "other channels".
  const Imf::Channel* red = channels.findChannel("R");
  info.type = std::string("EXR, ") + (red != nullptr && red->type == Imf::HALF ? "16-bit half"
                                      : red != nullptr && red->type == Imf::FLOAT
                                          ? "32-bit float"
                                          : "other channels");
  info.transfer = "linear";
  if (Imf::hasChromaticities(header)) {
    info.colour = Chromaticities(Imf::chromaticities(header));
  }
  const Imath::Box2i& display = header.displayWindow();
  const Imath::Box2i& data = header.dataWindow();
  info.width = display.max.x - display.min.x + 1;
  info.height = display.max.y - display.min.y + 1;
  // The window is given relative to the display window's corner, with its end one past the last
  // pixel: display 10 to 109 and data 20 to 39 give a width of 100, x0 = 10 and x1 = 30.
  info.x0 = data.min.x - display.min.x;
  info.y0 = data.min.y - display.min.y;
  info.x1 = data.max.x - display.min.x + 1;
  info.y1 = data.max.y - display.min.y + 1;
  for (auto it = header.begin(); it != header.end(); ++it) {
    // Attributes of other types, such as the windows and the channel list, give null here and are
    // left out.
    if (const auto* text = dynamic_cast<const Imf::StringAttribute*>(&it.attribute())) {
      info.metadata.emplace_back(it.name(), text->value());
    }
  }
  return info;
}

}  // namespace corvane::cli
