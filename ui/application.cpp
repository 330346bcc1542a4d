#include "application.h"

#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <exception>
#include <new>

namespace lettermill {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv), title_(TitleFromProgramFile(applicationFilePath())) {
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

void Application::ShowError(const QString &message) {
  QMessageBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok, activeWindow());
  box.exec();
}

}  // namespace lettermill
