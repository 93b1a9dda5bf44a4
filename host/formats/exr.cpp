// OpenEXR files: written by our own scanline writer, a batch of blocks compressed at a time on
// the worker pool and written in order; read through OpenEXR's C++ API.
#include <Iex.h>
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
// Defines the file class that OpenEXR's headers declare ahead, whose name our OutputFile shares.
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "corvane/host/worker_pool.h"
#include "formats/encoders.h"
#include "formats/exr_coding.h"
#include "support/input_error.h"
#include "support/system.h"
#include "support/text.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace corvane::formats {

namespace {

static_assert(std::endian::native == std::endian::little,
              "EXR data is little-endian and is written straight from memory");

// OpenEXR's reading pool: its threads start with every signal held off, so that process signals
// go to the main thread, which holds them off only while a finished file is put in place.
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

// The header's compression codes, and the lines one block of each holds.
enum ExrCompression : std::uint8_t { kExrRle = 1, kExrZip = 3 };
int LinesPerBlock(ExrCompression compression) { return compression == kExrZip ? 16 : 1; }

// Byte sequences as the file lays them out: little-endian numbers, names ended by a NUL.
class Bytes {
 public:
  void Raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    data_.insert(data_.end(), bytes, bytes + size);
  }
  void U8(std::uint8_t value) { data_.push_back(value); }
  void I32(std::int32_t value) { Raw(&value, sizeof value); }
  void F32(float value) { Raw(&value, sizeof value); }
  void Name(const std::string& name) { Raw(name.c_str(), name.size() + 1); }
  // An attribute: name, type, size, then the value that `value` appends.
  template <typename F>
  void Attribute(const std::string& name, const char* type, F&& value) {
    Name(name);
    Name(type);
    const std::size_t at = data_.size();
    I32(0);
    value();
    const auto size = static_cast<std::int32_t>(data_.size() - at - sizeof(std::int32_t));
    std::memcpy(data_.data() + at, &size, sizeof size);
  }
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// The signature, version and header of a single-part scanline file. The attributes go in the
// order of their names, as OpenEXR's own writer puts them.
std::vector<std::uint8_t> ExrHeader(const ImageSpec& spec, ExrCompression compression) {
  const bool half = spec.format == ImageFormat::kExrHalf;
  const int x0 = spec.x0;
  const int y0 = spec.y0;
  const int x1 = spec.x0 + spec.WindowWidth() - 1;
  const int y1 = spec.y0 + spec.WindowHeight() - 1;
  // Linear values: without a colour configuration in Rec. 709 with a D65 white (OpenEXR's
  // default primaries); with one, in its colour space, named as other tools name it.
  const ColourConfig& colour = spec.display.Config();
  Imf::Chromaticities primaries;
  bool hasPrimaries = !colour.IsOcio();
  if (colour.IsOcio()) {
    if (const std::array<float, 8>* p = colour.Primaries()) {
      primaries = Imf::Chromaticities({(*p)[0], (*p)[1]}, {(*p)[2], (*p)[3]}, {(*p)[4], (*p)[5]},
                                      {(*p)[6], (*p)[7]});
      hasPrimaries = true;
    }
  }
  std::vector<std::pair<std::string, std::function<void(Bytes&)>>> attributes = {
      {"channels",
       [&](Bytes& b) {
         b.Attribute("channels", "chlist", [&] {
           for (const char* name : {"B", "G", "R"}) {
             b.Name(name);
             b.I32(half ? 1 : 2);  // HALF, FLOAT
             b.U8(0);              // not perceptually linear
             b.U8(0);
             b.U8(0);
             b.U8(0);
             b.I32(1);  // x and y sampling
             b.I32(1);
           }
           b.U8(0);
         });
       }},
      {"compression",
       [&](Bytes& b) { b.Attribute("compression", "compression", [&] { b.U8(compression); }); }},
      {"dataWindow",
       [&](Bytes& b) {
         b.Attribute("dataWindow", "box2i", [&] {
           b.I32(x0);
           b.I32(y0);
           b.I32(x1);
           b.I32(y1);
         });
       }},
      {"displayWindow",
       [&](Bytes& b) {
         b.Attribute("displayWindow", "box2i", [&] {
           b.I32(0);
           b.I32(0);
           b.I32(spec.width - 1);
           b.I32(spec.height - 1);
         });
       }},
      {"lineOrder", [&](Bytes& b) { b.Attribute("lineOrder", "lineOrder", [&] { b.U8(0); }); }},
      {"pixelAspectRatio",
       [&](Bytes& b) { b.Attribute("pixelAspectRatio", "float", [&] { b.F32(1.0f); }); }},
      {"screenWindowCenter",
       [&](Bytes& b) {
         b.Attribute("screenWindowCenter", "v2f", [&] {
           b.F32(0.0f);
           b.F32(0.0f);
         });
       }},
      {"screenWindowWidth",
       [&](Bytes& b) { b.Attribute("screenWindowWidth", "float", [&] { b.F32(1.0f); }); }},
  };
  if (hasPrimaries) {
    attributes.emplace_back("chromaticities", [&](Bytes& b) {
      b.Attribute("chromaticities", "chromaticities", [&] {
        for (const Imath::V2f& v :
             {primaries.red, primaries.green, primaries.blue, primaries.white}) {
          b.F32(v.x);
          b.F32(v.y);
        }
      });
    });
  }
  const std::string space = colour.IsOcio() ? colour.Colorspace() : std::string();
  if (colour.IsOcio()) {
    attributes.emplace_back(kExrColorspaceKey, [&](Bytes& b) {
      b.Attribute(kExrColorspaceKey, "string", [&] { b.Raw(space.data(), space.size()); });
    });
  }
  bool longNames = false;
  for (const auto& text : spec.metadata) {
    if (text.first.size() > 31) longNames = true;
    attributes.emplace_back(text.first, [&text](Bytes& b) {
      b.Attribute(text.first, "string", [&] { b.Raw(text.second.data(), text.second.size()); });
    });
  }
  std::stable_sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) {
    return std::strcmp(a.first.c_str(), b.first.c_str()) < 0;
  });
  Bytes bytes;
  bytes.Raw("\x76\x2f\x31\x01", 4);
  bytes.I32(2 | (longNames ? 0x400 : 0));  // version 2, single-part scanline
  for (const auto& attribute : attributes) attribute.second(bytes);
  bytes.U8(0);
  return bytes.Data();
}

// Eight bytes from anywhere, as one word (little-endian: the first byte lowest).
std::uint64_t Word(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The top bit of every zero byte of `word`. The lowest one marked is exactly the first zero byte:
// the borrow that can mark a byte wrongly only goes upwards from a zero byte.
std::uint64_t ZeroBytes(std::uint64_t word) {
  return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
}

// The byte index of the lowest mark of ZeroBytes (or of the lowest byte that is not zero).
std::size_t FirstByte(std::uint64_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// Where the run of in[start] ends, at `limit` at the latest: eight bytes compared at a time.
std::size_t RunEnd(const std::uint8_t* in, std::size_t start, std::size_t limit) {
  const std::uint64_t repeated = in[start] * 0x0101010101010101ULL;
  std::size_t at = start + 1;
  for (; at + 8 <= limit; at += 8) {
    const std::uint64_t differ = Word(in + at) ^ repeated;
    if (differ != 0) return at + FirstByte(differ);
  }
  while (at < limit && in[at] == in[start]) ++at;
  return at;
}

// The first place in [from, limit) where three equal bytes begin, or `limit`: eight places tested
// at a time, a byte equal to both the next ones making a zero byte of (a ^ b) | (b ^ c).
std::size_t LiteralEnd(const std::uint8_t* in, std::size_t from, std::size_t limit,
                       std::size_t size) {
  std::size_t at = from;
  for (; at < limit && at + 10 <= size; at += 8) {
    const std::uint64_t a = Word(in + at);
    const std::uint64_t b = Word(in + at + 1);
    const std::uint64_t c = Word(in + at + 2);
    const std::uint64_t marks = ZeroBytes((a ^ b) | (b ^ c));
    if (marks != 0) return std::min(limit, at + FirstByte(marks));
  }
  for (; at < limit; ++at) {
    if (at + 2 < size && in[at] == in[at + 1] && in[at + 1] == in[at + 2]) return at;
  }
  return limit;
}

}  // namespace

namespace {

// Bytes 0, 2, 4 and 6 of `word` as bytes 0 to 3.
std::uint64_t EvenBytes(std::uint64_t word) {
  word &= 0x00FF00FF00FF00FFULL;
  word = (word | (word >> 8)) & 0x0000FFFF0000FFFFULL;
  return (word | (word >> 16)) & 0x00000000FFFFFFFFULL;
}

// Each byte of `now` less the same byte of `before`, plus 128, modulo 256: the top bits are set
// aside so that no borrow crosses into the next byte, then put back.
std::uint64_t ByteDeltas(std::uint64_t now, std::uint64_t before) {
  constexpr std::uint64_t kTop = 0x8080808080808080ULL;
  return ((now | kTop) - (before & ~kTop)) ^ ((now ^ before) & kTop);
}

}  // namespace

// The preparation both compressions share: the bytes split into their even and odd halves, then
// each byte replaced by its difference to the one before, plus 128. Smooth data becomes long runs
// of equal bytes. Done in one pass, eight pairs of bytes at a time: the byte before each half's
// byte is two bytes back in `in`; the first byte of each half is put right at the end.
void ReorderAndPredict(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  if (size == 0) return;
  const std::size_t half = (size + 1) / 2;
  const std::size_t pairs = size / 2;
  const auto delta = [](std::uint8_t now, std::uint8_t before) {
    return static_cast<std::uint8_t>(now - before + 128);
  };
  std::size_t p = 0;
  std::uint64_t lastEven = 0;
  std::uint64_t lastOdd = 0;
  for (; p + 8 <= pairs; p += 8) {
    const std::uint64_t low = Word(in + 2 * p);
    const std::uint64_t high = Word(in + 2 * p + 8);
    const std::uint64_t even = EvenBytes(low) | (EvenBytes(high) << 32);
    const std::uint64_t odd = EvenBytes(low >> 8) | (EvenBytes(high >> 8) << 32);
    const std::uint64_t evenDeltas = ByteDeltas(even, (even << 8) | lastEven);
    const std::uint64_t oddDeltas = ByteDeltas(odd, (odd << 8) | lastOdd);
    lastEven = even >> 56;
    lastOdd = odd >> 56;
    std::memcpy(out + p, &evenDeltas, sizeof evenDeltas);
    std::memcpy(out + half + p, &oddDeltas, sizeof oddDeltas);
  }
  for (; p < pairs; ++p) {
    out[p] = delta(in[2 * p], p > 0 ? in[2 * p - 2] : 0);
    out[half + p] = delta(in[2 * p + 1], p > 0 ? in[2 * p - 1] : 0);
  }
  if (size % 2 != 0 && pairs > 0) out[pairs] = delta(in[size - 1], in[size - 3]);
  out[0] = in[0];
  if (size > 1) out[half] = delta(in[1], in[2 * (half - 1)]);
}

std::size_t RunLengthCode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  constexpr std::size_t kMinRun = 3;
  constexpr std::size_t kMaxRun = 128;
  constexpr std::size_t kMaxLiteral = 127;
  std::uint8_t* write = out;
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = RunEnd(in, start, std::min(size, start + kMaxRun));
    if (end - start >= kMinRun) {
      *write++ = static_cast<std::uint8_t>(end - start - 1);
      *write++ = in[start];
    } else {
      // A literal stretch ends where a run of three begins.
      end = LiteralEnd(in, end, std::min(size, start + kMaxLiteral), size);
      *write++ = static_cast<std::uint8_t>(-static_cast<int>(end - start));
      std::memcpy(write, in + start, end - start);
      write += end - start;
    }
    start = end;
  }
  return static_cast<std::size_t>(write - out);
}

namespace {

// The blocks of one task: each as the file holds it (its first line's y, its size, its data),
// one after another, and each one's size, so that the writer knows where every block lands.
struct BlockRun {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> sizes;
  long long overflowed = 0;  // pixels whose finite values a half turned into infinities
};

// An EXR written a few blocks at a time: the rows of each call are cut into blocks (one line for
// RLE, sixteen for ZIP, counted from the window's top), packed and compressed in tasks of the
// worker pool, then written in order by the calling thread. The table of block offsets after the
// header is written last.
class ExrWriter final : public ImageWriter {
 public:
  ExrWriter(OutputFile& output, const ImageSpec& spec)
      : ImageWriter(spec),
        output_(output),
        file_(output.Stream()),
        width_(spec.WindowWidth()),
        y_(spec.y0),
        half_(spec.format == ImageFormat::kExrHalf),
        // Lossless either way. The shader's floats have noisy low bits, on which zlib spends
        // several times the time of run-length coding for files not much smaller; halves have
        // few noisy bits, and zlib's fastest level makes them far smaller at about the same time.
        compression_(half_ ? kExrZip : kExrRle),
        lines_(LinesPerBlock(compression_)),
        blockCount_((spec.WindowHeight() + lines_ - 1) / lines_) {
    const std::size_t lineBytes = LineBytes();
    blocksPerTask_ = static_cast<int>(
        std::max<std::size_t>(1, kTaskBytes / (lineBytes * static_cast<std::size_t>(lines_))));
    const int unit = lines_ * blocksPerTask_;
    SetRows(unit, unit * host::WorkerPool::Shared().ThreadsFor(0));
    const std::vector<std::uint8_t> header = ExrHeader(spec, compression_);
    Write(header.data(), header.size());
    offsets_.reserve(static_cast<std::size_t>(blockCount_));
    tableAt_ = position_;
    // Room for the table of offsets, filled in by Complete.
    const std::vector<std::uint8_t> table(static_cast<std::size_t>(blockCount_) * 8, 0);
    Write(table.data(), table.size());
  }

  void Complete() override {
    if (fseeko(file_, static_cast<off_t>(tableAt_), SEEK_SET) != 0) Failed();
    Write(offsets_.data(), offsets_.size() * sizeof(std::uint64_t));
    if (std::fflush(file_) != 0 || std::ferror(file_)) Failed();
    if (PutInPlace()) output_.Commit();
  }

 private:
  // Raw bytes per task: blocks enough that a task is worth its hand-over.
  static constexpr std::size_t kTaskBytes = std::size_t{256} << 10;

  std::size_t SampleBytes() const { return half_ ? 2 : 4; }
  std::size_t LineBytes() const { return static_cast<std::size_t>(width_) * 3 * SampleBytes(); }

  [[noreturn]] void Failed() { WriteFailed(output_.Path(), SystemError()); }

  void Write(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) Failed();
    position_ += size;
  }

  // Lines [first, first + lines) of `rgb` as a block holds them: each line's B, G and R samples,
  // one channel after another. Answers the pixels that are finite as floats but not as halves
  // (beyond 65504): the file holds infinities there, and says so like any other value not finite.
  long long Pack(const float* rgb, int first, int lines, std::uint8_t* out) const {
    const std::size_t w = static_cast<std::size_t>(width_);
    long long overflowed = 0;
    for (int line = first; line < first + lines; ++line) {
      const float* row = rgb + static_cast<std::size_t>(line) * w * 3;
      if (half_) {
        // Each sample converted once, for the file and for the count alike.
        for (std::size_t x = 0; x < w; ++x) {
          const float* p = row + 3 * x;
          const std::uint16_t bits[3] = {Imath::half(p[2]).bits(), Imath::half(p[1]).bits(),
                                         Imath::half(p[0]).bits()};
          for (std::size_t c = 0; c < 3; ++c) std::memcpy(out + 2 * (c * w + x), &bits[c], 2);
          const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
          // A half whose exponent is all ones is not finite.
          const bool held = (bits[0] & 0x7c00) != 0x7c00 && (bits[1] & 0x7c00) != 0x7c00 &&
                            (bits[2] & 0x7c00) != 0x7c00;
          overflowed += finite && !held ? 1 : 0;
        }
        out += 6 * w;
      } else {
        for (const int c : {2, 1, 0}) {
          for (std::size_t x = 0; x < w; ++x, out += 4) std::memcpy(out, &row[3 * x + c], 4);
        }
      }
    }
    return overflowed;
  }

  // Blocks [first, first + count) of this call's rows, packed and compressed into `run`.
  void Compress(const float* rgb, int rows, int first, int count, BlockRun& run) const {
    const std::size_t raw = LineBytes() * static_cast<std::size_t>(lines_);
    std::vector<std::uint8_t> packed(raw);
    std::vector<std::uint8_t> predicted(raw);
    std::vector<std::uint8_t> coded;
    z_stream z{};
    if (compression_ == kExrZip) {
      if (deflateInit(&z, 1) != Z_OK) throw std::bad_alloc();
      coded.resize(deflateBound(&z, static_cast<uLong>(raw)));
    } else {
      coded.resize(raw * 3 / 2 + 2);
    }
    for (int block = first; block < first + count; ++block) {
      const int line = block * lines_;
      const int lines = std::min(lines_, rows - line);
      const std::size_t size = LineBytes() * static_cast<std::size_t>(lines);
      run.overflowed += Pack(rgb, line, lines, packed.data());
      ReorderAndPredict(packed.data(), size, predicted.data());
      std::size_t codedSize = size;
      if (compression_ == kExrZip) {
        deflateReset(&z);
        z.next_in = predicted.data();
        z.avail_in = static_cast<uInt>(size);
        z.next_out = coded.data();
        z.avail_out = static_cast<uInt>(coded.size());
        if (deflate(&z, Z_FINISH) == Z_STREAM_END) codedSize = coded.size() - z.avail_out;
      } else {
        codedSize = RunLengthCode(predicted.data(), size, coded.data());
      }
      // A block that does not get smaller is stored as it is; readers tell by its size.
      const bool store = codedSize >= size;
      const std::uint8_t* data = store ? packed.data() : coded.data();
      const std::size_t dataSize = store ? size : codedSize;
      const std::int32_t head[2] = {static_cast<std::int32_t>(y_ + line),
                                    static_cast<std::int32_t>(dataSize)};
      const std::size_t at = run.bytes.size();
      run.bytes.resize(at + sizeof head + dataSize);
      std::memcpy(run.bytes.data() + at, head, sizeof head);
      std::memcpy(run.bytes.data() + at + sizeof head, data, dataSize);
      run.sizes.push_back(sizeof head + dataSize);
    }
    if (compression_ == kExrZip) deflateEnd(&z);
  }

  void Encode(const float* rgb, int rows) override {
    const int blocks = (rows + lines_ - 1) / lines_;
    const int tasks = (blocks + blocksPerTask_ - 1) / blocksPerTask_;
    std::vector<BlockRun> runs(static_cast<std::size_t>(tasks));
    host::WorkerPool::Shared().ParallelFor(tasks, 0, [&](int task) {
      const int first = task * blocksPerTask_;
      Compress(rgb, rows, first, std::min(blocksPerTask_, blocks - first), runs[task]);
    });
    for (const BlockRun& run : runs) {
      CountNonFinite(run.overflowed);
      for (const std::size_t size : run.sizes) {
        offsets_.push_back(position_);
        position_ += size;
      }
      position_ -= run.bytes.size();
      Write(run.bytes.data(), run.bytes.size());
    }
    y_ += rows;
  }

  OutputFile& output_;
  std::FILE* file_;
  int width_;
  int y_;  // the next row's y in the image
  bool half_;
  ExrCompression compression_;
  int lines_;  // per block
  int blockCount_;
  int blocksPerTask_ = 1;
  std::uint64_t position_ = 0;  // in the file
  std::uint64_t tableAt_ = 0;
  std::vector<std::uint64_t> offsets_;  // of each block written so far
};

struct ExrRead {
  Imf::Header header;
  Image image;
};

// Scanlines per compressed block, by compression: the file holds one offset of 8 bytes for each.
long long LinesPerBlock(Imf::Compression compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// The header alone. Opening a file for its pixels makes what the header claims (a table with an
// offset for every block of the data window) before reading any of it: a crafted header of a few
// hundred bytes took gigabytes. So the header is read first, and checked against the file.
Imf::Header ReadExrHeader(const std::string& path) {
  Imf::StdIFStream in(path.c_str());
  char start[8];
  in.read(start, sizeof start);  // the magic number and the version field
  // Named by the caller: "cannot read FILE: not an OpenEXR file".
  if (!Imf::isImfMagic(start)) throw Iex::InputExc("not an OpenEXR file");
  int version = 0;
  for (int i = 3; i >= 0; --i) version = (version << 8) | static_cast<unsigned char>(start[4 + i]);
  if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version))) {
    throw Iex::InputExc("an OpenEXR version or feature this reader lacks");
  }
  Imf::Header header;
  header.readFrom(in, version);
  header.sanityCheck(Imf::isTiled(version));
  return header;
}

// Refuses, before OpenEXR makes anything of that size, a header whose data window is beyond
// what is read back or whose table of block offsets (8 bytes a block) the file cannot hold.
void CheckWindowFitsFile(const std::string& path, const Imf::Header& header) {
  const Imath::Box2i& window = header.dataWindow();
  const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
  const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
    throw InputError("cannot read " + Printable(path) + ": unusable data window");
  }
  std::error_code ec;
  const auto fileSize = static_cast<long long>(std::filesystem::file_size(path, ec));
  const long long blocks =
      (height + LinesPerBlock(header.compression()) - 1) / LinesPerBlock(header.compression());
  if (ec || 8 * blocks > fileSize) {
    throw InputError("cannot read " + Printable(path) + ": cut short (its data window of " +
                     std::to_string(width) + "x" + std::to_string(height) +
                     " pixels needs more than the file holds)");
  }
}

ExrRead ReadExrFile(const std::string& path, bool pixels) {
  ExrRead read{ReadExrHeader(path), {}};
  if (!pixels) return read;
  CheckWindowFitsFile(path, read.header);
  const Imath::Box2i window = read.header.dataWindow();
  const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
  const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
  UseAllCoresForExr();
  Imf::InputFile file(path.c_str());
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
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // OpenEXR's messages quote what the file holds, line breaks included.
    throw InputError("cannot read " + Printable(file) + ": " + Printable(e.what()));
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

// Every channel of every scanline decoded, a few blocks at a time, so that a file cut short or
// corrupt anywhere fails here.
void VerifyExr(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
  if (width <= 0 || window.max.y < window.min.y) throw InputError(path + ": unusable data window");
  constexpr int kRows = 64;
  int channels = 0;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
    ++channels;
  }
  std::vector<float> band(static_cast<std::size_t>(width) * kRows *
                          static_cast<std::size_t>(std::max(channels, 1)));
  for (int y = window.min.y; y <= window.max.y; y += kRows) {
    const int last = std::min(window.max.y, y + kRows - 1);
    const Imath::Box2i rows({window.min.x, y}, {window.max.x, last});
    Imf::FrameBuffer frame;
    int c = 0;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end();
         ++it, ++c) {
      const std::size_t xStride = static_cast<std::size_t>(channels) * sizeof(float);
      frame.insert(it.name(), Imf::Slice::Make(Imf::FLOAT, band.data() + c, rows, xStride,
                                               xStride * static_cast<std::size_t>(width),
                                               it.channel().xSampling, it.channel().ySampling));
    }
    file.setFrameBuffer(frame);
    file.readPixels(y, last);
  }
}

ImageInfo ReadExrInfo(const std::string& path) {
  ImageInfo info;
  const Imf::Header header = ReadingExr(path, [&] {
    Imf::Header read = ReadExrFile(path, false).header;
    CheckWindowFitsFile(path, read);
    VerifyExr(path);
    return read;
  });
  const Imf::ChannelList& channels = header.channels();
  for (auto it = channels.begin(); it != channels.end(); ++it)
    info.channels.emplace_back(it.name());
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
