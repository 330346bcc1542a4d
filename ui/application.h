#pragma once

#include <QApplication>
#include <QString>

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
// carries the icon its windows show, and shows an exception that leaves an
// event handler in an error box headed with that title; the application
// then goes on. A program that cannot open a display exits with status 1
// and one line on stderr (see StartupGuard). When a watched window goes
// away, however it goes (closed, or its X window destroyed from outside),
// the application quits with status 0.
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

  bool notify(QObject *receiver, QEvent *event) override;

  // Quits with status 0 when `window`'s native window is destroyed by
  // anyone but this program; a closed window quits by the toolkit's rule.
  void QuitWhenDestroyed(QWidget *window);

 private:
  void ShowError(const QString &message);

  QString title_;
};

}  // namespace lettermill
