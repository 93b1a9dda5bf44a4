// The gradient and its render data.
//
// Reference counting. A render data object has one base reference, held by the gradient that
// baked it, and any number of transient ones from Prepare and Retain. The transient ones live in
// 64 cache-line-sized shards, each with a retain and a release counter that only grow; a thread
// always counts on the shard of its own slot, so a reference may be taken on one shard and
// dropped on another and only the sum over all shards means anything.
//
// While the gradient holds its base reference nothing can free the object, and Release is one
// atomic add between reads that no render thread's writes disturb. The gradient lets go only
// while no render samples it (on a change or on its own destruction): it marks the object dying,
// raises a global drop epoch and sums the shards; zero frees the object at once. Otherwise the
// Release that brings the sum to zero frees it. After its add a Release must not touch the object
// any more (it may already be gone), so it decides from what it read before the add (the object
// was dying already) and from the epoch after it (a gradient let go meanwhile); in either case it
// takes a slow path that looks the object up in the registry of live objects under the registry
// mutex and sums again.
//
// Why a sum is safe: every counter operation is sequentially consistent, so they all fall into
// one total order. Reading all release counters before any retain counter gives at most the
// releases and at least the retains up to the point between the two passes, so the sum is never
// below the number of references really held at that point. A sum of zero after the base
// reference is gone therefore means nobody held a reference, and nobody can take a new one. The
// last Release either comes wholly before the epoch is raised (and the gradient's sum sees it),
// or it sees the mark or the raised epoch and sums again itself under the mutex, after the
// gradient's own sum.
#include "corvane/host/gradient.h"

#include <algorithm>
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

// Handed out once per thread; threads beyond the shard count share shards.
std::atomic<std::uint32_t> gNextSlot{0};
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
thread_local std::uint32_t tSlot = kNoSlot;

// Raised each time a gradient lets go of its render data. Written only on gradient changes, so
// Release reads it from a cache line that no render thread writes.
std::atomic<std::uint64_t> gDropEpoch{0};

std::atomic<long long> gBakes{0};

}  // namespace

struct RenderData::Registry {
  std::mutex mutex;
  std::unordered_set<const RenderData*> live;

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
  baked_->Retain();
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

  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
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
  const auto right = static_cast<std::size_t>(std::upper_bound(pos, pos + n, t) - pos);
  if (right == 0) return knots_[0].col;
  if (right == n) return knots_[n - 1].col;
  const std::size_t left = right - 1;
  const Knot& a = knots_[left];
  const Knot& b = knots_[right];
  if (a.interpolation == kInterpolationStep) return a.col;

  // pos[left] <= t < pos[right], so f is in [0, 1].
  double f = (t - pos[left]) / (pos[right] - pos[left]);
  if (!a.plainBias) f = f / (a.biasK * (1.0 - f) + 1.0);
  switch (a.interpolation) {
    case kInterpolationSmooth:
      return Mix(a.col, b.col, f * f * (3.0 - 2.0 * f));
    case kInterpolationCubic: {
      const Vec3& p0 = knots_[left == 0 ? 0 : left - 1].col;
      const Vec3& p3 = knots_[right + 1 == n ? right : right + 1].col;
      return {CatmullRom(p0.x, a.col.x, b.col.x, p3.x, f),
              CatmullRom(p0.y, a.col.y, b.col.y, p3.y, f),
              CatmullRom(p0.z, a.col.z, b.col.z, p3.z, f)};
    }
    default:
      return Mix(a.col, b.col, f);
  }
}

RenderData::Shard& RenderData::ThreadShard() const {
  if (tSlot == kNoSlot) tSlot = gNextSlot.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shards_[tSlot];
}

void RenderData::Retain() const { ThreadShard().retains.fetch_add(1, std::memory_order_seq_cst); }

void RenderData::Release() const {
  const std::uint64_t epoch = gDropEpoch.load(std::memory_order_seq_cst);
  const bool dying = dying_.load(std::memory_order_seq_cst);
  ThreadShard().releases.fetch_add(1, std::memory_order_seq_cst);
  // From here on the object may be gone. A gradient that let go of it before the first read
  // above had marked it dying; one that let go after the second read sums this release.
  if (dying || gDropEpoch.load(std::memory_order_seq_cst) != epoch) ReleaseSlow(this);
}

void RenderData::ReleaseSlow(const RenderData* data) {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  // Not found: already freed. Found at a reused address: the sum decides for that object, which
  // is as right for it as for the old one.
  if (registry.live.count(data) == 0 || !data->dying_.load(std::memory_order_seq_cst)) return;
  if (data->Count() == 0) registry.Destroy(data);
}

void RenderData::DropBase() const {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  dying_.store(true, std::memory_order_seq_cst);
  gDropEpoch.fetch_add(1, std::memory_order_seq_cst);
  if (Count() == 0) registry.Destroy(this);
}

long long RenderData::Count() const {
  std::uint64_t releases = 0;
  for (const Shard& shard : shards_) releases += shard.releases.load(std::memory_order_seq_cst);
  std::uint64_t retains = 0;
  for (const Shard& shard : shards_) retains += shard.retains.load(std::memory_order_seq_cst);
  return static_cast<long long>(retains - releases);
}

long long RenderData::LiveObjects() {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  return static_cast<long long>(registry.live.size());
}

long long RenderData::Bakes() { return gBakes.load(std::memory_order_relaxed); }

long long RenderData::OutstandingReferences() {
  Registry& registry = Registry::Get();
  const std::lock_guard lock(registry.mutex);
  long long total = 0;
  for (const RenderData* data : registry.live) total += data->Count();
  return total;
}

}  // namespace corvane::host
