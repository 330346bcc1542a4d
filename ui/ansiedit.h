#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QLineEdit>

class QContextMenuEvent;
class QDropEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;

namespace lettermill {

// A one-line edit field whose text is Windows-1251 bytes.
//
// Characters the code page cannot hold become '?' as they enter, typed or
// pasted, so the field shows exactly what `Text` gives; they are turned
// before they reach the field, so that undo keeps its history. There is no
// length limit of its own. When the field gets the focus other than by a
// left click in it, its whole text is selected.
class AnsiEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit AnsiEdit(QWidget *parent = nullptr);

  // The whole text as bytes.
  QByteArray Text() const;

 protected:
  void focusInEvent(QFocusEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  // Inserts the clipboard's text at the caret, turned to what the code page
  // can hold, as one undoable edit.
  void PasteHeld(QClipboard::Mode mode);
};

}  // namespace lettermill
