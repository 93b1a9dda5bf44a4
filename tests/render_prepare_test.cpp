// Render preparation and release, seen from the host: the ring table through the ring values that
// samples show, the transform and the aspect factor through the sample record's position, the
// child noise's settings and preparations, the material write, and the ring table's storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/render_fixture.h"

namespace corvane::testing {
namespace {

using host::PluginShader;

// Ring values are read back from samples with a white gradient and this brightness added, so that
// negative ring values stay visible: a grey A = ring + lift comes out of the HSV round trip as is.
constexpr double kLift = 2.0;

class PrepareTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    if (HasFatalFailure()) return;
    host::Container& data = Data();
    data.Set(CORVANE_GRADIENT, ConstantGradient({1.0, 1.0, 1.0}));
    data.Set(CORVANE_BRIGHTNESS, kLift);
    data.Set(CORVANE_NOISE_AMOUNT, 0.0);
  }

  // The ring value at distance r to the right of the centre; needs a preparation.
  double RingAt(double r) {
    const sdk::Vec3 c = Output(*shader_, 0.5 + r, 0.5);
    EXPECT_EQ(c.x, c.y);
    EXPECT_EQ(c.x, c.z);
    return c.x - kLift;
  }

  // Where the transform puts (u, v, w): the record holds it after the sample, while a child exists.
  sdk::Vec3 MappedPoint(double u, double v, double w = 0.0) {
    sdk::Sample sample;
    sample.p = {u, v, w};
    Output(*shader_, sample);
    return sample.p;
  }
};

// ---- The ring table ----------------------------------------------------------------------------

struct LayerSetting {
  bool enable;
  double value;
  double width;
  double softness;
  double spread;
};

struct RingTableCase {
  std::string what;
  LayerSetting layers[4];
  double ringScale;
  std::vector<std::pair<double, double>> radiusAndValue;
};

constexpr LayerSetting kOff = {false, 0.7, 0.3, 0.6, 0.4};  // values that would show if read

// Expected values are the closed forms of the ramp ((1 - q rj) + q r between the rings, q the
// inverse ramp width) and of the fade beyond the outermost ring.
const RingTableCase kRingTables[] = {
    {"all layers off: only the zero entry",
     {kOff, kOff, kOff, kOff},
     1.0,
     {{0.0, 0.0}, {0.1, 0.0}, {0.3, 0.0}, {0.5, 0.0}}},
    {"layers 1 and 3: radii 0.25 and 0.5, layer 2's width does not count",
     {{true, 1.0, 0.5, 1.0, 1.0}, kOff, {true, 0.5, 0.5, 1.0, 1.0}, kOff},
     1.0,
     {{0.125, 1.0 - 0.125 / 0.2501},
      {0.25, 1.0 - 0.5 * (0.0001 / 0.2501)},
      {0.375, 1.0 - 0.5 * (0.1251 / 0.2501)},
      {0.5, 0.5}}},
    {"ring scale 2 doubles the radius to 0.5",
     {{true, 0.8, 0.5, 1.0, 1.0}, kOff, kOff, kOff},
     2.0,
     {{0.25, 0.8 * (1.0 - 0.25 / 0.5001)}, {0.5, 0.8}}},
    {"layer 4 alone",
     {kOff, kOff, kOff, {true, 0.6, 1.0, 1.0, 1.0}},
     1.0,
     {{0.25, 0.6 * (1.0 - 0.25 / 0.5001)}, {0.5, 0.6}}},
    {"softness 0.25 is kept as hardness 0.75: the ramp is the outer quarter",
     {{true, 1.0, 0.8, 0.25, 1.0}, kOff, kOff, kOff},
     1.0,
     {{0.2, 1.0 - 0.2 / 0.1001}, {0.35, 1.0 - 0.05 / 0.1001}}},
    {"spread 0.5 of the outermost layer: the fade ends at 0.35 and goes on below 0",
     {{true, 1.0, 0.2, 1.0, 0.5}, kOff, kOff, kOff},
     1.0,
     {{0.1, 1.0}, {0.35, 0.0}, {0.45, -0.4}, {0.5, -0.6}}},
    // A fade of length 0 cannot ramp: the ring keeps its value up to its radius and the zero
    // entry's value starts right beyond it.
    {"spread 0 of the outermost layer: a hard edge",
     {{true, 0.7, 0.2, 1.0, 0.0}, kOff, kOff, kOff},
     1.0,
     {{0.05, 0.7 * (1.0 - 0.05 / 0.1001)},
      {0.099, 0.7 * (1.0 - 0.001 / 0.1001)},
      {0.101, 0.0},
      {0.3, 0.0}}},
    {"ring scale 0: every radius is 0 and only the centre keeps the value",
     {{true, 0.6, 0.5, 1.0, 1.0}, kOff, kOff, kOff},
     0.0,
     {{0.0, 0.6}, {0.1, 0.0}, {0.5, 0.0}}},
};

class PreparedRingsTest : public PrepareTest,
                          public ::testing::WithParamInterface<RingTableCase> {};

TEST_P(PreparedRingsTest, SamplesShowTheTable) {
  const RingTableCase& c = GetParam();
  SCOPED_TRACE(c.what);
  host::Container& data = Data();
  for (int n = 0; n < 4; ++n) {
    const LayerSetting& layer = c.layers[n];
    data.Set(RingParameter(n + 1, kRingEnable), layer.enable);
    data.Set(RingParameter(n + 1, kRingValue), layer.value);
    data.Set(RingParameter(n + 1, kRingWidth), layer.width);
    data.Set(RingParameter(n + 1, kRingSoftness), layer.softness);
    data.Set(RingParameter(n + 1, kRingSpread), layer.spread);
  }
  data.Set(CORVANE_RING_SCALE, c.ringScale);
  Prepared prepared(*shader_, Prep());
  for (const auto& [r, value] : c.radiusAndValue) {
    EXPECT_NEAR(RingAt(r), value, 1e-12) << "r = " << r;
  }
  EXPECT_EQ(RingAt(0.5 + 1e-9), 0.0) << "beyond 0.5 every table gives 0";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparedRingsTest, ::testing::ValuesIn(kRingTables), NamedByWhat());

TEST_F(PrepareTest, EveryPreparationRebuildsTheTable) {
  Data().Set(CORVANE_RING2_ENABLE, false);
  Data().Set(CORVANE_RING1_VALUE, 0.4);
  Data().Set(CORVANE_RING1_WIDTH, 1.0);  // r1 = 0.5
  { Prepared first(*shader_, Prep()); }
  Data().Set(CORVANE_RING1_VALUE, 0.9);
  Data().Set(CORVANE_RING1_WIDTH, 0.5);  // r1 = 0.25
  Prepared prepared(*shader_, Prep());
  // Beyond the new ring the fade decides, (1 - 2 * 0.75) + 2 r of the way to 0; a ring left over
  // from the first table would put its ramp here instead.
  EXPECT_NEAR(RingAt(0.4), 0.3 * -0.9 + 0.9, 1e-12);
  EXPECT_NEAR(RingAt(0.25), 0.9, 1e-12);
}

TEST_F(PrepareTest, RefusedStorageGivesAnEmptyTableAndValueZero) {
  host_.GetFaults().allocationBudget = 0;
  Prepared prepared(*shader_, Prep());
  EXPECT_EQ(prepared.Result(), 0);
  for (const double r : {0.0, 0.05, 0.1, 0.3}) EXPECT_EQ(RingAt(r), 0.0) << "r = " << r;
}

TEST_F(PrepareTest, LaterPreparationsReuseTheStorage) {
  double inner = 0.0;
  {
    Prepared first(*shader_, Prep());
    inner = RingAt(0.07);
  }
  ASSERT_GT(inner, 0.5) << "the default first ring is bright near its edge";

  host_.GetFaults().allocationBudget = 0;
  const long long allocations = host_.AllocationCount();
  Prepared prepared(*shader_, Prep());
  EXPECT_EQ(RingAt(0.07), inner);
  EXPECT_EQ(host_.AllocationCount(), allocations);
}

TEST_F(RenderTest, TheDestructorReturnsTheTableStorage) {
  const long long before = host_.LiveBlocks();
  {
    auto shader = NewShader();
    const long long withObject = host_.LiveBlocks();
    Plugin(*shader).InitRender(Prep());
    Plugin(*shader).FreeRender();
    EXPECT_GT(host_.LiveBlocks(), withObject) << "the table took storage of its own";
  }
  EXPECT_EQ(host_.LiveBlocks(), before);
}

// ---- Transform and aspect factor ---------------------------------------------------------------

struct TransformCase {
  double rotation;
  sdk::Vec3 uvw;
};

TEST_F(PrepareTest, RotationAboutTheCentreFlattensTheThirdCoordinate) {
  const TransformCase cases[] = {
      {0.0, {0.7, 0.4, 0.0}},
      {0.0, {0.7, 0.4, 5.0}},
      {std::numbers::pi / 2, {0.7, 0.4, -3.0}},
      {0.4, {0.1, 0.9, 1e9}},
      {-2.5, {0.25, 0.5, 0.5}},
      {0.0, {0.3, 0.3, 0.0}},  // after a rotation: reset
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE("rotation " + std::to_string(c.rotation) + ", w " + std::to_string(c.uvw.z));
    Data().Set(CORVANE_ROTATION, c.rotation);
    Prepared prepared(*shader_, Prep());
    const double x = c.uvw.x - 0.5;
    const double y = c.uvw.y - 0.5;
    const double s = std::sin(c.rotation);
    const double co = std::cos(c.rotation);
    const sdk::Vec3 p = MappedPoint(c.uvw.x, c.uvw.y, c.uvw.z);
    EXPECT_NEAR(p.x, 0.5 + co * x + s * y, 1e-15);
    EXPECT_NEAR(p.y, 0.5 - s * x + co * y, 1e-15);
    EXPECT_EQ(p.z, 0.0);
  }
}

TEST_F(PrepareTest, TheThirdCoordinateHasNoInfluence) {
  Data().Set(CORVANE_ROTATION, 0.7);
  Data().Set(CORVANE_NOISE_AMOUNT, 0.3);
  Data().Set(CORVANE_GRADIENT, RampGradient());
  Data().Set(CORVANE_BRIGHTNESS, 0.0);
  Prepared prepared(*shader_, Prep());
  const sdk::Vec3 flat = Output(*shader_, 0.4, 0.55, 0.0);
  ASSERT_GT(flat.x, 0.0);
  for (const double w : {1.0, -7.25, 1e12}) {
    EXPECT_TRUE(SameBits(Output(*shader_, 0.4, 0.55, w), flat)) << "w = " << w;
  }
}

enum class PrepDocument { kScene, kNone, kWithoutSettings };

struct AspectCase {
  std::string what;
  sdk::Int32 mode;
  PrepDocument document;
  bool settingsHaveAspect;
  double factor;
};

TEST_F(PrepareTest, AspectFactorByMode) {
  host::Node* bare = host_.CreateDocument(false);
  const AspectCase cases[] = {
      {"mode 0 ignores the custom value", 0, PrepDocument::kScene, true, 1.0},
      {"mode 1 takes the custom value", 1, PrepDocument::kScene, true, 2.0},
      {"mode 2 takes the render settings' aspect", 2, PrepDocument::kScene, true, 1.5},
      {"mode 2 without a document", 2, PrepDocument::kNone, true, 1.0},
      {"mode 2 without render settings", 2, PrepDocument::kWithoutSettings, true, 1.0},
      {"mode 2 with settings lacking the aspect", 2, PrepDocument::kScene, false, 0.0},
      {"mode 7 behaves like 0", 7, PrepDocument::kScene, true, 1.0},
  };
  Data().Set(CORVANE_ASPECT_CUSTOM, 2.0);
  for (const AspectCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data().Set(CORVANE_ASPECT_MODE, c.mode);
    if (c.settingsHaveAspect) {
      Settings().Set(sdk::kRenderSettingsAspect, 1.5);
    } else {
      Settings().Remove(sdk::kRenderSettingsAspect);
    }
    sdk::RenderPrep prep = Prep();
    if (c.document == PrepDocument::kNone) prep.document = nullptr;
    if (c.document == PrepDocument::kWithoutSettings) prep.document = host::ToHandle(bare);
    Prepared prepared(*shader_, prep);
    // Only u is scaled: x = 0.3 * factor - 0.5, then the centre is added back.
    const sdk::Vec3 p = MappedPoint(0.3, 0.5);
    EXPECT_NEAR(p.x, 0.3 * c.factor, 1e-15);
    EXPECT_NEAR(p.y, 0.5, 1e-15);
  }
}

TEST_F(PrepareTest, OffsetsAreSubtractedFromThePosition) {
  Data().Set(CORVANE_OFFSET_U, 0.1);
  Data().Set(CORVANE_OFFSET_V, -0.2);
  Prepared prepared(*shader_, Prep());
  const sdk::Vec3 p = MappedPoint(0.6, 0.3);
  EXPECT_NEAR(p.x, 0.5, 1e-15);
  EXPECT_NEAR(p.y, 0.5, 1e-15);
}

// ---- Missing entries ---------------------------------------------------------------------------

// An entry the container lacks is read as 0, 0.0 or false, not as its declared default (a
// missing CORVANE_GAMMA is the exponent 0): a shader without it samples as one that holds zero
// there, and for the parameters whose default is not zero, unlike one at its default.
TEST_F(RenderTest, MissingEntryReadsAsZeroNotAsItsDefault) {
  const sdk::Vec3 points[] = {{0.5, 0.5, 0.0}, {0.31, 0.62, 0.0}, {0.8, 0.15, 0.3}};
  const auto samples = [&](PluginShader& shader) {
    std::vector<sdk::Vec3> colours;
    Prepared prepared(shader, Prep());
    for (const sdk::Vec3& p : points) {
      for (const sdk::UInt32 flags : {sdk::UInt32{0}, sdk::ChannelFlags(kGainChannel)}) {
        colours.push_back(Output(shader, p.x, p.y, p.z, flags));
      }
    }
    return colours;
  };
  const auto same = [](const std::vector<sdk::Vec3>& a, const std::vector<sdk::Vec3>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameBits);
  };
  const std::vector<sdk::Vec3> atDefaults = samples(AddShader());
  int differFromDefault = 0;
  for (const DeclaredParameter& parameter : kDeclaredParameters) {
    if (parameter.type == ParameterType::kGradient || parameter.type == ParameterType::kButton) {
      continue;
    }
    SCOPED_TRACE(parameter.name);
    PluginShader& missing = AddShader();
    missing.Data().Remove(parameter.id);
    PluginShader& zero = AddShader();
    if (parameter.type == ParameterType::kBool) zero.Data().Set(parameter.id, false);
    if (parameter.type == ParameterType::kInt) zero.Data().Set(parameter.id, host::Int32{0});
    if (parameter.type == ParameterType::kFloat) zero.Data().Set(parameter.id, 0.0);
    const std::vector<sdk::Vec3> withoutEntry = samples(missing);
    EXPECT_TRUE(same(withoutEntry, samples(zero)));
    if (!same(withoutEntry, atDefaults)) ++differFromDefault;
  }
  // The gamma, the first two rings' switches and values, the noise, the gain and more.
  EXPECT_GE(differFromDefault, 10) << "the samples do not show the parameters";
}

// ---- The owning material -----------------------------------------------------------------------

TEST_F(PrepareTest, MaterialFlagWritesTheStandardMaterialsEntry) {
  for (const bool flag : {true, false, true}) {
    Data().Set(CORVANE_MATERIAL_FLAG, flag);
    Prepared prepared(*shader_, Prep());
    const host::Entry* entry = material_->Data().Find(sdk::kMaterialFlagEntry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(host::TypeCode(*entry), sdk::kTypeInt32);
    EXPECT_EQ(material_->Data().GetInt32(sdk::kMaterialFlagEntry, -1), flag ? 0 : 1)
        << "flag " << flag;
  }
}

TEST_F(RenderTest, OtherOwnersAreNotTouched) {
  auto plain = host_.Allocate(host::kTypePlainMaterial);
  ASSERT_NE(plain, nullptr);
  auto* material = static_cast<host::Material*>(document_->InsertChild(std::move(plain)));
  PluginShader& owned = Plugin(*material->AddShader(NewShader()));
  const std::size_t entries = material->Data().Entries().size();
  {
    Prepared prepared(owned, Prep());
    EXPECT_EQ(prepared.Result(), 0);
  }
  EXPECT_FALSE(material->Data().Has(sdk::kMaterialFlagEntry));
  EXPECT_EQ(material->Data().Entries().size(), entries);

  auto loose = NewShader();  // no owner at all
  Prepared prepared(Plugin(*loose), Prep());
  EXPECT_EQ(prepared.Result(), 0);
}

// ---- The child noise ---------------------------------------------------------------------------

TEST_F(PrepareTest, ChildIsConfiguredFromTheShaderThenPrepared) {
  Data().Set(CORVANE_NOISE_TYPE, host::kNoiseTurbulence);
  Data().Set(CORVANE_NOISE_SCALE, 4.5);
  Data().Set(CORVANE_NOISE_SEED, 12);
  host::NoiseShader* child = Child();
  ASSERT_NE(child, nullptr);
  Prepared prepared(*shader_, Prep());

  const host::Container& c = child->Data();
  EXPECT_EQ(c.GetInt32(sdk::kNoiseTypeParameter, 0), sdk::kNoiseTurbulence);
  EXPECT_EQ(host::TypeCode(*c.Find(sdk::kNoiseTypeParameter)), sdk::kTypeInt32);
  EXPECT_EQ(c.GetFloat(sdk::kNoiseScaleParameter, 0.0), 4.5);
  EXPECT_EQ(host::TypeCode(*c.Find(sdk::kNoiseScaleParameter)), sdk::kTypeFloat);
  EXPECT_EQ(c.GetInt32(sdk::kNoiseSeedParameter, 0), 12);
  EXPECT_EQ(host::TypeCode(*c.Find(sdk::kNoiseSeedParameter)), sdk::kTypeInt32);
  EXPECT_EQ(c.GetInt32(sdk::kNoiseChannelsParameter, 0), sdk::kNoiseChannelsIndependent)
      << "written once, by Init";
  EXPECT_EQ(child->Prepares(), 1);

  // The field was built from the new settings, so the writes came before the preparation.
  const host::NoiseField expected(child->Settings());
  sdk::Sample sample;
  sample.p = {0.3, 0.7, 0.0};
  const sdk::Vec3 got = child->Sample(&sample);
  EXPECT_TRUE(SameBits(got, expected.Sample(sample.p)));
}

TEST_F(PrepareTest, OneReleaseBalancesEveryPreparation) {
  host::NoiseShader* child = Child();
  ASSERT_NE(child, nullptr);
  const long long live = host::NoiseShader::LivePreparations();
  EXPECT_EQ(shader_->InitRender(Prep()), 0);
  EXPECT_EQ(shader_->InitRender(Prep()), 0);
  EXPECT_EQ(child->Prepares(), 2);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), live + 2);

  shader_->FreeRender();
  EXPECT_EQ(child->Releases(), 2);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), live);

  shader_->FreeRender();  // nothing left to release
  EXPECT_EQ(child->Releases(), 2);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), live);
}

TEST_F(RenderTest, WithoutAChildPreparationAndReleaseStillWork) {
  host_.GetFaults().unallocatableTypes.insert(sdk::kNoiseShaderType);
  PluginShader& shader = AddShader();
  ASSERT_TRUE(ChildNoises().empty());
  const long long live = host::NoiseShader::LivePreparations();
  EXPECT_EQ(shader.InitRender(Prep()), 0);
  shader.FreeRender();
  EXPECT_EQ(host::NoiseShader::LivePreparations(), live);
}

TEST_F(PrepareTest, RenderInfoIs48InEveryState) {
  EXPECT_EQ(shader_->GetRenderInfo(), 48u);
  shader_->InitRender(Prep());
  EXPECT_EQ(shader_->GetRenderInfo(), 48u);
  shader_->FreeRender();
  EXPECT_EQ(shader_->GetRenderInfo(), 48u);
  shader_->Free();
  EXPECT_EQ(shader_->GetRenderInfo(), 48u);
}

}  // namespace
}  // namespace corvane::testing
