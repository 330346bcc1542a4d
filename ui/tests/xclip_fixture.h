#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace lettermill::testing {

// Runs xclip with `args` to its end while this process goes on serving the
// selections it owns, and gives xclip's standard output (or a line saying
// it did not start or did not end within 30 s) and, if asked, its exit code.
//   Xclip({"-o", "-selection", "primary", "-t", "UTF8_STRING"})
inline QByteArray Xclip(const QStringList &args, int *exit_code = nullptr) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), args);
  if (!xclip.waitForStarted(10000)) return "(xclip did not start)";
  QElapsedTimer timer;
  timer.start();
  while (xclip.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    xclip.waitForFinished(5);
  }
  if (xclip.state() != QProcess::NotRunning) {
    xclip.kill();
    xclip.waitForFinished();
    return "(xclip did not end)";
  }
  if (exit_code) *exit_code = xclip.exitCode();
  return xclip.readAllStandardOutput();
}

}  // namespace lettermill::testing
