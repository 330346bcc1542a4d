#include "assistivereply.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdint>

namespace lettermill {

namespace {
thread_local bool armed = false;
}  // namespace

void RefuseAssistiveEdit() noexcept {
  armed = true;
  try {
    // Posted to this thread: it runs once the bridge has sent its reply.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { armed = false; });
  } catch (...) {
    // No room to post the disarming: a refusal that might outlive its
    // reply is worse than a reply that says true.
    armed = false;
  }
}

bool TakeAssistiveRefusal() noexcept {
  const bool was = armed;
  armed = false;
  return was;
}

}  // namespace lettermill

// The stand-in for libdbus's own function, which it calls for every value
// but the one boolean a refusal turns false. libdbus's types are opaque
// here: the iterator is passed on untouched, a boolean is 32 bits.
extern "C" [[gnu::visibility("default")]] std::uint32_t dbus_message_iter_append_basic(
    void *iter, int type, const void *value) {
  using Append = std::uint32_t (*)(void *, int, const void *);
  static const Append real = reinterpret_cast<Append>(
      dlvsym(RTLD_NEXT, "dbus_message_iter_append_basic", "LIBDBUS_1_3"));
  if (real == nullptr) return 0;  // libdbus's "no memory": the message is dropped
  if (type == 'b' && lettermill::TakeAssistiveRefusal()) {
    static const std::uint32_t no = 0;
    return real(iter, type, &no);
  }
  return real(iter, type, value);
}
