#include "mouseselector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <optional>

#include "failure.h"
#include "fieldview.h"
#include "long_runs.h"
#include "paragraphs.h"
#include "text_model.h"
#include "words.h"

namespace lettermill {

int MouseSelector::AutoscrollInterval(int beyond) {
  // From 70 pixels out it is 1 ms; the bound keeps d * d in range.
  const int d = std::clamp(beyond, 7, 70);
  return std::max(4900 / (d * d), 1);
}

MouseSelector::MouseSelector(QWidget *widget, const text::TextModel &model, FieldView &view,
                             bool multi_line, Field &field)
    : widget_(widget), model_(model), view_(view), multi_line_(multi_line), field_(field) {}

std::pair<std::size_t, std::size_t> MouseSelector::UnitAt(Unit unit, std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  if (unit == Unit::kChar) return {pos, pos};
  if (unit == Unit::kLine) {
    if (!multi_line_) return {0, size};
    return text::ParagraphAt(b, pos);
  }
  if (multi_line_ && text::IsLineBreakAt(b, pos)) {
    // Right of a line's end: the run before it, never the line break.
    if (pos == 0 || (pos >= 2 && text::IsLineBreakAt(b, pos - 2))) return {pos, pos};
    return WordAt(pos - 1);
  }
  if (multi_line_ && pos < size && text::ClassOf(b.At(pos)) == text::ByteClass::kSpace &&
      b.At(pos) != '\r' && b.At(pos) != '\n') {
    // White space: the run before it on its line, as the toolkit's text
    // fields take the word from its start.
    const std::size_t start = text::LastBreakEnd(b, WordAt(pos).first, pos);
    const bool line_start = start == 0 || (start >= 2 && text::IsLineBreakAt(b, start - 2));
    if (!line_start && text::ClassOf(b.At(start - 1)) != text::ByteClass::kSpace) {
      return WordAt(start - 1);
    }
    // None before it: the white space, up to the line's end.
    return {start, text::FirstBreak(b, pos, WordAt(pos).second)};
  }
  return WordAt(pos);
}

std::pair<std::size_t, std::size_t> MouseSelector::WordAt(std::size_t pos) const {
  return text::WordAt(model_.bytes(), pos, view_.KnownRuns());
}

std::pair<std::size_t, std::size_t> MouseSelector::TripleClickUnitAt(std::size_t pos) const {
  const auto [first, last] = clicked_unit_;
  const bool same_text = model_.TextSerial() == clicked_serial_;
  if (multi_line_ && first < last && pos >= first && pos <= last && same_text) {
    return text::ParagraphAcross(model_.bytes(), first, last);
  }
  return UnitAt(Unit::kLine, pos);
}

std::optional<std::pair<std::size_t, std::size_t>> MouseSelector::WordUnder(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  auto is_word = [&b](std::size_t i) {
    return i < b.size() && text::ClassOf(b.At(i)) != text::ByteClass::kSpace;
  };
  // A caret place right of a word's last byte is still over that word.
  if (is_word(pos)) return WordAt(pos);
  if (pos > 0 && is_word(pos - 1)) return WordAt(pos - 1);
  return std::nullopt;
}

void MouseSelector::ExtendTo(std::size_t pos) {
  if (unit_ == Unit::kChar) {
    field_.Move(pos, true);
    return;
  }
  if (unit_ == Unit::kWord) {
    // By whole words, as the toolkit's fields do: the end goes to the start
    // or the end of the word under the mouse, whichever is nearer, so a
    // word the mouse is only partly over is not taken yet; over white
    // space the selection stays as it is.
    const auto [first, last] = unit_anchor_;
    if (pos >= first && pos <= last) return field_.Select(first, last);
    const auto word = WordUnder(pos);
    if (!word) return;
    const std::size_t to = pos - word->first < word->second - pos ? word->first : word->second;
    field_.Select(pos < first ? last : first, to);
    return;
  }
  const auto [s, e] = UnitAt(unit_, pos);
  if (pos < unit_anchor_.first) {
    field_.Select(unit_anchor_.second, s);
  } else {
    field_.Select(unit_anchor_.first, std::max(e, unit_anchor_.second));
  }
}

void MouseSelector::Press(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  mouse_point_ = press_point_ = at;
  const std::size_t pos = view_.PositionAt(at);
  if (triple_click_.isActive() &&
      (at - triple_click_point_).manhattanLength() < QApplication::startDragDistance()) {
    triple_click_.stop();
    unit_ = Unit::kLine;
    unit_anchor_ = TripleClickUnitAt(pos);
    field_.Select(unit_anchor_.first, unit_anchor_.second);
    field_.SetPrimarySelection();
    selecting_ = true;
    return;
  }
  unit_ = Unit::kChar;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (!shift && model_.HasSelection() && pos >= model_.SelectionStart() &&
      pos < model_.SelectionEnd() && widget_->hasFocus()) {
    // Perhaps the start of a drag of the selection.
    maybe_drag_ = true;
    return;
  }
  field_.Move(pos, shift);
  selecting_ = true;
}

void MouseSelector::Move(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  mouse_point_ = at;
  if (maybe_drag_) {
    if ((at - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
    maybe_drag_ = false;
    field_.StartDrag();
    return;
  }
  if (!selecting_) return;
  // Outside the view only the timer moves the selection on, a step a tick:
  // following the mouse there would scroll by every move, so a mouse that
  // shakes would scroll the faster.
  if (widget_->rect().contains(at)) ExtendTo(view_.PositionAt(at));
  PaceAutoscroll(at);
}

int MouseSelector::Beyond(QPoint point) const {
  const QRect r = widget_->rect();
  const int dx = std::max(r.left() - point.x(), point.x() - r.right());
  const int dy = std::max(r.top() - point.y(), point.y() - r.bottom());
  return std::max({dx, dy, 0});
}

QPoint MouseSelector::OneStepToward(QPoint point) const {
  const QRect r = widget_->rect();
  auto edge = [](int v, int low, int high) { return v < low ? low - 1 : v > high ? high + 1 : v; };
  return {edge(point.x(), r.left(), r.right()), edge(point.y(), r.top(), r.bottom())};
}

void MouseSelector::PaceAutoscroll(QPoint point) {
  if (widget_->rect().contains(point)) {
    autoscroll_.stop();
    return;
  }
  const int interval = AutoscrollInterval(Beyond(point));
  // Restarting on every move would hold the step back while the mouse moves.
  if (autoscroll_.isActive() && interval == autoscroll_interval_) return;
  autoscroll_interval_ = interval;
  autoscroll_.start(interval, this);
}

void MouseSelector::Release(QMouseEvent *event) {
  autoscroll_.stop();
  if (maybe_drag_) {
    // A click in the selection that never became a drag.
    maybe_drag_ = false;
    field_.Move(view_.PositionAt(event->position().toPoint()), false);
  }
  if (selecting_ && model_.HasSelection()) field_.SetPrimarySelection();
  selecting_ = false;
}

void MouseSelector::DoubleClick(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  unit_ = Unit::kWord;
  unit_anchor_ = UnitAt(Unit::kWord, view_.PositionAt(at));
  field_.Select(unit_anchor_.first, unit_anchor_.second);
  clicked_unit_ = unit_anchor_;
  clicked_serial_ = model_.TextSerial();
  field_.SetPrimarySelection();
  selecting_ = true;
  maybe_drag_ = false;
  triple_click_point_ = at;
  triple_click_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void MouseSelector::timerEvent(QTimerEvent *event) {
  if (event->timerId() == autoscroll_.timerId()) {
    // The mouse rests outside the view: one step, and the selection
    // follows. A timer is an edge of its own; a step that fails stops the
    // scrolling, so that the box shows once, not at every tick.
    const bool stepped = AtEdge([this] {
      if (const std::optional<std::size_t> to = view_.ScrollToward(OneStepToward(mouse_point_))) {
        ExtendTo(*to);
        PaceAutoscroll(mouse_point_);
      } else {
        autoscroll_.stop();
      }
    });
    if (!stepped) autoscroll_.stop();
  } else if (event->timerId() == triple_click_.timerId()) {
    triple_click_.stop();
  } else {
    QObject::timerEvent(event);
  }
}

}  // namespace lettermill
