#include "memoryroom.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "memory_guard.h"

namespace lettermill {
MemoryInUse MemoryInUseNow() noexcept {
  unsigned long pages = 0, resident = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) pages = resident = 0;
    std::fclose(f);
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return {pages * page, resident * page};
}

bool RoomToGrow(std::size_t bytes) noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const std::size_t cap = limit.rlim_cur;
  const std::size_t used = MemoryInUseNow().address_space;
  if (used > cap || bytes > cap - used) return false;
  // A small step (a short paste, a copy, a typed word) may use the upper
  // half of the kept room: the lower half is what painting and the box
  // need, and only large steps can take the room in bulk.
  const std::size_t kept = bytes <= kSmallGrowth ? kKeptRoom / 2 : kKeptRoom;
  return kept <= cap - used - bytes;
}

bool KeepPaintThreads() noexcept {
  try {
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool) return false;
    // Before any thread waits: a waiting thread reads the timeout then.
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(std::clamp(pool->maxThreadCount(), 1, kPaintThreads));
    const int n = pool->maxThreadCount();
    // Each task holds its thread until all have started, so that the pool
    // creates n threads rather than reusing one; then they wait for work,
    // for good.
    struct Gates {
      QSemaphore started, go;
    };
    const auto gates = std::make_shared<Gates>();
    for (int i = 0; i < n; ++i) {
      pool->start([gates] {
        gates->started.release();
        gates->go.acquire();
      });
    }
    const bool all = gates->started.tryAcquire(n, 10000);
    gates->go.release(n);
    return all;
  } catch (...) {
    return false;
  }
}

void ReturnFreeMemory() noexcept { malloc_trim(0); }

void PrepareMemory() noexcept {
  text::SetGrowthCheck(RoomToGrow);
  mallopt(M_ARENA_MAX, 1);
  // Large blocks each get pages of their own, which go back to the system
  // as soon as they are freed: a fixed threshold, since the allocator's
  // own one rises to the largest block freed so far, after which blocks
  // of up to 32 MiB come from the heap, whose free room the address-space
  // limit goes on counting.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSmallGrowth));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStack) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
}

}  // namespace lettermill
