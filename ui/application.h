#pragma once

#include <QApplication>
#include <QString>

namespace lettermill {

// The application object. It takes its title from the program file's name,
// carries the icon its windows show, and shows an exception that leaves an event handler in an error box
// headed with that title; the application then goes on.
class Application : public QApplication {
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

 private:
  void ShowError(const QString &message);

  QString title_;
};

}  // namespace lettermill
