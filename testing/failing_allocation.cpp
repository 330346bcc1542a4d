/*
 * Replaces operator new and delete, and outside the address sanitizer malloc and realloc, with
 * ones that ask ShouldFail before they take memory. Arming stores the terms of the failure in
 * atomics, which ShouldFail reads on whichever thread allocates. What operator new obtains is
 * added to g_live and taken off again on delete, armed or not, so that an arming can set its
 * ceiling from what is held then.
 */
#include "failing_allocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace lettermill::testing {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_fired{false};
std::atomic<std::size_t> g_at_least{0};
std::atomic<long> g_pass{0};
std::atomic<bool> g_from_then_on{false};
std::atomic<bool> g_malloc_too{false};
std::atomic<bool> g_within_room{false};
std::atomic<std::size_t> g_ceiling{0};
// What operator new holds now, as the allocator counts it.
std::atomic<std::size_t> g_live{0};

bool ShouldFail(std::size_t bytes, bool from_malloc) noexcept {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  if (from_malloc && !g_malloc_too) return false;
  if (bytes < g_at_least) return false;
  if (g_within_room) {
    // With 1000 bytes live at the arming and a room of 4096, the ceiling is 5096: if nothing else
    // changes, 4096 more bytes go through and 4097 fail.
    if (g_live.load(std::memory_order_relaxed) + bytes <= g_ceiling) return false;
    g_fired = true;
    return true;
  }
  if (g_from_then_on && g_fired) return true;
  // Exactly one allocation sees the count at 0; the ones after see it
  // below, and go through unless every one fails from then on.
  if (g_pass.fetch_sub(1) != 0) return false;
  g_fired = true;
  if (!g_from_then_on) g_armed = false;
  return true;
}

}  // namespace

void ArmAllocationFailure(const AllocationFailure &failure) noexcept {
  // Disarmed until the new terms are stored, so that an allocation starting meanwhile goes through
  // and leaves the new count alone.
  g_armed = false;
  g_at_least = failure.at_least;
  g_pass = failure.pass > 0 ? failure.pass : 0;
  g_from_then_on = failure.from_then_on;
  g_malloc_too = failure.malloc_too;
  g_within_room = failure.within_room;
  g_ceiling = g_live.load() + failure.room;
  g_fired = false;
  g_armed = true;
}

bool DisarmAllocationFailure() noexcept {
  g_armed = false;
  return g_fired;
}

bool AllocationFailed() noexcept { return g_fired; }

bool AllocationFailureArmed() noexcept { return g_armed; }

void ResumeAllocationFailure() noexcept { g_armed = true; }

bool ShouldFailAllocation(std::size_t bytes) noexcept { return ShouldFail(bytes, false); }

}  // namespace lettermill::testing

// Where the header says malloc cannot fail, it is left alone.
#if defined(__SANITIZE_ADDRESS__)
#define LETTERMILL_KEEP_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LETTERMILL_KEEP_MALLOC 1
#endif
#endif

#if defined(LETTERMILL_KEEP_MALLOC)
static void *RawMalloc(std::size_t size) { return std::malloc(size); }
#else
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *malloc(std::size_t size) {
  if (lettermill::testing::ShouldFail(size, true)) return nullptr;
  return __libc_malloc(size);
}
void *realloc(void *p, std::size_t size) {
  // Null leaves the block at p as it was, still the caller's to free.
  if (lettermill::testing::ShouldFail(size, true)) return nullptr;
  return __libc_realloc(p, size);
}
}
// Goes round the malloc above, which would ask ShouldFail again and, with malloc_too, count one
// operator new twice.
static void *RawMalloc(std::size_t size) { return __libc_malloc(size); }
#endif

static void *Allocate(std::size_t size) noexcept {
  if (lettermill::testing::ShouldFailAllocation(size)) return nullptr;
  // operator new must give a pointer even for 0 bytes, while malloc(0) may return null, which here
  // would pass for a failure.
  void *p = RawMalloc(size ? size : 1);
  if (p != nullptr) {
    // Counts the usable size, which may exceed the size asked for, because Release can read the
    // same figure from the pointer alone.
    lettermill::testing::g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  }
  return p;
}
static void Release(void *p) noexcept {
  if (p == nullptr) return;
  lettermill::testing::g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void *operator new(std::size_t size) {
  if (void *p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }
