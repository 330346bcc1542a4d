#pragma once

#include <pthread.h>

#include <cstddef>

namespace lettermill::text {

// A thread for short work beside the one that starts it: a small stack
// (kStack of address space, where a default thread takes 8 MiB and the
// C library keeps it mapped for reuse after the thread ends) and every
// signal blocked, so that signals stay the main thread's. For work that
// calls nothing deep; the work must not throw.
//
//   HelperThread t;
//   if (!t.Start(&Scan, &part)) Scan(&part);  // no thread: do it here
//   t.Join();
class HelperThread {
 public:
  static constexpr std::size_t kStack = std::size_t{64} << 10;

  HelperThread() = default;
  HelperThread(const HelperThread &) = delete;
  HelperThread &operator=(const HelperThread &) = delete;
  ~HelperThread() { Join(); }

  // Runs `work(arg)` on a new thread; false, with nothing started, when no
  // thread can be had.
  bool Start(void (*work)(void *), void *arg) noexcept;
  // Waits for the work to end; does nothing if none was started.
  void Join() noexcept;

 private:
  static void *Main(void *self);

  pthread_t thread_{};
  bool started_ = false;
  void (*work_)(void *) = nullptr;
  void *arg_ = nullptr;
};

}  // namespace lettermill::text
