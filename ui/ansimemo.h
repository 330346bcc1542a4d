#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QClipboard>
#include <QPoint>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "text_model.h"
#include "wrap_index.h"

class QMenu;
class QMimeData;

namespace lettermill {

class ByteGlyphs;

// A multi-line edit field whose text is Windows-1251 bytes, kept exactly.
//
// A CR LF pair is a line break; the caret never stands between its two
// bytes, and Backspace and Delete take the pair as one. A CR or an LF byte
// on its own is shown as the control picture for it (U+240D, U+240A) and
// stays that byte. Typed, pasted, dropped or composed characters the code
// page cannot hold become '?'; NULs never enter. Copying puts the exact
// characters on the clipboard, with CR LF for a line break, and the exact
// bytes in a private format that this field's paste prefers. A selection
// shows only while the field has the focus in the active window.
//
// Lines always wrap at word boundaries at the field's width, a word wider
// than the field at its edge (see text::WrapIndex); the field never scrolls
// sideways. Layout and painting cost the lines in view, never the text: the
// bytes live in a gap buffer, the line starts in an index that an edit
// re-wraps only around the edit (where an edit moves the wraps of a long
// run of text behind it, the lines past the view follow in idle time), and
// each line is drawn from a per-byte glyph table. Scrolling moves by whole
// lines.
//
// Every edit gives the strong guarantee: when memory runs out, text, caret,
// selection and undo history stay exactly as they were.
class AnsiMemo : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit AnsiMemo(QWidget *parent = nullptr);
  ~AnsiMemo() override;

  // The whole text as bytes: one copy.
  QByteArray Text() const;
  // Replaces the whole text, caret at the end; clears the history.
  void SetBytes(std::string_view bytes);

  // One piece of a conversion run: adds `bytes` (NULs left out) at the very
  // end, whatever the caret or selection, and clears the undo history: a
  // run is not the user's edit. Costs the piece, not the text; shows
  // nothing yet. Strong guarantee per piece.
  void AppendAtEnd(std::string_view bytes);
  // Ends a run: the scroll range follows the text, the caret goes behind
  // its end (as the platform's edit control leaves it) and into view.
  void FinishRun() noexcept;

  // The MIME type under which a copy carries the exact bytes.
  static constexpr const char *kBytesMimeType = "application/x-lettermill-cp1251";

  // Caret and selection, in bytes.
  int cursorPosition() const { return static_cast<int>(model_.caret()); }
  int anchorPosition() const { return static_cast<int>(model_.anchor()); }
  // Puts the caret at `pos` (clamped; never inside CR LF), extending the
  // selection from the anchor with `keep_anchor`.
  void setCursorPosition(int pos, bool keep_anchor = false);
  void Select(std::size_t anchor, std::size_t caret);
  bool hasSelectedText() const { return model_.HasSelection(); }
  QByteArray SelectedBytes() const;

  bool isUndoAvailable() const { return model_.CanUndo(); }
  bool isRedoAvailable() const { return model_.CanRedo(); }

  // The layout as drawn: visual lines, the first one in view, how many
  // whole lines the view shows.
  const text::WrapIndex &Layout() const { return index_; }
  const text::TextModel &Model() const { return model_; }
  std::size_t FirstVisibleLine() const;
  std::size_t VisibleLines() const;
  // Where the caret is drawn, in viewport coordinates.
  QRect CaretRect() const;

  // The toolkit's standard edit menu for this field, as the context menu
  // shows it.
  QMenu *createStandardContextMenu();

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 public slots:
  void selectAll();
  void copy();
  void cut();
  void paste();
  void undo();
  void redo();
  void DeleteSelection();

 signals:
  void selectionChanged();
  void cursorPositionChanged();

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void timerEvent(QTimerEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class AnsiMemoAccessible;

  // What an undo step replaced, kept beside the model's history so that an
  // undo re-wraps only around its change. It follows the model's rules for
  // merging typing and deleting runs.
  struct Extent {
    std::size_t pos = 0, removed = 0, inserted = 0;
    text::TextModel::EditKind kind = text::TextModel::EditKind::kOther;
  };

  // The one way an edit enters: replaces [pos, pos + n) with `bytes`, caret
  // behind them.
  void Replace(std::size_t pos, std::size_t n, std::string_view bytes,
               text::TextModel::EditKind kind);
  void ReplaceSelection(std::string_view bytes, text::TextModel::EditKind kind) {
    Replace(model_.SelectionStart(), model_.SelectionEnd() - model_.SelectionStart(), bytes, kind);
  }
  void NoteReplace(std::size_t pos, std::size_t n, std::size_t inserted,
                   text::TextModel::EditKind kind) noexcept;
  void AfterEdit();
  void MoveTo(std::size_t pos, bool keep_anchor);
  void AfterMove(bool selection_changed);
  std::size_t Snap(std::size_t pos) const;
  std::size_t NextCaretPos(std::size_t pos) const;
  std::size_t PreviousCaretPos(std::size_t pos) const;
  std::size_t VerticalMove(std::size_t lines, bool down);
  bool HandleCommand(QKeyEvent *event);
  void DeleteBackward(bool word);
  void DeleteForward(bool word);

  // Layout.
  void Relayout();
  // Undo (`back`) or redo one step, re-wrapping only where it was.
  void StepHistory(bool back);
  std::int64_t WrapWidth() const;
  int LineHeight() const;
  int LineTop(std::size_t line) const;
  std::size_t HitTest(QPoint viewport_pos) const;
  void UpdateScrollRange() noexcept;
  void EnsureCaretVisible() noexcept;
  void DrawRange(QPainter &painter, qreal x, qreal baseline, std::size_t from,
                 std::size_t to) const;
  bool SelectionShown() const;

  // The caret's blinking.
  void RestartBlink();

  // Clipboard and drops.
  QMimeData *MimeForSelection() const;
  static bool CanInsert(const QMimeData *source);
  static QByteArray BytesFrom(const QMimeData *source);
  void InsertFromMime(const QMimeData *source);
  void SetPrimarySelection();
  void PasteFrom(QClipboard::Mode mode);

  text::TextModel model_;
  text::WrapIndex index_;
  std::unique_ptr<ByteGlyphs> glyphs_;
  std::vector<Extent> extents_;
  std::size_t extents_done_ = 0;
  bool extents_open_ = false;

  std::int64_t desired_x_ = -1;  // kept across Up/Down; -1: the caret's own
  QBasicTimer blink_;
  bool caret_shown_ = true;
  QString preedit_;

  // Mouse.
  QBasicTimer rewrap_;  // idle time for lines an edit left to re-wrap
  QBasicTimer autoscroll_;
  QBasicTimer triple_click_;
  QPoint triple_click_point_;
  QPoint press_point_;
  QPoint drag_point_;  // where a selecting drag last was
  bool selecting_ = false;
  bool maybe_drag_ = false;
  std::size_t drop_pos_ = static_cast<std::size_t>(-1);
};

}  // namespace lettermill
