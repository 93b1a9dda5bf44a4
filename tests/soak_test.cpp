// Soak: many render cycles on every core with the parameters changed between them, through the
// real plug-in. Two shaders (one in a material channel, one inside a layer shader) change at
// random before each cycle; now and then a preparation is made twice before one release, the
// editor is shown, and the material set-up replaces channel 7's copy, which renders too. Every
// cycle must leave no render data reference and no child preparation outstanding and keep the
// host's memory and node counts bounded; at the end Free and the end leave nothing at all.
//
// The test command runs a short soak. For a long one, set the number of cycles:
//   CORVANE_SOAK_CYCLES=20000 build/tsan/tests/corvane_tests --gtest_filter='Soak.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/layers.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/resources.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

constexpr long long kDefaultCycles = 150;

long long Cycles() {
  const char* text = std::getenv("CORVANE_SOAK_CYCLES");
  if (text == nullptr || *text == '\0') return kDefaultCycles;
  char* end = nullptr;
  const long long cycles = std::strtoll(text, &end, 10);
  return *end == '\0' && cycles > 0 ? cycles : kDefaultCycles;
}

// New values for every parameter a render reads, within the ranges a user can set, and now and
// then a new gradient.
class Changes {
 public:
  explicit Changes(unsigned seed) : random_(seed) {}

  void Apply(host::Container& data, host::Container& settings) {
    for (int layer = 0; layer < 4; ++layer) {
      const sdk::Int32 base = CORVANE_RING1_ENABLE + 5 * layer;
      data.Set(base, Chance(0.6));
      data.Set(base + 1, Uniform(0.0, 1.0));
      data.Set(base + 2, Uniform(0.0, 0.6));
      data.Set(base + 3, Uniform(0.0, 1.0));
      data.Set(base + 4, Uniform(0.0, 2.0));
    }
    data.Set(CORVANE_RING_SCALE, Uniform(0.2, 2.0));
    data.Set(CORVANE_OFFSET_U, Uniform(-0.3, 0.3));
    data.Set(CORVANE_OFFSET_V, Uniform(-0.3, 0.3));
    data.Set(CORVANE_ROTATION, Uniform(-3.2, 3.2));
    data.Set(CORVANE_NOISE_AMOUNT, Uniform(0.0, 1.0));
    data.Set(CORVANE_NOISE_SCALE, Uniform(0.1, 8.0));
    data.Set(CORVANE_NOISE_SEED, static_cast<sdk::Int32>(Below(100000)));
    static constexpr sdk::Int32 kNoiseTypes[] = {2001, 2008, 2013, 2021};
    data.Set(CORVANE_NOISE_TYPE, kNoiseTypes[Below(4)]);
    data.Set(CORVANE_NOISE_STRENGTH_U, Uniform(0.0, 2.0));
    data.Set(CORVANE_NOISE_STRENGTH_V, Uniform(0.0, 2.0));
    data.Set(CORVANE_MATERIAL_FLAG, Chance(0.5));
    data.Set(CORVANE_ASPECT_MODE, static_cast<sdk::Int32>(Below(3)));
    data.Set(CORVANE_ASPECT_CUSTOM, Uniform(0.25, 4.0));
    settings.Set(6006, Uniform(0.5, 2.5));
    data.Set(CORVANE_CHANNEL_GAIN, Uniform(0.0, 3.0));
    data.Set(CORVANE_BRIGHTNESS, Uniform(-0.5, 0.5));
    data.Set(CORVANE_CONTRAST, Uniform(-1.0, 1.0));
    data.Set(CORVANE_SATURATION, Uniform(-1.0, 1.0));
    data.Set(CORVANE_GAMMA, Uniform(0.2, 3.0));
    data.Set(CORVANE_COLOR_MODE, static_cast<sdk::Int32>(Below(2)));
    data.Set(CORVANE_GRADIENT_OFFSET, Uniform(-0.5, 0.5));
    if (Chance(0.3)) {
      host::GradientData gradient;
      const int knots = 1 + static_cast<int>(Below(6));
      for (int i = 0; i < knots; ++i) {
        gradient.InsertKnot({{Uniform(0.0, 1.0), Uniform(0.0, 1.0), Uniform(0.0, 1.0)},
                             Uniform(0.5, 1.5),
                             Uniform(0.0, 1.0),
                             Uniform(0.1, 0.9),
                             i,
                             static_cast<sdk::Int32>(Below(4))});
      }
      data.Set(CORVANE_GRADIENT, std::move(gradient));
    }
  }

  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

 private:
  double Uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  std::mt19937 random_;
};

std::vector<float> RenderImage(host::PluginShader& shader, int threads, sdk::UInt32 channel) {
  host::RenderOptions options;
  options.width = 24;
  options.height = 24;
  options.threads = threads;
  options.channel = channel;
  std::vector<float> rgb;
  host::Render(shader, options, rgb);
  return rgb;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Soak, RenderCyclesWithChangesBetweenThemLeaveNothingOutstanding) {
  const long long cycles = Cycles();
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const long long renderData = host::RenderData::LiveObjects();
  const long long preparations = host::NoiseShader::LivePreparations();
  const int resources = host::LiveResources();
  {
    host::Host host;
    const host::LoadResult boot = host.Boot(PluginPath());
    ASSERT_TRUE(boot) << boot.error;
    host::Node* document = host.CreateDocument();
    auto* material = static_cast<host::Material*>(
        document->InsertChild(host.Allocate(sdk::kStandardMaterialType)));
    auto& first =
        dynamic_cast<host::PluginShader&>(*material->AddShader(host.Allocate(kCorvaneShaderId), 1));
    auto layers = host::MakeLayerShader(host);
    const host::Layer* layer = layers->AddShaderLayer(host.Allocate(kCorvaneShaderId));
    host::LayerShader& layerShader = *layers;
    material->AddShader(std::move(layers), 2);
    auto& layered = dynamic_cast<host::PluginShader&>(*layerShader.ShaderOf(*layer));
    host::Container& settings = host.RenderSettings(document)->Data();

    // The scene as built, with channel 7's copy to come: the bound on what a cycle may hold.
    const std::size_t nodes = host.LiveNodes() + 2;  // the copy and its child noise
    Changes changes(20240611);
    for (long long cycle = 0; cycle < cycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      host::PluginShader& shader = cycle % 2 == 0 ? first : layered;
      changes.Apply(shader.Data(), settings);
      const sdk::UInt32 channel = cycle % 3 == 0 ? 7 : 0;

      if (cycle % 5 == 0) {
        // A preparation the host makes twice before one release: both are released.
        sdk::RenderPrep prep;
        prep.document = host::ToHandle(document);
        shader.InitRender(prep);
        shader.InitRender(prep);
        shader.FreeRender();
      }
      const std::vector<float> image = RenderImage(shader, cores, channel);
      ASSERT_EQ(image.size(), 24u * 24u * 3u);
      if (cycle % 16 == 0) {
        EXPECT_TRUE(SameBits(image, RenderImage(shader, 1, channel)))
            << "every core and one thread give the same bits";
      }
      if (cycle % 4 == 1) host::ShowInEditor(shader);
      if (cycle % 8 == 3) {
        host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP);
        auto* copy = dynamic_cast<host::PluginShader*>(material->ChannelShader(7));
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy, &shader);
        RenderImage(*copy, cores, 7);
      }

      ASSERT_EQ(host::RenderData::OutstandingReferences(), 0);
      ASSERT_EQ(host::NoiseShader::LivePreparations(), preparations);
      // Two shader objects with their ring tables, and a copy with its own.
      ASSERT_LE(host.LiveBlocks(), 6);
      ASSERT_LE(host.LiveNodes(), nodes);
    }
    for (host::Node* node : host.NodesOfType(sdk::kNoiseShaderType)) {
      const auto& child = dynamic_cast<const host::NoiseShader&>(*node);
      EXPECT_EQ(child.Prepares(), child.Releases());
    }

    host.CloseDocuments();  // every shader's Free
    EXPECT_EQ(host.LiveBlocks(), 0);
    EXPECT_EQ(host.LiveNodes(), 0u);
  }  // the end
  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
  EXPECT_EQ(host::RenderData::LiveObjects(), renderData);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), preparations);
  EXPECT_EQ(host::LiveResources(), resources);
}

}  // namespace
}  // namespace corvane::testing
