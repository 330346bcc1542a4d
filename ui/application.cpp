#include "application.h"

#include <QAbstractNativeEventFilter>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <new>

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

}  // namespace

Application::Application(int &argc, char **argv)
    : GuardedApplication(argc, argv), title_(TitleFromProgramFile(applicationFilePath())) {
  // The toolkit is up and has a display.
  Dismiss();
  // The title heads error boxes only and is kept out of the display name,
  // which the toolkit would append to the window's caption.
  setDesktopFileName(QStringLiteral(LETTERMILL_APP_ID));
  // The application's icon, which its windows show as theirs.
  QIcon icon(QStringLiteral(":/icons/lettermill-32.png"));
  if (QImageReader::supportedImageFormats().contains("svg")) {
    icon.addFile(QStringLiteral(":/icons/lettermill.svg"));
  }
  setWindowIcon(icon);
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
  } catch (const std::bad_alloc &) {
    ShowError(tr("Out of memory."));
  } catch (const std::exception &e) {
    ShowError(QString::fromLocal8Bit(e.what()));
  }
  return false;
}

void Application::QuitWhenDestroyed(QWidget *window) {
  auto *watch = new DestroyWatch(window);
  installNativeEventFilter(watch);
  connect(window, &QObject::destroyed, this, [this, watch] {
    removeNativeEventFilter(watch);
    delete watch;
  });
}

void Application::ShowError(const QString &message) {
  QMessageBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok, activeWindow());
  box.exec();
}

}  // namespace lettermill
