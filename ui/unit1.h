#pragma once

#include <QRect>
#include <QScrollArea>
#include <memory>

class QPushButton;

namespace Ui {
class TForm1;
}
namespace lettermill {
class AnsiEdit;
class AnsiMemo;
}  // namespace lettermill

// The main window: the input field, the two conversion buttons and the
// output field, laid out by the stored form unit1.ui. The window scrolls
// when it is smaller than its controls.
class TForm1 : public QScrollArea {
  Q_OBJECT

 public:
  explicit TForm1(QWidget *parent = nullptr);
  ~TForm1() override;

  // The controls, named as in the stored form.
  lettermill::AnsiEdit *Edit1;
  lettermill::AnsiMemo *Memo1;
  QPushButton *Button1;
  QPushButton *Button2;

  // A stored rectangle with its edges scaled by textHeight / 13, each to
  // the nearest pixel, as the layout is fitted to a font whose text is
  // taller or shorter than the 13 pixels it was made for.
  static QRect ScaledRect(const QRect &stored, int textHeight);

 public slots:
  // "unicod HEX -> text": decodes the input field's text into the output.
  // A run that fails (memory ran out) keeps the whole pieces it wrote and
  // shows the error box; it never throws.
  void Button1Click();
  // "text -> HEX unicod": encodes the input field's text into the output,
  // failing as Button1Click does.
  void Button2Click();

 private:
  void FitToScreenResolution();

  std::unique_ptr<Ui::TForm1> ui_;
};

// The one main window.
extern TForm1 *Form1;
