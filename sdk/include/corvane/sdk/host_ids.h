// Numbers the host defines and the plug-in relies on: node types, the entries and parameters of
// the host's own nodes, message, flag and style codes. The plug-in, the stand-in host, the command
// and the tests take every one of them from here. Where the host keeps the meaning of an entry to
// itself, its name says what this plug-in uses it for.
#pragma once

#include "corvane/sdk/types.h"

namespace corvane::sdk {

// ---- Module messages, as c4d_main's kActionMessage delivers them -------------------------------

inline constexpr Int32 kMsgHostReady = 0;      // the host is up; asks for nothing
inline constexpr Int32 kMsgLoadResources = 1;  // load the "res" folder; comes before the start

// ---- Diagnostics -------------------------------------------------------------------------------

inline constexpr Int32 kDiagnosticForUser = 14;  // output flags of a line a user should see

// ---- Node messages -----------------------------------------------------------------------------

inline constexpr Int32 kMsgUpdate = 5;               // a node changed; no data
inline constexpr Int32 kMsgDescriptionCommand = 18;  // a button was pressed; data: CommandRecord

// ---- Descriptions ------------------------------------------------------------------------------

inline constexpr UInt32 kDescriptionLoaded = 2;  // GetDDescription's flag: the description is set
inline constexpr Int32 kDescriptionLabel = 2;    // string entry of a parameter's record: its label

// ---- Node types --------------------------------------------------------------------------------

inline constexpr Int32 kStandardMaterialType = 5703;
inline constexpr Int32 kNoiseShaderType = 1011116;
inline constexpr Int32 kLayerShaderType = 1011123;

// ---- The standard material ---------------------------------------------------------------------

// Channel n's shader is the link held in entry 8000 + n of the material's container.
constexpr Int32 MaterialChannelLink(Int32 channel) { return 8000 + channel; }

// Set at every render preparation from the shader's material flag: 0 while the flag is on.
inline constexpr Int32 kMaterialFlagEntry = 2004;
// The set-up command turns this container entry on (true) after filling the channel.
inline constexpr Int32 kMaterialSetupSwitch = 1027;
// The set-up command sets this material parameter to 1 through the parameter setter.
inline constexpr Int32 kMaterialSetupMode = 2008;

// ---- The layer shader --------------------------------------------------------------------------

// Layer kinds.
inline constexpr Int32 kLayerKindFolder = 1;           // holds layers of its own
inline constexpr Int32 kLayerKindShader = 2;           // one shader, named by kLayerShaderLink
inline constexpr Int32 kLayerKindColorCorrection = 3;  // adjusts what lies below; no shader

// A shader layer's shader: read as a pointer record (type 14) to a link.
inline constexpr Int32 kLayerShaderLink = 2002;

// ---- The noise shader --------------------------------------------------------------------------

inline constexpr Int32 kNoiseTypeParameter = 1001;      // one of the noise types below
inline constexpr Int32 kNoiseScaleParameter = 1002;     // the point is multiplied by it
inline constexpr Int32 kNoiseChannelsParameter = 1022;  // one of the channel layouts below
inline constexpr Int32 kNoiseSeedParameter = 1024;

// Noise types.
inline constexpr Int32 kNoiseValue = 2001;
inline constexpr Int32 kNoiseGradient = 2008;
inline constexpr Int32 kNoiseTurbulence = 2013;
inline constexpr Int32 kNoiseCells = 2021;

// Channel layouts: three independent channels (r, g, b from decorrelated fields), or one grey
// field in all three.
inline constexpr Int32 kNoiseChannelsIndependent = 2099;
inline constexpr Int32 kNoiseChannelsGrey = 2098;

// ---- Gradients ---------------------------------------------------------------------------------

// Data entry of the gradient mode: by knot interpolates each segment by the code of its left
// knot; linear forces linear everywhere. Unknown modes behave like by knot.
inline constexpr Int32 kGradientDataMode = 1002;
inline constexpr Int32 kGradientModeByKnot = 0;
inline constexpr Int32 kGradientModeLinear = 1;

// Per-knot interpolation codes. Unknown codes interpolate linearly.
inline constexpr Int32 kInterpolationStep = 0;  // the knot's colour up to the next knot
inline constexpr Int32 kInterpolationLinear = 1;
inline constexpr Int32 kInterpolationSmooth = 2;  // smoothstep between knots
inline constexpr Int32 kInterpolationCubic = 3;   // Catmull-Rom through the neighbours

// ---- Render settings ---------------------------------------------------------------------------

inline constexpr Int32 kRenderSettingsEngine = 5300;  // integer: the render engine's code
inline constexpr Int32 kRenderSettingsAspect = 6006;  // float: the frame's aspect

// The two engines with which the shader's material controls stay on.
inline constexpr Int32 kEngineStandard = 0;
inline constexpr Int32 kEngineAlternative = 1023342;

// ---- User-facing services ----------------------------------------------------------------------

inline constexpr Int32 kMessageBoxAboutStyle = 48;  // the style of the box the About text shows in

}  // namespace corvane::sdk
