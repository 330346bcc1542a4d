#pragma once

// The part of both fields that assistive tools (screen readers) talk to.

#include <QAccessibleWidget>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>

#include "break_offsets.h"
#include "fieldtext.h"
#include "text_model.h"

namespace lettermill {

class FieldController;

// What assistive tools see of a field whose text is a TextModel: editable
// text whose offsets count characters. A byte is one character, but in the
// multi-line field a line break (CR LF) is one, "\n" in the text handed
// out, as in the toolkit's own multi-line field (text::BreakOffsets maps
// between the two). This part reads the model; moving the caret and the
// selection, geometry and editing are each field's own.
//
// Offsets are `int`s, and a text may hold more characters than an `int`
// can count: every offset handed out is clamped to INT_MAX, and so is
// characterCount(), so the characters past INT_MAX cannot be reached.
//
// The toolkit's accessibility bridge calls these on a request from another
// program and does not survive an exception: a question that memory does
// not allow answering gets an empty answer (offsets -1), and an edit that
// cannot be made changes nothing, shows the box and is answered false
// (assistivereply.h).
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
  int characterCount() const override { return OffsetToInt(OffsetCount()); }
  // One run per paragraph, as the toolkit's multi-line field has one per
  // block: the paragraph's text, then its line break on its own. The
  // one-line field is one run. No attributes are named.
  //   "ab\r\ncd": at 1 (0, 2), at 2 (2, 3), at 3 (3, 5)
  QString attributes(int offset, int *start, int *end) const override;

  // The runs of text around an offset, as the toolkit's own fields find
  // them: a character; a word and a sentence as QTextBoundaryFinder finds
  // them, within the paragraph; a line as the field shows it (a visual
  // line of the output field with its line break, the whole text of the
  // input field); a paragraph. Each reads the text around the offset it
  // needs, never the whole paragraph: a word or sentence costs about its
  // own length. Past the end, nothing.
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
  text::BreakOffsets Offsets() const { return {Model().bytes(), multi_line_}; }
  // How many characters the text has; a test's fake may say more than it
  // holds.
  virtual std::size_t OffsetCount() const { return Offsets().Count(); }
  // `pos` within 0 and the text's length.
  int Clamp(int pos) const { return std::clamp(pos, 0, characterCount()); }
  // The byte at offset `offset` (clamped to the text), and the offset of
  // a byte. No count of the whole text: past its end is its end.
  std::size_t ByteAt(int offset) const {
    return Offsets().ByteOf(static_cast<std::size_t>(std::max(offset, 0)));
  }
  int OffsetAt(std::size_t pos) const { return OffsetToInt(Offsets().OffsetOf(pos)); }
  // The line as the field shows it around `pos`: [first, end) in bytes,
  // its line break included.
  virtual std::pair<std::size_t, std::size_t> LineAt(std::size_t) const {
    return {0, Model().size()};
  }

 private:
  // [first, end) in bytes of the run around byte `pos`.
  std::pair<std::size_t, std::size_t> RunAt(std::size_t pos,
                                            QAccessible::TextBoundaryType boundary) const;
  // The word or sentence around `pos` within its paragraph, by `type`.
  std::pair<std::size_t, std::size_t> ItemAt(std::size_t pos,
                                             QTextBoundaryFinder::BoundaryType type) const;
  QString Found(std::pair<std::size_t, std::size_t> run, int *start, int *end) const;
  enum class Side { kBefore, kAfter };
  // The run just before the run `at` (kBefore) or just after it (kAfter);
  // none at that end of the text.
  std::optional<std::pair<std::size_t, std::size_t>> RunBeside(
      std::pair<std::size_t, std::size_t> at, Side side,
      QAccessible::TextBoundaryType boundary) const;
  // textBeforeOffset and textAfterOffset, by `side`.
  QString TextBeside(int offset, Side side, QAccessible::TextBoundaryType boundary, int *start,
                     int *end) const;
  FieldController &controller_;
  bool multi_line_;
};

}  // namespace lettermill
