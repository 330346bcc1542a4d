/*
 * Holds the process-wide growth check that storage asks before allocating, and populates the pages
 * of large writes ahead of time.
 */
#include "memory_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace lettermill::text {
namespace {
std::atomic<GrowthCheck> g_check{nullptr};
}

void SetGrowthCheck(GrowthCheck check) noexcept { g_check.store(check); }

bool MayGrow(std::size_t bytes) noexcept {
  // Loaded once, so a check swapped to null meanwhile cannot be called.
  const GrowthCheck check = g_check.load();
  return check == nullptr || check(bytes);
}

void Prefault(const char *at, std::size_t n) noexcept {
  constexpr std::size_t kLeast = std::size_t{32} << 10;
  if (n < kLeast) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  // Rounds the start up and the end down, leaving partly covered pages out.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + n) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace lettermill::text
