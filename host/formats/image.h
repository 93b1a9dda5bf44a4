// Image files: PNG (8 or 16 bits per channel, through libpng) and OpenEXR (16-bit half or 32-bit
// float, through OpenEXR), streamed a band of rows at a time into an OutputFile, which puts the
// file in place only when it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/display.h"
#include "formats/output_file.h"

namespace corvane::formats {

enum class ImageFormat { kPng8, kPng16, kExr, kExrHalf };

// By the extension of `path` (.png or .exr, any case) and `depth`: 8 or 16 bits for a PNG, 16
// (half) or 32 (float, the default) for an EXR. Fails with an InputError for anything else.
ImageFormat FormatFor(const std::string& path, int depth, bool depthGiven);

// A float RGB image, row 0 at the top, three floats per pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
};

// Named texts stored in the file: PNG iTXt chunks, EXR string attributes.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// What a file will hold. The pixels written are the window [x0, x1) x [y0, y1) of an image of
// `width` x `height` (all of it when x1 and y1 are 0): an EXR keeps the whole image as its
// display window and the window as its data window; a PNG is the window alone.
struct ImageSpec {
  ImageFormat format = ImageFormat::kPng8;
  // A PNG's codes come through its display transform and carry its tags; an EXR keeps the linear
  // values and names the configuration's colour space, if there is one.
  DisplayTransform display;
  int width = 0;
  int height = 0;
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive; 0 with y1 = 0: the whole image
  int y1 = 0;
  Metadata metadata;

  int WindowWidth() const { return x1 == 0 && y1 == 0 ? width : x1 - x0; }
  int WindowHeight() const { return x1 == 0 && y1 == 0 ? height : y1 - y0; }
};

// Refuses, with an InputError, what the format cannot store: a window outside the image, and
// sizes beyond a PNG's (2^31 - 1 pixels a side) or an EXR's limits. ImageWriter::Open checks the
// same; this is for checking before any work is done.
void CheckImageSpec(const ImageSpec& spec);

// Writes an image band after band, top to bottom, as the rows arrive: memory stays bounded by a
// few bands whatever the image size. Each format encodes the rows of a call on the process's
// worker pool (corvane/host/worker_pool.h), within its limit: a command's --threads bounds the
// encoder as it bounds the render, and the render's threads take up the encoder's tasks between
// two rows instead of competing with it for the cores. How the rows are cut into pieces depends
// on the image alone, so the bytes are the same for any number of threads and any bands.
class ImageWriter {
 public:
  // Starts the file in `file`'s unfinished contents; fails with an InputError.
  static std::unique_ptr<ImageWriter> Open(OutputFile& file, const ImageSpec& spec);
  virtual ~ImageWriter() = default;
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // The next `rows` rows of the window, three floats per pixel, WindowWidth() pixels a row.
  // PNG clamps to [0, 1] (NaN as 0); EXR keeps every value, infinities and NaN included.
  void WriteRows(const float* rgb, int rows);
  // After the last row: completes the file and puts it in place (OutputFile::Commit), or with
  // `putInPlace` false leaves that to the caller, who may still find a reason not to.
  void Finish(bool putInPlace = true);

  // Pixels seen so far with a channel that is infinite or NaN.
  long long NonFinitePixels() const { return nonFinite_; }

 protected:
  explicit ImageWriter(const ImageSpec& spec);
  // Encode gets whole multiples of `unit` rows, counted from the window's top, but for the last
  // rows of the image; and at least `batch` rows (a multiple of `unit`) where the rows come in
  // smaller bands, so that each call has work for every thread.
  void SetRows(int unit, int batch);
  // Pixels that the format's own conversion made infinite (a half's overflow).
  void CountNonFinite(long long pixels) { nonFinite_ += pixels; }

  // The next `rows` rows, in order.
  virtual void Encode(const float* rgb, int rows) = 0;
  // After the last rows were encoded: the file's end, and the file put in place if PutInPlace().
  virtual void Complete() = 0;
  bool PutInPlace() const { return putInPlace_; }

 private:
  void Count(const float* rgb, std::size_t pixels);
  void FlushPending();

  std::size_t rowFloats_;
  int rowsLeft_;
  int unitRows_ = 1;
  int batchRows_ = 1;
  std::vector<float> pending_;  // rows short of a batch, or of a unit
  long long nonFinite_ = 0;
  bool putInPlace_ = true;
};

// The whole image at once through an ImageWriter: `image` is the window of `spec` (for the
// plain forms below, the whole image through the built-in sRGB transfer, no metadata). Answers
// the number of pixels that are not finite.
long long WriteImage(OutputFile& output, const ImageSpec& spec, const Image& image);
void WriteImage(OutputFile& output, ImageFormat format, const Image& image);
void WriteImage(const std::string& file, ImageFormat format, const Image& image);

// Reads a PNG (any bit depth, as RGB scaled to [0, 1]; samples of an sRGB-tagged file, or of
// one tagged with another gAMA, decoded back to linear values) or an EXR (its data window's R,
// G, B as floats).
Image ReadImage(const std::string& file);

// What a file says about itself.
struct ImageInfo {
  std::string type;      // "PNG, 8 bits per channel", "EXR, 32-bit float"
  std::string transfer;  // "sRGB", "linear (gAMA 1.0)", "gAMA 0.45455", "none"
  std::string colour;    // primaries where the file names them (cHRM, chromaticities)
  int width = 0;         // the whole image (an EXR's display window)
  int height = 0;
  int x0 = 0;  // the pixels stored (an EXR's data window), x1 and y1 exclusive
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  std::vector<std::string> channels;  // as stored: "R", "G", "B" (a palette: "index")
  Metadata metadata;                  // every text the file carries, in its order
};
// Reads every pixel too (a row or a block at a time), so that a file cut short or corrupt
// anywhere is an InputError.
ImageInfo ReadImageInfo(const std::string& file);

// The bytes of a PNG of `image` through `display`, tagged as a file is, in memory (the
// workbench's preview and gradient strip), and PNG bytes read back as ReadImage reads a file.
std::string EncodePng(const Image& image, const DisplayTransform& display, bool sixteen = false,
                      const Metadata& metadata = {});
Image DecodePng(std::string_view bytes);

}  // namespace corvane::formats
