// One picture everywhere: the same scene through `corvane render` and the workbench's preview
// gives the same codes and the same colour tags, with the built-in transfer and with an
// OpenColorIO display and view.
#if defined(CORVANE_CLI_PATH)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/display.h"
#include "support/corvane_process.h"
#include "support/plugin_fixture.h"
#include "support/raw_png.h"
#include "workbench/workbench.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = CORVANE_SOURCE_DIR;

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
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("corvane_faces_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_P(Faces, RenderAndPreviewGiveTheSameBytes) {
  const FaceCase& c = GetParam();
  session::SessionArgs args;
  args.plugin = PluginPath();
  args.scene = c.scene;
  formats::DisplayTransform display;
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

  std::vector<std::string> command = {
      "render", "--size",   std::to_string(shown.width) + "x" + std::to_string(shown.height),
      "-o",     "face.png", "--quiet"};
  if (!c.scene.empty()) command.insert(command.end(), {"--scene", c.scene});
  command.insert(command.end(), c.colour.begin(), c.colour.end());
  const Outcome run = RunCorvane({command}, folder_);
  ASSERT_EQ(run.status, 0) << run.err;
  const RawPng written = ReadRaw((folder_ / "face.png").string());
  ASSERT_EQ(written.error, "");

  EXPECT_EQ(shown.samples, written.samples);
  EXPECT_EQ(shown.hasSrgb, written.hasSrgb);
  EXPECT_EQ(shown.hasGamma, written.hasGamma);
  EXPECT_EQ(shown.gamma, written.gamma);
  EXPECT_EQ(shown.hasChrm, written.hasChrm);
  // Tagged at all: a colour chunk, or the text that names the display and view.
  EXPECT_TRUE(shown.hasSrgb || shown.hasGamma || !shown.texts.empty());
}

const std::string kShowcase = kSource + "/tests/browser/showcase.json";
const std::string kConfig = kSource + "/tests/data/ocio/config.ocio";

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
