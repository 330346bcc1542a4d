// A window of the toolkit's own fields, for the screen reader test to ask
// the same questions of as of the program's fields and compare the
// answers. The test sets their text over AT-SPI.

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Stock fields");
  auto *layout = new QVBoxLayout(&window);
  auto *edit = new QLineEdit;
  edit->setAccessibleName("Stock input");
  auto *memo = new QPlainTextEdit;
  memo->setAccessibleName("Stock output");
  layout->addWidget(edit);
  layout->addWidget(memo);
  // As wide as the program's output field, so that lines wrap alike.
  window.resize(560, 400);
  window.show();
  return app.exec();
}
