// The host's gradient (custom data of type sdk::kTypeGradient): knots and data entries, and the
// render data that a lookup needs, baked once per change and handed out by reference.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "corvane/sdk/host_ids.h"
#include "corvane/sdk/types.h"

namespace corvane::host {

// The interpolation codes and the mode entry, as corvane/sdk/host_ids.h defines them.
using sdk::kGradientDataMode;
using sdk::kGradientModeByKnot;
using sdk::kGradientModeLinear;
using sdk::kInterpolationCubic;
using sdk::kInterpolationLinear;
using sdk::kInterpolationSmooth;
using sdk::kInterpolationStep;

class RenderData;

// Copied by value into containers; every copy and every change bakes render data of its own.
// The host changes or destroys a gradient only while no render samples it.
class GradientData {
 public:
  GradientData();
  GradientData(const GradientData& other);
  GradientData& operator=(const GradientData& other);
  ~GradientData();

  sdk::Int32 InsertKnot(const sdk::GradientKnot& knot);  // the knot's index in insertion order
  // All knots at once, in insertion order, replacing the present ones: one bake for any number,
  // where inserting them one by one bakes after each.
  void SetKnots(std::vector<sdk::GradientKnot> knots);
  void SetData(sdk::Int32 id, sdk::Int32 value);
  sdk::Int32 GetData(sdk::Int32 id, sdk::Int32 fallback) const;
  const std::vector<sdk::GradientKnot>& Knots() const { return knots_; }

  // A new reference to the baked render data, never null; no lock and no allocation, so any
  // number of render threads may call it at once. The caller releases it.
  RenderData* Prepare() const;
  // The baked render data itself, without a new reference: valid while this gradient is unchanged.
  const RenderData* Baked() const { return baked_; }

 private:
  void Rebake();

  std::vector<sdk::GradientKnot> knots_;
  std::vector<std::pair<sdk::Int32, sdk::Int32>> data_;
  RenderData* baked_ = nullptr;  // holds one reference of its own
};

// Immutable knots ready for lookups, reference-counted with counters that each thread owns, so
// that render threads taking and dropping references neither contend on one cache line nor wait
// for an atomic read-modify-write.
class RenderData {
 public:
  // Any double: NaN counts as 0, infinities and values outside [0, 1] are clamped.
  sdk::Vec3 Calc(double t) const;
  void Retain() const;   // only by a holder of a reference
  void Release() const;  // the object is freed after the last one, once the gradient let go

  // Live objects and outstanding references over the whole process, for tests. The gradients'
  // own references are not counted.
  static long long LiveObjects();
  static long long OutstandingReferences();
  // Render data objects baked so far in the process, for tests.
  static long long Bakes();

  RenderData(const RenderData&) = delete;
  RenderData& operator=(const RenderData&) = delete;

 private:
  friend class GradientData;
  struct Registry;

  struct Knot {
    sdk::Vec3 col;                 // pre-multiplied by the brightness
    double biasK = 0.0;            // bias curve f / (biasK (1 - f) + 1)
    bool plainBias = true;         // bias 0.5: the curve is skipped
    sdk::Int32 interpolation = 0;  // one of the four codes above
  };

  // What a lookup needs between two neighbouring knots, or before the first and from the last on,
  // where the colour is constant: segment i starts at knot i - 1 and ends at knot i.
  struct Segment {
    sdk::Vec3 a;                  // the colour at the start, and a constant segment's colour
    sdk::Vec3 b;                  // the colour at the end
    double start = 0.0;           // the start's position
    double width = 1.0;           // the end's position less the start's, above 0
    double scale = 0.0;           // 1 / width when that is exact (width a power of two), else 0
    double biasK = 0.0;           // the start knot's bias curve
    sdk::Int32 kind = kConstant;  // kConstant, or the start knot's interpolation code
    bool plainBias = true;
  };
  static constexpr sdk::Int32 kConstant = -1;

  // Retains and releases only ever grow, so a sum read in two passes (releases first) can
  // overstate the live count but never understate it.
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> retains{0};
    std::atomic<std::uint64_t> releases{0};
  };
  static constexpr std::size_t kShards = 64;
  static constexpr std::uint32_t kSharedShard = kShards - 1;  // the others have one owner each
  struct ShardOwner;

  using Shards = std::array<Shard, kShards>;

  static RenderData* Create(const std::vector<sdk::GradientKnot>& knots, sdk::Int32 mode);
  static void BuildSegments(RenderData& data);  // from its positions and knots
  RenderData() = default;
  ~RenderData() { delete shards_.load(std::memory_order_relaxed); }

  void DropBase() const;  // the gradient's own reference
  long long Count() const;
  void Count(std::atomic<std::uint64_t> Shard::*counter) const;  // one more on this thread's shard
  static std::uint32_t TakeSlot();  // the calling thread's shard, at its first count
  Shards& MakeShards() const;       // the shards, made at the first count

  std::vector<double> positions_;  // sorted, each in [0, 1]
  std::vector<Knot> knots_;        // in the order of positions_
  std::vector<Segment> segments_;  // one more than the knots, for a gradient with any
  // Made at the first reference taken: a scene holds a gradient for every shader, and most are
  // never rendered, so their 4 KiB of counters would be spent for nothing.
  mutable std::atomic<Shards*> shards_{nullptr};
};

}  // namespace corvane::host
