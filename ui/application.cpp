#include "application.h"

#include <QAbstractNativeEventFilter>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "failure.h"

namespace lettermill {
namespace {

// Watches the X connection for the destruction of one window. The layout is
// the X protocol's DestroyNotify event, as xcb hands it over.
class DestroyWatch : public QAbstractNativeEventFilter {
 public:
  explicit DestroyWatch(QWidget *window) : window_(window) {}

  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type != "xcb_generic_event_t" || !window_) return false;
    struct DestroyNotify {
      std::uint8_t response_type, pad0;
      std::uint16_t sequence;
      std::uint32_t event, window;
    };
    constexpr std::uint8_t kDestroyNotify = 17;
    const auto *e = static_cast<const DestroyNotify *>(message);
    if ((e->response_type & 0x7F) != kDestroyNotify) return false;
    // Only the window the widget still has: one the toolkit destroys itself
    // has already left the widget.
    const WId id = window_->internalWinId();
    if (id != 0 && e->window == id && window_->testAttribute(Qt::WA_WState_Created)) {
      QCoreApplication::exit(0);
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

// The toolkit's own command-line options, which QGuiApplication, QApplication
// and the X11 platform take out of the arguments themselves. Declared so that
// the program's own reading lets them pass; hidden from the usage.
struct ToolkitOption {
  const char *name;
  bool takes_value;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"testability", false},
};

void Print(std::FILE *stream, const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<int> Application::ReadCommandLine(int argc, char **argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (arguments.isEmpty()) return std::nullopt;

  const QString program = QStringLiteral("lettermill");
  QCommandLineParser parser;
  // The toolkit's options are words after one dash (-platform, -style).
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Converts text to four-digit hexadecimal codes and back, in a window of its own.\n"
      "The toolkit's own options, such as -platform NAME, -display HOST:N and\n"
      "-style NAME, are taken as well."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays this help."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Displays version information."));
  parser.addOption(help);
  parser.addOption(version);
  for (const ToolkitOption &o : kToolkitOptions) {
    QCommandLineOption option(QString::fromLatin1(o.name));
    if (o.takes_value) option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  if (!parser.parse(arguments)) {
    Print(stderr, program + QStringLiteral(": ") + parser.errorText() + u'\n');
    return 2;
  }
  if (!parser.positionalArguments().isEmpty()) {
    Print(stderr, program + QStringLiteral(": unexpected argument '") +
                      parser.positionalArguments().constFirst() +
                      QStringLiteral("'; it takes no file or text, see --help\n"));
    return 2;
  }
  if (parser.isSet(help)) {
    // Without an application object the parser cannot know the program's name.
    QString text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), program);
    Print(stdout, text);
    return 0;
  }
  if (parser.isSet(version)) {
    Print(stdout, program + u' ' + QStringLiteral(LETTERMILL_VERSION) + u'\n');
    return 0;
  }
  return std::nullopt;
}

Application::Application(int &argc, char **argv)
    : GuardedApplication(argc, argv), title_(TitleFromProgramFile(applicationFilePath())) {
  // The toolkit is up and has a display.
  Dismiss();
  // Large fills are split over the global thread pool and wait for every
  // part; a pool thread that cannot start when memory is short would hang
  // the paint, so the threads are started now and kept.
  KeepPaintThreads();
  // The title heads error boxes only and is kept out of the display name,
  // which the toolkit would append to the window's caption.
  setDesktopFileName(QStringLiteral(LETTERMILL_APP_ID));
  // The application's icon, which its windows show as theirs.
  QIcon icon(QStringLiteral(":/icons/lettermill-32.png"));
  if (QImageReader::supportedImageFormats().contains("svg")) {
    icon.addFile(QStringLiteral(":/icons/lettermill.svg"));
  }
  setWindowIcon(icon);
  setApplicationVersion(QStringLiteral(LETTERMILL_VERSION));
  InstallToolkitTranslations();
}

void Application::InstallToolkitTranslations() {
  auto *toolkit = new QTranslator(this);
  if (!toolkit->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // No translations for the locale, or none installed: the toolkit's
    // words stay English.
    delete toolkit;
    return;
  }
  // A translation for a right-to-left language would mirror the window,
  // whose layout is fixed; -reverse still mirrors it on request.
  const Qt::LayoutDirection direction = layoutDirection();
  installTranslator(toolkit);
  setLayoutDirection(direction);
}

QString Application::TitleFromProgramFile(const QString &path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype stop = name.indexOf(u'.');
  if (stop >= 0) name.truncate(stop);
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

bool Application::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ++caught_by_notify_;
    ReportFailure();
  }
  return false;
}

void ReportFailure() noexcept {
  // Outside a catch block there is nothing to tell, and a bare rethrow
  // would end the program.
  if (!std::current_exception()) return;
  auto *app = qobject_cast<Application *>(QCoreApplication::instance());
  try {
    try {
      throw;
    } catch (const std::bad_alloc &) {
      // What the failed step took is freed by now; it must not stay
      // resident behind the box.
      ReturnFreeMemory();
      if (app) app->ShowError(Application::tr("Out of memory."));
    } catch (const std::exception &e) {
      if (app) app->ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
      if (app) app->ShowError(Application::tr("The step failed."));
    }
  } catch (...) {
    // The box itself failed: nothing more can be told.
  }
}

void Application::QuitWhenDestroyed(QWidget *window) {
  auto *watch = new DestroyWatch(window);
  installNativeEventFilter(watch);
  connect(window, &QObject::destroyed, this, [this, watch] {
    removeNativeEventFilter(watch);
    delete watch;
  });
}

void Application::ExitNowOnWayland(int status) {
  if (!platformName().startsWith(QLatin1String("wayland"))) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

void Application::ShowError(const QString &message) {
  QMessageBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok, activeWindow());
  box.exec();
}

}  // namespace lettermill
