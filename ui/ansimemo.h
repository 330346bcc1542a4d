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

#include "fieldcontroller.h"
#include "fieldview.h"
#include "fieldwidget.h"
#include "long_runs.h"
#include "run_appender.h"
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
// Every edit gives the strong guarantee: when memory runs out, or a notice
// to assistive tools fails, text, caret, selection, undo history and layout
// stay exactly as they were. Keys, the mouse, the clipboard, drops and the
// input method are the FieldController's, shared with the input field;
// this class is the wrapped layout, its scrolling and its painting.
class AnsiMemo : public FieldWidget<QAbstractScrollArea>, private FieldView {
  Q_OBJECT

 public:
  explicit AnsiMemo(QWidget *parent = nullptr);
  ~AnsiMemo() override;

  // Replaces the whole text, caret at the end; clears the history.
  void SetBytes(std::string_view bytes);

  // A conversion run's way in: the appender that adds its pieces at the
  // very end, whatever the caret or selection, to the text and its lines,
  // and clears the undo history (a run is not the user's edit). Costs the
  // pieces, not the text; shows nothing until FinishRun. Nothing else may
  // change the field while the appender lives.
  //   text::RunAppender run = memo.StartRun();
  //   run.Write("0041");
  //   run.Flush();
  //   memo.FinishRun();
  text::RunAppender StartRun();
  // One piece of a run, on its own: adds `bytes` (NULs left out) at the
  // very end as the appender does. Strong guarantee.
  void AppendAtEnd(std::string_view bytes);
  // Ends a run: the scroll range follows the text, the caret goes behind
  // its end (as the platform's edit control leaves it) and into view, and
  // assistive tools hear what the run put in. What cannot be done for want
  // of memory is left undone; the text is whole either way.
  void FinishRun() noexcept;

  // The MIME type under which a copy carries the exact bytes.
  static constexpr const char *kBytesMimeType = FieldController::kBytesMimeType;

  // The selection's other end, in bytes.
  int anchorPosition() const { return static_cast<int>(model_.anchor()); }
  // Puts the caret at `pos` (clamped; never inside CR LF), extending the
  // selection from the anchor with `keep_anchor`.
  void setCursorPosition(int pos, bool keep_anchor = false);
  void Select(std::size_t anchor, std::size_t caret);
  QByteArray SelectedBytes() const;

  // The layout as drawn: visual lines, the first one in view, how many
  // whole lines the view shows.
  const text::WrapIndex &Layout() const { return index_; }
  std::size_t FirstVisibleLine() const;
  std::size_t VisibleLines() const;
  // Where the caret is drawn, in viewport coordinates.
  QRect CaretRect() const override;

  // Where notices to assistive tools go; nullptr for the platform's own.
  void SetNotices(FieldNotices *notices) { controller_->SetNotices(notices); }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 public slots:
  void selectAll();
  void DeleteSelection();

 signals:
  void selectionChanged();
  void cursorPositionChanged();

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void timerEvent(QTimerEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class AnsiMemoAccessible;

  // FieldView: the wrapped lines.
  QWidget *Surface() override { return viewport(); }
  std::size_t PositionAt(QPoint point) const override { return HitTest(point); }
  void ScrollToCaret() override;
  void PrepareEdit(const EditSpan &span) override;
  void PrepareReplace(std::size_t pos, std::size_t removed, std::string_view inserted) override;
  void GiveBackRoom() noexcept override { index_.GiveBackRoom(); }
  void ApplyEdit(const EditSpan &span) noexcept override;
  std::pair<std::size_t, std::size_t> VisualLine(std::size_t pos) const override;
  std::size_t VerticalMove(long long lines, bool pages) override;
  void ForgetColumn() noexcept override { desired_x_ = -1; }
  std::optional<std::size_t> ScrollToward(QPoint point) override;
  const text::LongRuns *KnownRuns() const override;

  // The long runs follow the text: after the change [pos, pos + removed)
  // to [pos, pos + inserted), or after bytes appended at the end since
  // they were last told (a run's pieces), and what is left to search is
  // searched when idle.
  void RunsEdited(std::size_t pos, std::size_t removed, std::size_t inserted) noexcept;
  void RunsAppended() noexcept;
  void RunsFollowed() noexcept;

  // Layout.
  void Relayout();
  std::int64_t WrapWidth() const;
  int LineHeight() const;
  int LineTop(std::size_t line) const;
  std::size_t HitTest(QPoint viewport_pos) const;
  void UpdateScrollRange();
  void EnsureCaretVisible();
  void DrawRange(QPainter &painter, qreal x, qreal baseline, std::size_t from,
                 std::size_t to) const;
  // The input method's composing text, drawn at the caret.
  std::int64_t PreeditWidth(std::size_t upto) const;

  // The wrapped lines of a text that a whole-text edit set aside, kept in
  // its undo step.
  struct KeptLines;
  // Whether `index` lays out the model's text as this field shows it now.
  bool Fits(const text::WrapIndex &index) const;

  text::TextModel model_;
  text::WrapIndex index_;
  // Made ready by PrepareEdit for a swapped text that came in without
  // lines that fit: its lines, in the box where the lines going out stay.
  std::unique_ptr<KeptLines> staged_;
  std::unique_ptr<ByteGlyphs> glyphs_;
  // Where the bytes a run appended begin, until the run ends.
  std::size_t run_from_ = static_cast<std::size_t>(-1);

  // The long runs of the text, for double clicks; they serve while
  // runs_serial_ is the text's serial.
  text::LongRuns runs_;
  std::size_t runs_serial_ = 0;

  std::int64_t desired_x_ = -1;  // kept across Up/Down; -1: the caret's own
  QBasicTimer rewrap_;           // idle time for lines an edit left to re-wrap
  QBasicTimer find_runs_;        // idle time for the long runs an edit left to find
};

}  // namespace lettermill
