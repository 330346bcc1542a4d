#pragma once

#include <QtGlobal>

namespace lettermill {

// Stands in front of the toolkit's start-up. While one exists, the toolkit's
// messages are held back; if the toolkit cannot open a display (no DISPLAY,
// a display that does not answer, a platform that does not exist), which it
// reports as a fatal error and then aborts, the program instead says so in
// one line on stderr, says how to run it on a virtual X server, and exits
// with status 1. Dismiss() ends the watch and passes the held-back messages
// on as usual.
class StartupGuard {
 public:
  explicit StartupGuard(const char *program);
  ~StartupGuard();
  StartupGuard(const StartupGuard &) = delete;
  StartupGuard &operator=(const StartupGuard &) = delete;

  void Dismiss();

  // The one line said when no display can be opened, for `program`.
  static QByteArray NoDisplayMessage(const char *program);
};

}  // namespace lettermill
