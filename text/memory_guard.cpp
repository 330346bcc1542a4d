/*
 * Holds one process-wide growth check in an atomic pointer.
 */
#include "memory_guard.h"

#include <atomic>

namespace lettermill::text {
namespace {
std::atomic<GrowthCheck> g_check{nullptr};
}

void SetGrowthCheck(GrowthCheck check) noexcept { g_check.store(check); }

bool MayGrow(std::size_t bytes) noexcept {
  // Loaded once, so the pointer tested is the pointer called.
  const GrowthCheck check = g_check.load();
  return check == nullptr || check(bytes);
}

}  // namespace lettermill::text
