// A test can make the test program's operator new (render_alloc_test.cpp replaces it) refuse one
// allocation: the n-th from the moment it is armed, on whichever thread asks, the worker pool's
// included. Disarmed, nothing changes.
#pragma once

namespace corvane::testing {

// Whether the program's operator new is the replacement that can refuse (not under
// AddressSanitizer, which keeps its own).
bool AllocationsCanBeRefused();
// Makes the `n`-th allocation from now (0: the next one) fail, once.
void FailAllocation(long long n);
// Disarms it; answers how many allocations were made while it was armed.
long long StopFailingAllocations();
// Whether the armed failure has happened.
bool AllocationFailed();
// For the replacement operator new: whether this allocation is the one to refuse.
bool RefuseThisAllocation();

}  // namespace corvane::testing
