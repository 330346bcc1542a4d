#pragma once

#include <QtGlobal>

class QString;

namespace lettermill {

// Stands in front of the toolkit's start-up. While one exists, the toolkit's
// messages are held back; if the toolkit cannot open a display (no DISPLAY,
// a display that does not answer, a platform that does not exist), which it
// reports as a fatal error and then aborts, the program instead says so in
// one line on stderr and exits with status 1: for a platform that is not
// among the toolkit's plugins, that it is unknown and which ones there are;
// otherwise that no display can be opened and how to run it on a virtual X
// server. Dismiss() ends the watch and passes the held-back messages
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

  // The one line said when the platform asked for (by -platform or
  // QT_QPA_PLATFORM) is not among the toolkit's plugins; `available` is
  // their comma-separated list, empty when there are none.
  //   UnknownPlatformMessage("lettermill", "nosuch", "offscreen, xcb") ==
  //   "lettermill: unknown platform 'nosuch'; the platforms there are: offscreen, xcb\n"
  static QByteArray UnknownPlatformMessage(const char *program, const QString &platform,
                                           const QString &available);
};

}  // namespace lettermill
