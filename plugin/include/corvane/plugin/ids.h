// The numbers the plug-in defines, for every side: the plug-in, the host's rooms, the command, the
// tests and the benchmarks. The parameters' IDs, types, defaults and choices come from the
// description the host loads (res/description/XCorvane.json) through the table the build makes
// of it; what the description cannot say is here, checked against that table.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "corvane/plugin/parameter_table.h"
#include "corvane/sdk/host_ids.h"

namespace corvane {

// The plug-in ID: the shader's node type, and the ID its description is registered under.
inline constexpr int kCorvaneShaderId = 1063482;
// The description resource, registered under the plug-in ID.
inline constexpr char kDescriptionName[] = "XCorvane";
// The string of the resource's string table that names the shader.
inline constexpr int kDisplayNameString = 20000;

// The one material channel the shader treats specially: the set-up command fills it, samples of
// its channel code get the channel gain, and the gain control is enabled only while the shader
// sits there.
inline constexpr int kGainChannel = 7;

// The choices of CORVANE_ASPECT_MODE and CORVANE_COLOR_MODE.
enum AspectMode : int { kAspectNone = 0, kAspectCustom = 1, kAspectRenderSettings = 2 };
enum ColorMode : int { kColorModeRingOffset = 0, kColorModeRadial = 1 };

// Where the parameter `id` is in kDeclaredParameters, or -1 for an ID the description does not
// declare. Constant expressions look parameters up by this index: GCC's pointer checks under
// UndefinedBehaviorSanitizer do not compare addresses at compile time.
constexpr int DeclaredIndex(sdk::Int32 id) {
  for (std::size_t i = 0; i < std::size(kDeclaredParameters); ++i) {
    if (kDeclaredParameters[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The declaration of the parameter `id`, or null.
inline const DeclaredParameter* FindDeclared(sdk::Int32 id) {
  const int i = DeclaredIndex(id);
  return i < 0 ? nullptr : &kDeclaredParameters[i];
}

// The stored default of a parameter as a number (true is 1); 0 for the gradient and the buttons.
constexpr double CorvaneDefault(CorvaneParameter id) {
  const int i = DeclaredIndex(id);
  return i < 0 ? 0.0 : kDeclaredParameters[i].defaultValue;
}

// The declared defaults, read as the shader reads its container (an ID that is not declared
// gives the fallback): for callers that want what a new shader holds without a host, such as
// the benchmarks.
struct DeclaredDefaults {
  static constexpr bool GetBool(sdk::Int32 id, bool fallback) {
    const int i = DeclaredIndex(id);
    return i < 0 ? fallback : kDeclaredParameters[i].defaultValue != 0.0;
  }
  static constexpr sdk::Int32 GetInt32(sdk::Int32 id, sdk::Int32 fallback) {
    const int i = DeclaredIndex(id);
    return i < 0 ? fallback : static_cast<sdk::Int32>(kDeclaredParameters[i].defaultValue);
  }
  static constexpr double GetFloat(sdk::Int32 id, double fallback) {
    const int i = DeclaredIndex(id);
    return i < 0 ? fallback : kDeclaredParameters[i].defaultValue;
  }
};

// The ring layers: four of them, each with five parameters from CORVANE_RING1_ENABLE on, in the
// order of RingField.
inline constexpr int kRingLayerCount = 4;
enum RingField : int { kRingEnable, kRingValue, kRingWidth, kRingSoftness, kRingSpread };
inline constexpr int kRingFieldCount = 5;

// The parameter `field` of ring layer `layer` (1 to 4).
constexpr CorvaneParameter RingParameter(int layer, RingField field) {
  return static_cast<CorvaneParameter>(CORVANE_RING1_ENABLE + kRingFieldCount * (layer - 1) +
                                       field);
}

// Whether `id` is one of the ring layers' parameters, and which layer and field it is.
constexpr bool IsRingParameter(int id) {
  return id >= CORVANE_RING1_ENABLE && id <= CORVANE_RING4_SPREAD;
}
constexpr int RingLayerOf(int id) { return (id - CORVANE_RING1_ENABLE) / kRingFieldCount + 1; }
constexpr RingField RingFieldOf(int id) {
  return static_cast<RingField>((id - CORVANE_RING1_ENABLE) % kRingFieldCount);
}

// ---- what the code above assumes of the description
namespace declared {

constexpr bool HasType(sdk::Int32 id, ParameterType type) {
  const int i = DeclaredIndex(id);
  return i >= 0 && kDeclaredParameters[i].type == type;
}

constexpr std::size_t ChoiceCount(sdk::Int32 id) {
  const int i = DeclaredIndex(id);
  return i < 0 ? 0 : kDeclaredParameters[i].choices.size();
}

constexpr bool HasChoice(sdk::Int32 id, int value) {
  const int i = DeclaredIndex(id);
  if (i < 0) return false;
  for (const ParameterChoice& choice : kDeclaredParameters[i].choices) {
    if (choice.value == value) return true;
  }
  return false;
}

// Every ring parameter is where RingParameter looks for it, with the type of its field; the
// relabelling of the value controls addresses them as floats.
constexpr bool RingsAreAddressable() {
  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    for (int field = kRingEnable; field <= kRingSpread; ++field) {
      const ParameterType type =
          field == kRingEnable ? ParameterType::kBool : ParameterType::kFloat;
      if (!HasType(RingParameter(layer, static_cast<RingField>(field)), type)) return false;
    }
  }
  return true;
}

}  // namespace declared

static_assert(std::string_view(kDescriptionName) == kDeclaredDescriptionName,
              "the description is filed under the name the plug-in registers");
static_assert(declared::RingsAreAddressable(),
              "each ring layer declares enable (bool), value, width, softness and spread (floats) "
              "at RingParameter's IDs");
#define CORVANE_RING_LAYER_MATCHES(n)                               \
  (RingParameter(n, kRingEnable) == CORVANE_RING##n##_ENABLE &&     \
   RingParameter(n, kRingValue) == CORVANE_RING##n##_VALUE &&       \
   RingParameter(n, kRingWidth) == CORVANE_RING##n##_WIDTH &&       \
   RingParameter(n, kRingSoftness) == CORVANE_RING##n##_SOFTNESS && \
   RingParameter(n, kRingSpread) == CORVANE_RING##n##_SPREAD)
static_assert(CORVANE_RING_LAYER_MATCHES(1) && CORVANE_RING_LAYER_MATCHES(2) &&
                  CORVANE_RING_LAYER_MATCHES(3) && CORVANE_RING_LAYER_MATCHES(4),
              "RingParameter names every ring parameter by its name in the description");
#undef CORVANE_RING_LAYER_MATCHES
static_assert(RingParameter(kRingLayerCount, kRingSpread) == CORVANE_RING4_SPREAD);
static_assert(declared::ChoiceCount(CORVANE_ASPECT_MODE) == 3 &&
                  declared::HasChoice(CORVANE_ASPECT_MODE, kAspectNone) &&
                  declared::HasChoice(CORVANE_ASPECT_MODE, kAspectCustom) &&
                  declared::HasChoice(CORVANE_ASPECT_MODE, kAspectRenderSettings),
              "the aspect modes are AspectMode's");
static_assert(declared::ChoiceCount(CORVANE_COLOR_MODE) == 2 &&
                  declared::HasChoice(CORVANE_COLOR_MODE, kColorModeRingOffset) &&
                  declared::HasChoice(CORVANE_COLOR_MODE, kColorModeRadial),
              "the colour modes are ColorMode's");
static_assert(declared::HasChoice(CORVANE_NOISE_TYPE, sdk::kNoiseGradient) &&
                  CorvaneDefault(CORVANE_NOISE_TYPE) == sdk::kNoiseGradient,
              "the noise type offers the host's gradient noise, and starts as it");
static_assert(declared::HasType(CORVANE_GRADIENT, ParameterType::kGradient) &&
                  declared::HasType(CORVANE_CMD_MATERIAL_SETUP, ParameterType::kButton) &&
                  declared::HasType(CORVANE_CMD_ABOUT, ParameterType::kButton) &&
                  declared::HasType(CORVANE_CMD_HELP, ParameterType::kButton),
              "the gradient and the three buttons are declared as such");

}  // namespace corvane
