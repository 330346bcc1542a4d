#pragma once

#include <QApplication>
#include <QString>
#include <optional>

#include "memoryroom.h"
#include "startupguard.h"

namespace lettermill {
namespace detail {

// Sets the process up for memory before anything of the toolkit runs.
struct MemoryPrepared {
  MemoryPrepared() { PrepareMemory(); }
};

// The toolkit's application with a StartupGuard built before it: the guard
// comes first among the bases so that it stands in front of the toolkit's
// own start-up (after the memory set-up, which must precede its threads).
class GuardedApplication : private MemoryPrepared, protected StartupGuard, public QApplication {
 public:
  GuardedApplication(int &argc, char **argv)
      : StartupGuard(argc > 0 ? argv[0] : nullptr), QApplication(argc, argv) {}
};

}  // namespace detail

// The application object. It takes its title from the program file's name,
// carries the icon its windows show, and heads the error box that
// ReportFailure (failure.h) shows with that title; the application then
// goes on. Every handler the toolkit calls catches at its own edge
// (AtEdge); notify() is only the last net behind them, and counts what it
// catches. A program that cannot open a display exits with status 1
// and one line on stderr (see StartupGuard). When a watched window goes
// away, however it goes (closed, or its X window destroyed from outside),
// the application quits with status 0. Before the window is built it
// installs the toolkit's own translations for the user's locale, so that
// the fields' context menus and the error box's button speak the user's
// language; the system's own captions stay as they are.
class Application : public detail::GuardedApplication {
  Q_OBJECT

 public:
  Application(int &argc, char **argv);

  // The title for a program file: without its folder, cut at its first
  // full stop, and every character after the first in lower case.
  //   TitleFromProgramFile("/usr/bin/LetterMill.bin") == "Lettermill"
  static QString TitleFromProgramFile(const QString &path);

  // This application's title.
  QString Title() const { return title_; }

  // Reads the program's command line before the toolkit starts, so that it
  // needs no display. Returns the status to exit with at once, or nothing
  // when the program should go on and build its window:
  //   --help, -h      the usage on stdout, 0
  //   --version, -v   "lettermill 1.0.0" on stdout, 0
  //   an unknown option, an option without its value, or any argument:
  //                   one line on stderr, 2
  //   no arguments, or only the toolkit's own options (-platform NAME,
  //   -display HOST:N, -style NAME, ...): nothing, and the toolkit takes
  //   those options as usual.
  // Example: ReadCommandLine(2, {"lettermill", "-Z"}) prints
  //   "lettermill: Unknown option 'Z'." to stderr and returns 2.
  static std::optional<int> ReadCommandLine(int argc, char **argv);

  // Delivers `event`; an exception that got past every handler's own
  // edge is reported here, counted, and goes no further.
  bool notify(QObject *receiver, QEvent *event) override;
  // How many exceptions notify() has caught: none while every handler
  // catches at its edge.
  int CaughtByNotify() const { return caught_by_notify_; }

  // Quits with status 0 when `window`'s native window is destroyed by
  // anyone but this program; a closed window quits by the toolkit's rule.
  void QuitWhenDestroyed(QWidget *window);

  // On Wayland, ends the process with `status` at once, without the
  // toolkit's teardown; elsewhere it returns. Call it once the windows are
  // gone. The toolkit's Wayland connection (Qt 6.4) can hang for good while
  // it stops its event thread, which waits in the middle of a read that the
  // main thread began and will never finish; a user would see the window
  // close and the process stay. Nothing of the program outlives it there:
  // the compositor keeps no clipboard of a client that has gone. On X11
  // the teardown hands the clipboard to the desktop's clipboard manager,
  // so it runs as usual.
  //   application.ExitNowOnWayland(status);  // after the window's scope
  void ExitNowOnWayland(int status);

 private:
  friend void ReportFailure() noexcept;
  void ShowError(const QString &message);
  void InstallToolkitTranslations();

  QString title_;
  int caught_by_notify_ = 0;
};

}  // namespace lettermill
