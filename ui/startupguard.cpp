#include "startupguard.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace lettermill {
namespace {

struct Held {
  QtMsgType type;
  QString text;
};

// One guard at a time: the toolkit starts once.
QtMessageHandler g_previous = nullptr;
QList<Held> *g_held = nullptr;
QByteArray *g_program = nullptr;
bool g_active = false;

void Hold(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (type == QtFatalMsg) {
    const QByteArray line = StartupGuard::NoDisplayMessage(g_program->constData());
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_held->size() < 64) g_held->append({type, text});
  (void)context;
}

}  // namespace

StartupGuard::StartupGuard(const char *program) {
  g_held = new QList<Held>;
  g_program = new QByteArray(
      program ? QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit() : "");
  if (g_program->isEmpty()) *g_program = "lettermill";
  g_previous = qInstallMessageHandler(Hold);
  g_active = true;
}

StartupGuard::~StartupGuard() { Dismiss(); }

void StartupGuard::Dismiss() {
  if (!g_active) return;
  g_active = false;
  qInstallMessageHandler(g_previous);
  const QList<Held> held = std::move(*g_held);
  delete g_held;
  g_held = nullptr;
  delete g_program;
  g_program = nullptr;
  for (const Held &h : held) {
    const QMessageLogContext context;
    qt_message_output(h.type, context, h.text);
  }
}

QByteArray StartupGuard::NoDisplayMessage(const char *program) {
  return QByteArray(program) +
         ": cannot open a display; to run without one, start it on a virtual X server: "
         "xvfb-run -a " +
         program + "\n";
}

}  // namespace lettermill
