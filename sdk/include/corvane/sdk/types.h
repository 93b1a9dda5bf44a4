// Plain records that cross between the host and the plug-in. Both sides compile this header, so
// every type here is standard-layout and keeps the layout it has; the host never sees a C++ object
// of the plug-in's, only these records and opaque handles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::sdk {

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Float = double;

// The host's API version that this SDK layer speaks; older hosts are refused at system start.
inline constexpr Int32 kApiVersion = 2026000;

// Opaque host objects. The plug-in only ever holds pointers to them.
struct HNode;         // any node: document, material, shader, render settings
struct HContainer;    // a node's parameter container, or a description record
struct HValue;        // one typed value
struct HLink;         // a host link naming a node
struct HGradient;     // gradient custom data (type kTypeGradient)
struct HRenderData;   // prepared gradient render data, reference-counted by the host
struct HDescription;  // a description being filled for the attribute editor
struct HLayer;        // one layer of a layer shader
struct HChannel;      // one numbered channel of a standard material
struct HResource;     // the plug-in's loaded "res" folder

struct Vec3 {
  Float x = 0.0;
  Float y = 0.0;
  Float z = 0.0;
};

// Affine transform: translation plus three axes, applied as off + v1*x + v2*y + v3*z.
struct Matrix {
  Vec3 off{0.0, 0.0, 0.0};
  Vec3 v1{1.0, 0.0, 0.0};
  Vec3 v2{0.0, 1.0, 0.0};
  Vec3 v3{0.0, 0.0, 1.0};
};

// Evaluated in a fixed order so that every platform rounds alike.
inline Vec3 operator*(const Matrix& m, const Vec3& p) {
  return {((m.v1.x * p.x + m.off.x) + m.v2.x * p.y) + m.v3.x * p.z,
          ((m.v1.y * p.x + m.off.y) + m.v2.y * p.y) + m.v3.y * p.z,
          ((m.v1.z * p.x + m.off.z) + m.v2.z * p.y) + m.v3.z * p.z};
}

// Value record type codes. The host's float and pointer codes are fixed; the rest are the host's
// own numbering.
enum ValueType : Int32 {
  kTypeNone = 0,
  kTypeBool = 1,
  kTypeInt32 = 2,
  kTypeString = 3,
  kTypeLink = 4,
  kTypePointer = 14,
  kTypeFloat = 19,
  kTypeButton = 20,
  kTypeGradient = 1000481,  // custom data: the host's gradient
};

// One level of a parameter path.
struct ParamId {
  Int32 id = 0;
  Int32 dtype = 0;
  Int32 creator = 0;
};

// A parameter path of up to three levels; only the first level is used by this plug-in.
struct ParamPath {
  Int32 depth = 0;
  ParamId level[3]{};
};

inline ParamPath OneLevel(Int32 id, Int32 dtype = 0, Int32 creator = 0) {
  ParamPath path;
  path.depth = 1;
  path.level[0] = {id, dtype, creator};
  return path;
}

// Data of a description command (message 18): the parameter path of the pressed button.
struct CommandRecord {
  ParamPath id;
};

// Handed to InitRender and to the gradient's render-data preparation. Only the document is used.
struct RenderPrep {
  UInt32 size = sizeof(RenderPrep);
  Int32 version = kApiVersion;
  HNode* document = nullptr;
  Float time = 0.0;
  Int32 threadCount = 1;
  Int32 flags = 0;
};

// One sample the renderer asks a shader for. Bits 6 to 9 of `flags` carry the channel code.
struct Sample {
  Vec3 p;
  UInt32 flags = 0;
  Int32 threadIndex = 0;
  Float time = 0.0;
  Vec3 delta;  // pixel footprint in texture space
};

inline constexpr UInt32 kChannelShift = 6;
inline constexpr UInt32 kChannelMask = 0x3C0;
// The flags bits that carry channel code `code` (0 to 15).
constexpr UInt32 ChannelFlags(UInt32 code) { return (code << kChannelShift) & kChannelMask; }

// One knot of a gradient, filled field by field.
struct GradientKnot {
  Vec3 col;
  Float brightness = 1.0;
  Float pos = 0.0;
  Float bias = 0.5;
  Int32 index = 0;
  Int32 interpolation = 0;
};

}  // namespace corvane::sdk
