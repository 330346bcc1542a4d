#pragma once

// The part of both fields that assistive tools (screen readers) talk to.

#include <QAccessibleWidget>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "text_model.h"

namespace lettermill {

class FieldController;

// What assistive tools see of a field whose text is a TextModel: editable
// text whose offsets are bytes, which are characters here. This part reads
// the model; moving the caret and the selection, geometry and editing are
// each field's own.
//
// The toolkit's accessibility bridge calls these on a request from another
// program and does not survive an exception: a question that memory does
// not allow answering gets an empty answer (offsets -1), and an edit that
// cannot be made changes nothing.
class FieldAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
 public:
  FieldAccessible(QWidget *field, FieldController &controller, bool multi_line)
      : QAccessibleWidget(field, QAccessible::EditableText),
        controller_(controller),
        multi_line_(multi_line) {}

  void *interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;

  void selection(int index, int *start, int *end) const override;
  int selectionCount() const override { return Model().HasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  QString text(int start, int end) const override;
  int characterCount() const override { return static_cast<int>(Model().size()); }
  QString attributes(int offset, int *start, int *end) const override;

  // The runs of text around an offset, for every boundary type, found in
  // the field's own terms: a character, a word (text::WordAt), a line as
  // the field shows it (a visual line of the output field, the whole text
  // of the input field), and a sentence or a paragraph, which are the
  // paragraph: the text between line breaks and the break that ends it.
  // Each costs the run it returns, never a scan of the whole text, and
  // answers at every offset from 0 to the end: past the end, nothing.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                           int *end) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                          int *end) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                       int *end) const override;

  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
  // One edit of the field's, as text from outside enters; the caret goes
  // behind it.
  void replaceText(int start, int end, const QString &text) override;

 protected:
  const text::TextModel &Model() const;
  // `pos` within 0 and the text's length.
  int Clamp(int pos) const { return std::clamp(pos, 0, characterCount()); }
  // The line as the field shows it around `pos`: [first, end), its line
  // break included.
  virtual std::pair<std::size_t, std::size_t> LineAt(std::size_t) const {
    return {0, Model().size()};
  }

 private:
  std::pair<std::size_t, std::size_t> RunAt(std::size_t pos,
                                            QAccessible::TextBoundaryType boundary) const;
  QString Found(std::pair<std::size_t, std::size_t> run, int *start, int *end) const;
  FieldController &controller_;
  bool multi_line_;
};

}  // namespace lettermill
