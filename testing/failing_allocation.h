#pragma once

#include <cstddef>

// Allocation failure on demand, for tests of what a failed allocation
// leaves behind. A binary that links this library has its operator new
// (and, outside the address sanitizer, malloc and realloc) replaced by ones
// that fail as the armed failure says; disarmed, they are the usual ones.
// The toolkit's strings allocate with malloc, so they fail only where
// kMallocCanFail. Every call may come from any thread.

namespace lettermill::testing {

// The address sanitizer keeps its own heap, which a replaced malloc would
// go round.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMallocCanFail = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMallocCanFail = false;
#else
inline constexpr bool kMallocCanFail = true;
#endif
#else
inline constexpr bool kMallocCanFail = true;
#endif

// Which allocations fail. Only allocations of `at_least` bytes or more
// count; the first `pass` of them go through, and the next one fails. Then
// the failure disarms itself, or, `from_then_on`, every allocation that
// counts fails until DisarmAllocationFailure, as when memory has run out
// (a smaller retry fails too). Or, `within_room`, no count: every
// allocation that counts fails while it would take the bytes operator new
// holds past what it held at the arming plus `room`, as when a process
// has a ceiling on its memory.
struct AllocationFailure {
  std::size_t at_least = 0;
  long pass = 0;
  bool from_then_on = false;
  bool malloc_too = false;  // malloc and realloc too, where kMallocCanFail
  bool within_room = false;
  std::size_t room = 0;
};

// Arms `failure`, afresh: nothing has failed yet. A negative `pass` is 0.
//   ArmAllocationFailure({.at_least = 1 << 20, .pass = 2});  // the third MiB fails
//   ArmAllocationFailure({.within_room = true, .room = 4096});  // 4 KiB more at most
void ArmAllocationFailure(const AllocationFailure &failure) noexcept;

// Allocations go through again. Returns whether one failed since the arming.
//   const bool failed = DisarmAllocationFailure();
bool DisarmAllocationFailure() noexcept;

// Whether an allocation failed since the arming; disarming keeps the answer.
bool AllocationFailed() noexcept;

// Whether the armed failure is armed still (a failure that disarmed itself
// is not), and arming it again where it was, its count as it was left: for
// a test that allocates for itself between two steps of the code under
// test.
//   const bool armed = AllocationFailureArmed();
//   DisarmAllocationFailure();
//   ... the test's own allocations ...
//   if (armed) ResumeAllocationFailure();
bool AllocationFailureArmed() noexcept;
void ResumeAllocationFailure() noexcept;

// What operator new asks: whether an allocation of `bytes` fails now,
// counted as one of its. For other growth checks that should fail in the
// same count, such as text::SetGrowthCheck.
//   text::SetGrowthCheck([](std::size_t n) { return !ShouldFailAllocation(n); });
bool ShouldFailAllocation(std::size_t bytes) noexcept;

}  // namespace lettermill::testing
