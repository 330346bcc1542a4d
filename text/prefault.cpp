/*
 * Rounds a large write's range inward to whole pages and has the kernel populate them for writing.
 */
#include "prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lettermill::text {

void Prefault(const char *at, std::size_t n) noexcept {
  constexpr std::size_t kLeast = std::size_t{32} << 10;
  if (n < kLeast) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  // With 4096-byte pages, 40000 bytes at address 5000 give [8192, 40960).
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + n) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace lettermill::text
