#include "helper_thread.h"

#include <signal.h>

#include <algorithm>

namespace lettermill::text {

bool HelperThread::Start(void (*work)(void *), void *arg) noexcept {
  if (started_) return false;
  work_ = work;
  arg_ = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(kStack, PTHREAD_STACK_MIN));
  // Blocked from the start, and inherited: no signal can reach the thread
  // before it could block them itself.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  started_ = pthread_create(&thread_, &attr, &HelperThread::Main, this) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  return started_;
}

void HelperThread::Join() noexcept {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

void *HelperThread::Main(void *self) {
  auto *const thread = static_cast<HelperThread *>(self);
  thread->work_(thread->arg_);
  return nullptr;
}

}  // namespace lettermill::text
