// The gradient and its render data.
//
// Reference counting. A render data object has one base reference, held by the gradient that
// baked it, and any number of transient ones from Prepare and Retain. The transient ones live in
// 64 cache-line-sized shards, each with a retain and a release counter that only grow; only the
// sum over all shards means anything, since a reference may be taken on one shard and dropped on
// another.
//
// Each of the first 63 shards belongs to one thread at a time: a thread takes a free one at its
// first count and gives it back when it ends. The owner alone writes its shard, so a count is a
// plain load and a store that publishes it (release order), with no read-modify-write and no
// fence: what every sample does twice costs no more than a few loads and stores. Threads beyond
// 63 at once share the last shard and count on it with atomic adds.
//
// Nothing on the sampling path frees an object. The gradient lets go of its base reference only
// while no render samples it (on a change or on its own destruction): under the registry mutex it
// marks the object dying and sums the shards; zero frees it at once, otherwise the object waits in
// the registry until a later sweep finds the sum at zero. Every registry operation sweeps first
// (a bake, a gradient letting go, the counts for tests), so an object outlives its last reference
// only until the host next touches a gradient.
//
// Why a sum is safe: the counters are read with acquire order, releases first. A release counted
// there was published after the retain of the reference it drops, so that retain is seen in the
// second pass: the sum never falls below zero, and it is zero only if every retain it saw has its
// release seen too. A reference still held would have been taken, by the gradient before it let
// go or by a holder before it dropped its own (and so before a release the sum saw), so its
// retain would be seen without a release: a sum of zero after the base reference is gone
// therefore means nobody holds a reference, and nobody can take a new one.
#include "corvane/host/gradient.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::host {
namespace {

using sdk::GradientKnot;
using sdk::Int32;
using sdk::Vec3;

// Biases this close to 0 or 1 would make the bias curve divide by (nearly) zero.
constexpr double kMinBias = 1e-6;

// NaN goes to 0: both comparisons are false for it.
inline double Clamp01(double t) {
  if (!(t > 0.0)) t = 0.0;
  if (!(t < 1.0)) t = 1.0;
  return t;
}

inline Vec3 Scale(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

// Both ends exact: f = 0 gives a, f = 1 gives b.
inline Vec3 Mix(const Vec3& a, const Vec3& b, double f) {
  const double g = 1.0 - f;
  return {a.x * g + b.x * f, a.y * g + b.y * f, a.z * g + b.z * f};
}

// Uniform Catmull-Rom between p1 and p2; f = 0 gives p1 exactly.
inline double CatmullRom(double p0, double p1, double p2, double p3, double f) {
  const double c1 = p2 - p0;
  const double c2 = ((2.0 * p0 - 5.0 * p1) + 4.0 * p2) - p3;
  const double c3 = ((3.0 * p1 - p0) - 3.0 * p2) + p3;
  return 0.5 * (2.0 * p1 + f * (c1 + f * (c2 + f * c3)));
}

// The shards that threads own, one bit each (shard 63, the shared one, has none); a thread's
// slot, taken at its first count.
std::atomic<std::uint64_t> gOwnedShards{0};
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
// The host is linked into programs, never loaded as a library, so its thread-local variables are
// reached directly rather than through the dynamic loader.
#if defined(__ELF__)
[[gnu::tls_model("initial-exec")]]
#endif
thread_local std::uint32_t tSlot = kNoSlot;

std::atomic<long long> gBakes{0};

}  // namespace

struct RenderData::Registry {
  std::mutex mutex;
  std::unordered_set<const RenderData*> live;
  std::vector<const RenderData*> dying;  // let go of by their gradients, references outstanding

  // Never destroyed: gradients in static storage may outlive any static destructor.
  static Registry& Get() {
    static Registry* registry = new Registry;
    return *registry;
  }

  // The caller holds the mutex.
  void Destroy(const RenderData* data) {
    live.erase(data);
    delete data;
  }

  // Frees the dying objects that nobody holds any more. The caller holds the mutex.
  void Sweep() {
    const auto held = std::remove_if(dying.begin(), dying.end(), [this](const RenderData* data) {
      if (data->Count() != 0) return false;
      Destroy(data);
      return true;
    });
    dying.erase(held, dying.end());
  }
};

// ---- GradientData ------------------------------------------------------------------------------

GradientData::GradientData() { Rebake(); }

GradientData::GradientData(const GradientData& other) : knots_(other.knots_), data_(other.data_) {
  Rebake();
}

GradientData& GradientData::operator=(const GradientData& other) {
  if (this == &other) return *this;
  knots_ = other.knots_;
  data_ = other.data_;
  Rebake();
  return *this;
}

GradientData::~GradientData() { baked_->DropBase(); }

Int32 GradientData::InsertKnot(const GradientKnot& knot) {
  const auto index = static_cast<Int32>(knots_.size());
  knots_.push_back(knot);
  Rebake();
  return index;
}

void GradientData::SetKnots(std::vector<GradientKnot> knots) {
  knots_ = std::move(knots);
  Rebake();
}

void GradientData::SetData(Int32 id, Int32 value) {
  auto it = std::find_if(data_.begin(), data_.end(), [id](const auto& e) { return e.first == id; });
  if (it != data_.end()) {
    it->second = value;
  } else {
    data_.emplace_back(id, value);
  }
  Rebake();
}

Int32 GradientData::GetData(Int32 id, Int32 fallback) const {
  for (const auto& [key, value] : data_) {
    if (key == id) return value;
  }
  return fallback;
}

RenderData* GradientData::Prepare() const {
  baked_->Count(&RenderData::Shard::retains);
  return baked_;
}

void GradientData::Rebake() {
  RenderData* fresh = RenderData::Create(knots_, GetData(kGradientDataMode, 0));
  if (baked_ != nullptr) baked_->DropBase();
  baked_ = fresh;
}

// ---- RenderData --------------------------------------------------------------------------------

RenderData* RenderData::Create(const std::vector<GradientKnot>& knots, Int32 mode) {
  struct Sorted {
    double pos;
    const GradientKnot* knot;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(knots.size());
  for (const GradientKnot& knot : knots) sorted.push_back({Clamp01(knot.pos), &knot});
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Sorted& a, const Sorted& b) { return a.pos < b.pos; });

  auto* data = new RenderData;
  gBakes.fetch_add(1, std::memory_order_relaxed);
  data->positions_.reserve(sorted.size());
  data->knots_.reserve(sorted.size());
  for (const Sorted& s : sorted) {
    const GradientKnot& in = *s.knot;
    Knot out;
    out.col = Scale(in.col, in.brightness);
    Int32 code = in.interpolation;
    if (mode == kGradientModeLinear ||
        (code != kInterpolationStep && code != kInterpolationSmooth &&
         code != kInterpolationCubic)) {
      code = kInterpolationLinear;
    }
    out.interpolation = code;
    // The curve f / ((1/(1-b) - 2)(1 - f) + 1) maps b to 0.5 and is the identity for b = 0.5.
    const double bias = std::isnan(in.bias) ? 0.5 : std::clamp(in.bias, kMinBias, 1.0 - kMinBias);
    out.plainBias = bias == 0.5;
    out.biasK = 1.0 / (1.0 - bias) - 2.0;
    data->positions_.push_back(s.pos);
    data->knots_.push_back(out);
  }
  BuildSegments(*data);

  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  registry.Sweep();
  registry.live.insert(data);
  return data;
}

Vec3 RenderData::Calc(double t) const {
  const std::size_t n = positions_.size();
  if (n == 0) return {};
  t = Clamp01(t);
  const double* pos = positions_.data();
  // The first knot beyond t. Knots at equal positions leave no segment of their own between
  // them, so t at such a position takes the last of them and no fraction divides by zero.
  // Neighbouring samples mostly take the same segment, so the search's branches are foreseen and
  // the segment's fields load before t is known.
  const auto right = static_cast<std::size_t>(std::upper_bound(pos, pos + n, t) - pos);
  const Segment& s = segments_[right];
  if (s.kind == kConstant) return s.a;

  // start <= t < start + width, so f is in [0, 1]. Dividing by a power of two and multiplying by
  // its reciprocal both round the same exact quotient, so they give the same bits.
  const double offset = t - s.start;
  double f = s.scale != 0.0 ? offset * s.scale : offset / s.width;
  if (!s.plainBias) f = f / (s.biasK * (1.0 - f) + 1.0);
  switch (s.kind) {
    case kInterpolationSmooth:
      return Mix(s.a, s.b, f * f * (3.0 - 2.0 * f));
    case kInterpolationCubic: {
      const std::size_t left = right - 1;
      const Vec3& p0 = knots_[left == 0 ? 0 : left - 1].col;
      const Vec3& p3 = knots_[right + 1 == n ? right : right + 1].col;
      return {CatmullRom(p0.x, s.a.x, s.b.x, p3.x, f), CatmullRom(p0.y, s.a.y, s.b.y, p3.y, f),
              CatmullRom(p0.z, s.a.z, s.b.z, p3.z, f)};
    }
    default:
      return Mix(s.a, s.b, f);
  }
}

void RenderData::BuildSegments(RenderData& data) {
  const std::vector<double>& pos = data.positions_;
  const std::vector<Knot>& knots = data.knots_;
  const std::size_t n = pos.size();
  data.segments_.assign(n + 1, Segment{});
  if (n == 0) return;
  data.segments_[0].a = knots[0].col;
  data.segments_[n].a = knots[n - 1].col;
  for (std::size_t right = 1; right < n; ++right) {
    const Knot& a = knots[right - 1];
    Segment& s = data.segments_[right];
    s.a = a.col;
    s.b = knots[right].col;
    // A segment of no width is never looked up; one that starts with a step is its colour.
    if (a.interpolation == kInterpolationStep || !(pos[right] > pos[right - 1])) continue;
    s.kind = a.interpolation;
    s.start = pos[right - 1];
    s.width = pos[right] - pos[right - 1];
    int exponent = 0;
    const double reciprocal = 1.0 / s.width;
    if (std::frexp(s.width, &exponent) == 0.5 && std::isfinite(reciprocal)) s.scale = reciprocal;
    s.biasK = a.biasK;
    s.plainBias = a.plainBias;
  }
}

// Gives the thread's shard back when the thread ends; from then on it counts on the shared one.
struct RenderData::ShardOwner {
  std::uint32_t slot;
  explicit ShardOwner(std::uint32_t owned) : slot(owned) {}
  ShardOwner(const ShardOwner&) = delete;
  ShardOwner& operator=(const ShardOwner&) = delete;
  ~ShardOwner() {
    tSlot = kSharedShard;
    gOwnedShards.fetch_and(~(std::uint64_t{1} << slot), std::memory_order_release);
  }
};

std::uint32_t RenderData::TakeSlot() {
  std::uint64_t owned = gOwnedShards.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t free = ~owned & ((std::uint64_t{1} << kSharedShard) - 1);
    if (free == 0) return tSlot = kSharedShard;
    const auto slot = static_cast<std::uint32_t>(std::countr_zero(free));
    // Acquire: the shard's last owner published its counts before it gave the shard back.
    if (gOwnedShards.compare_exchange_weak(owned, owned | (std::uint64_t{1} << slot),
                                           std::memory_order_acquire, std::memory_order_relaxed)) {
      thread_local ShardOwner owner{slot};
      return tSlot = owner.slot;
    }
  }
}

RenderData::Shards& RenderData::MakeShards() const {
  auto* fresh = new Shards{};
  Shards* made = nullptr;
  // Release: the zeroed counters are seen by every thread that finds the pointer.
  if (shards_.compare_exchange_strong(made, fresh, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return *fresh;
  }
  delete fresh;  // another thread made them first
  return *made;
}

inline void RenderData::Count(std::atomic<std::uint64_t> Shard::*counter) const {
  std::uint32_t slot = tSlot;
  if (slot == kNoSlot) [[unlikely]]
    slot = TakeSlot();
  Shards* shards = shards_.load(std::memory_order_acquire);
  if (shards == nullptr) [[unlikely]]
    shards = &MakeShards();
  std::atomic<std::uint64_t>& count = (*shards)[slot].*counter;
  if (slot != kSharedShard) [[likely]] {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  } else {
    count.fetch_add(1, std::memory_order_acq_rel);
  }
}

void RenderData::Retain() const { Count(&Shard::retains); }

// The last touch of the object: it may be freed by the next sweep.
void RenderData::Release() const { Count(&Shard::releases); }

void RenderData::DropBase() const {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  registry.Sweep();
  if (Count() == 0) {
    registry.Destroy(this);
  } else {
    registry.dying.push_back(this);
  }
}

long long RenderData::Count() const {
  // No counters yet: no reference was ever taken.
  const Shards* shards = shards_.load(std::memory_order_acquire);
  if (shards == nullptr) return 0;
  std::uint64_t releases = 0;
  for (const Shard& shard : *shards) releases += shard.releases.load(std::memory_order_acquire);
  std::uint64_t retains = 0;
  for (const Shard& shard : *shards) retains += shard.retains.load(std::memory_order_acquire);
  return static_cast<long long>(retains - releases);
}

long long RenderData::LiveObjects() {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  registry.Sweep();
  return static_cast<long long>(registry.live.size());
}

long long RenderData::Bakes() { return gBakes.load(std::memory_order_relaxed); }

long long RenderData::OutstandingReferences() {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  registry.Sweep();
  long long total = 0;
  for (const RenderData* data : registry.live) total += data->Count();
  return total;
}

}  // namespace corvane::host
