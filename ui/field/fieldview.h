#pragma once

#include <QPoint>
#include <QRect>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

class QAccessibleEvent;
class QWidget;

namespace lettermill {

namespace text {
class LongRuns;
struct LayoutSlot;
}  // namespace text

// What one edit did to a field's text: [pos, pos + removed) of the text
// before became [pos, pos + inserted) of the text after. `swapped`: the
// edit, an undo or a redo of the whole text, swapped the model's text with
// its undo step's (text::TextModel::SwappedLayout), and this slot holds the
// layout of the text that came in, if one was kept; nullptr otherwise.
struct EditSpan {
  std::size_t pos = 0, removed = 0, inserted = 0;
  text::LayoutSlot *swapped = nullptr;
};

// The part of a field that knows where things are: the one-line field's
// horizontal layout, or the output field's wrapped lines. The field
// controller asks it everything that depends on lines and pixels, and
// nothing else; points are in the coordinates of the widget that gets the
// mouse events (the field, or its viewport).
class FieldView {
 public:
  virtual ~FieldView() = default;

  // The widget that paints the text, and the one that has the focus.
  virtual QWidget *Surface() = 0;

  // The caret place nearest to `point`; above or left of the text its
  // first place, below or right of it its last.
  virtual std::size_t PositionAt(QPoint point) const = 0;
  // Where the caret is drawn, in Surface() coordinates; empty when it is
  // out of view.
  virtual QRect CaretRect() const = 0;
  // Scrolls so that the caret is in view. May emit the scroll bar's
  // signals, so it may throw what their receivers throw.
  virtual void ScrollToCaret() = 0;

  // An edit has changed the model's text by `span`. Prepare makes every
  // allocation the layout needs and may throw std::bad_alloc, leaving the
  // layout as it was; Apply then changes it and cannot fail. Between the
  // two the layout still describes the text before. With `span.swapped`, a
  // layout that keeps a record of its text (the wrapped lines) exchanges
  // it with the slot's rather than laying out the changed bytes: Apply
  // leaves in the slot the record of the text set aside, and takes the
  // slot's when it fits the width and font, or one Prepare made.
  virtual void PrepareEdit(const EditSpan &span) = 0;
  virtual void ApplyEdit(const EditSpan &span) noexcept = 0;
  // The same preparation made ahead, while the model still holds the text
  // before: [pos, pos + removed) is about to become `inserted`. ApplyEdit
  // right after that change then needs no PrepareEdit. For a change that
  // cannot always be taken back once made. May throw std::bad_alloc,
  // leaving the layout as it was.
  //   view.PrepareReplace(0, 5, "");          // may throw
  //   model.ReplaceFreeing(0, 5, "", kind);  // cannot
  //   view.ApplyEdit({0, 5, 0});              // cannot
  virtual void PrepareReplace(std::size_t pos, std::size_t removed, std::string_view inserted) = 0;

  // After an edit that made the text shorter: the layout's storage goes
  // back when the text has become far smaller than it. Never fails.
  virtual void GiveBackRoom() noexcept {}

  // The visual line around `pos`: its first caret place and its last
  // (before a line break, or before the byte at a wrap).
  virtual std::pair<std::size_t, std::size_t> VisualLine(std::size_t pos) const = 0;
  // Where Up/Down (`lines` negative or positive) or Page Up/Down
  // (`pages`) take the caret, keeping its x across moves; beyond the first
  // or last line the start or the end of the text.
  virtual std::size_t VerticalMove(long long lines, bool pages) = 0;
  // The input method's text being composed, `cursor` bytes into it; empty
  // for none. May throw std::bad_alloc, leaving the view's as it was.
  virtual void SetPreedit(std::string_view, std::size_t) {}
  // Forgets the x kept for vertical moves.
  virtual void ForgetColumn() noexcept {}

  // While a selecting mouse is held at `point`: scrolls one step toward it
  // and gives where the selection's end goes now, or nothing when the
  // point is in view and no scrolling is needed.
  virtual std::optional<std::size_t> ScrollToward(QPoint point) = 0;

  // The long runs of the text as it is now, for a view that keeps them
  // (the output field's); nullptr when it keeps none, or they lag behind.
  virtual const text::LongRuns *KnownRuns() const { return nullptr; }
};

// The one step by which a field tells assistive tools what changed. A test
// replaces it to listen without a screen reader, or to fail it.
class FieldNotices {
 public:
  virtual ~FieldNotices() = default;
  // Whether anyone listens; when nobody does, nothing is made to tell.
  virtual bool Listening() const;
  // Hands `event` on; may throw std::bad_alloc.
  virtual void Tell(QAccessibleEvent *event);
};

}  // namespace lettermill
