// One picture everywhere: the same scene through `corvane render`, the workbench's preview and
// the help document's pictures gives the same codes (and the PNGs the same colour tags), with
// the built-in transfer and with an OpenColorIO display and view.
#if defined(CORVANE_CLI_PATH)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/display.h"
#include "manual/pictures.h"
#include "session/session.h"
#include "support/corvane_process.h"
#include "support/plugin_fixture.h"
#include "support/raw_png.h"
#include "workbench/workbench.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = CORVANE_SOURCE_DIR;

// Each case states its colour choice twice, and the two must agree: "--display", "Gamma 2.2" in
// colour goes with "Gamma 2.2" in display. If only one is changed, the command and the other two
// faces render through different transforms and the samples differ.
struct FaceCase {
  const char* name;
  std::string scene;                // empty: the built-in one
  std::vector<std::string> colour;  // the command's display options
  std::string display;              // the same for the workbench
  std::string view;
};

class Faces : public ::testing::TestWithParam<FaceCase> {
 protected:
  void SetUp() override {
    // The counter separates fixtures within one process and the process id separates processes,
    // since each process starts counting at 0 again.
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("corvane_faces_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_P(Faces, RenderPreviewAndHelpDocumentShowTheSameBytes) {
  const FaceCase& c = GetParam();
  session::SessionArgs args;
  args.plugin = PluginPath();
  args.scene = c.scene;
  formats::DisplayTransform display;
  // Without colour options the display stays default-constructed. With them, empty names go to
  // Transform while the command gets no --display or --view, so OcioDefaultView also checks that
  // both sides settle on the same default.
  if (!c.colour.empty()) {
    display = formats::ColourConfig::Load(kSource + "/tests/data/ocio/config.ocio")
                  .Transform(c.display, c.view);
  }
  std::string preview;
  {
    workbench::Workbench bench(args, display);
    workbench::WebRequest request;
    request.method = "GET";
    request.path = "/api/preview";
    request.query = {{"size", "300"}};
    request.host = "127.0.0.1";
    const workbench::WebResponse response = bench.Handle(request);
    ASSERT_EQ(response.status, 200) << response.body;
    preview = response.body;
  }
  const RawPng shown = ReadRawBytes(preview);
  ASSERT_EQ(shown.error, "");

  // The help document's picture of the same shader, 200 pixels square, as cairo holds it.
  std::vector<unsigned> pictured;
  {
    session::Session session(args);
    manual::ManualOptions options;
    options.display = display;
    manual::ManualStats stats;
    manual::Pictures pictures(session.GetHost(), options, stats);
    const manual::Surface surface = pictures.RenderPixels(session.Shader(), 200);
    // Cairo requires a flush before a surface's memory is read directly, as pending drawing may
    // not have reached it yet.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Rows are stepped by the stride because cairo may pad them beyond 4 bytes a pixel.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        // Cairo keeps a pixel as a native-endian 32-bit number with red in bits 16 to 23, so
        // copying it whole and shifting works on either byte order: 0xFF804020 gives 128, 64, 32.
        // The top byte is dropped to leave three samples a pixel.
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
        pictured.insert(pictured.end(), {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF});
      }
    }
  }

  // The size comes from the decoded preview, so the command follows whatever height the workbench
  // chose. Positions 2 and 4 are overwritten further down, so new options belong at the end.
  std::vector<std::string> command = {
      "render", "--size",   std::to_string(shown.width) + "x" + std::to_string(shown.height),
      "-o",     "face.png", "--quiet"};
  if (!c.scene.empty()) command.insert(command.end(), {"--scene", c.scene});
  command.insert(command.end(), c.colour.begin(), c.colour.end());
  const Outcome run = RunCorvane({command}, folder_);
  ASSERT_EQ(run.status, 0) << run.err;
  const RawPng written = ReadRaw((folder_ / "face.png").string());
  ASSERT_EQ(written.error, "");

  // Decoded samples are compared, not file bytes, so the two PNGs may be compressed differently.
  EXPECT_EQ(shown.samples, written.samples);

  // The second run keeps the scene and colour options and replaces only the size and the output
  // name, to match the 200 pixel surface.
  command[2] = "200x200";
  command[4] = "square.png";
  ASSERT_EQ(RunCorvane({command}, folder_).status, 0);
  EXPECT_EQ(pictured, ReadRaw((folder_ / "square.png").string()).samples);
  EXPECT_EQ(shown.hasSrgb, written.hasSrgb);
  EXPECT_EQ(shown.hasGamma, written.hasGamma);
  EXPECT_EQ(shown.gamma, written.gamma);
  EXPECT_EQ(shown.hasChrm, written.hasChrm);
  // Tagged at all: a colour chunk, or the text that names the display and view.
  EXPECT_TRUE(shown.hasSrgb || shown.hasGamma || !shown.texts.empty());
}

// This relies on kSource being defined above it: within one source file, globals are initialised
// in order of definition.
const std::string kShowcase = kSource + "/tests/browser/showcase.json";
const std::string kConfig = kSource + "/tests/data/ocio/config.ocio";

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Faces,
    ::testing::Values(FaceCase{"BuiltInScene", "", {}, "", ""},
                      FaceCase{"Showcase", kShowcase, {}, "", ""},
                      FaceCase{"OcioDefaultView", kShowcase, {"--ocio-config", kConfig}, "", ""},
                      FaceCase{"OcioGamma",
                               kShowcase,
                               {"--ocio-config", kConfig, "--display", "Gamma 2.2"},
                               "Gamma 2.2",
                               ""},
                      FaceCase{
                          "OcioRaw", "", {"--ocio-config", kConfig, "--view", "Raw"}, "", "Raw"}),
    [](const ::testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::testing

#endif
