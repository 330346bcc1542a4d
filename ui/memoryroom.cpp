#include "memoryroom.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "memory_guard.h"

namespace lettermill {
namespace {

// Address space in use, from /proc/self/statm; 0 when it cannot be read.
std::size_t AddressSpaceInUse() noexcept {
  unsigned long pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool RoomToGrow(std::size_t bytes) noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const std::size_t cap = limit.rlim_cur;
  const std::size_t used = AddressSpaceInUse();
  return used <= cap && bytes <= cap - used && kKeptRoom <= cap - used - bytes;
}

void PrepareMemory() noexcept {
  text::SetGrowthCheck(RoomToGrow);
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStack) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
}

}  // namespace lettermill
