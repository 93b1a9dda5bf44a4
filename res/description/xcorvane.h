// Parameter IDs of the Corvane shader: the scene's stored format. The description resource
// XCorvane.json declares the same IDs, names and types; a test keeps the two in step. Below the
// table: the other numbers the plug-in defines, which the host, the command and the tests use too.
#pragma once

#include "corvane/sdk/host_ids.h"

// X(name, id, type, default); types: BOOL, FLOAT, INT, GRADIENT, BUTTON.
// Ring layer n uses 1000 + 5(n - 1) + k with k = enable, value, width, softness, spread: see
// RingParameter below.
#define CORVANE_PARAMETERS(X)                                    \
  X(CORVANE_RING1_ENABLE, 1000, BOOL, true)                      \
  X(CORVANE_RING1_VALUE, 1001, FLOAT, 1.0)                       \
  X(CORVANE_RING1_WIDTH, 1002, FLOAT, 0.15)                      \
  X(CORVANE_RING1_SOFTNESS, 1003, FLOAT, 1.0)                    \
  X(CORVANE_RING1_SPREAD, 1004, FLOAT, 1.0)                      \
  X(CORVANE_RING2_ENABLE, 1005, BOOL, true)                      \
  X(CORVANE_RING2_VALUE, 1006, FLOAT, 0.2)                       \
  X(CORVANE_RING2_WIDTH, 1007, FLOAT, 0.1)                       \
  X(CORVANE_RING2_SOFTNESS, 1008, FLOAT, 1.0)                    \
  X(CORVANE_RING2_SPREAD, 1009, FLOAT, 0.55)                     \
  X(CORVANE_RING3_ENABLE, 1010, BOOL, false)                     \
  X(CORVANE_RING3_VALUE, 1011, FLOAT, 0.8)                       \
  X(CORVANE_RING3_WIDTH, 1012, FLOAT, 0.2)                       \
  X(CORVANE_RING3_SOFTNESS, 1013, FLOAT, 1.0)                    \
  X(CORVANE_RING3_SPREAD, 1014, FLOAT, 1.0)                      \
  X(CORVANE_RING4_ENABLE, 1015, BOOL, false)                     \
  X(CORVANE_RING4_VALUE, 1016, FLOAT, 0.2)                       \
  X(CORVANE_RING4_WIDTH, 1017, FLOAT, 0.2)                       \
  X(CORVANE_RING4_SOFTNESS, 1018, FLOAT, 1.0)                    \
  X(CORVANE_RING4_SPREAD, 1019, FLOAT, 1.0)                      \
  X(CORVANE_RING_SCALE, 1020, FLOAT, 1.0)                        \
  X(CORVANE_OFFSET_U, 1021, FLOAT, 0.0)                          \
  X(CORVANE_OFFSET_V, 1022, FLOAT, 0.0)                          \
  X(CORVANE_ROTATION, 1023, FLOAT, 0.0)                          \
  X(CORVANE_NOISE_AMOUNT, 5000, FLOAT, 0.2)                      \
  X(CORVANE_NOISE_SCALE, 5001, FLOAT, 2.0)                       \
  X(CORVANE_NOISE_SEED, 5002, INT, 665)                          \
  X(CORVANE_NOISE_TYPE, 5003, INT, corvane::sdk::kNoiseGradient) \
  X(CORVANE_NOISE_STRENGTH_U, 5004, FLOAT, 1.0)                  \
  X(CORVANE_NOISE_STRENGTH_V, 5005, FLOAT, 1.0)                  \
  X(CORVANE_MATERIAL_FLAG, 6000, BOOL, true)                     \
  X(CORVANE_ASPECT_MODE, 6002, INT, 0)                           \
  X(CORVANE_ASPECT_CUSTOM, 6003, FLOAT, 1.0)                     \
  X(CORVANE_CHANNEL_GAIN, 6004, FLOAT, 1.0)                      \
  X(CORVANE_BRIGHTNESS, 6500, FLOAT, 0.0)                        \
  X(CORVANE_CONTRAST, 6501, FLOAT, 0.0)                          \
  X(CORVANE_SATURATION, 6502, FLOAT, 0.0)                        \
  X(CORVANE_GAMMA, 6503, FLOAT, 1.0)                             \
  X(CORVANE_GRADIENT, 6504, GRADIENT, 0)                         \
  X(CORVANE_COLOR_MODE, 6505, INT, 0)                            \
  X(CORVANE_GRADIENT_OFFSET, 6506, FLOAT, 0.0)                   \
  X(CORVANE_CMD_MATERIAL_SETUP, 11001, BUTTON, 0)                \
  X(CORVANE_CMD_ABOUT, 11002, BUTTON, 0)                         \
  X(CORVANE_CMD_HELP, 11003, BUTTON, 0)

enum CorvaneParameter {
#define CORVANE_ENUM_ENTRY(name, id, type, value) name = id,
  CORVANE_PARAMETERS(CORVANE_ENUM_ENTRY)
#undef CORVANE_ENUM_ENTRY
};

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

// The stored default of a parameter as a number (true is 1); 0 for the gradient and the buttons.
constexpr double CorvaneDefault(CorvaneParameter id) {
  switch (id) {
#define CORVANE_DEFAULT_CASE(name, id, type, value) \
  case name:                                        \
    return static_cast<double>(value);
    CORVANE_PARAMETERS(CORVANE_DEFAULT_CASE)
#undef CORVANE_DEFAULT_CASE
  }
  return 0.0;
}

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

#define CORVANE_RING_LAYER_MATCHES(n)                               \
  (RingParameter(n, kRingEnable) == CORVANE_RING##n##_ENABLE &&     \
   RingParameter(n, kRingValue) == CORVANE_RING##n##_VALUE &&       \
   RingParameter(n, kRingWidth) == CORVANE_RING##n##_WIDTH &&       \
   RingParameter(n, kRingSoftness) == CORVANE_RING##n##_SOFTNESS && \
   RingParameter(n, kRingSpread) == CORVANE_RING##n##_SPREAD)
static_assert(CORVANE_RING_LAYER_MATCHES(1) && CORVANE_RING_LAYER_MATCHES(2) &&
                  CORVANE_RING_LAYER_MATCHES(3) && CORVANE_RING_LAYER_MATCHES(4),
              "RingParameter names every ring parameter of the table above");
static_assert(RingParameter(kRingLayerCount, kRingSpread) == CORVANE_RING4_SPREAD);
#undef CORVANE_RING_LAYER_MATCHES

}  // namespace corvane
