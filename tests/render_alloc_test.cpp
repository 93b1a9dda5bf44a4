// Sampling takes no heap memory: neither the host's allocator nor the C++ heap is asked for
// anything while samples are taken after a render preparation.
//
// This file replaces the global operator new and delete of the test program with versions that
// forward to malloc and free and count the calls made on each thread. Nothing else changes, so
// the other suites in the program run as before. The plug-in library resolves its operators
// against the program too where the platform allows it; the host's side is counted in any case.
// Under AddressSanitizer the replacement is left out, so that the sanitizer keeps its own
// operators and their checks for every other test; only the host's count is checked there.
// The replacement also refuses the one allocation a test arms it to (support/failing_new.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "corvane/host/sanitizers.h"
#include "support/failing_new.h"
#include "support/render_fixture.h"

#if defined(CORVANE_ADDRESS_SANITIZER)
#define CORVANE_COUNT_HEAP 0
#else
#define CORVANE_COUNT_HEAP 1
#endif

namespace {

thread_local long long tHeapAllocations = 0;

}  // namespace

namespace corvane::testing {
bool AllocationsCanBeRefused() { return CORVANE_COUNT_HEAP != 0; }
}  // namespace corvane::testing

#if CORVANE_COUNT_HEAP
namespace {

void* Allocate(std::size_t bytes) {
  ++tHeapAllocations;
  if (corvane::testing::RefuseThisAllocation()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

// Over-allocates and keeps malloc's pointer just below the aligned block, so any platform can
// serve any alignment with plain malloc and free.
void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
  ++tHeapAllocations;
  if (corvane::testing::RefuseThisAllocation()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  void* raw = std::malloc(bytes + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (start + align - 1) & ~static_cast<std::uintptr_t>(align - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

// Out of line, so that the compiler does not take the free behind a delete for a mismatch.
[[gnu::noinline]] void Free(void* block) { std::free(block); }

void FreeAligned(void* block) {
  if (block != nullptr) Free(static_cast<void**>(block)[-1]);
}

void* OrThrow(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return OrThrow(Allocate(bytes)); }
void* operator new[](std::size_t bytes) { return OrThrow(Allocate(bytes)); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t a) {
  return OrThrow(AllocateAligned(bytes, a));
}
void* operator new[](std::size_t bytes, std::align_val_t a) {
  return OrThrow(AllocateAligned(bytes, a));
}
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(bytes, a);
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(bytes, a);
}

void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(block);
}
#endif  // CORVANE_COUNT_HEAP

namespace corvane::testing {
namespace {

class AllocationTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    if (HasFatalFailure()) return;
    Data().Set(CORVANE_RING3_ENABLE, true);
    Data().Set(CORVANE_RING4_ENABLE, true);
  }

  // Samples over the whole texture space and beyond, on several channels.
  void SampleMany() {
    for (int i = 0; i < 4096; ++i) {
      const double u = (i % 64 + 0.5) / 48 - 0.1;
      const double v = (i / 64 + 0.5) / 48 - 0.1;
      Output(*shader_, u, v, 0.25 * (i % 3), sdk::ChannelFlags(static_cast<sdk::UInt32>(i % 16)));
    }
  }
};

TEST_F(AllocationTest, SamplesTakeNoMemory) {
  const long long heapBeforePreparation = tHeapAllocations;
  Prepared prepared(*shader_, Prep());
  if (CORVANE_COUNT_HEAP) {
    ASSERT_GT(tHeapAllocations, heapBeforePreparation) << "the counting operator new is in use";
  }
  Output(*shader_, 0.5, 0.5);  // the first sample on a thread may set up per-thread state

  const long long heap = tHeapAllocations;
  const long long blocks = host_.AllocationCount();
  SampleMany();
  if (CORVANE_COUNT_HEAP) {
    EXPECT_EQ(tHeapAllocations - heap, 0);
  }
  EXPECT_EQ(host_.AllocationCount(), blocks);
}

TEST_F(AllocationTest, NeitherDoSamplesOnTheFallbackPaths) {
  for (const int path : {0, 1, 2}) {
    host::Faults& faults = host_.GetFaults();
    faults.gradientPrepareFails = path == 0;
    faults.gradientRenderDataEmpty = path != 0;
    faults.gradientDefaultRenderData = path == 2;
    Prepared prepared(*shader_, Prep());
    Output(*shader_, 0.5, 0.5);  // the host builds its default render data on first use

    const long long heap = tHeapAllocations;
    const long long blocks = host_.AllocationCount();
    SampleMany();
    if (CORVANE_COUNT_HEAP) {
      EXPECT_EQ(tHeapAllocations - heap, 0) << "path " << path;
    }
    EXPECT_EQ(host_.AllocationCount(), blocks) << "path " << path;
  }
}

}  // namespace
}  // namespace corvane::testing
