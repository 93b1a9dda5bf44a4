// The numbers the real host and saved scenes rely on, written down once more. Everything else
// takes them by name from corvane/sdk/host_ids.h and corvane/plugin/ids.h, so a number changed
// there by mistake would pass every other test; here it shows, with its name.
#include <gtest/gtest.h>

#include <string>

#include "corvane/plugin/ids.h"
#include "corvane/sdk/host_api.h"

namespace corvane {
namespace {

// One row of the table: the spelling of the constant for the failure message, the value the
// headers give it now and the value it must keep. long long lets constants of different integer
// and enum types share one table.
struct Number {
  const char* name;
  long long value;
  long long expected;
};

// The # operator keeps the expression as written, so a failure names for example
// sdk::MaterialChannelLink(kGainChannel) and not its result. The cast also accepts enumerators.
#define CORVANE_NUMBER(name, expected) \
  { #name, static_cast < long long>(name), expected }

// The expected side must stay a literal, since a named constant there would change along with the
// one it checks. Two rows check functions through channel 7: the link is 8007, and the flags are 7
// * 64 = 448 = 0x1C0, which lies within the mask 0x3C0. Values need not be unique: 2008 is both
// the material's set-up mode and the noise gradient.
const Number kNumbers[] = {
    // What the plug-in defines.
    CORVANE_NUMBER(kCorvaneShaderId, 1063482),
    CORVANE_NUMBER(kDisplayNameString, 20000),
    CORVANE_NUMBER(kGainChannel, 7),
    CORVANE_NUMBER(CORVANE_CMD_MATERIAL_SETUP, 11001),
    CORVANE_NUMBER(CORVANE_CMD_ABOUT, 11002),
    CORVANE_NUMBER(CORVANE_CMD_HELP, 11003),
    // What the host defines.
    CORVANE_NUMBER(sdk::kApiVersion, 2026000),
    CORVANE_NUMBER(sdk::kMsgHostReady, 0),
    CORVANE_NUMBER(sdk::kMsgLoadResources, 1),
    CORVANE_NUMBER(sdk::kDiagnosticForUser, 14),
    CORVANE_NUMBER(sdk::kMsgUpdate, 5),
    CORVANE_NUMBER(sdk::kMsgDescriptionCommand, 18),
    CORVANE_NUMBER(sdk::kDescriptionLoaded, 2),
    CORVANE_NUMBER(sdk::kDescriptionLabel, 2),
    CORVANE_NUMBER(sdk::kTypePointer, 14),
    CORVANE_NUMBER(sdk::kTypeFloat, 19),
    CORVANE_NUMBER(sdk::kTypeGradient, 1000481),
    CORVANE_NUMBER(sdk::kLibraryDescription, 1000467),
    CORVANE_NUMBER(sdk::kLibraryGradient, 1000480),
    CORVANE_NUMBER(sdk::kLibraryLayerShader, 450000055),
    CORVANE_NUMBER(sdk::kStandardMaterialType, 5703),
    CORVANE_NUMBER(sdk::kNoiseShaderType, 1011116),
    CORVANE_NUMBER(sdk::kLayerShaderType, 1011123),
    CORVANE_NUMBER(sdk::MaterialChannelLink(kGainChannel), 8007),
    CORVANE_NUMBER(sdk::kMaterialFlagEntry, 2004),
    CORVANE_NUMBER(sdk::kMaterialSetupSwitch, 1027),
    CORVANE_NUMBER(sdk::kMaterialSetupMode, 2008),
    CORVANE_NUMBER(sdk::kLayerKindShader, 2),
    CORVANE_NUMBER(sdk::kLayerShaderLink, 2002),
    CORVANE_NUMBER(sdk::kNoiseTypeParameter, 1001),
    CORVANE_NUMBER(sdk::kNoiseScaleParameter, 1002),
    CORVANE_NUMBER(sdk::kNoiseChannelsParameter, 1022),
    CORVANE_NUMBER(sdk::kNoiseSeedParameter, 1024),
    CORVANE_NUMBER(sdk::kNoiseGradient, 2008),
    CORVANE_NUMBER(sdk::kNoiseChannelsIndependent, 2099),
    CORVANE_NUMBER(sdk::kGradientDataMode, 1002),
    CORVANE_NUMBER(sdk::kRenderSettingsEngine, 5300),
    CORVANE_NUMBER(sdk::kRenderSettingsAspect, 6006),
    CORVANE_NUMBER(sdk::kEngineStandard, 0),
    CORVANE_NUMBER(sdk::kEngineAlternative, 1023342),
    CORVANE_NUMBER(sdk::kMessageBoxAboutStyle, 48),
    CORVANE_NUMBER(sdk::kChannelMask, 0x3C0),
    CORVANE_NUMBER(sdk::ChannelFlags(kGainChannel), 0x1C0),
};

#undef CORVANE_NUMBER

// EXPECT instead of ASSERT lets the loop go on after a mismatch, so one run names all the numbers
// that changed.
TEST(Contract, NumbersKeepTheirValues) {
  for (const Number& number : kNumbers) EXPECT_EQ(number.value, number.expected) << number.name;
  // Wrapped in std::string so that the characters are compared, whatever string type the constant
  // has.
  EXPECT_EQ(std::string(kDescriptionName), "XCorvane");
}

}  // namespace
}  // namespace corvane
