// Image files as the command writes them, checked with libpng and OpenEXR directly: colour
// tags and encoding, texts, band-by-band writing, windows, half floats and the formats' limits.
#include "formats/image.h"

#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/worker_pool.h"
#include "corvane_version.h"
#include "formats/output_file.h"
#include "scene/params.h"
#include "session/provenance.h"
#include "support/corvane_process.h"
#include "support/input_error.h"
#include "support/input_errors.h"
#include "support/raw_png.h"
#include "support/sha256.h"
#include "support/text.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Files = std::vector<std::string>;

// The process id keeps test programs that run at once apart, and the counter keeps the folders of
// one process apart. The prefix matters beyond this function: HoldsUnnamedFile looks for
// "corvane_image_test" in the paths under /proc, so the two strings must change together.
fs::path NewFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  fs::path folder = fs::temp_directory_path() / ("corvane_image_test_" + std::to_string(getpid()) +
                                                 "_" + tag + "_" + std::to_string(counter++));
  fs::create_directories(folder);
  return folder;
}

// Gives each test an empty folder of its own and removes it with its contents afterwards, also
// when an assertion has ended the test early. Several tests compare the complete list of files in
// folder_, so helpers must not leave anything extra there.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = NewFolder("files"); }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  fs::path folder_;
};

// Fills the samples with an even ramp that starts at -0.1 and stops one step short of 1.1. Both
// ends lie outside 0 to 1 so that clamping is exercised too: a 5x4 image has 60 samples in steps
// of 0.02, from -0.1 to 1.08.
formats::Image Ramp(int width, int height) {
  formats::Image image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height * 3; ++i) {
    image.rgb.push_back(-0.1f +
                        1.2f * static_cast<float>(i) / static_cast<float>(width * height * 3));
  }
  return image;
}

// Sets the format and size and leaves the display, the window and the metadata at their defaults.
// The tests rely on those defaults: the sRGB transfer for a PNG, and a window that covers the
// whole image.
formats::ImageSpec SpecOf(formats::ImageFormat format, const formats::Image& image) {
  formats::ImageSpec spec;
  spec.format = format;
  spec.width = image.width;
  spec.height = image.height;
  return spec;
}

// There is no Commit here, yet callers read the file as soon as this returns, so WriteImage has to
// complete the output itself. WriteThrough, which fills the stream by hand, makes that call
// explicitly.
void Write(const std::string& path, const formats::ImageSpec& spec, const formats::Image& image) {
  formats::OutputFile output(path);
  formats::WriteImage(output, spec, image);
}

// The sRGB curve in doubles: a straight line up to 0.0031308 and a power above it. For 0.5 it
// gives 1.055 * 0.749 - 0.055 = 0.7354, which is 187.5 of 255. It does not clamp, so callers have
// to pass values from 0 to 1.
double SrgbEncode(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// ---- Colour ----------------------------------------------------------------------------------

TEST_F(ImageFiles, PngIsTaggedByItsTransfer) {
  const formats::Image image = Ramp(5, 4);
  for (const auto format : {formats::ImageFormat::kPng8, formats::ImageFormat::kPng16}) {
    SCOPED_TRACE(format == formats::ImageFormat::kPng8 ? "8 bits" : "16 bits");
    formats::ImageSpec spec = SpecOf(format, image);
    Write(Path("s.png"), spec, image);
    const RawPng srgb = ReadRaw(Path("s.png"));
    ASSERT_EQ(srgb.error, "");
    EXPECT_TRUE(srgb.hasSrgb);
    EXPECT_EQ(srgb.srgbIntent, PNG_sRGB_INTENT_PERCEPTUAL);
    // The values the PNG standard gives for an sRGB file's gAMA and cHRM.
    EXPECT_TRUE(srgb.hasGamma);
    EXPECT_EQ(srgb.gamma, 45455);
    ASSERT_TRUE(srgb.hasChrm);
    EXPECT_NEAR(srgb.white[0], 0.3127, 1e-5);
    EXPECT_NEAR(srgb.white[1], 0.3290, 1e-5);
    EXPECT_NEAR(srgb.red[0], 0.64, 1e-5);
    EXPECT_NEAR(srgb.red[1], 0.33, 1e-5);
    EXPECT_NEAR(srgb.green[0], 0.30, 1e-5);
    EXPECT_NEAR(srgb.green[1], 0.60, 1e-5);
    EXPECT_NEAR(srgb.blue[0], 0.15, 1e-5);
    EXPECT_NEAR(srgb.blue[1], 0.06, 1e-5);

    // The same pixels and spec are written again with nothing but the display changed, so the
    // differences between the two files come from the transfer alone.
    spec.display = formats::DisplayTransform(formats::Transfer::kLinear);
    Write(Path("l.png"), spec, image);
    const RawPng linear = ReadRaw(Path("l.png"));
    ASSERT_EQ(linear.error, "");
    EXPECT_FALSE(linear.hasSrgb);
    EXPECT_TRUE(linear.hasGamma);
    EXPECT_EQ(linear.gamma, PNG_GAMMA_LINEAR);
    // Linear samples are the values scaled; the sRGB ones lie above them in between.
    const unsigned top = format == formats::ImageFormat::kPng8 ? 255 : 65535;
    // For the 60 samples this is index 30, whose value is about 0.5. Its 8-bit code is 188 in sRGB
    // and about 128 in linear, so the gap is well above the tenth of the range (25 codes) demanded
    // below.
    const std::size_t middle = image.rgb.size() / 2;
    EXPECT_EQ(linear.samples[middle], std::lround(image.rgb[middle] * top));
    EXPECT_GT(srgb.samples[middle], linear.samples[middle] + top / 10);

    // Both read back as the linear values.
    for (const char* name : {"s.png", "l.png"}) {
      const formats::Image back = formats::ReadImage(Path(name));
      for (std::size_t i = 0; i < image.rgb.size(); ++i) {
        // The ramp is clamped first because a PNG holds 0 to 1. The tolerance follows from the
        // sRGB decoding curve, which is steepest at 1 with a slope of 2.4 / 1.055 = 2.27: half a
        // code of rounding becomes at most 1.14 / top, just inside 1.2 / top.
        ASSERT_NEAR(back.rgb[i], std::clamp(image.rgb[i], 0.0f, 1.0f), 1.2 / top) << name << i;
      }
    }
  }
}

// The sRGB samples are round(top * encode(v)) for every value, as a plain formula in doubles
// gives them: the fast path must agree at every code's edge, where values are a float apart.
TEST_F(ImageFiles, SrgbSamplesRoundTheEncodedValue) {
  // The single values cover the ends of the range, the join of the curve's two pieces, the
  // smallest positive float and the largest float below 1, where a table or an approximation would
  // be most likely to slip.
  std::vector<float> values = {0.0f,       1.0f,   0.5f,  0.18f,
                               0.0031308f, 1e-30f, 1e-7f, std::numeric_limits<float>::denorm_min(),
                               0.99999994f};
  // Just below, at and just above the middle between each pair of 8-bit codes, and a sweep.
  for (unsigned k = 0; k < 255; ++k) {
    // Codes k and k + 1 meet at k + 0.5, so this is the encoded value at which rounding switches.
    // It is then decoded to the linear value that produces it: for k = 0, 0.5 / 255 = 0.00196 lies
    // on the straight piece and gives 0.00196 / 12.92 = 0.000152.
    const double middle = (k + 0.5) / 255;
    const double linear =
        middle <= 0.04045 ? middle / 12.92 : std::pow((middle + 0.055) / 1.055, 2.4);
    // The cast to float may land on either side of the exact edge. Taking both neighbours as well
    // gives samples around the switch whichever way it rounded.
    const float v = static_cast<float>(linear);
    values.insert(values.end(), {std::nextafter(v, 0.0f), v, std::nextafter(v, 1.0f)});
  }
  for (int i = 0; i < 60000; ++i) values.push_back(static_cast<float>(i) / 59999.0f);
  while (values.size() % 3 != 0) values.push_back(0.25f);
  formats::Image image;
  // All the values go into one row: 9 single ones, 3 * 255 around the edges and 60000 of the sweep
  // make 60774 samples, or 20258 pixels. The padding loop above keeps the division exact if the
  // list changes length.
  image.width = static_cast<int>(values.size() / 3);
  image.height = 1;
  image.rgb = values;
  for (const auto format : {formats::ImageFormat::kPng8, formats::ImageFormat::kPng16}) {
    Write(Path("s.png"), SpecOf(format, image), image);
    const RawPng raw = ReadRaw(Path("s.png"));
    ASSERT_EQ(raw.samples.size(), values.size());
    const double top = format == formats::ImageFormat::kPng8 ? 255.0 : 65535.0;
    int wrong = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Adding 0.5 and taking the floor rounds halves up. The result is a whole number in a
      // double, so it can be compared exactly with the integer sample.
      const double expected = std::floor(top * SrgbEncode(values[i]) + 0.5);
      // The increment runs just for a mismatch, because && stops at the first false operand. The
      // first four mismatches are printed, while the count goes on so that the check after the
      // loop sees the full number.
      if (raw.samples[i] != expected && ++wrong < 5) {
        ADD_FAILURE() << values[i] << " gave " << raw.samples[i] << ", not " << expected << " of "
                      << top;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // Values known by heart: linear 0.5 is sRGB 187.5 of 255, 0.18 is 117.6.
  formats::Image known;
  known.width = 1;
  known.height = 1;
  // The third value lies on the straight piece of the curve: 12.92 * 0.001 * 255 = 3.29 gives 3 at
  // 8 bits, and the same with 65535 gives 846.7, stored as 847.
  known.rgb = {0.5f, 0.18f, 0.001f};
  Write(Path("k.png"), SpecOf(formats::ImageFormat::kPng8, known), known);
  EXPECT_EQ(ReadRaw(Path("k.png")).samples, (std::vector<unsigned>{188, 118, 3}));
  Write(Path("k.png"), SpecOf(formats::ImageFormat::kPng16, known), known);
  EXPECT_EQ(ReadRaw(Path("k.png")).samples, (std::vector<unsigned>{48192, 30235, 847}));
}

// ---- Display transforms ----------------------------------------------------------------------

std::string TestConfig() {
  // The path starts from the source folder compiled in, so the tests find the config whatever
  // their working directory is. Error messages quote this path, which is why the tests below build
  // their expected texts from it.
  return std::string(CORVANE_SOURCE_DIR) + "/tests/data/ocio/config.ocio";
}

// The digests that record which config and scene file an image was made from, by the standard's
// own examples (the 56-byte one pads into a second block).
TEST(Sha256, StandardExamples) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own after
  // a long run of full ones.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Without a config there is one display of the built-in transfers; names are taken in any case,
// and a wrong one is refused with the valid ones.
TEST(DisplayTransforms, BuiltInOnesAreTheTransfers) {
  const formats::ColourConfig none;
  ASSERT_EQ(none.Displays().size(), 1u);
  EXPECT_EQ(none.Displays()[0].display, "built-in");
  EXPECT_EQ(none.Displays()[0].views, (std::vector<std::string>{"srgb", "linear"}));
  EXPECT_EQ(none.Transform().Tag(), formats::DisplayTag::kSrgb);
  EXPECT_EQ(none.Transform("Built-In", "LINEAR").Tag(), formats::DisplayTag::kLinear);
  // With no display named, the view is looked up in the default display. Describe gives the
  // wording that people see, so this line fixes that text.
  EXPECT_EQ(none.Transform("", "linear").Describe(), "linear (the values as they are)");
  // In the built-in set "sRGB" is a view and not a display, so passing it as the first argument
  // has to fail even though the name itself is known.
  EXPECT_THAT(ErrorOf([&] { none.Transform("sRGB"); }),
              HasSubstr("display \"sRGB\" is not built in (displays: \"built-in\""));
  EXPECT_THAT(ErrorOf([&] { none.Transform("", "gamma"); }),
              HasSubstr("(its views: \"srgb\" and \"linear\")"));
}

// Each display and view of the test config, from each of its linear spaces: the codes and the
// PNG chunks that say what they hold.
TEST_F(ImageFiles, OcioDisplaysAndViewsEncodeAndTag) {
  formats::Image image;
  image.width = 2;
  image.height = 1;
  // The first pixel holds ordinary values. The second holds one above 1, one below 0 and a NaN,
  // which the rows without a matrix expect as 255, 0 and 0.
  image.rgb = {0.5f, 0.18f, 0.001f, 1.5f, -0.25f, std::nanf("")};
  struct Case {
    const char* colorspace;
    const char* display;
    const char* view;
    formats::DisplayTag tag;
    std::vector<unsigned> codes;
  };
  // The codes can be checked by hand. The Raw view scales the values: 0.5 * 255 = 127.5 gives 128,
  // and 0.18 * 255 = 45.9 gives 46. Gamma 2.2 raises them to 1 / 2.2 first: 0.18 becomes 0.4587,
  // which is 116.96 of 255, stored as 117.
  const Case cases[] = {
      // The same codes as the built-in sRGB transfer.
      {"", "", "", formats::DisplayTag::kSrgb, {188, 118, 3, 255, 0, 0}},
      {"lin_rec709", "sRGB", "Raw", formats::DisplayTag::kLinear, {128, 46, 0, 255, 0, 0}},
      {"", "Gamma 2.2", "Standard", formats::DisplayTag::kGamma, {186, 117, 11, 255, 0, 0}},
      // P3 red is redder than Rec. 709 can show: clamped. A matrix spreads a NaN over all three.
      {"lin_p3d65", "sRGB", "Standard", formats::DisplayTag::kSrgb, {199, 113, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colorspace) + " " + c.display + " " + c.view);
    const formats::ColourConfig config = formats::ColourConfig::Load(TestConfig(), c.colorspace);
    // A row that names no colour space expects lin_rec709, the one the config settles on by
    // itself.
    EXPECT_EQ(config.Colorspace(), *c.colorspace != 0 ? c.colorspace : "lin_rec709");
    const formats::DisplayTransform display = config.Transform(c.display, c.view);
    EXPECT_EQ(display.Tag(), c.tag);
    // The PNG is encoded to memory and parsed from there, so this test needs no file for its
    // pixels.
    const RawPng raw = ReadRawBytes(formats::EncodePng(image, display));
    ASSERT_EQ(raw.error, "");
    EXPECT_EQ(raw.samples, c.codes);
    EXPECT_EQ(raw.hasSrgb, c.tag == formats::DisplayTag::kSrgb);
    EXPECT_EQ(raw.hasChrm, c.tag == formats::DisplayTag::kSrgb);
    EXPECT_EQ(raw.hasGamma, true);
    // The sRGB and the gamma 2.2 files carry the same gAMA, 1 / 2.2 times 100000. What tells them
    // apart is the sRGB chunk checked above. The tolerance of 1 allows for the rounding of that
    // fixed-point number.
    const png_fixed_point gamma = c.tag == formats::DisplayTag::kLinear ? PNG_GAMMA_LINEAR : 45455;
    EXPECT_NEAR(raw.gamma, gamma, 1);
    // This has to be an ASSERT: the next two lines index the first text, which would be out of
    // bounds if there were none.
    ASSERT_FALSE(raw.texts.empty());
    EXPECT_EQ(raw.texts[0].first, "Display");
    EXPECT_EQ(raw.texts[0].second, display.Describe());
  }
}

// The OCIO sRGB view and the built-in transfer agree to the code on a sweep; OCIO computes in
// floats, so a value within a float of a code's edge may land on its neighbour.
TEST(DisplayTransforms, OcioSrgbMatchesTheBuiltInTransfer) {
  std::vector<float> values;
  for (int i = 0; i < 30000; ++i) values.push_back(static_cast<float>(i) / 29999.0f);
  std::vector<std::uint8_t> ocio(values.size());
  std::vector<std::uint8_t> builtIn(values.size());
  // Encode is given the number of samples, not of pixels, and writes one byte for each: 30000
  // samples stand for 10000 RGB pixels, and the output vectors are sized to match.
  formats::ColourConfig::Load(TestConfig())
      .Transform()
      .Encode(values.data(), values.size(), ocio.data());
  formats::DisplayTransform().Encode(values.data(), values.size(), builtIn.data());
  int differ = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The codes are promoted to int before the subtraction, so a difference of -1 stays -1 instead
    // of wrapping round to 255.
    ASSERT_LE(std::abs(ocio[i] - builtIn[i]), 1) << values[i];
    differ += ocio[i] != builtIn[i] ? 1 : 0;
  }
  // Neighbouring codes are tolerated for fewer than 30 of the 30000 samples, under one in a
  // thousand. A systematic difference between the two curves would shift far more of them.
  EXPECT_LT(differ, 30);
}

// Goes through the three kinds of name in turn (display, view, colour space), then a file that
// does not exist and one that can be read but is no config. The lists in the messages follow the
// config's own contents, so a change to the test config has to be made here as well.
TEST(DisplayTransforms, WrongNamesAreRefusedWithTheValidOnes) {
  const formats::ColourConfig config = formats::ColourConfig::Load(TestConfig());
  EXPECT_THAT(ErrorOf([&] { config.Transform("Rec709"); }),
              HasSubstr("display \"Rec709\" is not in " + TestConfig() +
                        " (displays: \"sRGB\" and \"Gamma 2.2\")"));
  EXPECT_THAT(ErrorOf([&] { config.Transform("sRGB", "Film"); }),
              HasSubstr("view \"Film\" is not a view of display \"sRGB\" in " + TestConfig() +
                        " (its views: \"Standard\" and \"Raw\")"));
  EXPECT_THAT(ErrorOf([&] { formats::ColourConfig::Load(TestConfig(), "ACEScg"); }),
              HasSubstr("colour space \"ACEScg\" is not in " + TestConfig() +
                        " (its colour spaces: \"lin_rec709\", \"lin_p3d65\", \"raw\""));
  EXPECT_THAT(ErrorOf([] { formats::ColourConfig::Load("/nonexistent/config.ocio"); }),
              HasSubstr("cannot read /nonexistent/config.ocio"));
  EXPECT_THAT(ErrorOf([] { formats::ColourConfig::Load(CORVANE_SOURCE_DIR "/README.md"); }),
              HasSubstr("README.md: not a usable OpenColorIO config: "));
}

// A header that claims a huge data window is refused, by info and by a read of the pixels,
// before anything of that size is made: opening such a file for its pixels took gigabytes for
// its table of block offsets.
TEST_F(ImageFiles, ExrHeadersAreReadAloneAndCheckedAgainstTheFile) {
  // Starts from a valid 4x4 file and changes one number in its header, so that the refusal can be
  // due to the window alone and not to some other damage.
  const formats::Image image = Ramp(4, 4);
  Write(Path("w.exr"), SpecOf(formats::ImageFormat::kExr, image), image);
  std::string bytes = ReadText(folder_ / "w.exr");
  // An attribute is stored as its name, a zero byte, its type, a zero byte and a 4-byte
  // little-endian size, here 16 for four ints. The explicit length is needed because the text
  // contains zero bytes, at which it would otherwise end: 10 + 1 + 5 + 1 + 4 = 21.
  const std::string marker = std::string("dataWindow\0box2i\0\x10\0\0\0", 21);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t lines = 1u << 24;  // ymax, the last of the window's four ints
  // The window's ints are xmin, ymin, xmax and ymax, so ymax starts 12 bytes into the value. It is
  // written lowest byte first, as the format stores it.
  for (int i = 0; i < 4; ++i)
    bytes[at + marker.size() + 12 + i] = static_cast<char>(lines >> (8 * i));
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  };
  write("tall.exr", bytes);
  // Wrapping both lambdas in std::function gives them one type, without which they could not share
  // the braced list.
  for (const auto& read : {std::function<void()>([&] { formats::ReadImageInfo(Path("tall.exr")); }),
                           std::function<void()>([&] { formats::ReadImage(Path("tall.exr")); })}) {
    EXPECT_THAT(ErrorOf(read), HasSubstr("tall.exr: cut short (its data window of 4x16777217"));
  }
  write("text.exr", "not an exr");
  EXPECT_THAT(ErrorOf([&] { formats::ReadImageInfo(Path("text.exr")); }),
              HasSubstr("text.exr: not an OpenEXR file"));
}

TEST_F(ImageFiles, ExrNamesTheConfigsColourSpaceWithItsPrimaries) {
  const formats::Image image = Ramp(3, 2);
  formats::ImageSpec spec = SpecOf(formats::ImageFormat::kExr, image);
  // For an EXR the display does not encode the samples. What it brings is the name and the
  // primaries of the config's colour space, which the checks below find in the header.
  spec.display = formats::ColourConfig::Load(TestConfig(), "lin_p3d65").Transform();
  Write(Path("p3.exr"), spec, image);
  Imf::InputFile file(Path("p3.exr").c_str());
  const auto* space = file.header().findTypedAttribute<Imf::StringAttribute>("oiio:ColorSpace");
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->value(), "lin_p3d65");
  ASSERT_TRUE(Imf::hasChromaticities(file.header()));
  const Imf::Chromaticities c = Imf::chromaticities(file.header());
  EXPECT_NEAR(c.red.x, 0.680, 1e-3);
  EXPECT_NEAR(c.red.y, 0.320, 1e-3);
  EXPECT_NEAR(c.green.x, 0.265, 1e-3);
  EXPECT_NEAR(c.green.y, 0.690, 1e-3);
  EXPECT_NEAR(c.white.x, 0.3127, 1e-3);
  // The values themselves are as the shader gave them.
  EXPECT_EQ(formats::ReadImage(Path("p3.exr")).rgb, image.rgb);
}

TEST_F(ImageFiles, ExrIsLinearRec709WithTexts) {
  const formats::Image image = Ramp(7, 3);
  formats::ImageSpec spec = SpecOf(formats::ImageFormat::kExr, image);
  spec.metadata = {{"Software", "Corvane 9.9"}, {"Command", "corvane render -o \"a b.exr\""}};
  Write(Path("a.exr"), spec, image);
  Imf::InputFile file(Path("a.exr").c_str());
  ASSERT_TRUE(Imf::hasChromaticities(file.header()));
  const Imf::Chromaticities c = Imf::chromaticities(file.header());
  EXPECT_FLOAT_EQ(c.red.x, 0.64f);
  EXPECT_FLOAT_EQ(c.red.y, 0.33f);
  EXPECT_FLOAT_EQ(c.green.x, 0.30f);
  EXPECT_FLOAT_EQ(c.green.y, 0.60f);
  EXPECT_FLOAT_EQ(c.blue.x, 0.15f);
  EXPECT_FLOAT_EQ(c.blue.y, 0.06f);
  EXPECT_FLOAT_EQ(c.white.x, 0.3127f);
  EXPECT_FLOAT_EQ(c.white.y, 0.3290f);
  const auto* command = file.header().findTypedAttribute<Imf::StringAttribute>("Command");
  // A missing attribute gives a null pointer, so the test has to stop here rather than read its
  // value.
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->value(), "corvane render -o \"a b.exr\"");
  EXPECT_EQ(file.header().channels().findChannel("G")->type, Imf::FLOAT);

  const formats::ImageInfo info = formats::ReadImageInfo(Path("a.exr"));
  EXPECT_EQ(info.type, "EXR, 32-bit float");
  EXPECT_EQ(info.transfer, "linear");
  EXPECT_THAT(info.colour, HasSubstr("red 0.64 0.33"));
  EXPECT_THAT(info.metadata, ::testing::Contains(std::make_pair(std::string("Software"),
                                                                std::string("Corvane 9.9"))));
}

// An 8-bit RGB PNG of `codes` written by libpng itself, interlaced (Adam7) or not.
void WritePngCodes(const std::string& path, int width, int height,
                   const std::vector<png_byte>& codes, bool interlaced) {
  // ASSERT macros return from the function they stand in, which is why this helper returns void.
  // If the file cannot be opened, the helper ends but its caller carries on, and fails later when
  // it reads the file.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows;
  for (int y = 0; y < height; ++y) {
    // The row pointers refer straight into codes, so the vector must stay alive and unchanged
    // until png_write_png has run. The cast is there because libpng's type for rows is not const.
    rows.push_back(const_cast<png_bytep>(codes.data()) + static_cast<std::size_t>(y) * width * 3);
  }
  png_set_rows(png, info, rows.data());
  // Writes the header, the pixels and the end in one call. As libpng has the whole image through
  // the rows set above, it makes the seven Adam7 passes itself when the header asks for
  // interlacing.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST_F(ImageFiles, InterlacedPngReadsAsItsPixels) {
  // Neither side is a multiple of 8, the size of the Adam7 pattern, so the passes have incomplete
  // blocks at the right and bottom edges.
  constexpr int kWidth = 13;
  constexpr int kHeight = 9;
  std::vector<png_byte> codes;
  // The cast keeps the low 8 bits, so the codes wrap: i = 37 gives 259, stored as 3. As 7 is odd,
  // the first 256 samples take each code from 0 to 255 once, and the image has 351 samples.
  for (int i = 0; i < kWidth * kHeight * 3; ++i) codes.push_back(static_cast<png_byte>(i * 7));
  WritePngCodes(Path("plain.png"), kWidth, kHeight, codes, false);
  WritePngCodes(Path("interlaced.png"), kWidth, kHeight, codes, true);
  // Untagged, so each code reads as code / 255.
  const formats::Image plain = formats::ReadImage(Path("plain.png"));
  ASSERT_EQ(plain.rgb.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(plain.rgb[i], static_cast<float>(codes[i]) / 255.0f) << "sample " << i;
  }
  EXPECT_EQ(formats::ReadImage(Path("interlaced.png")).rgb, plain.rgb);
  EXPECT_EQ(formats::ReadImageInfo(Path("interlaced.png")).width, kWidth);
}

TEST_F(ImageFiles, PngCarriesTextsAsItxt) {
  const formats::Image image = Ramp(2, 2);
  formats::ImageSpec spec = SpecOf(formats::ImageFormat::kPng8, image);
  const std::string longText(5000, 'x');
  // The three texts differ in what they test: plain ASCII, quotes and UTF-8 letters of two bytes,
  // and one long enough to be worth compressing.
  spec.metadata = {{"Software", "Corvane 9.9"},
                   {"Command", "corvane render --set \"N=0:1/0/0\" -o \xc3\xa9t\xc3\xa9.png"},
                   {"Parameters", longText}};
  Write(Path("t.png"), spec, image);
  const RawPng raw = ReadRaw(Path("t.png"));
  ASSERT_EQ(raw.error, "");
  ASSERT_EQ(raw.texts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Compares key and value by position, so the texts also have to keep the order in which they
    // were given.
    EXPECT_EQ(raw.texts[i], spec.metadata[i]);
    // iTXt (UTF-8), deflated when long.
    EXPECT_EQ(raw.itxt[i], i == 2 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE);
  }
  const formats::ImageInfo info = formats::ReadImageInfo(Path("t.png"));
  EXPECT_EQ(info.metadata, spec.metadata);
  EXPECT_EQ(info.type, "PNG, 8 bits per channel");
  EXPECT_EQ(info.transfer, "sRGB");

  // iTXt is UTF-8: a text that is not is stored printable; valid ones, controls and all, as
  // they are (a JSON text must read back as that JSON).
  spec.metadata = {{"Command", "corvane render -o n\xff\x1b[31m.png"},
                   {"Scene", "{\"name\": \"tab\tC1\xc2\x85\"}"}};
  Write(Path("u.png"), spec, image);
  const RawPng cleaned = ReadRaw(Path("u.png"));
  ASSERT_EQ(cleaned.texts.size(), 2u);
  // The byte 0xff makes the Command text as a whole invalid UTF-8. Its escape byte, which would be
  // valid by itself, is therefore written out too, as the four characters \x1b.
  EXPECT_EQ(cleaned.texts[0].second, "corvane render -o n\\xff\\x1b[31m.png");
  EXPECT_EQ(cleaned.texts[1].second, spec.metadata[1].second);
}

// ---- Band by band ----------------------------------------------------------------------------

// Rows given one at a time, in odd bands or all at once, encoded on one thread or several, make
// the same bytes, for every format; the image is wide enough for several pieces of work per call.
TEST_F(ImageFiles, BandsAndThreadsOfAnyCountMakeTheSameBytes) {
  const formats::Image image = Ramp(600, 301);
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // This pool is shared by the whole process, so the limits set below outlast the test unless they
  // are put back at its end.
  host::WorkerPool& pool = host::WorkerPool::Shared();
  for (const auto format : {formats::ImageFormat::kPng8, formats::ImageFormat::kPng16,
                            formats::ImageFormat::kExr, formats::ImageFormat::kExrHalf}) {
    const bool exr =
        format == formats::ImageFormat::kExr || format == formats::ImageFormat::kExrHalf;
    const std::string name = exr ? "b.exr" : "b.png";
    // The reference file is made on one thread in a single call. The files made later in bands,
    // with the limit raised to 4, are compared with it byte for byte.
    pool.SetLimit(1);
    Write(Path("whole" + name), SpecOf(format, image), image);
    const std::string whole = bytesOf(Path("whole" + name));
    if (exr) {
      std::vector<float> expected = image.rgb;
      if (format == formats::ImageFormat::kExrHalf) {
        // A half file cannot return the original floats, so the expectation goes through the same
        // rounding: to a half and back.
        for (float& v : expected) v = static_cast<float>(Imath::half(v));
      }
      EXPECT_EQ(formats::ReadImage(Path("whole" + name)).rgb, expected) << name;
    }
    pool.SetLimit(4);
    // Each list adds up to the 301 rows of the image. The second contains a band of no rows, which
    // must change nothing, and the third leaves a last band of a single row.
    for (const std::vector<int>& bands : {std::vector<int>(301, 1), std::vector<int>{7, 0, 250, 44},
                                          std::vector<int>{300, 1}, std::vector<int>{301}}) {
      SCOPED_TRACE(name + " in " + std::to_string(bands.size()) + " bands");
      {
        // The inner block ends the life of the writer and its output before the file is read back
        // for the comparison.
        formats::OutputFile output(Path(name));
        const auto writer = formats::ImageWriter::Open(output, SpecOf(format, image));
        const float* rows = image.rgb.data();
        for (const int count : bands) {
          writer->WriteRows(rows, count);
          // Three floats per pixel and `width` pixels per row. The cast makes the product a
          // size_t, so that it is not computed in int.
          rows += static_cast<std::size_t>(count) * image.width * 3;
        }
        writer->Finish();
      }
      // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing two
      // whole binary files.
      EXPECT_TRUE(bytesOf(Path(name)) == whole);
    }
  }
  // Replaces the limit of 4 left by the last round, so that later tests in this process do not
  // inherit it.
  pool.SetLimit(0);
}

// A float EXR has the bytes OpenEXR's own writer gives the same image and header: run-length
// coded blocks of one line, the attributes in the order of their names, the table of offsets.
TEST_F(ImageFiles, FloatExrHasTheBytesOfOpenExrsOwnWriter) {
  const formats::Image tile = Ramp(77, 41);
  formats::ImageSpec spec = SpecOf(formats::ImageFormat::kExr, tile);
  spec.width = 100;
  spec.height = 50;
  // The spec's window is half open, so 20 to 97 and 5 to 46 hold the tile's 77 columns and 41
  // rows.
  spec.x0 = 20;
  spec.y0 = 5;
  spec.x1 = 97;
  spec.y1 = 46;
  spec.metadata = {{"Software", "Corvane 1.0"}, {"Command", "corvane render -o t.exr"}};
  Write(Path("ours.exr"), spec, tile);

  // OpenEXR's boxes include their last pixel, so every upper corner is one less than in the spec:
  // 97 and 46 become 96 and 45, and the 100x50 image ends at 99, 49.
  Imf::Header header(Imath::Box2i({0, 0}, {99, 49}), Imath::Box2i({20, 5}, {96, 45}));
  header.compression() = Imf::RLE_COMPRESSION;
  for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
  Imf::addChromaticities(header, Imf::Chromaticities());
  for (const auto& [key, value] : spec.metadata) header.insert(key, Imf::StringAttribute(value));
  {
    // The block closes the file before it is read below, as OpenEXR completes it when the
    // OutputFile is destroyed.
    Imf::OutputFile file(Path("theirs.exr").c_str(), header);
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      // Slice::Make takes the address of the data window's first pixel and works out the origin
      // from the window itself. The strides describe interleaved RGB: 12 bytes to the next pixel
      // and 12 * 77 = 924 to the next row. Adding c to the pointer selects the channel.
      frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, tile.rgb.data() + c, header.dataWindow(),
                                              3 * sizeof(float), 3 * sizeof(float) * 77));
    }
    file.setFrameBuffer(frame);
    file.writePixels(41);
  }
  std::ifstream ours(Path("ours.exr"), std::ios::binary);
  std::ifstream theirs(Path("theirs.exr"), std::ios::binary);
  const std::string a(std::istreambuf_iterator<char>(ours), {});
  const std::string b(std::istreambuf_iterator<char>(theirs), {});
  // The sizes are compared first because they make a readable message, which the comparison of the
  // contents does not.
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
}

TEST_F(ImageFiles, UnfinishedWritersLeaveNothing) {
  const formats::Image image = Ramp(16, 16);
  for (const char* name : {"u.png", "u.exr"}) {
    {
      formats::OutputFile output(Path(name));
      const auto writer =
          formats::ImageWriter::Open(output, SpecOf(formats::FormatFor(name, 8, false), image));
      // Half of the 16 rows are given, so Finish must refuse. The output is then destroyed without
      // having been completed, and the check after the block finds neither the target nor a
      // temporary file.
      writer->WriteRows(image.rgb.data(), 8);
      EXPECT_THROW(writer->Finish(), std::logic_error);
    }
    EXPECT_TRUE(fs::is_empty(folder_)) << name;
  }
}

TEST_F(ImageFiles, WindowsSitInsideTheWholeImage) {
  // The tile is placed at columns 30 to 40 and rows 40 to 46 of a 64x48 image, with the upper
  // bounds not included. The file itself stores inclusive corners, hence the 39 and 45 expected
  // below.
  const formats::Image tile = Ramp(10, 6);
  formats::ImageSpec spec = SpecOf(formats::ImageFormat::kExr, tile);
  spec.width = 64;
  spec.height = 48;
  spec.x0 = 30;
  spec.y0 = 40;
  spec.x1 = 40;
  spec.y1 = 46;
  Write(Path("w.exr"), spec, tile);
  {
    Imf::InputFile file(Path("w.exr").c_str());
    EXPECT_EQ(file.header().displayWindow(), Imath::Box2i({0, 0}, {63, 47}));
    EXPECT_EQ(file.header().dataWindow(), Imath::Box2i({30, 40}, {39, 45}));
  }
  EXPECT_EQ(formats::ReadImage(Path("w.exr")).rgb, tile.rgb);
  const formats::ImageInfo info = formats::ReadImageInfo(Path("w.exr"));
  EXPECT_EQ(std::vector<int>({info.width, info.height, info.x0, info.y0, info.x1, info.y1}),
            std::vector<int>({64, 48, 30, 40, 40, 46}));

  // A PNG has no notion of a window, so the same spec gives a picture of just the tile, 10x6, and
  // not of the whole 64x48 image.
  spec.format = formats::ImageFormat::kPng8;
  Write(Path("w.png"), spec, tile);
  const RawPng raw = ReadRaw(Path("w.png"));
  EXPECT_EQ(raw.width, 10u);
  EXPECT_EQ(raw.height, 6u);

  formats::OutputFile output(Path("x.exr"));
  // The image is 64 wide, so an upper bound of 65 is one column too far. The refusal comes from
  // Open, before a row has been given.
  spec.x1 = 65;
  EXPECT_THAT(ErrorOf([&] { formats::ImageWriter::Open(output, spec); }),
              HasSubstr("outside the 64x48 image"));
  // Equal bounds make a window of no columns, because the upper one is not included.
  spec.x1 = 30;
  EXPECT_THAT(ErrorOf([&] { formats::ImageWriter::Open(output, spec); }), HasSubstr("is empty"));
}

TEST_F(ImageFiles, HalfExrRoundsToHalvesAndCountsNonFinitePixels) {
  formats::Image image;
  image.width = 4;
  image.height = 2;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  image.rgb = {0.1f, 1.0f, 2.5f, nan,  0.0f, 0.0f, -inf, 1.0f, 1.0f, 1e5f,  0.0f, 0.0f,
               0.5f, 0.5f, 0.5f, 0.0f, 0.0f, inf,  nan,  nan,  nan,  1e-9f, 3.0f, 0.0f};
  formats::OutputFile output(Path("h.exr"));
  const auto writer =
      formats::ImageWriter::Open(output, SpecOf(formats::ImageFormat::kExrHalf, image));
  writer->WriteRows(image.rgb.data(), 2);
  // A pixel counts once, however many of its channels are not finite.
  EXPECT_EQ(writer->NonFinitePixels(), 4);
  writer->Finish();
  {
    Imf::InputFile file(Path("h.exr").c_str());
    EXPECT_EQ(file.header().channels().findChannel("R")->type, Imf::HALF);
    // Halves have few noisy bits: zlib makes them far smaller than run-length coding.
    EXPECT_EQ(file.header().compression(), Imf::ZIP_COMPRESSION);
  }
  const formats::Image back = formats::ReadImage(Path("h.exr"));
  EXPECT_EQ(back.rgb[0], static_cast<float>(Imath::half(0.1f)));
  // Guards the line above against passing trivially: 0.1 has no exact half, and the nearest one is
  // about 0.099976. The next value, 2.5, is exact in both formats.
  EXPECT_NE(back.rgb[0], 0.1f);
  EXPECT_EQ(back.rgb[2], 2.5f);
  EXPECT_TRUE(std::isnan(back.rgb[3]));
  EXPECT_EQ(back.rgb[6], -inf);
  EXPECT_EQ(back.rgb[9], inf);  // beyond the largest half, 65504, as the format stores it
  EXPECT_EQ(formats::ReadImageInfo(Path("h.exr")).type, "EXR, 16-bit half");
}

// ---- Limits ----------------------------------------------------------------------------------

TEST_F(ImageFiles, FormatLimitsAreCheckedBeforeAnyWork) {
  // Only a spec is checked here. No pixels are allocated, which is what lets the test ask for
  // widths that would not fit in memory.
  formats::ImageSpec spec;
  spec.format = formats::ImageFormat::kPng8;
  spec.width = 2147483647;
  spec.height = 1;
  // ErrorOf returns "(no error)" when nothing was thrown. The width is 2^31 - 1, the largest that
  // the PNG format allows.
  EXPECT_EQ(ErrorOf([&] { formats::CheckImageSpec(spec); }), "(no error)");
  spec.format = formats::ImageFormat::kExr;
  EXPECT_THAT(ErrorOf([&] { formats::CheckImageSpec(spec); }),
              HasSubstr("is too wide for an EXR (at most 11184810 pixels)"));
  // The limit itself is still accepted, which pins the comparison to "greater than" and not
  // "greater or equal".
  spec.width = 11184810;
  EXPECT_EQ(ErrorOf([&] { formats::CheckImageSpec(spec); }), "(no error)");
  spec.width = 0;
  EXPECT_THAT(ErrorOf([&] { formats::CheckImageSpec(spec); }), HasSubstr("is empty"));
}

// libpng's own default refuses more than a million pixels a side; the command allows what the
// format allows.
TEST_F(ImageFiles, PngWiderThanLibpngsDefaultLimit) {
  formats::Image image;
  image.width = 1000001;
  image.height = 2;
  image.rgb.assign(static_cast<std::size_t>(image.width) * 2 * 3, 0.25f);
  // The last sample alone is 1, so finding 255 at the end shows that the full width arrived. The
  // other samples, 0.25, encode to 137.
  image.rgb.back() = 1.0f;
  Write(Path("wide.png"), SpecOf(formats::ImageFormat::kPng8, image), image);
  const RawPng raw = ReadRaw(Path("wide.png"));
  ASSERT_EQ(raw.error, "");
  EXPECT_EQ(raw.width, 1000001u);
  EXPECT_EQ(raw.samples.back(), 255u);
  EXPECT_EQ(formats::ReadImage(Path("wide.png")).width, 1000001);
}

// ---- The output file -------------------------------------------------------------------------

void WriteText(const fs::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so it is complete for whatever runs next. An existing file is truncated in place and
  // keeps its mode.
  std::ofstream(path, std::ios::binary) << text;
}

// Lists everything in the folder, so a leftover temporary file shows up as an extra name. The
// order of a directory listing is unspecified, hence the sort before callers compare it with a
// fixed list.
Files FilesIn(const fs::path& folder) {
  Files names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tests of links and long names run with both ways of making the file, since both must end in
// the same result.
constexpr formats::OutputFile::Method kMethods[] = {formats::OutputFile::Method::kUnnamed,
                                                    formats::OutputFile::Method::kNamed};

const char* NameOf(formats::OutputFile::Method method) {
  return method == formats::OutputFile::Method::kNamed ? "named" : "unnamed";
}

// Commit is what puts the text in place under its final name. The stream belongs to the
// OutputFile, so it is not closed here.
void WriteThrough(const std::string& path, formats::OutputFile::Method method, const char* text) {
  formats::OutputFile output(path, method);
  std::fputs(text, output.Stream());
  output.Commit();
}

TEST_F(ImageFiles, SymbolicLinksAreWrittenThroughAndModesKept) {
  fs::create_directory(folder_ / "real");
  for (const auto method : kMethods) {
    SCOPED_TRACE(NameOf(method));
    WriteText(folder_ / "real" / "target.png", "old");
    fs::permissions(folder_ / "real" / "target.png", fs::perms(0640));
    fs::create_symlink("real/target.png", folder_ / "link.png");
    fs::create_symlink("link.png", folder_ / "chain.png");  // a link to a link
    // The target does not exist yet. Link targets that are relative are resolved from the folder
    // that holds the link, not from the working directory.
    fs::create_symlink("real/new.png", folder_ / "dangling.png");

    // Writes through two links at once. Both must still be links afterwards, and the content has
    // to arrive in the file at the end of the chain.
    WriteThrough(Path("chain.png"), method, "new");
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.png"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "chain.png"));
    EXPECT_EQ(ReadText(folder_ / "real" / "target.png"), "new");
    EXPECT_EQ(fs::status(folder_ / "real" / "target.png").permissions(), fs::perms(0640));
    // A link to nothing yet makes the file it names, as opening it would.
    WriteThrough(Path("dangling.png"), method, "made");
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.png"));
    EXPECT_EQ(ReadText(folder_ / "real" / "new.png"), "made");
    EXPECT_EQ(FilesIn(folder_ / "real"), (Files{"new.png", "target.png"}));
    EXPECT_EQ(FilesIn(folder_), (Files{"chain.png", "dangling.png", "link.png", "real"}));
    // Clears what the second method has to create anew. Removing a link leaves its target alone,
    // so target.png stays and is simply filled with "old" again on the next pass.
    for (const char* name : {"link.png", "chain.png", "dangling.png", "real/new.png"}) {
      fs::remove(folder_ / name);
    }
  }
  // A new file gets the usual mode for new files (0666 less the umask).
  const mode_t mask = umask(022);
  WriteThrough(Path("fresh.png"), formats::OutputFile::Method::kUnnamed, "x");
  // The umask belongs to the whole process, so the old one is put back before anything else
  // creates a file.
  umask(mask);
  EXPECT_EQ(fs::status(folder_ / "fresh.png").permissions(), fs::perms(0644));

  // A link to itself never reaches a file, so following it has to give up with the system's own
  // error. Both this and /dev/null are refused by the constructor, before a byte is written.
  fs::create_symlink("loop.png", folder_ / "loop.png");
  EXPECT_THAT(ErrorOf([&] { formats::OutputFile output(Path("loop.png")); }),
              HasSubstr("Too many levels of symbolic links"));
  EXPECT_THAT(ErrorOf([&] { formats::OutputFile output("/dev/null"); }),
              HasSubstr("cannot write /dev/null: not a regular file"));
}

TEST_F(ImageFiles, AnyNameTheFolderTakesIsATarget) {
  // File names are usually limited to 255 bytes. This one leaves five to spare, so a temporary
  // name made by adding a longer suffix to the target's name would not fit.
  const std::string name = std::string(246, 'n') + ".png";  // 250 characters
  for (const auto method : kMethods) {
    SCOPED_TRACE(NameOf(method));
    WriteThrough(Path(name), method, "first");   // new
    WriteThrough(Path(name), method, "second");  // replaced
    EXPECT_EQ(ReadText(folder_ / name), "second");
    EXPECT_EQ(FilesIn(folder_), Files{name});
  }
  EXPECT_THAT(ErrorOf([&] { formats::OutputFile output(Path(std::string(256, 'n'))); }),
              HasSubstr("File name too long"));
}

// ---- The command, stopped on the way ---------------------------------------------------------

// Whether `pid` holds a file open that has no name yet.
bool HoldsUnnamedFile(pid_t pid) {
  // Linux shows each open descriptor as a link under /proc, and the link of a file without a name
  // ends in "(deleted)". The second condition restricts the match to this test's folders. If the
  // process has already gone, the error code leaves the loop empty and the answer is false.
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.find("(deleted)") != std::string::npos &&
        target.find("corvane_image_test") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Adds a place for the command's output. It lies beside the test folder and not in it, because the
// tests compare the exact list of files inside.
class CommandStopped : public ImageFiles {
 protected:
  std::string Capture() const {
    return (folder_.parent_path() / (folder_.filename().string() + "_run")).string();
  }
  void TearDown() override {
    // The captured files are outside the folder that the base class removes, so they have to be
    // deleted here by name.
    fs::remove(Capture() + ".out");
    fs::remove(Capture() + ".err");
    ImageFiles::TearDown();
  }
};

// Killed while the file is being made, by any signal (SIGKILL too), the command leaves no file
// and an older one as it was.
TEST_F(CommandStopped, BySignalsLeavesNothing) {
  for (const int signal : {SIGHUP, SIGPIPE, SIGTERM, SIGINT, SIGKILL}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (existing ? ", over a file" : ""));
      if (existing) WriteText(folder_ / "big.png", "old");
      // The size is chosen so that the render lasts long enough to be caught in the middle. The
      // polling below needs a moment at which the unnamed file is open.
      const pid_t pid =
          StartCorvane({{"render", "--size", "2048x2048", "-o", "big.png"}}, folder_, Capture());
      ASSERT_GT(pid, 0);
      bool seen = false;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Polls every 200 microseconds so that a short-lived file is not missed, and gives up after
      // 30 seconds so that a failure cannot hang the test.
      while (!seen && std::chrono::steady_clock::now() < until) {
        seen = HoldsUnnamedFile(pid);
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Sent even when the file was not seen, so that the wait below does not have to sit through
      // a whole render before the failure is reported.
      kill(pid, signal);
      EXPECT_TRUE(seen) << "the render ended before its file was seen";
      // A process ended by a signal is reported the way a shell does it, as 128 plus the signal's
      // number: 137 for SIGKILL, which is 9.
      EXPECT_EQ(WaitFor(pid), 128 + signal);
      EXPECT_EQ(FilesIn(folder_), existing ? Files{"big.png"} : Files{});
      // Without an earlier file, ReadText finds nothing to open and is expected to return an empty
      // text.
      EXPECT_TRUE(ReadText(folder_ / "big.png") == (existing ? "old" : "")) << "changed";
      fs::remove(folder_ / "big.png");
    }
  }
}

TEST_F(CommandStopped, ByTheFileSizeLimitLeavesNothing) {
  WriteText(folder_ / "keep.png", "old");
  for (const char* name : {"big.png", "big.exr", "keep.png"}) {
    SCOPED_TRACE(name);
    Launch launch{{"render", "--size", "2048x2048", "-o", name}};
    // The limit is 102400 bytes, while the pixels of a 2048x2048 float image take about 50 MB
    // before compression, so writing stops long before the end.
    launch.fileSizeLimit = 100 * 1024;
    const int status = WaitFor(StartCorvane(launch, folder_, Capture()));
    // SIGXFSZ ends it, or, where it is ignored, the write fails with EFBIG.
    EXPECT_TRUE(status == 128 + SIGXFSZ || status == 1) << status;
    // The older file is there in all three rounds, so it must be the only name left whether the
    // command was writing to it or to another.
    EXPECT_EQ(FilesIn(folder_), Files{"keep.png"});
    EXPECT_TRUE(ReadText(folder_ / "keep.png") == "old") << "changed";
  }
}

TEST_F(CommandStopped, FilesTheUserMayNotWriteAreRefused) {
  // Root may write anything: the command runs as nobody then.
  const bool root = geteuid() == 0;
  WriteText(folder_ / "theirs.png", "old");
  // When the user owns the folder, replacing this file would be possible despite its mode, as that
  // needs rights on the folder alone. The command is expected to respect the mode of the file
  // itself.
  fs::permissions(folder_ / "theirs.png", fs::perms(0444));
  fs::create_directory(folder_ / "locked");
  fs::permissions(folder_ / "locked", fs::perms(0555));
  // The command must be able to enter the folder when it runs as another user, so that the refusal
  // concerns the output and not the path to it.
  fs::permissions(folder_, fs::perms(0755));
  for (const char* name : {"theirs.png", "locked/new.png"}) {
    SCOPED_TRACE(name);
    Launch launch{{"render", "--size", "8x8", "-o", name}};
    launch.asNobody = root;
    EXPECT_EQ(WaitFor(StartCorvane(launch, folder_, Capture())), 1);
    EXPECT_EQ(ReadText(Capture() + ".err"),
              std::string("corvane: cannot write ") + name + ": Permission denied\n");
  }
  EXPECT_EQ(ReadText(folder_ / "theirs.png"), "old");
  EXPECT_EQ(FilesIn(folder_ / "locked"), Files{});
  fs::permissions(folder_ / "locked", fs::perms(0755));
}

// ---- Provenance ------------------------------------------------------------------------------

const host::DescriptionDef& Description() {
  // Loaded on the first call and kept until the program ends, so the reference returned stays
  // valid for all callers and the folder is read once.
  static const host::ResourceLoad load =
      host::LoadResourceFolder((fs::path(CORVANE_SOURCE_DIR) / "res").string());
  return load.resource->descriptions.at("XCorvane");
}

// Every kind of value, at awkward points of its range, reads back from its --set text exactly.
TEST(ImageProvenance, SetValuesReadBackExactly) {
  int checked = 0;
  for (const host::ParameterDef& def : Description().parameters) {
    std::vector<host::Entry> values;
    if (def.type == "bool") values = {true, false};
    if (def.type == "int" && def.choices.empty()) values = {host::Int32{-5}, host::Int32{7}};
    // Built in place: GCC 12 at -O3 takes the string inside a moved temporary Entry for
    // uninitialised.
    for (const host::ChoiceDef& choice : def.choices) {
      values.emplace_back(std::in_place_type<host::Int32>, choice.value);
    }
    if (def.type == "float") {
      // A parameter without limits gets ±1e300 and not the largest double, because high - low is
      // computed below: 2e300 still fits, whereas twice the largest double would overflow to
      // infinity.
      const double low = def.min.value_or(-1e300);
      const double high = def.max.value_or(1e300);
      // Doubles with long expansions, the smallest positive ones and the ends of the range.
      for (const double v : {0.1 + 0.2, 1.0 / 3.0, -2.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                             1e300, -0.0, low, high, low + (high - low) / 3.0}) {
        // Drops candidates that the parameter would not accept. Negative zero passes for a range
        // that starts at 0, since -0.0 >= 0 is true.
        if (v >= low && v <= high) values.push_back(v);
      }
    }
    if (def.type == "gradient") {
      values.push_back(scene::ParseGradient(
          "0.1:0.3333333333333333/2/-1:cubic:0.3:0.7,0.7:#ff8000:step,1:1e-300/0.1/0.2:linear"));
    }
    for (const host::Entry& value : values) {
      const std::string text = scene::FormatSetValue(def, value);
      SCOPED_TRACE(def.name + "=" + text);
      const host::Entry back = scene::ParseAssignment(Description(), def.name + "=" + text).value;
      // The values are compared in their JSON form, which gives one comparison for all the types
      // that an Entry can hold.
      EXPECT_EQ(scene::ValueToJson(back), scene::ValueToJson(value));
      if (const auto* d = std::get_if<double>(&value)) {
        // An ordinary comparison takes -0.0 and 0.0 for equal, so the sign is checked separately.
        EXPECT_EQ(std::signbit(std::get<double>(back)), std::signbit(*d));
      }
      ++checked;
    }
  }
  // Without this the test would pass even if the description had no parameters, as the loops would
  // then check nothing.
  EXPECT_GT(checked, 100);
  const host::ParameterDef& button = scene::FindParameter(Description(), "CORVANE_CMD_ABOUT");
  EXPECT_EQ(scene::FormatSetValue(button, host::Entry{}), "");
}

// Splits a command line as a POSIX shell would for plain words, single quotes and $'...' with
// \xHH, \\ and \' escapes, which is all that the stored command line uses.
std::vector<std::string> ShellWords(const std::string& line) {
  // The words are collected in a single pass. The flag inWord is kept apart from the text so that
  // an empty pair of quotes still counts as a word, while repeated spaces do not make any.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
      // Starts behind the opening quote and stops with i on the closing one, which the outer
      // loop's own increment then steps over.
      for (i += 2; i < line.size() && line[i] != '\''; ++i) {
        if (line[i] != '\\') {
          word += line[i];
        } else if (line[i + 1] == 'x') {
          word += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
          // The escape \x1b has four characters. Adding 3 moves from the backslash to the last
          // digit, and the loop's increment goes on to the character after it.
          i += 3;
        } else {
          word += line[++i];
        }
      }
      inWord = true;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      // Nothing is an escape inside single quotes, so the text is taken as it is up to the next
      // quote. Adjacent pieces join into one word: 'it'\''s' is read as it, then ', then s.
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '\\') {
      word += line[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no space after it, so it is still pending when the loop ends.
  if (inWord) words.push_back(word);
  return words;
}

std::string TextOf(const formats::ImageInfo& info, const std::string& key) {
  for (const auto& [name, value] : info.metadata) {
    if (name == key) return value;
  }
  return "(none)";
}

// Runs the command with the test folder as its working directory, so the relative names in the
// arguments and in the stored command line refer to the files checked there.
class ImageCommand : public CommandStopped {
 protected:
  Outcome Corvane(const std::vector<std::string>& args) { return RunCorvane({args}, folder_); }
};

// An image rendered from a scene file carries every parameter of its shader: re-rendered from
// those alone in the built-in scene, or with the stored command line, it has the same bits.
TEST_F(ImageCommand, RendersCanBeMadeAgainFromTheirFiles) {
  // The parameters differ in kind: a switch, a double that needs 17 digits, a choice given by its
  // name, a negative integer and a gradient. CORVANE_GAMMA is left out because the command line
  // sets it, which shows that both sources reach the stored text.
  WriteText(folder_ / "scene.json", R"({"documents": [{"materials": [{"name": "M", "shaders": [
      {"name": "s", "type": "corvane", "channel": 1, "parameters": {
        "CORVANE_RING3_ENABLE": true, "CORVANE_ROTATION": 0.30000000000000004,
        "CORVANE_NOISE_TYPE": "Cells", "CORVANE_NOISE_SEED": -5, "CORVANE_CHANNEL_GAIN": 2.5,
        "CORVANE_GRADIENT": "0:0.3333333333333333/0.1/0.9,0.6:1/0.5/0:cubic:1.5:0.25,1:1/1/1"}}]}]}]})");
  // A name with control bytes and bytes that are not UTF-8 is stored printable and still gives
  // itself back.
  for (const char* name : {"it's a.exr", "first.png", "n\xff\x1b[31m'\\.png"}) {
    SCOPED_TRACE(Printable(name));
    const Outcome first = Corvane({"render", "--scene", "scene.json", "--size", "48x32",
                                   "--channel", "7", "--set", "CORVANE_GAMMA=1.1", "-o", name});
    ASSERT_EQ(first.status, 0) << first.err;
    const formats::ImageInfo info = formats::ReadImageInfo(Path(name));
    EXPECT_EQ(TextOf(info, "Software"), std::string("Corvane ") + CORVANE_VERSION);
    const std::string command = TextOf(info, "Command");
    EXPECT_TRUE(IsUtf8(command) && Printable(command) == command) << Printable(command);
    EXPECT_THAT(first.out, StartsWith(Printable(name) + ": 48x32"));
    EXPECT_THAT(command, StartsWith("corvane render --scene scene.json --size 48x32 --channel 7 "
                                    "--set CORVANE_GAMMA=1.1 -o "));
    const std::string parameters = TextOf(info, "Parameters");
    EXPECT_THAT(parameters, HasSubstr("CORVANE_ROTATION=0.30000000000000004\n"));
    // The choice was given in the scene as "Cells" but is stored as its number, a form that --set
    // reads back as well.
    EXPECT_THAT(parameters, HasSubstr("CORVANE_NOISE_TYPE=2021\n"));
    EXPECT_THAT(parameters, HasSubstr("CORVANE_GAMMA=1.1\n"));
    const auto& defs = Description().parameters;
    const auto buttons = std::count_if(defs.begin(), defs.end(),
                                       [](const auto& def) { return def.type == "button"; });
    // There is one line for each parameter that has a value. Buttons have none, so they are
    // subtracted from the number of definitions.
    EXPECT_EQ(std::count(parameters.begin(), parameters.end(), '\n'),
              static_cast<long>(defs.size()) - buttons);

    // The extension is kept because it selects the format, and the second file must be of the same
    // kind for its samples to be comparable.
    const std::string again = std::string("again") + fs::path(name).extension().string();
    std::vector<std::string> args = {"render", "--size", "48x32", "--channel", "7", "-o", again};
    std::istringstream lines(parameters);
    // Each line already has the form NAME=value and becomes one --set argument. No scene file is
    // passed, so the parameters alone have to recreate the picture.
    for (std::string line; std::getline(lines, line);) args.insert(args.end(), {"--set", line});
    const Outcome second = Corvane(args);
    ASSERT_EQ(second.status, 0) << second.err;
    const formats::Image a = formats::ReadImage(Path(name));
    EXPECT_EQ(formats::ReadImage(Path(again)).rgb, a.rgb);
    // Not a trivial match: the built-in scene's own shader draws something else.
    const Outcome plain = Corvane({"render", "--size", "48x32", "--channel", "7", "-o", again});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(formats::ReadImage(Path(again)).rgb, a.rgb);

    // The stored command line, as a shell would split it, makes the same file again.
    std::vector<std::string> words = ShellWords(command);
    // The first word is the program's name, which is dropped below because Corvane starts the
    // program itself. With fewer than two words there would be nothing to run.
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words.back(), name);
    // The original is moved away, so the file read afterwards can only come from the third run,
    // while its bytes stay available for the last comparison.
    fs::rename(Path(name), Path("kept"));
    const Outcome third = Corvane(std::vector<std::string>(words.begin() + 1, words.end()));
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(formats::ReadImage(Path(name)).rgb, a.rgb);
    EXPECT_EQ(ReadText(folder_ / name), ReadText(folder_ / "kept"));  // the texts too
    fs::remove(folder_ / "kept");
  }
}

TEST_F(ImageCommand, InfoShowsWhatTheFileSays) {
  ASSERT_EQ(
      Corvane({"render", "--size", "16x8", "--transfer", "linear", "--depth", "16", "-o", "l.png"})
          .status,
      0);
  const Outcome info = Corvane({"info", "l.png"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_THAT(info.out, StartsWith("l.png: 16x8, PNG, 16 bits per channel\nchannels: 3 (R, G, "
                                   "B)\ntransfer: linear (gAMA 1.0)\nSoftware: Corvane "));
  EXPECT_THAT(info.out,
              HasSubstr("\nCommand: corvane render --size 16x8 --transfer linear "
                        "--depth 16 -o l.png\nParameters:\n  CORVANE_RING1_ENABLE=true\n"));
  EXPECT_EQ(info.err, "");

  ASSERT_EQ(Corvane({"render", "--size", "16x8", "-o", "f.exr"}).status, 0);
  EXPECT_THAT(Corvane({"info", "f.exr"}).out,
              StartsWith("f.exr: 16x8, EXR, 32-bit float\nchannels: 3 (B, G, R)\ntransfer: "
                         "linear\ncolour: red 0.64 0.33, green 0.3 0.6, blue 0.15 0.06, white "
                         "0.3127 0.329\n"));
  // Without a file, what the plug-in registered.
  EXPECT_THAT(Corvane({"info"}).out, StartsWith("plug-in "));
  WriteText(folder_ / "fake.png", "not a png");
  WriteText(folder_ / "empty.png", "");
  // The first 60 bytes include the 8-byte signature and the 25-byte header chunk. The file is
  // therefore recognised as a PNG and fails for being short, unlike fake.png and empty.png.
  WriteText(folder_ / "cut.png", ReadText(folder_ / "l.png").substr(0, 60));
  // Neither none.exr nor a.tiff exists. The different messages show that an unknown type is
  // refused by its name before the file is looked for. The last pair expects the control bytes of
  // a name to be escaped in the message.
  for (const auto& [file, error] :
       {std::make_pair("fake.png", "corvane: fake.png: "),
        std::make_pair("none.exr", "corvane: cannot read none.exr"),
        std::make_pair("a.tiff", "corvane: a.tiff: unknown image type"),
        std::make_pair("empty.png", "corvane: empty.png: the file is empty\n"),
        std::make_pair("cut.png", "corvane: cut.png: the file ends before the image does"),
        std::make_pair("n\x1b]0;x\a.png", "corvane: cannot read n\\x1b]0;x\\x07.png")}) {
    const Outcome bad = Corvane({"info", file});
    EXPECT_EQ(bad.status, 1) << file;
    EXPECT_THAT(bad.err, StartsWith(error));
  }
}

// Counts pixels and not samples: the index moves by three, and a pixel with several bad channels
// adds one.
long long NonFinite(const formats::Image& image) {
  long long count = 0;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    count += std::isfinite(image.rgb[i]) && std::isfinite(image.rgb[i + 1]) &&
                     std::isfinite(image.rgb[i + 2])
                 ? 0
                 : 1;
  }
  return count;
}

TEST_F(ImageCommand, NonFinitePixelsAreCountedAndKept) {
  const Outcome plain = Corvane({"render", "--size", "32x32", "-o", "plain.exr"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, ::testing::Not(HasSubstr("finite")));
  // A huge gain overflows to infinity where the pattern is bright.
  const Outcome run = Corvane({"render", "--size", "32x32", "--channel", "7", "--set",
                               "CORVANE_CHANNEL_GAIN=1e300", "-o", "inf.exr"});
  ASSERT_EQ(run.status, 0) << run.err;
  const formats::Image image = formats::ReadImage(Path("inf.exr"));
  const long long count = NonFinite(image);
  // More than one, so that the plural in the expected message is right. The next line makes sure
  // that some pixels stayed finite, as otherwise a wrong total could match by accident.
  ASSERT_GT(count, 1);
  ASSERT_LT(count, 32 * 32);
  EXPECT_THAT(run.out, HasSubstr("\n" + std::to_string(count) + " pixels are not finite\n"));

  // Half floats hold at most 65504: what a 32-bit file keeps finite, a 16-bit one stores as
  // infinity, and says so like any other value that is not finite.
  const std::vector<std::string> bright = {
      "render", "--size", "32x32", "--channel", "7", "--set", "CORVANE_CHANNEL_GAIN=1000"};
  // Both runs share their arguments up to the depth and the name, so any difference in what they
  // report comes from the sample format.
  std::vector<std::string> full = bright;
  full.insert(full.end(), {"-o", "full.exr"});
  std::vector<std::string> half = bright;
  half.insert(half.end(), {"--depth", "16", "-o", "half.exr"});
  const Outcome fullRun = Corvane(full);
  const Outcome halfRun = Corvane(half);
  ASSERT_EQ(halfRun.status, 0) << halfRun.err;
  EXPECT_THAT(fullRun.out, ::testing::Not(HasSubstr("finite")));
  const long long overflowed = NonFinite(formats::ReadImage(Path("half.exr")));
  ASSERT_GT(overflowed, 1);
  EXPECT_THAT(halfRun.out,
              HasSubstr("\n" + std::to_string(overflowed) + " pixels are not finite\n"));
}

}  // namespace
}  // namespace corvane::testing
