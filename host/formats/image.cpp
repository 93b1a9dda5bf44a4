// What every image format shares: the format by the file's extension, the checks before a render,
// the batching of rows on their way to an encoder, and reading a file by its type.
#include "formats/image.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "corvane/host/worker_pool.h"
#include "formats/encoders.h"
#include "support/input_error.h"
#include "support/system.h"

namespace corvane::formats {

namespace fs = std::filesystem;

namespace {

bool IsPng(ImageFormat format) {
  return format == ImageFormat::kPng8 || format == ImageFormat::kPng16;
}

// The stream passes to ReadPng or ReadPngInfo, which close it whether or not the read succeeds.
std::FILE* OpenForReading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError("cannot read " + path + ": " + SystemError());
  return file;
}

// The result keeps its dot: "a/Shot.PNG" gives ".png". A name without a dot, or one like ".png"
// whose only dot leads it, gives an empty string. The cast to unsigned char is needed because
// tolower is undefined for negative values, which bytes beyond ASCII can be.
std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Being noreturn, it lets FormatFor, ReadImage and ReadImageInfo end on this call without
// returning a value.
[[noreturn]] void UnknownType(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension.empty()) throw InputError(path + ": no image extension (expected .png or .exr)");
  throw InputError(path + ": unknown image type \"" + extension + "\" (expected .png or .exr)");
}

}  // namespace

// `shown` is only a name for the message, so it can be a label such as "PNG in memory" as well as
// a path.
[[noreturn]] void WriteFailed(const std::string& shown, const std::string& why) {
  throw InputError("cannot write " + shown + ": " + why);
}

ImageFormat FormatFor(const std::string& path, int depth, bool depthGiven) {
  const std::string extension = LowerExtension(path);
  if (extension == ".png") {
    if (depth == 8) return ImageFormat::kPng8;
    if (depth == 16) return ImageFormat::kPng16;
    throw InputError("--depth " + std::to_string(depth) + ": a PNG has 8 or 16 bits per channel");
  }
  if (extension == ".exr") {
    // Without an explicit depth the value in `depth` is ignored here, so a default of 8 does not
    // make an EXR fail; an explicit 8 does. The PNG branch uses `depth` either way.
    if (!depthGiven || depth == 32) return ImageFormat::kExr;
    if (depth == 16) return ImageFormat::kExrHalf;
    throw InputError("--depth " + std::to_string(depth) +
                     ": an EXR holds 16-bit half or 32-bit float channels");
  }
  UnknownType(path);
}

void CheckImageSpec(const ImageSpec& spec) {
  // Held as long long so that adding the offset below cannot overflow an int.
  const long long w = spec.WindowWidth();
  const long long h = spec.WindowHeight();
  // With width 100, x0 = 60 and x1 = 110, w is 50 and 60 + 50 passes 100, so the window is
  // refused. One that ends exactly at 100 is accepted.
  if (spec.width <= 0 || spec.height <= 0 || w <= 0 || h <= 0 || spec.x0 < 0 || spec.y0 < 0 ||
      spec.x0 + w > spec.width || spec.y0 + h > spec.height) {
    throw InputError("the pixel window " + std::to_string(spec.x0) + "," + std::to_string(spec.y0) +
                     " to " + std::to_string(spec.x0 + w) + "," + std::to_string(spec.y0 + h) +
                     " is empty or outside the " + std::to_string(spec.width) + "x" +
                     std::to_string(spec.height) + " image");
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The limits apply to the window, the pixels stored, and not to the whole image.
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

ImageWriter::ImageWriter(const ImageSpec& spec)
    : rowFloats_(static_cast<std::size_t>(spec.WindowWidth()) * 3),
      rowsLeft_(spec.WindowHeight()) {}

// The batch is rounded down to whole units but is never less than one: unit 16 with batch 100
// gives 96, with batch 10 gives 16. WriteRows relies on this to pass on only whole units before
// Finish.
void ImageWriter::SetRows(int unit, int batch) {
  unitRows_ = std::max(1, unit);
  batchRows_ = std::max(1, batch / unitRows_) * unitRows_;
}

// Between calls pending_ holds fewer than batchRows_ rows. With unit 4 and batch 8, a call of 10
// rows encodes 8 and keeps 2; a second call of 10 adds 6 to those, encodes 8 and keeps the last 4.
void ImageWriter::WriteRows(const float* rgb, int rows) {
  if (rows < 0 || rows > rowsLeft_) throw std::logic_error("more rows than the image has");
  Count(rgb, static_cast<std::size_t>(rows) * rowFloats_ / 3);
  rowsLeft_ -= rows;
  while (rows > 0) {
    if (pending_.empty() && rows >= batchRows_) {
      // Whole units straight from the caller's rows; what is left of a unit waits.
      const int whole = rows / unitRows_ * unitRows_;
      Encode(rgb, whole);
      rgb += static_cast<std::size_t>(whole) * rowFloats_;
      rows -= whole;
      // Copied, so the caller may reuse its buffer once the call returns.
      pending_.assign(rgb, rgb + static_cast<std::size_t>(rows) * rowFloats_);
      return;
    }
    // A batch gathered from smaller bands, starting where the last call left off.
    const int room = batchRows_ - static_cast<int>(pending_.size() / rowFloats_);
    const int take = std::min(room, rows);
    pending_.insert(pending_.end(), rgb, rgb + static_cast<std::size_t>(take) * rowFloats_);
    rgb += static_cast<std::size_t>(take) * rowFloats_;
    rows -= take;
    // A full batch leaves pending_ empty, so the next turn of the loop can encode straight from
    // the caller's rows again.
    if (take == room) FlushPending();
  }
}

void ImageWriter::Finish(bool putInPlace) {
  if (rowsLeft_ != 0) throw std::logic_error("the image is not complete");
  // Set before Complete, which reads it through PutInPlace. The flush must also come first, since
  // Complete writes the file's end; it may hand over a last unit that is not whole.
  putInPlace_ = putInPlace;
  FlushPending();
  Complete();
}

void ImageWriter::FlushPending() {
  if (pending_.empty()) return;
  // The division needs a row of at least one pixel, which CheckImageSpec ensures before a writer
  // is made.
  Encode(pending_.data(), static_cast<int>(pending_.size() / rowFloats_));
  pending_.clear();
}

void ImageWriter::Count(const float* rgb, std::size_t pixels) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  // Rounded up: 100000 pixels make two pieces, of 65536 and 34464, and no pixels make none.
  const auto pieces = static_cast<int>((pixels + kPiece - 1) / kPiece);
  std::atomic<long long> total{0};
  host::WorkerPool::Shared().ParallelFor(pieces, 0, [&](int piece) {
    const std::size_t begin = static_cast<std::size_t>(piece) * kPiece;
    const std::size_t end = std::min(pixels, begin + kPiece);
    // A float is infinite or NaN when its exponent bits are all set; a pixel counts once.
    constexpr std::uint32_t kExponent = 0x7F800000;
    long long count = 0;
    for (std::size_t i = begin; i < end; ++i) {
      std::uint32_t bits[3];
      std::memcpy(bits, rgb + 3 * i, sizeof bits);
      const bool finite = (bits[0] & kExponent) != kExponent &&
                          (bits[1] & kExponent) != kExponent && (bits[2] & kExponent) != kExponent;
      count += finite ? 0 : 1;
    }
    // Added once per piece to keep threads off the shared counter. Relaxed order is enough for a
    // plain sum, read after ParallelFor returns.
    total.fetch_add(count, std::memory_order_relaxed);
  });
  nonFinite_ += total.load();
}

// The check comes first because the writers size their rows and segments from the window. The PNG
// writer takes a bare stream, so it is also given `file` to commit at the end.
std::unique_ptr<ImageWriter> ImageWriter::Open(OutputFile& file, const ImageSpec& spec) {
  CheckImageSpec(spec);
  if (IsPng(spec.format)) return OpenPngWriter(file.Stream(), file.Path(), spec, &file);
  return OpenExrWriter(file, spec);
}

long long WriteImage(OutputFile& output, const ImageSpec& spec, const Image& image) {
  // WriteRows gets a bare pointer and cannot tell how many floats lie behind it, so the size is
  // checked here.
  if (image.width != spec.WindowWidth() || image.height != spec.WindowHeight() ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::logic_error("the image does not fit its window");
  }
  const auto writer = ImageWriter::Open(output, spec);
  writer->WriteRows(image.rgb.data(), image.height);
  writer->Finish();
  // Asked after Finish, so that pixels counted while the last rows were encoded are included.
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
  // If writing throws, this object's destructor discards the unfinished file and the target stays
  // as it was.
  OutputFile output(file);
  WriteImage(output, format, image);
}

Image ReadImage(const std::string& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".png") return ReadPng(OpenForReading(file), file);
  if (extension == ".exr") return ReadExr(file);
  UnknownType(file);
}

ImageInfo ReadImageInfo(const std::string& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".png") return ReadPngInfo(OpenForReading(file), file);
  if (extension == ".exr") return ReadExrInfo(file);
  UnknownType(file);
}

}  // namespace corvane::formats
