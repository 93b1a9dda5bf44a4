// Allocation failure at every point of a whole run of the host, through the real plug-in: boot,
// a shader allocated with its Init, a render on many threads (InitRender, samples, FreeRender)
// and the same render again, the material set-up, a render of its copy, Free with the scene, and
// the end. Each run refuses one of the plug-in's allocation requests (memory blocks, gradients,
// nodes), in turn for every request a healthy run makes; other runs go without a host library
// or a node type. No run may crash or leave anything behind, and each must end with what the
// shader promises when that step goes without.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/resources.h"
#include "corvane/host/shaders.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using host::AllocationKind;

enum class Step { kBoot, kScene, kRender, kSetup, kCopyRender, kFree, kEnd };

const char* Name(Step step) {
  switch (step) {
    case Step::kBoot:
      return "boot";
    case Step::kScene:
      return "shader allocation and Init";
    case Step::kRender:
      return "render";
    case Step::kSetup:
      return "material set-up";
    case Step::kCopyRender:
      return "render of the copy";
    case Step::kFree:
      return "Free";
    case Step::kEnd:
      return "end";
  }
  return "?";
}

const char* Name(AllocationKind kind) {
  switch (kind) {
    case AllocationKind::kMemory:
      return "memory";
    case AllocationKind::kGradient:
      return "gradient";
    case AllocationKind::kNode:
      return "node";
  }
  return "?";
}

using Request = std::pair<Step, AllocationKind>;

// What one run left and showed.
struct HostRun {
  std::vector<Request> requests;  // every allocation request, with the step that made it
  bool shader = false;            // the host could make the shader
  bool gradient = false;          // its container holds a gradient after Init
  std::vector<float> image;       // its render, then the same render again
  std::vector<float> again;
  bool copied = false;           // channel 7 holds a Corvane copy after the set-up
  bool replaced = false;         // the shader channel 7 held before is gone
  std::vector<float> copyImage;  // the copy rendered as channel 7
  // Left over: memory blocks and nodes after Free, render data references and objects, child
  // preparations and resources after the end (the last three relative to before the run).
  long long liveBlocks = -1;
  long long liveNodes = -1;
  long long references = -1;
  long long renderData = -1;
  long long preparations = -1;
  long long resources = -1;
};

using FaultSwitch = std::function<void(host::Faults&)>;

std::vector<float> RenderImage(host::PluginShader& shader, sdk::UInt32 channel) {
  host::RenderOptions options;
  options.width = 32;
  options.height = 32;
  options.threads = 8;
  options.channel = channel;
  std::vector<float> rgb;
  host::Render(shader, options, rgb);
  return rgb;
}

// The whole run. `beforeBoot` sets faults for all of it, `afterScene` from the first render on;
// `noiseAmount` is set on the shader (0 gives the images of a shader without its child noise).
HostRun DoRun(const FaultSwitch& beforeBoot, const FaultSwitch& afterScene,
              double noiseAmount = 0.2) {
  HostRun run;
  const long long renderData = host::RenderData::LiveObjects();
  const long long preparations = host::NoiseShader::LivePreparations();
  const int resources = host::LiveResources();
  {
    host::Host host;
    Step step = Step::kBoot;
    std::size_t seen = 0;
    const auto next = [&](Step following) {
      const std::vector<AllocationKind> requests = host.AllocationRequests();
      for (; seen < requests.size(); ++seen) run.requests.emplace_back(step, requests[seen]);
      step = following;
    };

    beforeBoot(host.GetFaults());
    const host::LoadResult boot = host.Boot(PluginPath());
    EXPECT_TRUE(boot) << boot.error;
    if (!boot) return run;
    next(Step::kScene);

    host::Node* document = host.CreateDocument();
    auto* material = static_cast<host::Material*>(
        document->InsertChild(host.Allocate(sdk::kStandardMaterialType)));
    const host::Link previous =
        material->AddShader(host.Allocate(host::kTypeColorShader), 7)->GetLink();
    host::PluginShader* shader = nullptr;
    if (std::unique_ptr<host::Node> allocated = host.Allocate(kCorvaneShaderId)) {
      shader = &dynamic_cast<host::PluginShader&>(*material->AddShader(std::move(allocated), 1));
      run.shader = true;
      run.gradient = shader->Data().GetGradient(CORVANE_GRADIENT) != nullptr;
      shader->Data().Set(CORVANE_CHANNEL_GAIN, 2.0);  // so that the copy's channel-7 image shows it
      shader->Data().Set(CORVANE_NOISE_AMOUNT, noiseAmount);
    }
    afterScene(host.GetFaults());
    next(Step::kRender);

    if (shader != nullptr) {
      run.image = RenderImage(*shader, 0);
      run.again = RenderImage(*shader, 0);
    }
    next(Step::kSetup);

    host::PluginShader* copy = nullptr;
    if (shader != nullptr) {
      host::PressButton(*shader, CORVANE_CMD_MATERIAL_SETUP);
      run.replaced = host.Resolve(previous) == nullptr;
      copy = dynamic_cast<host::PluginShader*>(material->ChannelShader(7));
      run.copied = copy != nullptr && copy != shader && copy->Type() == kCorvaneShaderId;
    }
    next(Step::kCopyRender);

    if (run.copied) run.copyImage = RenderImage(*copy, 7);
    next(Step::kFree);

    host.CloseDocuments();
    run.liveBlocks = host.LiveBlocks();
    run.liveNodes = static_cast<long long>(host.LiveNodes());
    next(Step::kEnd);

    boot.plugin->End();
    next(Step::kEnd);
  }  // the host unloads the plug-in
  run.references = host::RenderData::OutstandingReferences();
  run.renderData = host::RenderData::LiveObjects() - renderData;
  run.preparations = host::NoiseShader::LivePreparations() - preparations;
  run.resources = host::LiveResources() - resources;
  return run;
}

void NoFaults(host::Faults&) {}

// What a render shows when a step went without.
enum class Image {
  kNone,          // nothing to render
  kHealthy,       // the same bits as in a run without faults
  kWithoutNoise,  // the same bits as a healthy shader whose noise amount is 0
  kBlack,         // every sample (0, 0, 0)
  kDegraded,      // another image, every value finite
};

struct Outcome {
  bool shader;
  bool gradient;
  Image image;
  Image again;
  bool copied;
  bool replaced;
  Image copy;
};

constexpr Outcome kHealthy = {true, true, Image::kHealthy, Image::kHealthy,
                              true, true, Image::kHealthy};

// The healthy run and its reference images: with the child noise and without it.
struct References {
  HostRun healthy;
  HostRun withoutNoise;
};

const References& Refs() {
  static const References refs = {DoRun(NoFaults, NoFaults), DoRun(NoFaults, NoFaults, 0.0)};
  return refs;
}

bool Same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void ExpectImage(const char* which, const std::vector<float>& got, Image want,
                 const std::vector<float>& healthy, const std::vector<float>& withoutNoise) {
  SCOPED_TRACE(which);
  ASSERT_FALSE(healthy.empty());
  switch (want) {
    case Image::kNone:
      EXPECT_TRUE(got.empty());
      break;
    case Image::kHealthy:
      EXPECT_TRUE(Same(got, healthy));
      break;
    case Image::kWithoutNoise:
      ASSERT_FALSE(Same(withoutNoise, healthy)) << "the noise must show in the healthy image";
      EXPECT_TRUE(Same(got, withoutNoise));
      break;
    case Image::kBlack:
      ASSERT_EQ(got.size(), healthy.size());
      for (const float value : got) ASSERT_EQ(value, 0.0f);
      break;
    case Image::kDegraded:
      ASSERT_EQ(got.size(), healthy.size());
      EXPECT_FALSE(Same(got, healthy));
      for (const float value : got) ASSERT_TRUE(std::isfinite(value));
      break;
  }
}

void ExpectOutcome(const HostRun& run, const Outcome& want) {
  const References& refs = Refs();
  EXPECT_EQ(run.shader, want.shader);
  EXPECT_EQ(run.gradient, want.gradient);
  ExpectImage("render", run.image, want.image, refs.healthy.image, refs.withoutNoise.image);
  ExpectImage("render again", run.again, want.again, refs.healthy.image, refs.withoutNoise.image);
  EXPECT_EQ(run.copied, want.copied);
  EXPECT_EQ(run.replaced, want.replaced);
  ExpectImage("render of the copy", run.copyImage, want.copy, refs.healthy.copyImage,
              refs.withoutNoise.copyImage);
}

void ExpectNothingLeft(const HostRun& run) {
  EXPECT_EQ(run.liveBlocks, 0) << "host memory blocks";
  EXPECT_EQ(run.liveNodes, 0) << "nodes";
  EXPECT_EQ(run.references, 0) << "render data references";
  EXPECT_EQ(run.renderData, 0) << "render data objects";
  EXPECT_EQ(run.preparations, 0) << "child preparations";
  EXPECT_EQ(run.resources, 0) << "resources";
}

std::string Describe(const Request& request) {
  return std::string(Name(request.second)) + " during " + Name(request.first);
}

// Every request a healthy run makes, in order, and what the run shows when that one is refused.
struct Refusal {
  Request request;
  const char* what;
  Outcome outcome;
};

const Refusal kRefusals[] = {
    {{Step::kScene, AllocationKind::kMemory},
     "the shader object: the allocation function answers null and the host has no shader",
     {false, false, Image::kNone, Image::kNone, false, false, Image::kNone}},
    {{Step::kScene, AllocationKind::kGradient},
     "its default gradient: CORVANE_GRADIENT stays unwritten, every sample is black, and so is "
     "every sample of the copy, which takes the original's parameters",
     {true, false, Image::kBlack, Image::kBlack, true, true, Image::kBlack}},
    {{Step::kScene, AllocationKind::kNode},
     "its child noise: the shader renders without distortion; the copy makes its own child",
     {true, true, Image::kWithoutNoise, Image::kWithoutNoise, true, true, Image::kHealthy}},
    {{Step::kRender, AllocationKind::kMemory},
     "its ring table's storage: the zero entry is dropped and the rings after it get storage; "
     "the next preparation has the whole table",
     {true, true, Image::kDegraded, Image::kHealthy, true, true, Image::kHealthy}},
    {{Step::kSetup, AllocationKind::kNode},
     "the copy: channel 7's old shader is already gone and the channel stays empty",
     {true, true, Image::kHealthy, Image::kHealthy, false, true, Image::kNone}},
    {{Step::kSetup, AllocationKind::kMemory},
     "the copy's shader object: as when the copy fails",
     {true, true, Image::kHealthy, Image::kHealthy, false, true, Image::kNone}},
    {{Step::kSetup, AllocationKind::kGradient},
     "the copy's default gradient: the original's parameters, its gradient among them, replace "
     "the copy's defaults",
     kHealthy},
    {{Step::kSetup, AllocationKind::kNode},
     "the copy's child noise: the copy renders without distortion",
     {true, true, Image::kHealthy, Image::kHealthy, true, true, Image::kWithoutNoise}},
    {{Step::kCopyRender, AllocationKind::kMemory},
     "the copy's ring table's storage: its first render misses the zero entry",
     {true, true, Image::kHealthy, Image::kHealthy, true, true, Image::kDegraded}},
};

TEST(AllocationFailure, AHealthyRunAsksForTheseAllocationsAndLeavesNothing) {
  const HostRun& run = Refs().healthy;
  std::vector<Request> expected;
  for (const Refusal& refusal : kRefusals) expected.push_back(refusal.request);
  ASSERT_EQ(run.requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(run.requests[i], expected[i])
        << "request " << i + 1 << ": " << Describe(run.requests[i]) << ", expected "
        << Describe(expected[i]) << " (" << kRefusals[i].what << ")";
  }
  ExpectOutcome(run, kHealthy);
  ExpectNothingLeft(run);
  ExpectNothingLeft(Refs().withoutNoise);
}

TEST(AllocationFailure, EveryRequestOfAWholeRunRefusedInTurn) {
  const std::vector<Request>& healthy = Refs().healthy.requests;
  ASSERT_EQ(healthy.size(), std::size(kRefusals));
  for (std::size_t k = 1; k <= healthy.size(); ++k) {
    const Refusal& refusal = kRefusals[k - 1];
    SCOPED_TRACE("request " + std::to_string(k) + " refused, " + Describe(healthy[k - 1]) + ": " +
                 refusal.what);
    const HostRun run =
        DoRun([k](host::Faults& f) { f.refusedRequest = static_cast<long long>(k); }, NoFaults);
    ASSERT_GE(run.requests.size(), k);
    for (std::size_t i = 0; i < k; ++i)
      EXPECT_EQ(run.requests[i], healthy[i]) << "request " << i + 1;
    ExpectOutcome(run, refusal.outcome);
    ExpectNothingLeft(run);
  }
}

struct Without {
  const char* what;
  FaultSwitch beforeBoot;
  FaultSwitch afterScene;
  Outcome outcome;
};

TEST(AllocationFailure, EachHostLibraryAndNodeTypeMissingForAWholeRun) {
  const auto missing = [](sdk::Int32 library) {
    return [library](host::Faults& f) { f.missingLibraries.insert(library); };
  };
  const auto unallocatable = [](sdk::Int32 type) {
    return [type](host::Faults& f) { f.unallocatableTypes.insert(type); };
  };
  const Without cases[] = {
      {"gradient library: no default gradient, every sample black",
       missing(sdk::kLibraryGradient),
       NoFaults,
       {true, false, Image::kBlack, Image::kBlack, true, true, Image::kBlack}},
      {"description library: the button's command is not recognised, so nothing is set up",
       missing(sdk::kLibraryDescription),
       NoFaults,
       {true, true, Image::kHealthy, Image::kHealthy, false, false, Image::kNone}},
      {"layer shader library: used only to look through layer shaders, of which there are none",
       missing(sdk::kLibraryLayerShader), NoFaults, kHealthy},
      {"noise shader type: neither the shader nor its copy has a child",
       unallocatable(sdk::kNoiseShaderType),
       NoFaults,
       {true, true, Image::kWithoutNoise, Image::kWithoutNoise, true, true, Image::kWithoutNoise}},
      {"Corvane shader type once the scene is built: the set-up cannot copy",
       NoFaults,
       unallocatable(kCorvaneShaderId),
       {true, true, Image::kHealthy, Image::kHealthy, false, true, Image::kNone}},
  };
  for (const Without& without : cases) {
    SCOPED_TRACE(without.what);
    const HostRun run = DoRun(without.beforeBoot, without.afterScene);
    ExpectOutcome(run, without.outcome);
    ExpectNothingLeft(run);
  }
}

}  // namespace
}  // namespace corvane::testing
