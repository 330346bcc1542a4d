#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QClipboard>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "byteglyphs.h"
#include "fieldcontroller.h"
#include "fieldview.h"
#include "fieldwidget.h"
#include "line_layout.h"
#include "text_model.h"

class QAccessibleEvent;
class QMenu;
class QMimeData;
class QStyleOptionFrame;

namespace lettermill {

// A one-line edit field whose text is Windows-1251 bytes.
//
// The field keeps its own bytes, caret, selection and undo history in a
// TextModel and lays out only what it shows: the view is held as the byte
// shown first plus how far that byte reaches out to the left, and every x
// position is summed from there. So typing, moving and painting cost what is
// visible, however long the text.
//
// Characters the code page cannot hold become '?' as they enter, typed or
// pasted, and text that comes in from outside (paste, drop, the middle
// button, an input method) loses its CR and LF characters. There is no
// length limit of its own. When the field gets the focus other than by a
// left click in it, its whole text is selected. A selection is painted only
// while the field has the focus.
//
// Every edit gives the strong guarantee: an edit that runs out of memory,
// or whose notice to assistive tools fails, leaves text, caret, selection
// and history as they were. Keys, the mouse, the clipboard, drops and the
// input method are the FieldController's, shared with the output field;
// this class is the one-line layout and its painting.
class AnsiEdit : public FieldWidget<QWidget>, private FieldView {
  Q_OBJECT

 public:
  explicit AnsiEdit(QWidget *parent = nullptr);
  ~AnsiEdit() override;

  // Replaces the whole text with `bytes`, caret at the end; clears undo.
  void SetBytes(std::string_view bytes);

  // In the manner of QLineEdit. Positions count bytes, which are characters.
  void setText(const QString &text);
  QString text() const;
  QString selectedText() const;
  // -1 with nothing selected.
  int selectionStart() const;
  void setCursorPosition(int pos);
  void setSelection(int start, int length);
  // Replaces the selection (or puts at the caret) `text`, as text from
  // outside enters, as one undoable edit.
  void ReplaceSelection(const QString &text);
  void home(bool mark);
  void end(bool mark);
  // Where notices to assistive tools go; nullptr for the two virtuals
  // below.
  void SetNotices(FieldNotices *notices) { controller_->SetNotices(notices ? notices : &notices_); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Where the caret is drawn, in widget coordinates.
  QRect CursorRect() const;
  // The text position nearest to `x` (widget coordinates) among those
  // shown; left and right of the text, its first and last shown.
  std::size_t PositionAt(int x) const;
  // The x (widget coordinates) where position `pos` is drawn, if shown.
  std::optional<int> XOf(std::size_t pos) const;

  // The most bytes the input method sees on each side of the caret.
  static constexpr std::size_t kSurroundingReach = 1024;
  // The MIME type under which a copy carries the exact bytes.
  static constexpr const char *kBytesMimeType = FieldController::kBytesMimeType;

 public slots:
  void selectAll();
  void deselect();
  void clear();
  void del();

 protected:
  // Whether assistive tools listen, so that changes are told to them; when
  // none do, telling costs nothing.
  virtual bool AssistiveToolsListen() const;
  // Hands a change to the assistive tools.
  virtual void Tell(QAccessibleEvent *event);

  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  // The notices step, through the two virtuals above.
  class Notices : public FieldNotices {
   public:
    explicit Notices(AnsiEdit *edit) : edit_(edit) {}
    bool Listening() const override { return edit_->AssistiveToolsListen(); }
    void Tell(QAccessibleEvent *event) override { edit_->Tell(event); }

   private:
    AnsiEdit *edit_;
  };

  // FieldView: the one-line layout.
  QWidget *Surface() override { return this; }
  std::size_t PositionAt(QPoint point) const override { return PositionAt(point.x()); }
  QRect CaretRect() const override { return CursorRect(); }
  void ScrollToCaret() override;
  void PrepareEdit(const EditSpan &) override {}
  void PrepareReplace(std::size_t, std::size_t, std::string_view) override {}
  void ApplyEdit(const EditSpan &) noexcept override {}
  std::pair<std::size_t, std::size_t> VisualLine(std::size_t) const override {
    return {0, model_.size()};
  }
  std::size_t VerticalMove(long long lines, bool) override { return lines < 0 ? 0 : model_.size(); }
  std::optional<std::size_t> ScrollToward(QPoint point) override;

  void InitStyleOption(QStyleOptionFrame *option) const;
  // The rectangle the text line takes, in widget coordinates.
  QRect LineRect() const;
  std::int64_t ViewWidth() const;  // in advance units
  void SetPreedit(std::string_view bytes, std::size_t cursor) override;

  text::TextModel model_;
  std::unique_ptr<ByteGlyphs> glyphs_;
  Notices notices_{this};
  // What the line shows, and where.
  text::LineLayout layout_{model_.bytes(), glyphs_->Advances()};
};

}  // namespace lettermill
