#pragma once

#include <QByteArray>
#include <QLineEdit>

class QFocusEvent;

namespace lettermill {

// A one-line edit field whose text is Windows-1251 bytes.
//
// Characters the code page cannot hold become '?' as they enter, typed or
// pasted, so the field shows exactly what `Text` gives. There is no length
// limit of its own. When the field gets the focus other than by a left
// click in it, its whole text is selected.
class AnsiEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit AnsiEdit(QWidget *parent = nullptr);

  // The whole text as bytes.
  QByteArray Text() const;

 protected:
  void focusInEvent(QFocusEvent *event) override;
};

}  // namespace lettermill
