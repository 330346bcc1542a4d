#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace lettermill::testing {

// Starts xclip with `args` and waits for its end while this process goes on
// serving the selections it owns (xclip may be reading one of them). Gives
// whether it started and ended within `ms`; one that did not end is killed.
inline bool RunXclip(QProcess &xclip, const QStringList &args, int ms) {
  xclip.start(QStringLiteral("xclip"), args);
  if (!xclip.waitForStarted(10000)) return false;
  QElapsedTimer timer;
  timer.start();
  while (xclip.state() != QProcess::NotRunning && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    xclip.waitForFinished(5);
  }
  if (xclip.state() == QProcess::NotRunning) return true;
  xclip.kill();
  xclip.waitForFinished();
  return false;
}

// Runs xclip with `args` to its end as RunXclip does, and gives xclip's
// standard output (or a line saying it did not start or did not end within
// 30 s) and, if asked, its exit code.
//   Xclip({"-o", "-selection", "primary", "-t", "UTF8_STRING"})
inline QByteArray Xclip(const QStringList &args, int *exit_code = nullptr) {
  QProcess xclip;
  if (!RunXclip(xclip, args, 30000)) {
    return xclip.error() == QProcess::FailedToStart ? "(xclip did not start)"
                                                    : "(xclip did not end)";
  }
  if (exit_code) *exit_code = xclip.exitCode();
  return xclip.readAllStandardOutput();
}

}  // namespace lettermill::testing
