// OpenEXR through its C++ API, a few scanline blocks at a time, compressed by OpenEXR's pool.
#include <Iex.h>
#include <Imath/half.h>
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

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "formats/encoders.h"
#include "support/input_error.h"
#include "support/system.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace corvane::formats {

namespace {

// The pool's threads start with every signal held off, so that process signals go to the
// main thread, which holds them off only while a finished file is put in place.
void UseAllCoresForExr() {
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
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) Fail();
  }

  // What went wrong first, if anything: the destructor of Imf::OutputFile swallows errors.
  const std::string& Failure() const { return failure_; }

 private:
  [[noreturn]] void Fail() {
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
      : ImageWriter(spec),
        output_(output),
        stream_(output.Stream(), output.Path()),
        width_(spec.WindowWidth()),
        x0_(spec.x0),
        y_(spec.y0),
        half_(spec.format == ImageFormat::kExrHalf) {
    UseAllCoresForExr();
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
    // Linear values: without a colour configuration in Rec. 709 with a D65 white (OpenEXR's
    // default primaries); with one, in its colour space, named as other tools name it.
    const ColourConfig& colour = spec.display.Config();
    if (!colour.IsOcio()) {
      Imf::addChromaticities(header, Imf::Chromaticities());
    } else {
      if (const std::array<float, 8>* p = colour.Primaries()) {
        Imf::addChromaticities(header, Imf::Chromaticities({(*p)[0], (*p)[1]}, {(*p)[2], (*p)[3]},
                                                           {(*p)[4], (*p)[5]}, {(*p)[6], (*p)[7]}));
      }
      header.insert(kExrColorspaceKey, Imf::StringAttribute(colour.Colorspace()));
    }
    for (const auto& [key, value] : spec.metadata) {
      header.insert(key, Imf::StringAttribute(value));
    }
    SetBatchRows(kExrBlockRows * std::max(1, Imf::globalThreadCount()));
    Guard([&] { file_ = std::make_unique<Imf::OutputFile>(stream_, header); });
  }

  void Complete() override {
    file_.reset();  // writes the table of block offsets
    if (!stream_.Failure().empty()) WriteFailed(output_.Path(), stream_.Failure());
    if (PutInPlace()) output_.Commit();
  }

 private:
  template <typename F>
  void Guard(F&& action) {
    try {
      action();
    } catch (const InputError&) {
      throw;
    } catch (const std::exception& e) {
      WriteFailed(output_.Path(), stream_.Failure().empty() ? e.what() : stream_.Failure());
    }
  }

  void Encode(const float* rgb, int rows) override {
    const Imath::Box2i band({x0_, y_}, {x0_ + width_ - 1, y_ + rows - 1});
    // OpenEXR converts no pixel types on the way out: half channels take halves.
    const void* data = rgb;
    std::size_t size = sizeof(float);
    if (half_) {
      halves_.resize(static_cast<std::size_t>(rows) * width_ * 3);
      for (std::size_t i = 0; i < halves_.size(); ++i) halves_[i] = Imath::half(rgb[i]);
      data = halves_.data();
      size = sizeof(Imath::half);
    }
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
      file_->setFrameBuffer(frame);
      file_->writePixels(rows);
    });
    y_ += rows;
  }

  OutputFile& output_;
  StdioStream stream_;
  std::unique_ptr<Imf::OutputFile> file_;
  int width_;
  int x0_;
  int y_;  // the next row's y in the image
  bool half_;
  std::vector<Imath::half> halves_;
};

struct ExrRead {
  Imf::Header header;
  Image image;
};

ExrRead ReadExrFile(const std::string& path, bool pixels) {
  UseAllCoresForExr();
  Imf::InputFile file(path.c_str());
  ExrRead read{file.header(), {}};
  if (!pixels) return read;
  const Imath::Box2i window = file.header().dataWindow();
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
    return action();
  } catch (const InputError&) {
    throw;
  } catch (const std::exception& e) {
    throw InputError("cannot read " + file + ": " + e.what());
  }
}

std::string Chromaticities(const Imf::Chromaticities& c) {
  char text[160];
  std::snprintf(text, sizeof text,
                "red %.4g %.4g, green %.4g %.4g, blue %.4g %.4g, white %.4g %.4g", c.red.x, c.red.y,
                c.green.x, c.green.y, c.blue.x, c.blue.y, c.white.x, c.white.y);
  return text;
}

}  // namespace

std::unique_ptr<ImageWriter> OpenExrWriter(OutputFile& output, const ImageSpec& spec) {
  return std::make_unique<ExrWriter>(output, spec);
}

Image ReadExr(const std::string& path) {
  return ReadingExr(path, [&] { return ReadExrFile(path, true).image; });
}

ImageInfo ReadExrInfo(const std::string& path) {
  ImageInfo info;
  const Imf::Header header = ReadingExr(path, [&] { return ReadExrFile(path, false).header; });
  const Imf::ChannelList& channels = header.channels();
  const Imf::Channel* red = channels.findChannel("R");
  info.type =
      std::string("EXR, ") + (red != nullptr && red->type == Imf::HALF    ? "16-bit half"
                              : red != nullptr && red->type == Imf::FLOAT ? "32-bit float"
                                                                          : "other channels");
  info.transfer = "linear";
  if (Imf::hasChromaticities(header)) {
    info.colour = Chromaticities(Imf::chromaticities(header));
  }
  const Imath::Box2i& display = header.displayWindow();
  const Imath::Box2i& data = header.dataWindow();
  info.width = display.max.x - display.min.x + 1;
  info.height = display.max.y - display.min.y + 1;
  info.x0 = data.min.x - display.min.x;
  info.y0 = data.min.y - display.min.y;
  info.x1 = data.max.x - display.min.x + 1;
  info.y1 = data.max.y - display.min.y + 1;
  for (auto it = header.begin(); it != header.end(); ++it) {
    if (const auto* text = dynamic_cast<const Imf::StringAttribute*>(&it.attribute())) {
      info.metadata.emplace_back(it.name(), text->value());
    }
  }
  return info;
}

}  // namespace corvane::formats
