/*
 * Takes over Qt's message handler while the toolkit starts and queues what arrives, in file-wide
 * state because a handler is a plain function. A fatal message searches that queue for a missing
 * platform, prints one line and ends the process at once. Otherwise dismissal puts the former
 * handler back and replays the queue through it in order.
 */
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

// The platform that the toolkit said it could not find among its plugins,
// or an empty string when it found the one it was asked for.
QString MissingPlatform() {
  static const QString kNotFound = QStringLiteral("Could not find the Qt platform plugin \"");
  for (const Held &h : *g_held) {
    if (!h.text.startsWith(kNotFound)) continue;
    const qsizetype from = kNotFound.size();
    const qsizetype to = h.text.indexOf(u'"', from);
    // An unclosed quote gives -1 and an empty name gives to == from; either way the search goes on
    // to the next message.
    if (to > from) return h.text.mid(from, to - from);
  }
  return {};
}

// The list of plugins that the toolkit's fatal message ends with.
QString AvailablePlatforms(const QString &fatal) {
  static const QString kAvailable = QStringLiteral("Available platform plugins are:");
  const qsizetype at = fatal.indexOf(kAvailable);
  if (at < 0) return {};
  // Trimmed first, so that a full stop ahead of a line break is the last character: " offscreen,
  // xcb.\n" comes out as "offscreen, xcb".
  QString list = fatal.mid(at + kAvailable.size()).trimmed();
  if (list.endsWith(u'.')) list.chop(1);
  return list.trimmed();
}

void Hold(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (type == QtFatalMsg) {
    const QString platform = MissingPlatform();
    const QByteArray line = platform.isEmpty()
                                ? StartupGuard::NoDisplayMessage(g_program->constData())
                                : StartupGuard::UnknownPlatformMessage(
                                      g_program->constData(), platform, AvailablePlatforms(text));
    std::fputs(line.constData(), stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, so the line is
    // flushed first.
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Once 64 messages are held, further ones are dropped, which bounds the queue.
  if (g_held->size() < 64) g_held->append({type, text});
  (void)context;
}

}  // namespace

StartupGuard::StartupGuard(const char *program) {
  g_held = new QList<Held>;
  g_program = new QByteArray(
      program ? QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit() : "");
  if (g_program->isEmpty()) *g_program = "lettermill";
  // Installed last, since Hold reads both pointers as soon as a message comes.
  g_previous = qInstallMessageHandler(Hold);
  g_active = true;
}

StartupGuard::~StartupGuard() { Dismiss(); }

void StartupGuard::Dismiss() {
  // A second call, such as the destructor's after an early Dismiss, ends here.
  if (!g_active) return;
  g_active = false;
  // The former handler goes back before the queue is freed; the replay below would otherwise land
  // in Hold again.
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

QByteArray StartupGuard::UnknownPlatformMessage(const char *program, const QString &platform,
                                                const QString &available) {
  QByteArray line = QByteArray(program) + ": unknown platform '" + platform.toLocal8Bit() + "'; ";
  if (available.isEmpty()) return line + "no platform plugins are installed\n";
  return line + "the platforms there are: " + available.toLocal8Bit() + "\n";
}

}  // namespace lettermill
