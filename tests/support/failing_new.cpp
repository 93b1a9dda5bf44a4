/*
 * Counts allocations down to the one to refuse, in atomics shared by all threads.
 * RefuseThisAllocation must not allocate, since operator new calls it.
 */
#include "support/failing_new.h"

#include <atomic>

namespace corvane::testing {
namespace {

std::atomic<bool> gArmed{false};
std::atomic<long long> gCountdown{-1};
std::atomic<long long> gSeen{0};
std::atomic<bool> gFailed{false};

}  // namespace

bool RefuseThisAllocation() {
  if (!gArmed.load(std::memory_order_relaxed)) return false;
  gSeen.fetch_add(1, std::memory_order_relaxed);
  // fetch_sub gives the old value: armed with 2, calls see 2, 1, 0, and the third is refused.
  if (gCountdown.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
  gFailed.store(true, std::memory_order_relaxed);
  return true;
}

void FailAllocation(long long n) {
  gSeen.store(0);
  gFailed.store(false);
  gCountdown.store(n);
  gArmed.store(true);
}

long long StopFailingAllocations() {
  gArmed.store(false);
  gCountdown.store(-1);
  return gSeen.load();
}

bool AllocationFailed() { return gFailed.load(); }

}  // namespace corvane::testing
